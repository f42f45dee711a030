// The search-engine readers on arbitrary text: the first byte picks the engine (0 Bing, 1 Baidu,
// 2 Sogou, 3 the Hacker News API, modulo 4; the checked-in seeds start with that digit), the
// rest is its answer. Reading never crashes, never returns more than asked for, and every
// result has a title and an address, an http(s) one where the engine requires that.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "collect/websearch.h"

using fennix::websearch::Engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr Engine kEngines[] = {Engine::kBing, Engine::kBaidu, Engine::kSogou,
                                 Engine::kHackerNews};
  const Engine engine = kEngines[data[0] % 4];
  std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  constexpr size_t kCount = 5;
  const auto results = fennix::websearch::read_results(engine, answer, kCount);
  if (results.size() > kCount) std::abort();
  for (const auto& r : results) {
    if (r.title.empty() || r.url.empty() || r.source.empty()) std::abort();
    const bool needs_http = engine == Engine::kBing || engine == Engine::kSogou;
    if (needs_http && !r.url.starts_with("http")) std::abort();
  }
  return 0;
}
