/*
 * Counts the signals related to each card and theme apart for the two market sides and reads each
 * pair of counts as a gap state. `Counter` hands every signal to the trends counter, which calls
 * back with the index of each related series; paying signals and quotes are gathered there, and
 * `finish` joins them with the weekly counts by position. `of_library` caches the result per
 * library version and day. `newly_one_sided` compares it with the states saved in the store, under
 * the store's lock.
 */
#include "daily/gaps.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <numeric>
#include <tuple>
#include <unordered_map>

#include "analysis/labels.h"
#include "store/store.h"
#include "util/text.h"
#include "util/timefmt.h"
#include "util/versioned_cache.h"

namespace fennix::gaps {
namespace {

// Money first: a post that pays says more than any score.
int money_rank(std::string_view level) {
  if (level == "L3_paying") return 2;
  if (level == "L2_explicit_wtp") return 1;
  return 0;
}

// How strong a post is as evidence; equal ones go by id, so the quotes kept do not depend on
// the order the signals are read in.
struct Strength {
  // `id` is a view, so a Strength must not outlive the quote or signal it was made from.
  int money;
  long long score;
  std::string_view id;
  // Money, then score, then the smaller id (the operands of the id are swapped on purpose).
  bool beats(const Strength& o) const {
    return std::tie(money, score, o.id) > std::tie(o.money, o.score, id);
  }
};
Strength strength_of(const Quote& q) { return {money_rank(q.money_level), q.score, q.id}; }
bool stronger(const Quote& a, const Quote& b) { return strength_of(a).beats(strength_of(b)); }

std::string quote_text(const DatedSignal& sig) {
  for (const std::string* t : {&sig.quote, &sig.title, &sig.pain_zh, &sig.pain})
    if (!text::trim(*t).empty()) return text::shorten(text::trim(*t), kQuoteLength);
  return "";
}

// Keeps the signal among the side's strongest kQuotes, one per post.
void offer(std::vector<Quote>& kept, const DatedSignal& sig) {
  const Strength strength{money_rank(sig.money_level), sig.score, sig.id};
  // The list is sorted strongest first, so `back()` is the weakest kept. Once the list is full, a
  // signal that does not beat it can be turned away before any text is built.
  if (kept.size() == kQuotes && !strength.beats(strength_of(kept.back()))) return;
  std::string said = quote_text(sig);
  if (said.empty()) return;
  // Signals with the same link count as one post. An empty link matches nothing, so posts without
  // one are each kept apart.
  auto same = std::find_if(kept.begin(), kept.end(),
                           [&](const Quote& q) { return !sig.url.empty() && q.url == sig.url; });
  if (same != kept.end()) {
    if (!strength.beats(strength_of(*same))) return;
    // The weaker quote is taken out before the new one goes in, which keeps one quote per post and
    // the list in order.
    kept.erase(same);
  }
  Quote quote{sig.id,     std::move(said), sig.url,         sig.platform,
              sig.region, sig.date,        sig.money_level, sig.score};
  // `std::move` is only a cast here; the quote is moved inside `insert`, after `upper_bound` has
  // compared it. The list may hold kQuotes + 1 entries until the next line drops the weakest.
  kept.insert(std::upper_bound(kept.begin(), kept.end(), quote, stronger), std::move(quote));
  if (kept.size() > kQuotes) kept.pop_back();
}

int total(const trends::Weekly& weekly) { return std::accumulate(weekly.begin(), weekly.end(), 0); }

// The validated side, else the one with more signals (more paying ones on a tie, else intl).
std::string loud_side(const Market& m) {
  if (m.gap == Gap::intl_only) return "intl";
  if (m.gap == Gap::cn_only) return "cn";
  if (m.cn.signals + m.intl.signals == 0) return "";
  // The comparison is strict, so a full tie goes to intl. With 5 signals on each side, 2 paying in
  // cn and 1 in intl, the answer is "cn".
  return std::tie(m.cn.signals, m.cn.paying) > std::tie(m.intl.signals, m.intl.paying) ? "cn"
                                                                                       : "intl";
}

// The sides arrive with only their paying counts and quotes. The signal totals and states are
// filled in from the weekly counts first, because `gap_of` and `loud_side` read them.
Market market_of(const trends::Series& series, Side cn, Side intl) {
  Market m{series.id, series.name, std::move(cn), std::move(intl), Gap::thin, ""};
  m.cn.signals = total(series.cn);
  m.cn.state = trends::state_of(series.cn);
  m.intl.signals = total(series.intl);
  m.intl.state = trends::state_of(series.intl);
  m.gap = gap_of(m.cn.signals, m.cn.paying, m.intl.signals, m.intl.paying);
  m.loud = loud_side(m);
  return m;
}

bool is_one_sided(Gap gap) { return gap == Gap::intl_only || gap == Gap::cn_only; }

Json side_json(const Side& side) {
  return {{"signals", side.signals},
          {"paying", side.paying},
          {"state", trends::name(side.state)},
          {"label", trends::label(side.state)}};
}

Json market_json(const Market& m) {
  Json quotes = Json::array();
  if (!m.loud.empty())
    for (const Quote& q : (m.loud == "cn" ? m.cn : m.intl).quotes)
      quotes.push_back({{"id", q.id},
                        {"text", q.text},
                        {"url", q.url},
                        {"platform", q.platform},
                        {"region", q.region},
                        {"date", q.date},
                        {"money_level", q.money_level},
                        {"score", q.score}});
  Json out = Json::object();
  out["id"] = m.id;
  out["name"] = m.name;
  out["gap"] = name(m.gap);
  out["label"] = label(m.gap);
  out["loud"] = m.loud;
  out["cn"] = side_json(m.cn);
  out["intl"] = side_json(m.intl);
  out["quotes"] = std::move(quotes);
  return out;
}

Json list_json(const std::vector<Market>& markets) {
  std::vector<const Market*> order;
  for (const Market& m : markets) order.push_back(&m);
  // Paying signals come first here, while `loud_side` compares signals first. A market with an
  // empty `loud` is read through its intl side, where both numbers are 0.
  auto loudness = [](const Market* m) {
    const Side& side = m->loud == "cn" ? m->cn : m->intl;
    return std::make_tuple(side.paying, side.signals);
  };
  std::stable_sort(order.begin(), order.end(), [&](const Market* a, const Market* b) {
    // Relies on the order in which the enumerators of Gap are declared; reordering them would
    // reorder the list sent out.
    if (a->gap != b->gap) return a->gap < b->gap;
    return loudness(a) > loudness(b);
  });
  Json out = Json::array();
  for (const Market* m : order) out.push_back(market_json(*m));
  return out;
}

VersionedCache<Gaps>& library_cache() {
  static VersionedCache<Gaps> cache(4);  // the owner's and a visitor's view, with room to spare
  return cache;
}

}  // namespace

// With intl at 8 signals and 2 paying, cn at 1 gives intl_only, cn at 2 gives thin (too many to be
// blank, too few to be heard), and cn at 3 gives both. The first two tests cannot hold together,
// since a validated side has more signals than a blank one may have.
Gap gap_of(int cn_signals, int cn_paying, int intl_signals, int intl_paying) {
  auto validated = [](int signals, int paying) {
    return signals >= kValidatedSignals && paying >= kValidatedPaying;
  };
  if (validated(intl_signals, intl_paying) && cn_signals <= kBlankMost) return Gap::intl_only;
  if (validated(cn_signals, cn_paying) && intl_signals <= kBlankMost) return Gap::cn_only;
  if (cn_signals >= kHeardSignals && intl_signals >= kHeardSignals) return Gap::both;
  return Gap::thin;
}

std::string_view name(Gap gap) {
  switch (gap) {
    case Gap::intl_only:
      return "intl_only";
    case Gap::cn_only:
      return "cn_only";
    case Gap::both:
      return "both";
    case Gap::thin:
      return "thin";
  }
  return "thin";
}

std::string label(Gap gap) { return labels::gap(name(gap)); }

// `sides_` takes its size from `trends_`, so `trends_` must stay declared before it in the class.
Counter::Counter(const Json& cards, std::string_view today, std::span<const insights::Theme> themes)
    : trends_(cards, today, themes), sides_(trends_.size()) {}

void Counter::add(const DatedSignal& sig) {
  const bool cn = sig.region == "cn";
  const bool paying = trends::is_paying(sig.money_level);
  trends_.add(sig, [&](size_t series) {
    Side& side = cn ? sides_[series].cn : sides_[series].intl;
    // Counted before the quote is offered, so a paying signal still counts when its quote is too
    // weak or has no text.
    side.paying += paying;
    offer(side.quotes, sig);
  });
}

Gaps Counter::finish() {
  trends::Trends counted = trends_.finish();
  Gaps out;
  out.days = std::move(counted.days);
  // `at` runs through the cards and on into the themes without a reset, matching the layout of
  // `sides_`. The sides are moved out, so a second call would find them emptied.
  size_t at = 0;
  for (const trends::Series& s : counted.cards) {
    out.cards.push_back(market_of(s, std::move(sides_[at].cn), std::move(sides_[at].intl)));
    ++at;
  }
  for (const trends::Series& s : counted.themes) {
    out.themes.push_back(market_of(s, std::move(sides_[at].cn), std::move(sides_[at].intl)));
    ++at;
  }
  return out;
}

void mark_gaps(Json& cards, const Gaps& gaps) {
  std::unordered_map<std::string_view, Gap> states;
  // The keys are views of the ids inside `gaps`, so no strings are copied. If an id occurs twice,
  // the first market wins.
  for (const Market& m : gaps.cards) states.emplace(m.id, m.gap);
  for (Json& card : cards) {
    if (!card.is_object()) continue;
    auto it = states.find(json::str(card, "id"));
    card["gap"] = name(it == states.end() ? Gap::thin : it->second);
  }
}

Json to_json(const Gaps& gaps) {
  Json out = Json::object();
  out["ok"] = true;
  out["days"] = gaps.days;
  out["thresholds"] = {{"validated_signals", kValidatedSignals},
                       {"validated_paying", kValidatedPaying},
                       {"blank_most", kBlankMost},
                       {"heard_signals", kHeardSignals}};
  out["cards"] = list_json(gaps.cards);
  out["themes"] = list_json(gaps.themes);
  return out;
}

std::shared_ptr<const Gaps> of_library(const Store& store, bool unscanned_only) {
  // Read once, so the cache key and the counter use the same day even when midnight passes in
  // between.
  const std::string today = timefmt::today();
  const std::string key =
      fmt::format("{}|{}|{}|{}", store.path(), unscanned_only, today, store.library_version());
  return library_cache().get(key, [&] {
    Counter counter(store.listed_cards(), today);
    store.each_dated_signal(counter.first_day(), [&](const DatedSignal& sig) {
      if (!unscanned_only || sig.scan_id.empty()) counter.add(sig);
    });
    return counter.finish();
  });
}

// A card remembered as thin that is intl_only today gets previous "thin" and changed_on today, so
// it is returned, and again by later builds of the day. One that was intl_only yesterday and goes
// to both and back today has previous equal to its state and is left out. The pointers returned
// point into `gaps`.
std::vector<const Market*> turned_one_sided(std::map<std::string, CardGapState>& remembered,
                                            const Gaps& gaps, std::string_view today) {
  std::vector<const Market*> out;
  for (const Market& m : gaps.cards) {
    const std::string now(name(m.gap));
    auto [it, fresh] = remembered.try_emplace(m.id, CardGapState{now, "", std::string(today)});
    CardGapState& state = it->second;
    if (!fresh && state.gap != now) {
      // The day's first change keeps what the card was before today.
      if (state.changed_on != today) state.previous = state.gap;
      state.gap = now;
      state.changed_on = today;
    }
    if (is_one_sided(m.gap) && state.changed_on == today && !state.previous.empty() &&
        state.previous != now)
      out.push_back(&m);
  }
  return out;
}

Json newly_one_sided(Store& store) {
  // Counted before the lock is taken, so the lock covers only reading, comparing and saving the
  // states. This shared pointer also keeps the markets alive that the loop below points to.
  std::shared_ptr<const Gaps> now = of_library(store);
  // Two builds at once (the refresh loop and a request) each compare with what the other saved.
  std::lock_guard<std::recursive_mutex> guard(store.lock());
  std::map<std::string, CardGapState> remembered = store.card_gap_states();
  Json out = Json::array();
  for (const Market* m : turned_one_sided(remembered, *now, timefmt::today()))
    out.push_back(
        {{"id", m->id}, {"name", m->name}, {"gap", name(m->gap)}, {"label", label(m->gap)}});
  // Saved even when no card has turned, because cards seen for the first time need a remembered
  // state to be compared with later.
  store.save_card_gap_states(remembered);
  return out;
}

}  // namespace fennix::gaps
