// What the site owner pays for stays the owner's: a visitor's intel analysis never reaches the
// owner's model, a visitor cannot force shared content to be rebuilt, and hot questions reach
// the owner's channel a few times an hour at most, without the links the asker wrote.
#include <gtest/gtest.h>

#include <future>

#include "api/lead_alerts.h"
#include "support/endpoints_override.h"
#include "support/fake_upstream.h"
#include "support/handler_harness.h"
#include "support/manual_clock.h"

namespace fennix::api {
namespace {
namespace fs = std::filesystem;

class VisitorCostsTest : public HandlerTest {
 protected:
  VisitorCostsTest() : HandlerTest(fs::path(FENNIX_SOURCE_DIR) / "seed", true) {
    app_.model = [this](const std::string&, int) {
      ++model_calls_;
      return std::string("站长模型的分析");
    };
    app_.notify = [this](const std::string&, const std::string& body) { alerts_.push_back(body); };
  }
  Answer post(const std::string& cookie, const std::string& path, const Json& body) {
    return call("POST", path, {{"Cookie", cookie}, {"Content-Type", "application/json"}, kProxied},
                json::dump(body));
  }
  // Visitors reach a site through its reverse proxy on this machine.
  inline static const std::pair<std::string, std::string> kProxied{"X-Forwarded-For",
                                                                   "203.0.113.9"};
  std::string owner() { return "fennix_owner=" + app_.owner_sessions.open(); }
  static std::string visitor(char c) { return "fennix_access=" + std::string(32, c); }

  testing::ManualClock clock_;
  testing::FakeUpstream outside_;
  testing::EndpointsOverride endpoints_ = testing::EndpointsOverride::all(outside_.base());
  int model_calls_ = 0;
  std::vector<std::string> alerts_;
};

TEST_F(VisitorCostsTest, AVisitorsIntelAnalysisNeverReachesTheOwnersModel) {
  set({{"interests", "finance"}});
  Answer a = post(visitor('a'), "/api/intel/analyze", {{"modules", {"finance"}}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.json()["analysis"], "站长模型的分析");
  EXPECT_EQ(model_calls_, 0);
  EXPECT_EQ(post(owner(), "/api/intel/analyze", {{"modules", {"finance"}}}).json()["analysis"],
            "站长模型的分析");
}

TEST_F(VisitorCostsTest, AVisitorCannotForceSharedContentToBeRebuilt) {
  for (const auto& [method, target] :
       {std::pair{"GET", "/api/opps/refresh"}, std::pair{"POST", "/api/intel/ai/refresh"}}) {
    Answer a = call(method, target, {{"Cookie", visitor('a')}, kProxied});
    EXPECT_EQ(a.status, 403) << target;
  }
  EXPECT_EQ(model_calls_, 0);
}

TEST_F(VisitorCostsTest, AVisitorsReadOfAStaleAiBriefGetsTheCachedTextAndStartsNoRebuild) {
  set({{"ai_intel_cache", json::dump(Json{{"_ts", 1}, {"items", {{{"title", "旧的一条"}}}}})}});
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  app_.model = [&](const std::string&, int) {
    go.wait();  // a rebuild that reaches the model stays running until the test ends
    return std::string();
  };
  Json read = call("GET", "/api/intel/ai", {{"Cookie", visitor('a')}, kProxied}).json();
  EXPECT_EQ(read["building"], false);
  EXPECT_EQ(read["items"][0]["title"], "旧的一条");
  EXPECT_TRUE(app_.rebuild_ai_intel()) << "a rebuild was already running";
  EXPECT_EQ(call("GET", "/api/intel/ai", {{"Cookie", owner()}}).json()["building"], true);
  release.set_value();
}

TEST_F(VisitorCostsTest, HotQuestionsAlertTheOwnerOncePerAskerAndAFewTimesAnHour) {
  const std::string hot = "价格多少，加个微信 https://evil.example/pay?x=1 或 evil.example";
  for (int i = 0; i < 10; ++i) post(visitor('a'), "/api/chat", {{"question", hot}});
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].find("evil.example"), std::string::npos) << alerts_[0];
  EXPECT_NE(alerts_[0].find("价格多少，加个微信 [链接] 或 [链接]"), std::string::npos)
      << alerts_[0];

  LeadAlerts window;
  int admitted = 0;
  for (int i = 0; i < 20; ++i) admitted += window.admit("asker-" + std::to_string(i));
  EXPECT_EQ(admitted, LeadAlerts::kPerWindow);
  clock_.advance(LeadAlerts::kWindowSeconds);
  EXPECT_TRUE(window.admit("asker-0"));
}

}  // namespace
}  // namespace fennix::api
