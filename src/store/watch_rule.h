// A watch rule: the words a user follows in the signals as they are stored, with the filters
// that narrow them (sources, money level, score, region), how its matches reach its owner, and
// the check that says in Chinese what is wrong with one a user wrote. Values only; safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/signal_query.h"
#include "util/json.h"

namespace fennix::store {

// The token the desktop owner's rules are kept under: only these rules send messages out,
// through the owner's notification channel. Every other token is a site visitor's, whose
// matches stay in the inbox.
inline constexpr std::string_view kOwnerToken = "local";
inline constexpr size_t kMaxWatchRules = 50;

struct WatchRule {
  long long id = 0;  // 0: not stored yet
  std::string token;
  std::string name;
  std::string query;                 // the search language of signal_query.h
  std::vector<std::string> sources;  // source ids; empty for every source
  std::string min_money;             // a money level, or "" for any
  long long min_score = 0;
  std::string region;                // "cn", "intl" or "" for both
  std::string delivery = "instant";  // or "daily"
  bool enabled = true;
  std::string feed_key;      // the secret of its Atom feed's address
  std::string created_at;    // local "%Y-%m-%d %H:%M:%S"
  std::string last_sent_at;  // the last message that went out; "" for none
  std::string last_error;    // why the last message failed; "" when it did not
  std::string digested_on;   // "%Y-%m-%d" of the last daily digest round; "" for none

  // The fields a user edits, read from a request body (an absent field keeps this rule's value).
  void read(const Json& body);
  Json to_json() const;
};

// What is wrong with the rule in the words its owner reads, or "" when it can be stored.
std::string rule_problem(const WatchRule& rule);

// The rank of a money level, higher for stronger evidence of payment; nothing for an unknown one.
std::optional<int> money_rank(std::string_view level);

// A signal's texts as a rule's words are matched in them: those the full-text index holds.
signal_query::Document match_text(const Json& sig);

// A rule made ready to be matched against signals.
class RuleFilter {
 public:
  // A rule whose query does not parse matches nothing.
  explicit RuleFilter(const WatchRule& rule);

  // Whether the signal, whose texts are `text`, passes every filter and matches the words.
  bool admits(const Json& sig, const signal_query::Document& text) const;
  bool admits(const Json& sig) const { return admits(sig, match_text(sig)); }
  const signal_query::Query* query() const { return query_ ? &*query_ : nullptr; }

 private:
  std::optional<signal_query::Query> query_;
  std::vector<std::string> sources_;
  std::optional<int> min_money_;
  long long min_score_ = 0;
  std::string region_;
};

}  // namespace fennix::store
