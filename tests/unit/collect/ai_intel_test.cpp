// The AI news brief: each reader against its own local fake (the real trending row markup, an
// arXiv error entry, a failing feed), the topic brief with and without a model, one build at a
// time, and a gathering that found nothing leaving the previous brief in place.
#include "collect/ai_intel.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "store/store.h"
#include "support/endpoints_override.h"
#include "support/fake_upstream.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace fennix::testing {
namespace {

std::string fixture(std::string_view name) {
  return read_file(std::string(FENNIX_TEST_DATA) + "/daily/" + std::string(name));
}

struct AiServices {
  // The fakes must be declared before the override, because members are initialised in this order
  // and the override asks each fake for its address.
  FakeUpstream hn, arxiv, github, kr36, jiqizhixin, qbitai;
  EndpointsOverride endpoints{{{"hn_api", hn.base()},
                               {"hn_site", "https://news.example"},
                               {"arxiv", arxiv.base()},
                               {"github_site", github.base()},
                               {"kr36", kr36.base()},
                               {"jiqizhixin", jiqizhixin.base()},
                               {"qbitai", qbitai.base()}}};
  AiServices() {
    hn.on("GET", "/api/v1/search", FakeUpstream::text(fixture("hn_ai.json"), "application/json"));
    arxiv.on("GET", "/api/query",
             FakeUpstream::text(fixture("arxiv_error.xml"), "application/atom+xml"));
    github.on("GET", "/trending", FakeUpstream::text(fixture("github_trending.html"), "text/html"));
    kr36.on("GET", "/feed", FakeUpstream::text(fixture("kr36.xml"), "application/xml"));
    // The last two sources fail in different ways, one with an HTTP error and one with a page that
    // is not a feed.
    jiqizhixin.on("GET", "/rss", FakeUpstream::status(500));
    qbitai.on("GET", "/feed", FakeUpstream::text("<html>not a feed", "text/html"));
  }
};

class AiIntelTest : public ::testing::Test {
 protected:
  ManualClock clock_;
  // Must stay above the store, which keeps its file in this directory. Members are destroyed in
  // reverse, so the store goes first.
  TempDir dir_;
  Store store_{(dir_.path() / "fennix.db").string()};
};

TEST_F(AiIntelTest, ReadsEverySourceAsItIsReallyServed) {
  AiServices s;
  Json got = ai_intel::collect();
  std::vector<std::string> titles;
  for (const auto& it : got["items"]) titles.push_back(it["title"]);
  // Items follow the order of the sources, so a reader that loses or adds one shifts the indexes
  // used below.
  EXPECT_EQ(titles, (std::vector<std::string>{
                        "Open source reasoning model beats o1", "Agents & MCP in practice",
                        "Reasoning agents that plan", "acme / agent-kit（GitHub: /acme/agent-kit）",
                        "tiny / rag（GitHub: /tiny/rag）", "DeepSeek 发布新版本"}));
  const Json& items = got["items"];
  // This link is built from the hn_site endpoint, which no fake serves; it only has to appear in
  // the result.
  EXPECT_EQ(items[1]["url"], "https://news.example/item?id=2");
  EXPECT_EQ(items[0]["ts"], "2026-12-19");
  EXPECT_EQ(items[2]["url"], "http://arxiv.org/abs/2612.00001v1");
  EXPECT_EQ(items[2]["snippet"], "We study reasoning agents.");
  EXPECT_EQ(items[2]["ts"], "2026-12-20");
  EXPECT_EQ(items[3]["url"], s.github.base() + "/acme/agent-kit");
  EXPECT_EQ(items[3]["snippet"], "Build LLM agents that don't forget & run locally");
  EXPECT_EQ(items[3]["lang"], "Jupyter Notebook");
  EXPECT_EQ(items[3]["type"], "项目");
  EXPECT_EQ(items[5]["region"], "国内");
  EXPECT_EQ(got["sources_ok"], Json({"Hacker News", "arXiv cs.AI", "GitHub Trending", "36氪"}));
  ASSERT_EQ(got["errors"].size(), 1u);
  // The HTTP failure is the only error reported. The page that was not a feed appears neither here
  // nor in sources_ok, and neither failure stops the other readers.
  EXPECT_EQ(got["errors"][0], "机器之心: HTTP Error 500: Internal Server Error");
}

TEST_F(AiIntelTest, BriefFromTopicsAndTheModelSummary) {
  // With nothing gathered the brief still offers its standing advice and only the trends stay
  // empty.
  Json empty = ai_intel::build_brief(Json::array(), Json::array(), Json::array());
  EXPECT_TRUE(empty["trends"].empty());
  EXPECT_EQ(empty["do_now"][0], "建 10 条你自己的提示词模板（含示例），存进笔记。");
  EXPECT_EQ(empty["do_now"].size(), 3u);
  EXPECT_EQ(empty["ai_better"].size(), 8u);

  Json items = Json::array({{{"title", "Agent agent 智能体"},
                             {"snippet", "rag"},
                             {"type", "新闻"},
                             {"region", "国外"},
                             {"source", "Hacker News"},
                             {"url", "https://x"}}});
  // The model's two-character reply is too short to use, so the summary is put together by rule
  // from the items. The count of 3 in the trend comes from one title, where Agent, agent and 智能体
  // each count once.
  Json rule = ai_intel::build_brief(items, Json::array(), Json::array(),
                                    [](const std::string&, int) { return std::string("太短"); });
  EXPECT_EQ(rule["trends"][0],
            "**智能体（Agent）编排**：让 AI 自己拆任务、调工具、跑完整流程（本周命中 3 次）");
  EXPECT_NE(rule["summary"].get<std::string>().find("### 本周重点\n\n- Agent agent 智能体"),
            std::string::npos);
  // Long enough to be accepted, and then it becomes the summary unchanged.
  std::string long_reply(90, 'x');
  Json ai = ai_intel::build_brief(
      items, Json::array(), Json::array(), [&](const std::string& prompt, int timeout) {
        EXPECT_EQ(timeout, 45);
        EXPECT_NE(prompt.find("- [Hacker News/新闻] Agent agent 智能体 | https://x"),
                  std::string::npos);
        return long_reply;
      });
  EXPECT_EQ(ai["summary"], long_reply);
}

TEST_F(AiIntelTest, OneBuildAtATime) {
  AiServices s;
  // The first promise tells the test that the builder has reached the model call, the second lets
  // it continue. This guarantees that the second build starts while the first is running, without
  // relying on sleeps.
  std::promise<void> entered, release;
  std::shared_future<void> go = release.get_future().share();
  ModelFn slow = [&](const std::string&, int) {
    entered.set_value();
    go.wait();
    return std::string();
  };
  bool first = false;
  std::thread builder([&] { first = ai_intel::build_async(store_, slow); });
  entered.get_future().wait();
  // Returns at once with false instead of waiting. The single trending request counted below shows
  // that it gathered nothing.
  EXPECT_FALSE(ai_intel::build_async(store_));
  release.set_value();
  // first is a plain bool written by the other thread, so it may only be read after the join.
  builder.join();
  EXPECT_TRUE(first);
  EXPECT_EQ(s.github.count("/trending"), 1u);
  auto cached = ai_intel::peek_cached(store_);
  ASSERT_TRUE(cached);
  EXPECT_EQ((*cached)["items"].size(), 6u);
}

TEST_F(AiIntelTest, NothingFoundKeepsThePreviousBrief) {
  {
    // The inner scope ends these fakes and their endpoints before the failing override is set up.
    AiServices s;
    ASSERT_TRUE(ai_intel::build_async(store_));
  }
  Json before = *ai_intel::stale_cached(store_);
  // Moves past the time for which a brief counts as fresh, so the last check can tell a kept brief
  // from a renewed one.
  clock_.advance(7200);
  FakeUpstream down;
  EndpointsOverride endpoints = EndpointsOverride::all(down.base());
  // True means that the build ran, not that it found anything.
  EXPECT_TRUE(ai_intel::build_async(store_));
  Json after = *ai_intel::stale_cached(store_);
  EXPECT_EQ(after["items"], before["items"]);
  // The old time is kept along with the old items and only the errors are new. With a new time,
  // peek_cached would present the old brief as fresh.
  EXPECT_EQ(after["updated_at"], before["updated_at"]);
  EXPECT_EQ(after["errors"].size(), 3u);
  EXPECT_FALSE(ai_intel::peek_cached(store_));
}

TEST_F(AiIntelTest, ACacheWithoutTimeIsNeverFresh) {
  // Written straight into the settings, as a stored brief without updated_at. It can still be
  // shown as stale but does not count as fresh.
  store_.set_settings({{"ai_intel_cache", R"({"items":[],"brief":{}})"}});
  EXPECT_FALSE(ai_intel::peek_cached(store_));
  EXPECT_TRUE(ai_intel::stale_cached(store_));
}

}  // namespace
}  // namespace fennix::testing
