// Gaps between markets: for every card and every scan theme, the signals of the last twelve
// weeks that relate to it (the pain-trend relation of trends.h) counted apart for 国内 ("cn")
// and 国外 (every other region), with the paying ones and each side's trend state, and read as
// a gap state. A need that is loud and paid for on one side and absent on the other is one to
// build the missing side of — which no tool reading a single market can see.
//
// `gap_of`, `Counter` and `turned_one_sided` are pure: one pass over the signals for all cards
// and themes. Functions are safe from any thread; a Counter belongs to one thread.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/insights.h"
#include "daily/trends.h"
#include "store/dated_signal.h"
#include "util/json.h"

namespace fennix {
class Store;
struct CardGapState;
}  // namespace fennix

namespace fennix::gaps {

// A side is validated by at least kValidatedSignals related signals, kValidatedPaying of them
// paying, while the other side has at most kBlankMost; both sides are heard with at least
// kHeardSignals each.
inline constexpr int kValidatedSignals = 8;
inline constexpr int kValidatedPaying = 2;
inline constexpr int kBlankMost = 1;
inline constexpr int kHeardSignals = 3;
// The strongest quotes kept of each side.
inline constexpr size_t kQuotes = 3;
// Quotes are shortened to this many characters.
inline constexpr size_t kQuoteLength = 160;

enum class Gap { intl_only, cn_only, both, thin };

// The first that holds: intl validated and cn blank → intl_only; cn validated and intl blank →
// cn_only; each side heard → both; otherwise thin.
Gap gap_of(int cn_signals, int cn_paying, int intl_signals, int intl_paying);
// "intl_only", "cn_only", "both", "thin".
std::string_view name(Gap gap);
// 国外已验证、国内空白, 国内已验证、国外空白, 两边都有, 样本太少.
std::string label(Gap gap);

// One related post, as a market's evidence lists it.
struct Quote {
  std::string id;
  std::string text;  // the quote, else the title or the pain, shortened
  std::string url;
  std::string platform;
  std::string region;
  std::string date;
  std::string money_level;
  long long score = 0;
};

struct Side {
  int signals = 0;
  int paying = 0;  // trends::is_paying
  trends::State state = trends::State::too_few;
  // The strongest first: paying (L3, then L2) before the rest, then the higher signal score;
  // one per post.
  std::vector<Quote> quotes;
};

struct Market {
  std::string id;  // the card's id; a theme's name
  std::string name;
  Side cn, intl;
  Gap gap = Gap::thin;
  // "cn" or "intl": the validated side, else the one with more signals (more paying ones on a
  // tie, else intl); "" when neither has any.
  std::string loud;
};

struct Gaps {
  std::vector<std::string> days;  // "12/15–12/21", oldest week first
  std::vector<Market> cards;      // in the given order
  std::vector<Market> themes;     // in the order of the themes
};

// The counts of trends::Counter with the paying signals and the strongest quotes of each side.
class Counter {
 public:
  Counter(const Json& cards, std::string_view today,
          std::span<const insights::Theme> themes = insights::THEMES);
  // The Monday that begins the oldest week, "%Y-%m-%d".
  std::string first_day() const { return trends_.first_day(); }
  void add(const DatedSignal& signal);
  // REQUIRES: called once, after the last add.
  Gaps finish();

 private:
  struct Sides {
    Side cn, intl;
  };
  trends::Counter trends_;
  std::vector<Sides> sides_;  // by series: the cards, then the themes
};

// Sets `gap` on every card of the list: its state's name by card id, "thin" for a card the gaps
// do not hold.
void mark_gaps(Json& cards, const Gaps& gaps);

// {ok, days, thresholds, cards, themes}; `thresholds` the constants above as
// {validated_signals, validated_paying, blank_most, heard_signals}; each list one-sided first
// (intl_only, then cn_only), then both, then thin, the louder first within a state; each entry {id,
// name, gap, label, loud, cn, intl, quotes}, a side {signals, paying, state, label}, `quotes` the
// loud side's {id, text, url, platform, region, date, money_level, score}.
Json to_json(const Gaps& gaps);

// The gaps of every listed card over the stored signals — only those stored without a scan,
// when `unscanned_only` — as of today on the process clock, computed once per library version
// and day and kept for the next callers. Throws on a store error.
std::shared_ptr<const Gaps> of_library(const Store& store, bool unscanned_only = false);

// Brings the remembered card states up to date with `gaps` as of `today` ("%Y-%m-%d") and gives
// the cards that turned intl_only or cn_only today from another state they held before today.
// A card first seen today has not turned; later builds of the same day give the same cards.
std::vector<const Market*> turned_one_sided(std::map<std::string, CardGapState>& remembered,
                                            const Gaps& gaps, std::string_view today);

// The cards of the whole library that turned intl_only or cn_only today, {id, name, gap, label}
// each, by turned_one_sided over the states the store remembers, which it saves again. Throws
// on a store error.
Json newly_one_sided(Store& store);

}  // namespace fennix::gaps
