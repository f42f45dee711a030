// Price lookup for a card: public price mentions of similar products found by web search, and
// the prices of stored cards of the same category, as leads to check (not market quotes).
// One lookup per card is kept for six hours, so asking again is instant and sends nothing.
//
// Thread-safety: safe for concurrent use; the cache has its own lock, never held while
// searching. Two first lookups of one card at the same moment may both search.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace fennix {

// The price mentions in the text, left to right: a currency sign and a number (with k, M or 万
// after it), or a number and a currency or period word ("元", "美元", "/月", "per month", ...).
std::vector<std::string> price_mentions(std::string_view text);

class PriceLookup {
 public:
  static constexpr double kKeepSeconds = 21600;

  // `items` (web results with their price mentions), `benchmarks` (other cards of `cards`
  // with the same category and a price), `scanned_at`, `note`, and `cached` (true when the
  // answer of an earlier lookup of this card id is reused).
  Json lookup(const Json& card, const Json& cards);

 private:
  std::mutex mu_;
  std::map<std::string, std::pair<double, Json>> cache_;  // card id -> (monotonic time, answer)
};

}  // namespace fennix
