// Signal values: the normalisers that map loose input (batch files, model answers) to the
// allowed values of a Signal, the batch identifier, the deduplication key and the heuristic signal
// score. A Signal is a flat fennix::Json record; a missing or null field reads as missing.
// Pure functions, safe to call from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

#include "util/json.h"

namespace fennix::normalize {

// The score tables; their keys are also the allowed values of the fields they score.
inline const std::map<std::string_view, int> MONEY_SCORE = {
    {"L3_paying", 30}, {"L2_explicit_wtp", 22}, {"L1_time_cost", 10}, {"L0_rant", 2}, {"none", 0},
};
inline const std::map<std::string_view, int> CONF_SCORE = {
    {"high", 15},
    {"medium", 8},
    {"low", 0},
};
inline const std::map<std::string_view, int> FREQ_SCORE = {
    {"daily", 10}, {"weekly", 8}, {"monthly", 4}, {"one-off", 2}, {"unknown", 0},
};
inline const std::map<std::string_view, int> AIFIT_SCORE = {
    {"A", 10},
    {"B", 8},
    {"C", 2},
};

// Looked up after cleaning and lower-casing.
inline const std::map<std::string_view, std::string_view> MONEY_ALIASES = {
    {"l3", "L3_paying"},
    {"已付费", "L3_paying"},
    {"l3_paying", "L3_paying"},
    {"l2", "L2_explicit_wtp"},
    {"愿付", "L2_explicit_wtp"},
    {"l2_explicit_wtp", "L2_explicit_wtp"},
    {"l1", "L1_time_cost"},
    {"l1_time_cost", "L1_time_cost"},
    {"l0", "L0_rant"},
    {"l0_rant", "L0_rant"},
    {"none", "none"},
    {"", "none"},
};

// The value as text (numbers and booleans as JSON writes them, null as ""), with every
// whitespace run made one space and the ends trimmed.
std::string clean(const Json& value);

// Each maps any input to one allowed value and never fails.
std::string norm_date(const Json& value);    // %Y-%m-%d or "unknown"
std::string norm_money(const Json& value);   // a MONEY_SCORE key
std::string norm_ai_fit(const Json& value);  // "A", "B" (the fallback) or "C"
std::string norm_conf(const Json& value);    // a CONF_SCORE key, "medium" as fallback
std::string norm_freq(const Json& value);    // a FREQ_SCORE key, "unknown" as fallback

// The identifier of a batch record of `cluster`: its own id while unused, else "sig-{cluster}-"
// and six hex digits derived from its url, quote or title. The result is added to `used`.
std::string make_signal_id(std::string_view cluster, const Json& raw,
                           std::unordered_set<std::string>& used);
// The first identifier offered to a record of `cluster` whose own id is empty or taken:
// "sig-{cluster}-" and six hex digits derived from its cleaned url, quote or title. It depends on
// no other record, so it can be worked out before the records' order is known.
std::string derived_signal_id(std::string_view cluster, std::string_view url,
                              std::string_view quote, std::string_view title);
// make_signal_id from the record's cleaned id, url, quote and title, and its derived_signal_id.
std::string make_signal_id(std::string_view cluster, std::string_view own, std::string derived,
                           std::string_view url, std::string_view quote, std::string_view title,
                           std::unordered_set<std::string>& used);

// Whether one address of the URL stands for many posts (the App Store review feeds and review
// pages, the Hacker News search API, the Reddit archive API), so that the quote must take part in
// the deduplication key. Follows the endpoint table, also after endpoints::reload().
bool is_feed_url(std::string_view url);

// What makes two listed signals one post: the trimmed link, and for an address that stands for
// many posts (is_feed_url) the fingerprint of the quote text with it, as in the deduplication
// key, into `out`, whose storage is reused. Empty for a signal without link.
void listing_key(std::string_view url, std::string_view quote, std::string& out);

// Two Signals with the same key are the same post. May be "" for a Signal without url, quote
// and title.
std::string dedupe_key(const Json& sig);
// The same from the cleaned url, quote and title of a Signal.
std::string dedupe_key(std::string_view url, std::string_view quote, std::string_view title);

// The fields the score is computed from.
struct ScoredFields {
  std::string_view money_level, confidence, frequency, ai_fit, persona, quote, money_signal;
};

// A coarse ranking in 0–100.
int signal_score(const Json& sig);
int signal_score(const ScoredFields& sig);

}  // namespace fennix::normalize
