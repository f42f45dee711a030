/*
 * Computes library-wide results once per library version and shares them between requests. Each
 * public function forms a key from the store's path, its version and the kind of result, and its
 * own static cache runs the computation when that key is not held. summarise() and match() walk
 * the signals in batches and keep only counters, names and a few items, not the signals
 * themselves. Callers get shared pointers to constant results, so an entry can be used while newer
 * ones are being made.
 */
#include "site/public_library.h"

#include <algorithm>
#include <array>
#include <set>

#include "analysis/labels.h"
#include "report/fields.h"
#include "site/public_cards.h"
#include "store/record_texts.h"
#include "store/store.h"
#include "util/text.h"
#include "util/versioned_cache.h"

namespace fennix::site {
namespace {

// Signals read at once by a pass over the library.
constexpr size_t kBatch = 1000;
// Keywords kept: visitors look for many, and each result is small.
constexpr size_t kKeptMatches = 256;

// Up to three keywords for one trend. Unused places stay empty and summarise() drops them, because
// an empty keyword would be found in every text.
struct TrendWord {
  std::string_view label;
  std::array<std::string_view, 3> keywords;
};
// The labels are literals that live as long as the program, so a TrendRow can keep a view of one
// inside a cached result. The order matters for ties: the sort is stable, and equal scores keep
// the order of this table.
constexpr std::array<TrendWord, 28> TREND_WORDS{{
    {"发票", {"发票", "invoice"}},
    {"对账", {"对账", "reconcil"}},
    {"工单", {"工单", "ticket"}},
    {"客服", {"客服", "support"}},
    {"报销", {"报销", "expense"}},
    {"牙科", {"牙科", "dental"}},
    {"律所", {"律所", "law firm"}},
    {"物业", {"物业", "property management"}},
    {"亚马逊", {"亚马逊", "amazon", "ASIN"}},
    {"退款", {"退款", "refund"}},
    {"订阅", {"订阅", "subscription"}},
    {"迁移", {"迁移", "migration", "VMware"}},
    {"Etsy", {"Etsy"}},
    {"UGC", {"UGC"}},
    {"视频", {"视频", "video"}},
    {"生图", {"生图", "image gen"}},
    {"报价", {"报价", "quote"}},
    {"库存", {"库存", "inventory"}},
    {"排期", {"排期", "schedule"}},
    {"病历", {"病历", "medical record"}},
    {"保险", {"保险", "insurance"}},
    {"月报", {"月报", "monthly report"}},
    {"私信", {"私信", "DM"}},
    {"简历", {"简历", "resume"}},
    {"面单", {"面单", "label"}},
    {"收费表", {"收费表", "fee schedule"}},
    {"催款", {"催款", "late payment"}},
    {"选品", {"选品", "sourcing"}},
}};

// The texts a keyword is looked for in, and their keys as stored.
constexpr std::array<std::string_view, 7> kMatchKeys{"\"title\"",   "\"quote\"",   "\"quote_zh\"",
                                                     "\"pain\"",    "\"pain_zh\"", "\"persona\"",
                                                     "\"platform\""};

// The lower-cased text a keyword is looked for in.
std::string match_text(const Json& signal) {
  std::vector<std::string> parts;
  // The keys are stored with their quotes for the raw reader in match(); here the quotes are cut
  // off, so "title" with quotes, 7 characters, becomes the 5 of the plain name.
  for (std::string_view key : kMatchKeys)
    parts.push_back(json::str(signal, std::string(key.substr(1, key.size() - 2))));
  return text::lower(text::join(parts, " "));
}

// The public form of a signal. The translated quote is preferred and the original is used when
// there is none.
Json signal_item(const Json& s) {
  std::string quote = json::str(s, "quote_zh");
  if (quote.empty()) quote = json::str(s, "quote");
  std::string url = json::str(s, "url");
  Json item = Json::object();
  item["title"] = text::cut(json::str(s, "title"), 140);
  item["quote"] = text::cut(quote, 300);
  item["persona"] = text::cut(json::str(s, "persona"), 80);
  item["platform"] = json::str(s, "platform");
  item["date"] = json::str(s, "date");
  item["money"] = json::str(s, "money_level");
  item["money_label"] = labels::money(json::str(s, "money_level"));
  // An address that is not a web link is left empty, so pages can use the field as a link target
  // without a check of their own.
  item["url"] = report::is_web_link(url) ? url : "";
  return item;
}

// One pass fills all the numbers: the signal count, both platform counts and a tally for each
// trend word.
LibrarySummary summarise(const Store& store) {
  LibrarySummary out;
  std::set<std::string> platforms, cut;
  struct Tally {
    size_t hits = 0;
    double score_sum = 0;
  };
  std::array<Tally, TREND_WORDS.size()> tallies{};
  std::array<std::vector<std::string>, TREND_WORDS.size()> keywords;
  // Lower-cased once, before the pass, because match_text() gives lower-cased text: "ASIN" would
  // never be found, "asin" is.
  for (size_t w = 0; w < TREND_WORDS.size(); ++w)
    for (std::string_view k : TREND_WORDS[w].keywords)
      if (!k.empty()) keywords[w].push_back(text::lower(k));
  store.each_signal_batch({}, kBatch, [&](const SignalList& batch) {
    for (const ListedSignal& listed : batch) {
      // A record that can't be parsed becomes an empty object. It still counts as a signal but
      // adds no platform and matches no trend word.
      const Json sig = json::parse(listed.json).value_or(Json::object());
      ++out.signals;
      if (std::string p = json::str(sig, "platform"); !p.empty()) {
        // The cut name must be taken before the next line moves the string away. Two platforms
        // that share their first 40 characters count as two in one set and as one in the other.
        cut.insert(text::cut(p, 40));
        platforms.insert(std::move(p));
      }
      const std::string text = match_text(sig);
      for (size_t w = 0; w < TREND_WORDS.size(); ++w) {
        // One matching keyword is enough and a signal counts once per trend word, even if it
        // contains both "发票" and "invoice". The same signal can count for several trend words.
        if (std::none_of(keywords[w].begin(), keywords[w].end(),
                         [&](const std::string& k) { return text.find(k) != std::string::npos; }))
          continue;
        ++tallies[w].hits;
        tallies[w].score_sum += static_cast<double>(json::integer(sig, "signal_score"));
      }
    }
  });
  out.platforms = platforms.size();
  out.platforms_cut = cut.size();
  for (size_t w = 0; w < TREND_WORDS.size(); ++w) {
    const Tally& t = tallies[w];
    // Words without hits are skipped, which also avoids dividing by zero. The score is twice the
    // hits plus a tenth of the average signal score: 10 hits with a score sum of 700 give 20 + 7 =
    // 27.
    if (t.hits)
      out.trends.push_back(
          {TREND_WORDS[w].label, t.hits, 2.0 * t.hits + t.score_sum / t.hits / 10.0});
  }
  std::stable_sort(out.trends.begin(), out.trends.end(),
                   [](const TrendRow& a, const TrendRow& b) { return a.score > b.score; });
  // Cut after sorting, so the rows dropped are the lowest ones.
  if (out.trends.size() > kTrendRows) out.trends.resize(kTrendRows);
  return out;
}

// Reads just the seven searched texts from each raw record and parses a record in full only when
// it is one of the first kCheckItems matches. This keeps a search over a large library cheap.
// `needle` must be lower-cased already.
Matches match(const Store& store, const std::string& needle) {
  Matches out;
  out.items = Json::array();
  std::string texts[kMatchKeys.size()];
  std::vector<store::TextField> fields;
  // Each field points at its string in `texts`, so that array has to stay in place for the whole
  // pass; the strings are reused from record to record.
  for (size_t i = 0; i < kMatchKeys.size(); ++i) fields.push_back({kMatchKeys[i], &texts[i]});
  std::vector<json::RawMember> members;
  std::string joined;
  store.each_signal_batch({}, kBatch, [&](const SignalList& batch) {
    for (const ListedSignal& listed : batch) {
      if (!store::read_texts(listed.json, fields, members)) continue;
      joined.clear();
      // The space after each text keeps a keyword without spaces from matching across the border
      // of two fields.
      for (const std::string& t : texts) (joined += t) += ' ';
      if (text::lower(joined).find(needle) == std::string::npos) continue;
      // The counter goes up for each match, while items are added just for the first six: ten
      // matches give a count of 10 and 6 items. The order is the one in which the store hands out
      // the signals.
      if (out.count++ < kCheckItems)
        out.items.push_back(signal_item(json::parse(listed.json).value_or(Json::object())));
    }
  });
  return out;
}

}  // namespace

// Any new kind of result needs its own `what`, or two kinds sharing a cache would answer for each
// other.
std::string library_key(const Store& store, std::string_view what) {
  return store.path() + "|" + store.library_version() + "|" + std::string(what);
}

std::shared_ptr<const LibrarySummary> library_summary(const Store& store) {
  static VersionedCache<LibrarySummary> kept(4);
  return kept.get(library_key(store, "summary"), [&] { return summarise(store); });
}

std::shared_ptr<const RadarCards> radar_cards(const Store& store) {
  static VersionedCache<RadarCards> kept(4);
  return kept.get(library_key(store, "cards"), [&] {
    RadarCards cards{store.listed_cards(), Json()};
    // `shown` is derived from `listed`, so the list has to be in place first. Both come from one
    // read and therefore describe the same state of the library.
    cards.shown = public_cards(cards.listed);
    return cards;
  });
}

std::shared_ptr<const Matches> matching_signals(const Store& store, std::string_view q) {
  static VersionedCache<Matches> kept(kKeptMatches);
  // Lower-casing before the key is formed lets "ETSY" and "etsy" share one entry, and it is what
  // match() relies on.
  const std::string needle = text::lower(q);
  return kept.get(library_key(store, "q=" + needle), [&] { return match(store, needle); });
}

}  // namespace fennix::site
