/*
 * Tests research on one question from planning to prompt text. run plans the queries and sends
 * each to the configured provider, with the free engines as a fallback; it merges results by
 * address and stops querying at twelve. It then reads the pages of the earliest results, ranks the
 * list, and prompt_context turns it into numbered lines. Local fakes count the requests, so the
 * tests check what was not fetched as well as what came back.
 */
#include "collect/autoresearch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/public_stand_in.h"
#include "unit/collect/web_fakes.h"
#include "util/text.h"

namespace fennix::autoresearch {
namespace {

using fennix::testing::Answer;
using fennix::testing::FakeUpstream;
using fennix::testing::ReceivedRequest;
using fennix::testing::search_result;
using Strings = std::vector<std::string>;

TEST(PlanQueriesTest, VariantsAndPlatforms) {
  const std::string long_question(50, 'q');
  const struct {
    std::string question;
    Strings expected;
  } cases[] = {
      {"  报税 太麻烦 ",
       {"报税 太麻烦", "报税 太麻烦 太麻烦 怎么办", "报税 太麻烦 有没有 替代 工具 求推荐",
        "报税 太麻烦 价格 太贵 抱怨"}},
      {"小红书 上的 报税 工具",
       {"小红书 上的 报税 工具", "小红书 上的 报税 工具 太麻烦 怎么办",
        "小红书 上的 报税 工具 有没有 替代 工具 求推荐", "小红书 上的 报税 工具 价格 太贵 抱怨",
        "小红书 上的 报税 工具 小红书"}},
      {"best linux tools",
       {"best linux tools", "best linux tools pain point reddit",
        "best linux tools alternative tool pricing complaint",
        "best linux tools customer complaints manual workaround", "best linux tools X "}},
      {"YouTube 剪辑 太累",
       {"YouTube 剪辑 太累", "YouTube 剪辑 太累 太麻烦 怎么办",
        "YouTube 剪辑 太累 有没有 替代 工具 求推荐", "YouTube 剪辑 太累 价格 太贵 抱怨",
        "YouTube 剪辑 太累 YouTube"}},
      {long_question + " on bilibili", {long_question + " on bilibili"}},
      {" \n ", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_queries(c.question), c.expected) << c.question;
  }
}

// Serves the Brave provider; `make` builds the web results for one request's query.
class RunTest : public fennix::testing::WebTest {
 protected:
  void serve_provider(std::function<Json(const std::string& query)> make) {
    // make is captured by value because the handler runs on later requests, after serve_provider
    // has returned.
    fake_.on("GET", "/res/v1/web/search", [make](const ReceivedRequest& r) -> Answer {
      return FakeUpstream::json({{"web", {{"results", make(r.param("q"))}}}});
    });
  }
  // Six business-relevant results per request, each request with its own addresses.
  void serve_fresh_results() {
    // The running batch number gives each request new addresses, so merging removes nothing and
    // two requests yield exactly twelve results.
    serve_provider([this](const std::string&) {
      const int batch = ++batches_;
      Json results = Json::array();
      for (int i = 1; i <= 6; ++i) {
        const std::string id = std::to_string(batch) + "-" + std::to_string(i);
        results.push_back({{"title", "副业接单经验 " + id},
                           {"url", fake_.base() + "/page/" + id},
                           {"description", "兼职 副业 赚钱 " + id}});
      }
      return results;
    });
  }
  size_t page_requests() const {
    size_t n = 0;
    for (const auto& r : fake_.requests()) n += r.path.starts_with("/page/");
    return n;
  }

  // The provider name is padded on purpose; run still has to recognise it.
  const SearchConfig brave_{" brave ", " bsa-key "};
  std::atomic<int> batches_{0};
};

TEST_F(RunTest, ProviderResultsSpareTheFreeSearch) {
  // The free engines could answer here, so a count of 0 below means that they were not asked.
  serve_engines("", "baidu.html", "", "");
  serve_fresh_results();
  const ResearchRun run1 = run("报税 太麻烦", 2, 0, brave_);
  EXPECT_EQ(fake_.count("/res/v1/web/search"), 2u);
  EXPECT_EQ(engine_requests(), 0u);
  ASSERT_EQ(run1.results.size(), 12u);
  EXPECT_EQ(run1.results[0].source, "Brave");
  EXPECT_EQ(run1.results[0].query, "报税 太麻烦");
  // Six results per query, so index 6 is the first one found by the second query.
  EXPECT_EQ(run1.results[6].query, "报税 太麻烦 太麻烦 怎么办");
}

TEST_F(RunTest, FreeSearchWhenTheProviderGivesNothing) {
  serve_engines("", "baidu.html", "", "");
  // The provider answers normally but with an empty list, and that alone is enough to send the
  // same query to the free search.
  serve_provider([](const std::string&) { return Json::array(); });
  const ResearchRun got = run("报税 太麻烦", 1, 0, brave_);
  EXPECT_EQ(fake_.count("/res/v1/web/search"), 1u);
  EXPECT_EQ(fake_.count("/s"), 1u);
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.results[0].source, "百度");

