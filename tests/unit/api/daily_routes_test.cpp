// The daily-work routes through a real Handler, with every outside service at a local fake:
// fresh live cards and what the first screen then lists, the daily conclusion file, the launch
// kit download, the intel view and the AI news brief built in the background once.
#include "api/daily_routes.h"

#include <future>

#include "collect/hotspots.h"
#include "daily/daily.h"
#include "support/endpoints_override.h"
#include "support/fake_upstream.h"
#include "support/handler_harness.h"
#include "support/manual_clock.h"
#include "unit/scan/fake_sources.h"
#include "util/text.h"

namespace fennix::api {
namespace {

using testing::EndpointsOverride;
using testing::FakeUpstream;

// Drives the daily-work routes with a store that holds two home signals, 对账 work and 客服 work, and
// a fixed clock. Each test calls a route, then checks the JSON answer against what the store, the
// daily file or a later route shows. `app_.model` stands for the language model: a test replaces
// it with a lambda that answers, throws or blocks, and the next request uses the new one. The
// hotspot and daily caches live outside `app_`, so they are emptied around every test.
class DailyRoutesTest : public HandlerTest {
 protected:
  DailyRoutesTest() {
    // Both caches outlive a test's application; an entry left by an earlier test would otherwise
    // be answered here in place of a fresh build.
    hotspots::clear_cache();
    daily::clear_cache();
    app_.store->add_signals(Json::array({
        {{"id", "s1"},
         {"title", "把 Excel 对账做成自动化"},
         {"pain_zh", "每月手动对账，客户也抱怨"},
         {"url", "https://v2ex.com/t/1"},
         {"signal_score", 90},
         {"platform", "V2EX"},
         {"region", "cn"}},
        {{"id", "s2"},
         {"title", "客服每天回复同样的问题"},
         {"pain_zh", "客服重复回复，客户流失"},
         {"url", "https://v2ex.com/t/2"},
         {"signal_score", 80},
         {"platform", "V2EX"},
         {"region", "cn"}},
    }));
  }
  ~DailyRoutesTest() override {
    hotspots::clear_cache();
    daily::clear_cache();
  }
  // As the interface asks: its fetches are same-origin.
  Json get(const std::string& path) {
    return call("GET", path, {{"Sec-Fetch-Site", "same-origin"}}).json();
  }
  // Returns the whole `Answer` rather than parsed JSON as `get` does, so that a test can also
  // check the status.
  Answer post(const std::string& path, const Json& body = Json::object()) {
    return call("POST", path, {{"Content-Type", "application/json"}}, json::dump(body));
  }

  // Members are built after `HandlerTest` but before the constructor body, so the signals are
  // added with the clock already held. `endpoints_` takes its address from `outside_` and must
  // stay declared after it; it is also destroyed first, while the fake still exists.
  testing::ManualClock clock_;
  FakeUpstream outside_;
  EndpointsOverride endpoints_ = EndpointsOverride::all(outside_.base());
};

std::vector<std::string> ids(const Json& cards) {
  std::vector<std::string> out;
  for (const auto& c : cards) out.push_back(c["id"]);
  return out;
}

TEST_F(DailyRoutesTest, FreshLiveCardsAreWhatTheFirstScreenLists) {
  Json answer = get("/api/opps/refresh");
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["count"], 2);
  // The ids carry the clock's day, 2024-09-15, and a running number.
  EXPECT_EQ(ids(answer["cards"]),
            (std::vector<std::string>{"live-20240915-01", "live-20240915-02"}));
  EXPECT_EQ(answer["cards"][0]["quality"]["sources"], 1);
  Json boot = get("/api/bootstrap");
  std::vector<std::string> listed = ids(boot["opportunities"]);
  // The first screen may list the cards in another order, so its ids are sorted; the refresh
  // answer is already ascending, as checked above.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, ids(answer["cards"]));

  // The model drops the first card and renames the second. Numbering goes on from the first
  // refresh: the new cards take 03 and 04, and dropping the first leaves 04.
  app_.model = [](const std::string&, int) {
    return std::string(
        R"([{"index": 1, "keep": false}, {"index": 2, "project": "给网店客服的自动回复月度服务包"}])");
  };
  Json ai = post("/api/opps/refresh").json();
  ASSERT_EQ(ai["count"], 1);
  EXPECT_EQ(ai["cards"][0]["id"], "live-20240915-04");
  EXPECT_EQ(ai["cards"][0]["name_zh"], "给网店客服的自动回复月度服务包");

