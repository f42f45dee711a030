// Shared set-up of the web search tests: the result-page fixtures and the engines serving them
// from the local fake.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "collect/websearch.h"
#include "unit/collect/fake_services.h"

namespace fennix::testing {

inline constexpr FixtureFolder kWebFixtures{"web"};

inline websearch::SearchResult search_result(std::string title, std::string url,
                                             std::string snippet, std::string source = "Bing") {
  websearch::SearchResult r;
  r.title = std::move(title);
  r.url = std::move(url);
  r.snippet = std::move(snippet);
  r.source = std::move(source);
  return r;
}

inline std::vector<std::string> titles(const std::vector<websearch::SearchResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.title);
  return out;
}

class WebTest : public FakeServicesTest {
 protected:
  // Result pages for the engines; an empty name leaves the engine answering 404.
  void serve_engines(const std::string& bing, const std::string& baidu, const std::string& sogou,
                     const std::string& hn) {
    if (!bing.empty()) fake_.on("GET", "/search", kWebFixtures.html(bing));
    if (!baidu.empty()) fake_.on("GET", "/s", kWebFixtures.html(baidu));
    if (!sogou.empty()) fake_.on("GET", "/web", kWebFixtures.html(sogou));
    if (!hn.empty()) fake_.on("GET", "/api/v1/search", kWebFixtures.json(hn));
  }
  size_t engine_requests() const {
    return fake_.count("/search") + fake_.count("/s") + fake_.count("/web") +
           fake_.count("/api/v1/search");
  }
};

}  // namespace fennix::testing
