// What the public pages read of the whole library: the trend words, the counts of the status
// line and the radar page, the signals matching a visitor's keyword, and the radar's cards. Each is
// computed in one pass that reads the library a batch at a time and is kept per library version,
// so that a public page costs the same at 100 000 signals as at 1 000 and holds one batch while
// it is computed. Safe from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace fennix {
class Store;
}

namespace fennix::site {

inline constexpr size_t kTrendRows = 20;
inline constexpr size_t kCheckItems = 6;

struct TrendRow {
  std::string_view label;
  size_t hits = 0;
  double score = 0;
};

struct LibrarySummary {
  size_t signals = 0;    // listed
  size_t platforms = 0;  // distinct non-empty platforms
  // The same with the names cut to 40 characters, as the radar page counts them.
  size_t platforms_cut = 0;
  std::vector<TrendRow> trends;  // best first, at most kTrendRows
};

// The listed signals whose text contains a keyword, best first.
struct Matches {
  size_t count = 0;
  Json items;  // the first kCheckItems, as the public answers show a signal
};

// The radar's cards as Store::listed_cards gives them, and the public ones among them
// (public_cards: named, scored, best first).
struct RadarCards {
  Json listed;
  Json shown;
};

// The key of the result `what` of the library as it stands now, for a VersionedCache.
std::string library_key(const Store& store, std::string_view what);

std::shared_ptr<const LibrarySummary> library_summary(const Store& store);
std::shared_ptr<const RadarCards> radar_cards(const Store& store);
// `q` is matched lower-cased in the title, quote, quote_zh, pain, pain_zh, persona and platform;
// an empty `q` matches every signal.
std::shared_ptr<const Matches> matching_signals(const Store& store, std::string_view q);

}  // namespace fennix::site