  // A model that throws costs nothing but its opinion: both cards come back unfiltered.
  app_.model = [](const std::string&, int) -> std::string { throw std::runtime_error("down"); };
  EXPECT_EQ(post("/api/opps/refresh").json()["count"], 2);
}

TEST_F(DailyRoutesTest, TheDailyFileEqualsTheAnswer) {
  app_.store->upsert_opportunities(Json::array({{{"id", "seed-1"}, {"name_zh", "对账助手"}}}));
  Json first = get("/api/daily?refresh=1");
  EXPECT_EQ(first["ok"], true);
  // Compares the whole document, so a field added to the answer after the file is written would
  // fail here.
  EXPECT_EQ(*json::read_file(app_.daily_path.string()), first);
  Json again = get("/api/daily?refresh=yes");
  // The clock has not moved, so the second build falls on the same day as the first.
  EXPECT_EQ(again["same_days"], 1);
}

TEST_F(DailyRoutesTest, LaunchKitsForStoredAndLiveCards) {
  app_.store->upsert_opportunities(Json::array({{{"id", "seed-1"}, {"name_zh", "对账/助手:v2"}}}));
  get("/api/opps/refresh");
  // One id comes from the store and the other exists only because of the refresh above; the kit
  // route must find both. The returned link is then fetched to show that the exported file holds
  // exactly the markdown in the answer.
  for (const char* id : {"seed-1", "live-20240915-01"}) {
    Answer a = post("/api/assets", {{"opp_id", id}});
    ASSERT_EQ(a.status, 200) << a.body;
    Json kit = a.json();
    EXPECT_TRUE(kit["markdown"].get<std::string>().find(" · 先卖素材包") != std::string::npos);
    std::string url = kit["url"];
    ASSERT_EQ(url.rfind("/files/exports/", 0), 0u);
    Answer file = call("GET", url);
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, kit["markdown"]);
  }
  // The slash and colon of `对账/助手:v2` are dropped from the file name, where a slash would start a
  // new folder.
  EXPECT_NE(post("/api/assets", {{"opp_id", "seed-1"}})
                .json()["file"]
                .get<std::string>()
                .find("卖点素材-对账助手v2-"),
            std::string::npos);
  Answer missing = post("/api/assets", {{"opp_id", "nope"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["error"], "机会卡不存在");
}

TEST_F(DailyRoutesTest, DeepDailyAnalysisGoesThroughTheModel) {
  app_.store->upsert_opportunities(
      Json::array({{{"id", "seed-1"}, {"name_zh", "对账助手｜小卖家"}}}));
  std::string prompt;
  app_.model = [&](const std::string& p, int timeout) {
    prompt = p;
    EXPECT_EQ(timeout, 360);
    return std::string("三个方向");
  };
  Json deep = get("/api/daily/deep");
  EXPECT_EQ(deep["ok"], true);
  EXPECT_EQ(deep["analysis"], "三个方向");
  EXPECT_EQ(deep["hot_count"], 0);
  EXPECT_NE(prompt.find("今日候选：\n- 对账助手｜小卖家 | "), std::string::npos);

  // The exception's text ends up after the colon of the error, and the answer is still JSON with a
  // hint.
  app_.model = [](const std::string&, int) -> std::string { throw std::runtime_error("down"); };
  Json failed = get("/api/daily/deep");
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["error"], "本地模型调用失败：down");
  EXPECT_EQ(failed["hint"], "请确认 Ollama 已启动、模型已拉取，并设置了 FENNIX_LLM_BASE/MODEL。");
}

TEST_F(DailyRoutesTest, IntelBriefAndAnalysis) {
  set({{"interests", "finance"}});
  Json intel = get("/api/intel");
  EXPECT_EQ(intel["selected"], Json({"finance"}));
  EXPECT_EQ(intel["brief"]["modules"][0]["id"], "finance");
  EXPECT_EQ(intel["brief"]["modules"][0]["count"], 1);
  // An unknown module id is dropped from the selection instead of failing the request.
  Json analysis = post("/api/intel/analyze", {{"modules", {"finance", "bogus"}}}).json();
  EXPECT_EQ(analysis["ai"], false);
  EXPECT_EQ(analysis["brief"]["selected"], Json({"finance"}));
  EXPECT_TRUE(
      analysis["analysis"].get<std::string>().starts_with("## 深度分析（本地生成，基于本轮情报）"));

  // Answers nothing to a call with a timeout of 150, so the analysis below must come from a call
  // with another timeout.
  app_.model = [](const std::string& prompt, int timeout) {
    return std::string(timeout == 150 ? "" : "模型的分析");
  };
  EXPECT_EQ(post("/api/intel/analyze").json()["analysis"], "模型的分析");
  Json hot = get("/api/intel/hot");
  EXPECT_EQ(hot["ok"], true);
  EXPECT_TRUE(hot["ideas"].empty());
  // No reply is registered at `outside_` in this test, so the hot lists give seven errors and no
  // ideas, yet the answer stays ok.
  EXPECT_EQ(hot["errors"].size(), 7u);
}

TEST_F(DailyRoutesTest, TheAiBriefBuildsOnceInTheBackground) {
  outside_.on("GET", "/api/v1/search",
              FakeUpstream::json(
                  {{"hits", {{{"title", "LLM agents"}, {"url", "https://e/1"}, {"points", 99}}}}}));
  // `entered` tells the test that the background build has reached the model, and `go` holds it
  // there. A second call of the model would make `set_value` throw, as a promise can be set once.
  std::promise<void> entered, release;
  std::shared_future<void> go = release.get_future().share();
  app_.model = [&](const std::string&, int) {
    entered.set_value();
    go.wait();
    return std::string();
  };
  Json first = get("/api/intel/ai");
  EXPECT_EQ(first["building"], true);
  EXPECT_EQ(first["items"], Json::array());
  EXPECT_EQ(first["brief"], Json::object());
  // Without this wait the next two requests could run before the build reaches the model.
  entered.get_future().wait();
  EXPECT_EQ(get("/api/intel/ai")["building"], true);
  Json refresh = post("/api/intel/ai/refresh").json();
  EXPECT_EQ(refresh["message"], "正在后台刷新，几秒后自动更新");
  // Must be reached on every path, or the background build would wait forever; the checks above
  // are therefore EXPECTs, which do not leave the test.
  release.set_value();
  // The default of true keeps the poll going while an answer lacks the field.
  testing::eventually([&] { return get("/api/intel/ai").value("refreshed", true) == false; });
  // Two searches belong to one build; the refresh asked for meanwhile added none.
  EXPECT_EQ(outside_.count("/api/v1/search"), 2u);
  Json fresh = get("/api/intel/ai");
  EXPECT_EQ(fresh["refreshed"], false);
  EXPECT_EQ(fresh["items"][0]["title"], "LLM agents");
}

}  // namespace
}  // namespace fennix::api
