// Pain trends: how many signals relate to each card and each scan theme in every ISO week of
// the last twelve (the current week and the eleven before it), by the post's own date and split
// by region, and a state read from those counts — rising, at its peak, fading, steady, or too
// few to say. A card's score says how good a direction is today; its trend says whether the
// complaints behind it are growing.
//
// `count` and `Counter` are pure: one pass over the signals for all cards and themes. Functions
// are safe from any thread; a Counter belongs to one thread.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/insights.h"
#include "store/dated_signal.h"
#include "util/json.h"

namespace fennix {
class Store;
}

namespace fennix::trends {

inline constexpr size_t kWeeks = 12;
using Weekly = std::array<int, kWeeks>;  // oldest week first

enum class State { too_few, rising, fading, peaked, steady };

// With weeks numbered 1 (oldest) to 12, A the sum of weeks 5–8 and B of weeks 9–12, the first
// that holds: fewer than 5 signals in all → too_few; B ≥ 3 and B ≥ 1.5·A → rising; A ≥ 3 and
// B ≤ A/2 → fading; the highest week (the latest of equal highs) among weeks 5–8 and B < A →
// peaked; otherwise steady.
State state_of(const Weekly& counts);
// "too_few", "rising", "fading", "peaked", "steady".
std::string_view name(State state);
// 样本太少, 上升, 回落, 见顶, 平稳.
std::string_view label(State state);

struct Series {
  std::string id;  // the card's id; a theme's name
  std::string name;
  Weekly counts{};
  Weekly cn{};
  Weekly intl{};  // every region other than "cn"
  State state = State::too_few;
};

struct Trends {
  std::array<std::string, kWeeks> weeks;  // "2026-W51", oldest first
  std::vector<std::string> days;          // "12/15–12/21", the same weeks by their dates
  std::vector<Series> cards;              // in the given order
  std::vector<Series> themes;             // in the order of the themes
};

// The labels of the week holding `today` ("%Y-%m-%d") and the eleven before it.
std::array<std::string, kWeeks> week_labels(std::string_view today);

// Each signal is counted in the week of its own date ("%Y-%m-%d", or a feed's RFC 2822 / ISO
// 8601 text); a signal without a readable date, or dated outside the twelve weeks, is left out.
// A signal relates to a card when it is one of the card's evidence or source signals, or when
// its title, pain or quote holds at least kCardWordsNeeded different words of the card
// (card_words) that no more than a quarter of the cards share (two always may); to a theme
// by any of the theme's own words. So a post relates to the few cards it is about, not to every
// card that shares an everyday phrase with it: on the shipped sample the median signal relates
// to two of its twelve cards, where any shared word of the name, persona and evidence quotes
// related it to five.
Trends count(const std::vector<DatedSignal>& signals, const Json& cards, std::string_view today,
             std::span<const insights::Theme> themes = insights::THEMES);

// The same count, given the signals one at a time as they are read.
class Counter {
 public:
  Counter(const Json& cards, std::string_view today,
          std::span<const insights::Theme> themes = insights::THEMES);
  ~Counter();
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;

  // The Monday that begins the oldest week, "%Y-%m-%d": a signal dated before it counts nowhere.
  std::string first_day() const;
  // The number of series: the cards, then the themes, in the order finish() lists them.
  size_t size() const;
  // Counts the signal; `related`, when given, is called with the place (among size()) of every
  // series the signal counts in, once each.
  void add(const DatedSignal& signal, const std::function<void(size_t series)>& related = {});
  // The counts and states of everything added. REQUIRES: called once, after the last add.
  Trends finish();

 private:
  struct Work;
  std::unique_ptr<Work> work_;
};

inline constexpr int kCardWordsNeeded = 2;

// The words that may relate signals to the card, each once: every two adjacent CJK ideographs
// and every run of four or more ASCII letters (lower case, frequent English words left out) of
// its name, persona and pain. The evidence quotes give none: their signals are linked by id.
std::vector<std::string> card_words(const Json& card);

// Sets `trend_state` on every card of the list: its state's name by card id, "too_few" for a
// card the trends do not hold.
void mark_states(Json& cards, const Trends& trends);

// {ok, weeks, days, cards, themes}; `days` labels each week by its dates ("12/15–12/21"); each
// series {id, name, counts, cn, intl, state, label}.
Json to_json(const Trends& trends);

// "12/15–12/21" (Monday to Sunday) for the week holding `today` and the `weeks` − 1 before it,
// oldest first.
std::vector<std::string> week_days(std::string_view today, size_t weeks);

// The trends of every stored card (live ones included) over the stored signals — only those
// stored without a scan, when `unscanned_only` — and, unless `unscanned_only`, each card's
// first-party leads and prepayments, as of today on the process clock. The last few
// results are kept and given again while the signals, the cards and the day are the same (the
// first screen asks for them on every load). Throws on a store error.
Trends of_library(const Store& store, bool unscanned_only = false);

// Whether a money level says that people pay or would pay: "L3_paying" or "L2_explicit_wtp".
bool is_paying(std::string_view level);

// ---- Any keyword ----------------------------------------------------------------------------

// The spans a keyword can be followed over.
inline constexpr std::array<size_t, 2> kKeywordSpans = {12, 26};
// Posts listed per week; the counts hold them all.
inline constexpr size_t kPostsPerWeek = 20;

struct KeywordPost {
  std::string id;
  std::string title;
  std::string url;
  std::string region;
  std::string date;
  bool paying = false;  // is_paying(money level)
};

struct KeywordWeek {
  int count = 0;
  int cn = 0;
  int intl = 0;  // every region other than "cn"
  int paying = 0;
  std::vector<KeywordPost> posts;  // the first kPostsPerWeek in the order given
};

struct KeywordTrend {
  std::string query;
  std::vector<std::string> weeks;  // "2026-W51", oldest first
  std::vector<std::string> days;   // "12/15–12/21"
  std::vector<KeywordWeek> by_week;
};

// A signal matches when each word of the query (split on spaces, lower-cased) occurs in its
// title, quote, pain or pain_zh; it counts in the week of its own date, as the card trends do.
class KeywordCounter {
 public:
  // REQUIRES: `query` has a word; `weeks` > 0.
  KeywordCounter(std::string_view query, std::string_view today, size_t weeks);
  // The Monday that begins the oldest week, "%Y-%m-%d".
  std::string first_day() const;
  void add(const DatedSignal& signal);
  KeywordTrend finish() { return std::move(out_); }

 private:
  KeywordTrend out_;
  std::vector<std::string> words_;
  long long first_ = 0;
};

// The keyword over the stored signals (only those stored without a scan, when
// `unscanned_only`) as of today on the process clock. Throws on a store error.
KeywordTrend of_keyword(const Store& store, std::string_view query, size_t weeks,
                        bool unscanned_only = false);

// {ok, q, weeks, days, counts, cn, intl, paying, posts}: one entry per week in each list;
// `posts` a list per week of {id, title, url, region, date, paying}.
Json to_json(const KeywordTrend& trend);

}  // namespace fennix::trends
