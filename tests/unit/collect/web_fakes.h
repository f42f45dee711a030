// Shared set-up of the web search tests: every outside service pointed at one local fake, the
// result-page fixtures, and a clock that stands still unless the test moves it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collect/websearch.h"
#include "support/endpoints_override.h"
#include "support/fake_upstream.h"
#include "support/temp_dir.h"
#include "unit/collect/recording_clock.h"

namespace fennix::testing {

inline std::string web_fixture(const std::string& name) {
  return read_file(std::string(FENNIX_TEST_DATA) + "/collect/web/" + name);
}
inline Answer html_fixture(const std::string& name) {
  return FakeUpstream::text(web_fixture(name), "text/html; charset=utf-8");
}
inline Answer json_fixture(const std::string& name) {
  return FakeUpstream::text(web_fixture(name), "application/json");
}

inline std::vector<std::string> titles(const std::vector<websearch::SearchResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.title);
  return out;
}

class WebTest : public ::testing::Test {
 protected:
  // Result pages for the engines; an empty name leaves the engine answering 404.
  void serve_engines(const std::string& bing, const std::string& baidu, const std::string& sogou,
                     const std::string& hn) {
    if (!bing.empty()) fake_.on("GET", "/search", html_fixture(bing));
    if (!baidu.empty()) fake_.on("GET", "/s", html_fixture(baidu));
    if (!sogou.empty()) fake_.on("GET", "/web", html_fixture(sogou));
    if (!hn.empty()) fake_.on("GET", "/api/v1/search", json_fixture(hn));
  }
  size_t engine_requests() const {
    return fake_.count("/search") + fake_.count("/s") + fake_.count("/web") +
           fake_.count("/api/v1/search");
  }

  // Time only moves through clock_.sleep(seconds).
  RecordingClock clock_;
  FakeUpstream fake_;
  EndpointsOverride endpoints_ = EndpointsOverride::all(fake_.base());
};

}  // namespace fennix::testing