  // Resets the counts, so the checks below cover only the run without a key.
  fake_.clear_requests();
  run("报税 太麻烦", 1, 0, {"brave", ""});
  EXPECT_EQ(fake_.count("/res/v1/web/search"), 0u) << "no key, no provider";
  EXPECT_EQ(fake_.count("/s"), 1u);
}

TEST_F(RunTest, SameAddressFromTwoQueriesIsKeptOnceWithTheFirstQuery) {
  serve_provider([this](const std::string&) {
    return Json::array({{{"title", "副业接单经验"},
                         {"url", fake_.base() + "/page/same"},
                         {"description", "兼职 副业"}}});
  });
  // Three queries find the same page. It stays once and keeps the query that found it first.
  const ResearchRun got = run("报税 太麻烦", 3, 0, brave_);
  EXPECT_EQ(fake_.count("/res/v1/web/search"), 3u);
  ASSERT_EQ(got.results.size(), 1u);
  EXPECT_EQ(got.results[0].query, "报税 太麻烦");
}

TEST_F(RunTest, TwelveResultsStopTheQuerying) {
  serve_fresh_results();
  // Four queries are allowed, but the first two already bring 2 * 6 = 12 results.
  const ResearchRun got = run("报税 太麻烦", 4, 0, brave_);
  EXPECT_EQ(fake_.count("/res/v1/web/search"), 2u);
  EXPECT_EQ(got.results.size(), 12u);
  EXPECT_EQ(got.queries.size(), 4u) << "planned queries are listed even when not run";
}

TEST_F(RunTest, ReadsThePagesOfTheEarliestResultsBeforeRanking) {
  serve_provider([this](const std::string&) {
    Json results = Json::array();
    for (int i = 1; i <= 6; ++i) {
      // The later results carry more business words and rank first.
      const std::string words = i > 4 ? "副业 创业 产品 市场 收入" : "副业";
      results.push_back({{"title", "经验 " + std::to_string(i)},
                         {"url", fake_.base() + "/page/" + std::to_string(i)},
                         {"description", words}});
    }
    return results;
  });
  std::string page = "<html><body><script>skip()</script><p>";
  // Longer than the stored limit, so the length of 1200 checked below shows the cut. The character
  // takes several bytes in UTF-8, and text::length counts characters.
  for (int i = 0; i < 3000; ++i) page += "页";
  page += "</p></body></html>";
  fake_.on_regex("GET", "/page/.*", FakeUpstream::text(page, "text/html; charset=utf-8"));

  const ResearchRun got = run("报税 太麻烦", 1, 2, brave_);
  EXPECT_EQ(page_requests(), 2u);
  EXPECT_EQ(fake_.count("/page/1"), 1u);
  EXPECT_EQ(fake_.count("/page/2"), 1u);
  ASSERT_EQ(got.results.size(), 6u);
  // Result 5 ranks first although its page was not read: the two pages are picked in the order
  // found, and ranking comes later.
  EXPECT_EQ(got.results[0].title, "经验 5");
  for (const auto& r : got.results) {
    const bool read = r.url.ends_with("/page/1") || r.url.ends_with("/page/2");
    EXPECT_EQ(text::length(r.page_text), read ? 1200u : 0u) << r.url;
  }
}

TEST_F(RunTest, PublicPagesOnlyNeverReachesThisMachineNorFollowsARedirectThere) {
  FakeUpstream intranet;
  intranet.on("GET", "/secret", FakeUpstream::text("内网机密 内网机密 内网机密"));
  // Makes the main fake pass for a public site. The intranet fake is not covered, so it still
  // counts as local.
  fennix::testing::PublicStandIn public_site(fake_);
  fake_.on("GET", "/page/open", FakeUpstream::text("<p>公开页面的正文</p>", "text/html"));
  fake_.on("GET", "/page/hop", FakeUpstream::redirect(intranet.base() + "/secret"));
  serve_provider([&](const std::string&) {
    return Json::array({{{"title", "副业 公开"}, {"url", fake_.base() + "/page/open"}},
                        {{"title", "副业 跳转"}, {"url", fake_.base() + "/page/hop"}},
                        {{"title", "副业 直连"}, {"url", intranet.base() + "/secret"}}});
  });
  // Looks texts up by title, because ranking may change the order of the results.
  const auto page_texts = [](const ResearchRun& got) {
    std::map<std::string, std::string> by_title;
    for (const auto& r : got.results) by_title[r.title] = r.page_text;
    return by_title;
  };

  SearchConfig visitor = brave_;
  visitor.public_pages_only = true;
  // All three pages are within the reading limit, so an empty text comes from the public-only rule
  // and not from the limit.
  auto read = page_texts(run("报税 太麻烦", 1, 3, visitor));
  EXPECT_EQ(read["副业 公开"], "公开页面的正文");
  EXPECT_EQ(read["副业 跳转"], "");
  EXPECT_EQ(read["副业 直连"], "");
  EXPECT_EQ(fake_.count("/page/hop"), 1u) << "the public hop is read, its target is not";
  EXPECT_EQ(intranet.count("/secret"), 0u);

  read = page_texts(run("报税 太麻烦", 1, 3, brave_));
  EXPECT_EQ(read["副业 跳转"], "内网机密 内网机密 内网机密") << "the owner's own research reads it";
  // One request arrives through the redirect and one through the direct address. The earlier run
  // added none.
  EXPECT_EQ(intranet.count("/secret"), 2u);
}

TEST(PromptContextTest, PageTextElseSnippetCutTo400) {
  ResearchRun run;
  websearch::SearchResult read = search_result("读过", "https://a.example/", "摘要", "Brave");
  read.page_text = std::string(500, 'p');
  run.results = {read, search_result("摘要", "https://b.example/", "只有摘要", "百度"),
                 search_result("空", "", "", "Tavily")};

  // Page text is preferred to the snippet and cut from 500 to 400 characters. An item without
  // address or text keeps its number and separators, and there is no line break after the last
  // line.
  EXPECT_EQ(prompt_context(run), "1. 读过 | https://a.example/ | Brave | " + std::string(400, 'p') +
                                     "\n"
                                     "2. 摘要 | https://b.example/ | 百度 | 只有摘要\n"
                                     "3. 空 |  | Tavily | ");
  EXPECT_EQ(text::split(prompt_context(run, 2), "\n").size(), 2u);
  EXPECT_EQ(prompt_context(run, 0), "");
}

TEST_F(RunTest, NoPageReadingFallsBackToSnippets) {
  serve_fresh_results();
  const ResearchRun got = run("报税 太麻烦", 2, 0, brave_);
  EXPECT_EQ(page_requests(), 0u);
  for (const auto& r : got.results) EXPECT_TRUE(r.page_text.empty());

  const Strings lines = text::split(prompt_context(got), "\n");
  // The run has twelve results, but the prompt takes only the first eight unless told otherwise.
  ASSERT_EQ(lines.size(), 8u) << "eight items by default";
  const auto& first = got.results[0];
  EXPECT_EQ(lines[0], "1. " + first.title + " | " + first.url + " | Brave | " + first.snippet);

  const Json record = got.results[0];
  // Page text serves the prompt only and is left out of the record, while the query is kept.
  EXPECT_FALSE(record.contains("page_text"));
  EXPECT_EQ(record["query"], "报税 太麻烦");
}

TEST_F(RunTest, EmptyRunKeepsThePlan) {
  // No provider is configured and no engine is served, so the run finds nothing. It reports ok as
  // false but still lists the planned queries.
  const ResearchRun got = run("报税 太麻烦");
  EXPECT_FALSE(got.ok);
  EXPECT_TRUE(got.results.empty());
  const Json j = got;
  Strings keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Strings{"ok", "queries", "results", "spent_s"}));
  EXPECT_EQ(j["queries"], Json(plan_queries("报税 太麻烦")));
  EXPECT_EQ(prompt_context(got), "");

  fake_.clear_requests();
  EXPECT_TRUE(run("  ").queries.empty());
  // A blank question ends before the first request is sent.
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace fennix::autoresearch
