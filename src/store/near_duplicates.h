// Near-duplicate grouping: the same complaint reposted or quoted across sources, its text the
// same up to punctuation, case and a few words, and every signal of one post (one link), form a
// group, shown as one row. A group is named by the row number of its first member, which every
// member's facts hold (search_index.h).
//
// Each signal's quote (its title when it has none) is reduced to its set of words (Chinese as
// two-character pieces, signal_tokens.h); two signals are alike when those sets share at least
// kAlike of their union (Jaccard). Alike candidates are found in a few index look-ups per
// signal through MinHash bands of pairs of neighbouring words, kept in the table signal_bands,
// and confirmed on the texts.
// A Grouper works on its caller's connection, inside the caller's write transaction.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.h"
#include "util/json.h"
#include "util/json_text.h"

namespace fennix::near_duplicates {

inline constexpr double kAlike = 0.72;
// MinHash bands of kRows hashes each over pairs of neighbouring words: two posts whose pairs
// are 0.6 alike meet in a band 94% of times, at 0.8 in 99.97%.
inline constexpr int kBands = 6, kRows = 2;

// The words of a text as the grouping compares them: a sorted set of their hashes.
using Words = std::vector<std::uint64_t>;
Words words_of(std::string_view text);
// The share of their union that two word sets hold in common.
double similarity(const Words& a, const Words& b);

// Where a signal about to be stored belongs.
struct Grouping {
  std::optional<std::int64_t> group;             // the group it joins; none for a group of its own
  std::array<std::int64_t, kBands + 1> bands{};  // the MinHash bands, then the post's own
};

class Grouper {
 public:
  explicit Grouper(sqlite::Database& db);
  Grouping find(const Json& sig);
  // Records the bands of the signal stored as row `rowid`, so that later signals find it.
  void remember(std::int64_t rowid, const Grouping& grouping);

 private:
  // The url, quote and title of a stored record; false when it is no object.
  bool read_candidate(std::string_view data);

  sqlite::Statement candidates_;
  sqlite::Statement candidate_;
  sqlite::Statement remember_;
  std::string post_, other_post_;
  std::vector<json::RawMember> members_;
  std::string url_, quote_, title_;
};

}  // namespace fennix::near_duplicates
