// Every collector's reader on arbitrary answers, through its real code and a local stand-in
// that answers every request with the input: the first byte picks the reader (0-12 the
// thirteen sources of collectors::SOURCES in table order, 13 the hot topics, 14 the AI news,
// 15-17 the web-search APIs Tavily, Firecrawl and Brave, 18 the search engines' merged search),
// the second the answer's content type, the rest is the body. A reader never throws, never
// crashes, and returns no more signals than asked for; each signal has an id.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collect/ai_intel.h"
#include "collect/collectors.h"
#include "collect/hotspots.h"
#include "collect/websearch.h"
#include "fuzz_support.h"
#include "util/http_client.h"

using namespace fennix;

namespace {

constexpr std::string_view kTypes[] = {
    "application/json", "application/xml; charset=utf-8", "text/html; charset=utf-8",
    "text/html; charset=gbk", "application/rss+xml", ""};

fuzz::LocalAnswer& stand_in() {
  static fuzz::LocalAnswer* answer = [] {
    auto* a = new fuzz::LocalAnswer();
    static const fuzz::QuietClock quiet;
    set_clock(&quiet);
    fuzz::point_every_service_at(a->base());
    return a;
  }();
  return *answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::LocalAnswer& answer = stand_in();
  const unsigned pick = data[0] % 19;
  answer.set(std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2),
             kTypes[data[1] % std::size(kTypes)]);
  // At most a few requests per input, each cut to a short time-out; the rest fail at once.
  http::ProbeScope scope(3.0, pick == 13 || pick == 14 ? 6 : 2);
  try {
    if (pick < collectors::SOURCES.size()) {
      constexpr int kLimit = 5;
      const auto result = collectors::collect(collectors::SOURCES[pick].id, kLimit, {"工具"},
                                              "2024-01-01", 0);
      if (result.signals.size() > static_cast<size_t>(kLimit)) std::abort();
      for (const Json& s : result.signals)
        if (json::str(s, "id").empty()) std::abort();
      (void)json::dump(Json(result.signals));
    } else if (pick == 13) {
      (void)json::dump(hotspots::collect(true));
    } else if (pick == 14) {
      (void)json::dump(ai_intel::collect());
    } else if (pick <= 17) {
      constexpr std::string_view kProviders[] = {"tavily", "firecrawl", "brave"};
      const auto results = websearch::search_api(kProviders[pick - 15], "key", "记账 工具", 4);
      if (results.size() > 4) std::abort();
    } else {
      const auto results = websearch::search("记账 工具", 4, true);
      if (results.size() > 4) std::abort();
    }
  } catch (const std::exception& e) {
    // The collector contract: a reader never throws.
    std::fprintf(stderr, "reader %u threw: %s\n", pick, e.what());
    std::abort();
  }
  return 0;
}
