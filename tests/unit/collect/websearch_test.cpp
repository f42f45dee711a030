/*
 * Checks web search, provider search, page fetching and the ready-made answers end to end against
 * a local fake server. A test registers answers by method and path on fake_ first, calls the
 * function, then compares the result and often the requests the fake recorded. A path left
 * unregistered answers 404, which is how a test takes an engine out of play. Time comes from
 * clock_, so timestamps can be compared exactly and cache expiry is tested without waiting.
 * quick_answer also remembers answers by question text, so a test that counts requests needs a
 * question of its own.
 */
#include "collect/websearch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program.h"
#include "unit/collect/web_fakes.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::websearch {
namespace {

using fennix::testing::FakeUpstream;
using fennix::testing::kWebFixtures;
using fennix::testing::titles;
using Strings = std::vector<std::string>;

// Adds nothing to WebTest; GoogleTest names a suite after its fixture class, so a separate class
// keeps these tests in a suite of their own.
class SearchTest : public fennix::testing::WebTest {};

// Pins the merge order for a Chinese query: Baidu and Bing take turns first, and only then do
// Sogou and Hacker News take turns. Changing an engine's share or its place in the order shifts
// the whole expected list.
TEST_F(SearchTest, ChineseQueryAlternatesBaiduAndBingThenSogouAndHackerNews) {
  serve_engines("bing.html", "baidu.html", "sogou.html", "hn.json");

  // The limit of 20 is above what the engines can give together, so nothing is cut: 5 from Baidu,
  // 5 from Bing, 4 from Sogou and 4 from Hacker News make 18.
  const auto all = search("发票 对账", 20, false);
  EXPECT_EQ(
      titles(all),
      (Strings{"百度结果 一", "Bing result one", "百度结果二", "Bing result two", "百度结果三",
               "必应结果三", "百度结果四", "Bing result four", "百度结果五", "Bing result five",
               "搜狗结果 一", "Show HN: Ledger one", "搜狗结果二", "Ask HN: Ledger two",
               "搜狗结果三", "HN ledger three", "搜狗结果四", "HN ledger five"}));
  // ASSERT rather than EXPECT, because the lines below index up to all[10], and reading past the
  // end of a vector is undefined behaviour.
  ASSERT_EQ(all.size(), 18u);
  EXPECT_EQ(all[1].region, "intl");
  EXPECT_EQ(all[5].region, "cn") << "a Chinese title found for a Chinese query counts as cn";
  // The expected address starts with the fake's own base, so the Sogou link is reported as a full
  // address on the engine's host, still in its /link form.
  EXPECT_EQ(all[10].url, fake_.base() + "/link?url=hedJjaC291P3yGwc");
  EXPECT_EQ(all[10].source, "搜狗");

  // From here on the outgoing requests are checked. Exactly one request to Baidu shows that the
  // ten places for Baidu and Bing did not take a second page.
  const auto baidu = fake_.requests("/s");
  ASSERT_EQ(baidu.size(), 1u);
  EXPECT_EQ(baidu[0].param("wd"), "发票 对账");
  EXPECT_EQ(baidu[0].param("rn"), "10");
  EXPECT_EQ(fake_.requests("/web")[0].param("query"), "发票 对账");
  EXPECT_EQ(fake_.requests("/search")[0].param("setlang"), "zh-CN");
  const auto hn = fake_.requests("/api/v1/search");
  EXPECT_EQ(hn[0].param("tags"), "story");
  EXPECT_EQ(hn[0].param("hitsPerPage"), "4");

  // With a limit of 8 the same alternation stops after four from each leading engine, so the fifth
  // Baidu and Bing results and the second pair of engines do not appear.
  EXPECT_EQ(titles(search("发票 对账", 8, false)),
            (Strings{"百度结果 一", "Bing result one", "百度结果二", "Bing result two",
                     "百度结果三", "必应结果三", "百度结果四", "Bing result four"}));
}

// For a query without Chinese, Bing leads with up to five and Baidu fills in with three. After the
// third pair Baidu has used its share, so Bing four and five follow each other: 3 + 3 + 2 = 8.
TEST_F(SearchTest, EnglishQueryLeadsWithBingAndTakesThreeFromBaidu) {
  serve_engines("bing.html", "baidu.html", "sogou.html", "hn.json");

  const auto eight = search("ledger notes", 8, false);
  EXPECT_EQ(titles(eight),
            (Strings{"Bing result one", "百度结果 一", "Bing result two", "百度结果二",
                     "必应结果三", "百度结果三", "Bing result four", "Bing result five"}));
  ASSERT_EQ(eight.size(), 8u);
  // eight[4] is 必应结果三, the same Bing entry that counted as cn in the test above, so the region
  // depends on the query as well as on the title.
  EXPECT_EQ(eight[4].region, "intl") << "only a Chinese query turns a Chinese title into cn";
  // Checked before the larger search below, so it speaks only for the limit of 8, which Bing and
  // Baidu fill by themselves.
  EXPECT_EQ(fake_.count("/web"), 0u);

  // Raising the limit to 20 adds four Hacker News entries and nothing from Sogou, although its
  // page is served: 5 + 3 + 4 = 12.
  EXPECT_EQ(
      titles(search("ledger notes", 20, false)),
      (Strings{"Bing result one", "百度结果 一", "Bing result two", "百度结果二", "必应结果三",
               "百度结果三", "Bing result four", "Bing result five", "Show HN: Ledger one",
               "Ask HN: Ledger two", "HN ledger three", "HN ledger five"}));
}

// Looks at single fields of the merged list, so a change in how one engine's page is read shows up
// here by field rather than as a shifted order.
TEST_F(SearchTest, EngineReadersTakeTheMarkedParts) {
  serve_engines("bing.html", "baidu.html", "", "hn.json");
  const auto results = search("ledger notes", 20, false);
  // Looks results up by title so the checks do not depend on position. A missing title is recorded
  // as a failure and an empty result returned, which lets the remaining checks still run instead
  // of stopping the test.
  const auto find = [&](const std::string& title) {
    for (const auto& r : results) {
      if (r.title == title) return r;
    }
    ADD_FAILURE() << "missing " << title;
    return SearchResult{};
  };

  const auto bing = find("Bing result one");
  EXPECT_EQ(bing.url, "https://one.example.com/page?a=1&b=2");
  EXPECT_EQ(bing.snippet, "2024年5月1日 · First snippet & bold words");
  EXPECT_EQ(bing.source, "Bing");
  // A result without a snippet is kept with an empty one; it is not dropped.
  EXPECT_EQ(find("Bing result four").snippet, "");
  EXPECT_EQ(find("百度结果 一").snippet, "第一条摘要 内容");
  EXPECT_EQ(find("百度结果二").snippet, "第二条 摘要") << "the c-abstract fallback";
  EXPECT_EQ(find("百度结果 一").source, "百度");

  // Hacker News snippets come in two forms: the entry's own text, as for the Ask HN title below,
  // or a line built from its points. The points line is still written when the number is 0.
  EXPECT_EQ(find("Show HN: Ledger one").snippet, "Hacker News · 57 points");
  EXPECT_EQ(find("Show HN: Ledger one").url, "https://hn1.example.com/");
  // This entry links to its item page, built on the engine's base address, while the Show HN entry
  // above links to an outside site.
  EXPECT_EQ(find("HN ledger three").url, fake_.base() + "/item?id=40000003");
  EXPECT_EQ(find("Ask HN: Ledger two").snippet, "I keep my books in a text file & hate it.");
  EXPECT_EQ(find("HN ledger three").snippet, "Hacker News · 0 points");
  EXPECT_EQ(find("HN ledger three").source, "Hacker News");

  for (const auto& r : results) {
    EXPECT_NE(r.title, "Related searches for ledger") << "a relative Bing address is dropped";
    EXPECT_NE(r.title, "Bing result six") << "Bing gives at most 5";
  }

  // The engines are asked with browser-like headers, compared in full here. at(0) throws if no
  // request arrived, so the test fails cleanly instead of reading a missing element.
  const auto request = fake_.requests("/s").at(0);
  EXPECT_EQ(request.header("User-Agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/120.0 Safari/537.36");
  EXPECT_EQ(request.header("Accept-Language"), "zh-CN,zh;q=0.9,en;q=0.7");
  EXPECT_EQ(request.header("Accept"),
            "text/html,application/xhtml+xml,application/json;q=0.9,*/*;q=0.8");
}

// Only Sogou answers, so the limit of 20 leaves plenty of room and the cut to four can only be
// Sogou's own cap.
TEST_F(SearchTest, SogouGivesAtMostFour) {
  serve_engines("", "", "sogou.html", "");
  EXPECT_EQ(titles(search("发票", 20, false)),
            (Strings{"搜狗结果 一", "搜狗结果二", "搜狗结果三", "搜狗结果四"}));
}

// Calls the page readers directly with the text of an answer. Besides the normal pages, the table
// covers a count of 0, an answer in the wrong format for its engine, and a hits value that is an
// object instead of a list; these give an empty list, not an error.
TEST_F(SearchTest, ReadersTakeTheAnswerTextAloneAndStopAtTheCount) {
  const struct {
    Engine engine;
    std::string answer;
    size_t count;
    Strings expected;
  } cases[] = {
      {Engine::kSogou, kWebFixtures.text("sogou.html"), 2, {"搜狗结果 一", "搜狗结果二"}},
      {Engine::kBing, kWebFixtures.text("bing.html"), 1, {"Bing result one"}},
      {Engine::kHackerNews, kWebFixtures.text("hn.json"), 1, {"Show HN: Ledger one"}},
      {Engine::kBaidu, kWebFixtures.text("baidu.html"), 0, {}},
      {Engine::kBaidu, kWebFixtures.text("hn.json"), 5, {}},
      {Engine::kHackerNews, kWebFixtures.text("bing.html"), 5, {}},
      {Engine::kHackerNews, R"({"hits": {"title": "not a list"}})", 5, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(titles(read_results(c.engine, c.answer, c.count)), c.expected) << c.answer;
  }
  // Parsing must stay free of network access: no engine page is registered here and none may be
  // asked for.
  EXPECT_EQ(engine_requests(), 0u);
}

// The engines are served on purpose, so an empty result can only come from the query being blank,
// and the empty request log shows the query is turned away before any engine is asked.
TEST_F(SearchTest, BlankQueryMakesNoRequest) {
  serve_engines("bing.html", "baidu.html", "sogou.html", "hn.json");
  EXPECT_TRUE(search(" \t ").empty());
  EXPECT_TRUE(fake_.requests().empty());
}

// The first 40 characters of the kept title end inside the word "thread", so the closing ", part
// one" plays no part in the comparison. Two titles that differ only after that point count as the
// same result.
TEST_F(SearchTest, TitlesSharingTheirFirst40CharactersKeepTheEarlier) {
  serve_engines("bing_long_title.html", "baidu_long_title.html", "", "");
  EXPECT_EQ(titles(search("ledger notes", 8, false)),
            (Strings{"Spreadsheet ledger notes from a long thread, part one",
                     "Different ledger heading"}));
}

// The same three titles are returned for every query in the table, so the difference comes from
// the query alone: 意思 or "meaning" in it lets the dictionary entries through, while 发票 工具 keeps
// only the last title.
TEST_F(SearchTest, DictionaryNoiseIsDroppedUnlessTheQueryAsksAboutLanguage) {
  serve_engines("", "baidu_noise.html", "", "");
  const Strings all{"发票 - 搜狗百科", "发票的拼音与读法", "发票整理心得"};
  const struct {
    std::string query;
    Strings expected;
  } cases[] = {
      {"发票 工具", {"发票整理心得"}},
      {"汉字 意思", all},
      {"ledger meaning", all},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(titles(search(c.query, 8, false)), c.expected) << c.query;
  }
}

TEST_F(SearchTest, BaiduResultsLinkToTheirTargetAndBareRedirectsStayFiltered) {
  serve_engines("", "baidu_redirects.html", "", "");
  const auto results = search("发票 对账", 8, false);
  // The second expected address keeps its capital HTTP, so the scheme must be recognised whatever
  // its case and the address passed on as it was written.
  Strings urls;
  for (const auto& r : results) urls.push_back(r.url);
  // The container's own address, not a nested element's; a redirect without one is dropped.
  EXPECT_EQ(urls, (Strings{"https://zhuanlan.zhihu.com/p/6217340",
                           "HTTP://www.example.cn/invoice?from=baidu&page=2"}));
  EXPECT_EQ(titles(results),
            (Strings{"小公司每月 对账 太麻烦，有没有好用的工具", "发票整理经验分享"}));
}

// One page is searched twice with the same query. The strict search keeps one title and gives it a
// positive quality; the plain search returns both, which shows the other title was read and then
// filtered out.
TEST_F(SearchTest, StrictKeepsOnlyBusinessResults) {
  serve_engines("", "baidu_business.html", "", "");
  const auto strict = search("副业", 8, true);
  EXPECT_EQ(titles(strict), (Strings{"副业接单赚钱经验"}));
  // Has to stop the test when quality is unset, because dereferencing an empty optional on the
  // next line is undefined behaviour.
  ASSERT_TRUE(strict.at(0).quality.has_value());
  EXPECT_GT(*strict[0].quality, 0);
  EXPECT_EQ(titles(search("副业", 8, false)), (Strings{"副业接单赚钱经验", "百度结果一"}));
}

// Three engines fail in different ways: an error status, HTML cut off inside a tag, and malformed
// JSON. Bing's five results must still come through, in their usual order and without the gaps
// being filled.
TEST_F(SearchTest, FailingEnginesOnlyGiveFewerResults) {
  fake_.on("GET", "/s", FakeUpstream::status(500, "oops"));
  fake_.on("GET", "/web",
           FakeUpstream::text("<html><div class=\"vrwrap\"><h3 class=\"vr-title\"><a href=",
                              "text/html"));
  fake_.on("GET", "/api/v1/search", kWebFixtures.json("malformed.json"));
  fake_.on("GET", "/search", kWebFixtures.html("bing.html"));
  EXPECT_EQ(titles(search("发票 对账", 8, false)),
            (Strings{"Bing result one", "Bing result two", "必应结果三", "Bing result four",
                     "Bing result five"}));

  // The later registration has to replace the earlier one for the same method and path. With Bing
  // refused as well, no engine delivers and the result is an empty list, not an error.
  fake_.on("GET", "/search", FakeUpstream::status(429));
  EXPECT_TRUE(search("发票 对账", 8, false).empty());
}

// The record keeps the query exactly as typed, outer spaces included, although the search itself
// still finds its results. A blank query is reported through ok being false.
TEST_F(SearchTest, ResearchRecord) {
  serve_engines("", "baidu.html", "", "");
  const Research r = research("  发票 对账 ", false);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.query, "  发票 对账 ");
  EXPECT_EQ(r.searched_at, timefmt::local(clock_.now(), "%Y-%m-%d %H:%M"));
  EXPECT_EQ(r.results.size(), 5u);

  const Json j = r;
  // The expected keys are not in alphabetical order, so the JSON type has to keep insertion order;
  // writing the fields in another order fails this check.
  Strings keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Strings{"ok", "searched_at", "query", "results"}));
  EXPECT_EQ(
      j["results"][0],
      Json::parse(R"({"title":"百度结果 一","url":"https://www.example.cn/baidu-1",)"
                  R"("snippet":"第一条摘要 内容","source":"百度","region":"cn","_quality":0})"));

  EXPECT_FALSE(research("   ").ok);
}

// ---- Providers ---------------------------------------------------------------------------

class SearchApiTest : public fennix::testing::WebTest {};

// The summary entry stands before the hits and has an empty address because it refers to no page.
// Key and query are passed with outer spaces on purpose; the body checks below expect them
// trimmed.
TEST_F(SearchApiTest, TavilyAnswerComesFirstAndDuplicatesCollapse) {
  fake_.on("POST", "/search", kWebFixtures.json("tavily.json"));
  const auto results = search_api("Tavily", " tvly-secret ", " invoice tool ");

  ASSERT_EQ(titles(results),
            (Strings{"Tavily 答案摘要", "Invoice tool review", "Second Tavily hit"}));
  EXPECT_EQ(results[0].url, "");
  // Counted in characters, not bytes: the text is largely Chinese, where one character usually
  // takes three bytes in UTF-8, so size() would give a much larger number.
  EXPECT_EQ(text::length(results[0].snippet), 400u);
  EXPECT_TRUE(results[0].snippet.starts_with("发票对账通常可以分三步："));
  EXPECT_EQ(results[1].snippet, "A review of \"invoice\" tools.");
  for (const auto& r : results) {
    EXPECT_EQ(r.source, "Tavily");
    EXPECT_EQ(r.region, "");
  }

  // Tavily takes its key in the JSON body, unlike the other two providers, which get it in a
  // header. The limit was left out of the call, so max_results shows the default of 6.
  const auto sent = fake_.requests("/search").at(0);
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  const Json body = Json::parse(sent.body);
  Strings keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Strings{"api_key", "query", "max_results", "include_answer", "search_depth"}));
  EXPECT_EQ(body["api_key"], "tvly-secret");
  EXPECT_EQ(body["query"], "invoice tool");
  EXPECT_EQ(body["max_results"], 6);
  EXPECT_EQ(body["include_answer"], true);
  EXPECT_EQ(body["search_depth"], "advanced");
}

// One result's snippet comes from a description and the other's from content, and the hits may
// stand under data or, as in the second answer, under results.
TEST_F(SearchApiTest, FirecrawlReadsDataElseResults) {
  fake_.on("POST", "/v1/search", kWebFixtures.json("firecrawl.json"));
  const auto results = search_api("firecrawl", "fc-key", "invoice tool", 3);
  ASSERT_EQ(titles(results), (Strings{"Firecrawl one", "Firecrawl two"}));
  EXPECT_EQ(results[0].snippet, "Description one");
  EXPECT_EQ(results[1].snippet, "Content two");
  EXPECT_EQ(results[1].source, "Firecrawl");

  const auto sent = fake_.requests("/v1/search").at(0);
  EXPECT_EQ(sent.header("Authorization"), "Bearer fc-key");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(Json::parse(sent.body), Json::parse(R"({"query":"invoice tool","limit":3})"));

  fake_.on("POST", "/v1/search", kWebFixtures.json("firecrawl_results.json"));
  EXPECT_EQ(titles(search_api("firecrawl", "fc-key", "invoice tool")),
            (Strings{"Firecrawl results list"}));
}

// The provider name is matched after trimming and without regard to case, so "  Brave Search  "
// and "brave" reach the same service.
TEST_F(SearchApiTest, BraveByEitherNameWithItsOwnAccept) {
  fake_.on("GET", "/res/v1/web/search", kWebFixtures.json("brave.json"));
  const auto results = search_api("  Brave Search  ", "bsa-key", "invoice tool");

  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].title, "Brave one");
  EXPECT_EQ(results[0].snippet, "Brave description one");
  EXPECT_EQ(results[0].source, "Brave");
  // Long texts are cut by character: titles at 160 and snippets at 240.
  EXPECT_EQ(text::length(results[1].title), 160u);
  EXPECT_EQ(text::length(results[1].snippet), 240u);

  const auto sent = fake_.requests("/res/v1/web/search").at(0);
  EXPECT_EQ(sent.param("q"), "invoice tool");
  EXPECT_EQ(sent.param("count"), "6");
  EXPECT_EQ(sent.header("X-Subscription-Token"), "bsa-key");
  // Counts the header by hand because header() yields a single value and would hide a second
  // Accept sent next to it. The name is lowered first, since HTTP header names ignore case.
  size_t accepts = 0;
  for (const auto& [name, value] : sent.headers) {
    if (text::ascii_lower(name) == "accept") ++accepts;
  }
  EXPECT_EQ(accepts, 1u);
  EXPECT_EQ(sent.header("Accept"), "application/json");
  EXPECT_FALSE(sent.header("User-Agent").empty());

  EXPECT_EQ(search_api("brave", "bsa-key", "invoice tool").size(), 2u);
}

// Checks the clamp in the outgoing requests, where 25 becomes 10 and 0 becomes 1.
TEST_F(SearchApiTest, LimitIsClampedToOneThroughTen) {
  fake_.on("GET", "/res/v1/web/search", kWebFixtures.json("brave.json"));
  fake_.on("POST", "/search", kWebFixtures.json("tavily.json"));
  search_api("brave", "k", "q", 25);
  search_api("brave", "k", "q", 0);
  search_api("tavily", "k", "q", 25);
  const auto brave = fake_.requests("/res/v1/web/search");
  EXPECT_EQ(brave.at(0).param("count"), "10");
  EXPECT_EQ(brave.at(1).param("count"), "1");
  EXPECT_EQ(fake_.requests("/search").at(0).json()["max_results"], 10);
  // The same answer yields three entries at the default limit, so a single one here shows that the
  // summary entry counts towards the limit too.
  EXPECT_EQ(search_api("tavily", "k", "q", 1).size(), 1u);
}

// Covers an unknown provider, an empty one, a blank key and a blank query. "bing" is an engine of
// the free search but not a provider name accepted here.
TEST_F(SearchApiTest, MissingPartsOrUnknownProviderMakeNoRequest) {
  const struct {
    const char* provider;
    const char* key;
    const char* query;
  } cases[] = {{"bing", "k", "q"}, {"", "k", "q"}, {"tavily", "  ", "q"}, {"brave", "k", " "}};
  for (const auto& c : cases) {
    EXPECT_TRUE(search_api(c.provider, c.key, c.query).empty()) << c.provider;
  }
  EXPECT_TRUE(fake_.requests().empty());
}

// The first failure repeats the key in its error body, so code that logged the provider's answer
// would print it. Five failures times three providers make 15 calls, with both output streams
// captured around them.
TEST_F(SearchApiTest, FailuresGiveWhatWasReadAndNeverShowTheKey) {
  const std::string key = "sk-never-shown-7f3a";
  const fennix::testing::Answer failures[] = {
      FakeUpstream::status(422, R"({"detail":"bad key sk-never-shown-7f3a"})"),
      FakeUpstream::status(429), FakeUpstream::status(500), kWebFixtures.json("malformed.json"),
      FakeUpstream::text("<html>maintenance</html>", "text/html")};
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  for (const auto& failure : failures) {
    fake_.on("POST", "/search", failure);
    fake_.on("POST", "/v1/search", failure);
    fake_.on("GET", "/res/v1/web/search", failure);
    for (const char* provider : {"tavily", "firecrawl", "brave"}) {
      EXPECT_TRUE(search_api(provider, key, "invoice tool").empty())
          << provider << " " << failure.status;
    }
  }
  // Fetching the captured text also ends the capture, so both streams have to be collected before
  // the test goes on.
  const std::string printed =
      ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.find(key), std::string::npos);

  // A partly readable answer is not thrown away: the entry that could be read is still returned.
  fake_.on("POST", "/search", kWebFixtures.json("tavily_partial.json"));
  EXPECT_EQ(titles(search_api("tavily", key, "invoice tool")), (Strings{"Readable first"}));
}

// ---- Pages -------------------------------------------------------------------------------

class FetchPageTest : public fennix::testing::WebTest {};

// The addresses are refused before any connection is made, hence the check on the request log as
// well as on the text.
TEST_F(FetchPageTest, OnlyHttpAddressesAreFetched) {
  for (const char* url : {"", "ftp://127.0.0.1/page", "/page", "javascript:alert(1)"}) {
    EXPECT_EQ(fetch_page(url), "") << url;
  }
  EXPECT_TRUE(fake_.requests().empty());
}

// The page comes back as one line with single spaces between its parts. The angle brackets in the
// last words are text and must survive the removal of tags.
TEST_F(FetchPageTest, VisibleTextWithoutScriptsAndStyles) {
  fake_.on("GET", "/page", kWebFixtures.html("page.html"));
  EXPECT_EQ(fetch_page(fake_.base() + "/page"),
            "Invoice & ledger Invoice & ledger Reconciling by hand takes three hours — every "
            "week. 第二段<正文>");
  EXPECT_FALSE(fake_.requests("/page").at(0).header("User-Agent").empty());
}

// The page holds 10000 characters of three bytes each. A limit applied to bytes would leave only
// 1200 / 3 = 400 characters; the second call shows the default limit of 1500.
TEST_F(FetchPageTest, CutToMaxCharsInCharacters) {
  std::string page = "<html><body><p>";
  for (int i = 0; i < 10000; ++i) page += "页";
  page += "</p></body></html>";
  fake_.on("GET", "/long", FakeUpstream::text(page, "text/html; charset=utf-8"));
  const std::string text = fetch_page(fake_.base() + "/long", 1200);
  EXPECT_EQ(text::length(text), 1200u);
  EXPECT_EQ(text::length(fetch_page(fake_.base() + "/long")), 1500u);
}

// Three kinds of failure give the same empty string: an error status, whose body must not be taken
// for page text, a path answering 404, and a port where nothing listens.
TEST_F(FetchPageTest, FailuresGiveEmptyText) {
  fake_.on("GET", "/broken", FakeUpstream::status(500, "<p>error page</p>"));
  EXPECT_EQ(fetch_page(fake_.base() + "/broken"), "");
  EXPECT_EQ(fetch_page(fake_.base() + "/missing"), "");
  EXPECT_EQ(fetch_page("http://127.0.0.1:" + std::to_string(fennix::testing::free_port()) + "/"),
            "");
}

// ---- Ready-made answers --------------------------------------------------------------------

class QuickAnswerTest : public fennix::testing::WebTest {
 protected:
  // The timestamp as the answers print it, rebuilt from the test clock so that the long expected
  // texts can be compared exactly.
  std::string at() const { return timefmt::local(clock_.now(), "%Y-%m-%d %H:%M"); }
};

// The text lists three results while sources carries five, so the digest is shorter than the data
// handed over with it.
TEST_F(QuickAnswerTest, DigestOfTheTopThree) {
  serve_engines("", "baidu.html", "", "");
  const Json got = quick_answer("发票 对账 月底");
  const std::string expected =
      "快速搜索（未使用 AI Key）· " + at() +
      "\n"
      "\n"
      "1. 百度结果 一\n"
      "   第一条摘要 内容\n"
      "   来源：https://www.example.cn/baidu-1\n"
      "2. 百度结果二\n"
      "   第二条 摘要\n"
      "   来源：https://www.example.cn/baidu-2\n"
      "3. 百度结果三\n"
      "   第三条摘要\n"
      "   来源：https://www.example.cn/baidu-3\n"
      "\n"
      "⚠️ 这是免费快速搜索：只列出公开搜索结果，不能保证答案正确，也没有使用 AI "
      "推理。\n"
      "需要准确回答，请在「设置 → AI 模型连接」填写你自己的 DeepSeek/OpenAI Key。\n"
      "\n"
      "> 以上为公开搜索结果摘录，不是 AI 生成的结论。";
  EXPECT_EQ(json::str(got, "answer"), expected);
  Strings keys;
  for (const auto& [key, value] : got.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Strings{"answer", "mode", "sources", "searched_at"}));
  EXPECT_EQ(got["mode"], "web");
  EXPECT_EQ(got["sources"].size(), 5u);
  EXPECT_EQ(got["searched_at"], at());

  // A question about 副业 ends with a hint to check the sources instead of the ⚠️ notice. The
  // searched text runs into the closing quote, which pins the hint's place as well as its wording.
  const std::string business = json::str(quick_answer("发票 副业"), "answer");
  EXPECT_NE(
      business.find(
          "\n\n提示：以上只是公开信息摘录，不能保证需求真实或可赚钱；请点开来源核对原帖后再判断。"
          "\n\n> 以上为公开搜索结果摘录"),
      std::string::npos);
  EXPECT_EQ(business.find("⚠️"), std::string::npos);
}

// An entry is served at an age of 599 seconds and no longer at 600. The hit at 599 must not renew
// it, or the last question would be answered from the cache and the count would stay at 2.
TEST_F(QuickAnswerTest, CachedFor600Seconds) {
  serve_engines("", "baidu.html", "", "");
  const Json first = quick_answer("发票 对账 缓存");
  EXPECT_EQ(fake_.count("/s"), 1u);
  clock_.sleep(599);
  EXPECT_EQ(quick_answer("发票 对账 缓存"), first);
  EXPECT_EQ(fake_.count("/s"), 1u);
  quick_answer("发票 对账 缓存 ");
  EXPECT_EQ(fake_.count("/s"), 2u) << "the key is the exact question text";
  clock_.sleep(1);
  quick_answer("发票 对账 缓存");
  EXPECT_EQ(fake_.count("/s"), 3u);
}

TEST_F(QuickAnswerTest, CacheIsEmptiedBeyondAHundredQuestions) {
  serve_engines("", "baidu.html", "", "");
  // Asks 102 different questions, 0 through 101, which takes the cache past its hundred entries
  // whether the size is checked before or after storing.
  for (int i = 0; i <= 101; ++i) quick_answer("清空测试 " + std::to_string(i));
  // Resets the log so that the one request counted below can only come from asking question 0
  // again.
  fake_.clear_requests();
  quick_answer("清空测试 0");
  EXPECT_EQ(fake_.count("/s"), 1u);
}

// A blank question gets a fixed answer without searched_at, since nothing was searched. A search
// that found nothing does carry the time.
TEST_F(QuickAnswerTest, BlankQuestionAndNoResults) {
  EXPECT_EQ(quick_answer("  "),
            Json::parse(R"({"answer":"请先输入问题。","mode":"web","sources":[]})"));
  EXPECT_TRUE(fake_.requests().empty());

  const Json none = quick_answer("没有结果的问题");
  EXPECT_EQ(none,
            (Json{{"answer", "这次联网搜索没有拿到可靠结果；换个更具体的关键词，或稍后再试。"},
                  {"mode", "web"},
                  {"sources", Json::array()},
                  {"searched_at", at()}}));
  // Compares against the count so far instead of a fixed number, so the check does not depend on
  // how many engines a question reaches.
  const size_t asked = engine_requests();
  quick_answer("没有结果的问题");
  EXPECT_GT(engine_requests(), asked) << "an empty answer is not cached";
}

// The page holds two results, of which the strict filter keeps one. The number of sources
// therefore tells whether the filter ran: lower-case "how to" switches it off, "How to" does not.
TEST_F(QuickAnswerTest, FactualQuestionsSearchWithoutTheStrictFilter) {
  serve_engines("", "baidu_business.html", "", "");
  EXPECT_EQ(quick_answer("how to price")["sources"].size(), 2u);
  EXPECT_EQ(quick_answer("How to price")["sources"].size(), 1u) << "the words are case-sensitive";
}

// Derives from QuickAnswerTest only to reuse at() for the timestamp.
class AnswerTest : public QuickAnswerTest {};

// Five of the merged results are listed, in the alternating order of a Chinese query, with region
// cn shown as 国内 and intl as 国外. The idea block follows because the question is taken as a
// business one.
TEST_F(AnswerTest, BusinessQuestionGetsAnIdea) {
  serve_engines("bing.html", "baidu.html", "", "");
  const Json got = answer("跨境电商怎么做");
  const std::string expected =
      "我刚刚联网搜索了「跨境电商怎么做」，拿到 5 条真实结果（" + at() +
      "）：\n"
      "\n"
      "1. [百度结果 一](https://www.example.cn/baidu-1)\n"
      "   - 第一条摘要 内容\n"
      "   - 来源：百度 · 国内\n"
      "2. [Bing result one](https://one.example.com/page?a=1&b=2)\n"
      "   - 2024年5月1日 · First snippet & bold words\n"
      "   - 来源：Bing · 国外\n"
      "3. [百度结果二](https://www.example.cn/baidu-2)\n"
      "   - 第二条 摘要\n"
      "   - 来源：百度 · 国内\n"
      "4. [Bing result two](https://two.example.com/)\n"
      "   - Second snippet.\n"
      "   - 来源：Bing · 国外\n"
      "5. [百度结果三](https://www.example.cn/baidu-3)\n"
      "   - 第三条摘要\n"
      "   - 来源：百度 · 国内\n"
      "\n"
      "**从这些真实结果里能看出的机会：**\n"
      "\n"
      "- 项目：上架/库存/客服自动化服务\n"
      "- 给谁：1–5 人小卖家\n"
      "- 定价：¥199–999/月\n"
      "- 第一步：在卖家群免费诊断 10 家，收 1 家试点\n"
      "\n"
      "**建议下一步：**\n"
      "- 点开上面 1–2 个链接核对原帖/新闻，把真实原话和链接保存下来；\n"
      "- 48 小时内找 10–20 个同类用户私信或发帖，收到 1 个预付/明确意向再动手。\n"
      "\n"
      "> 以上回答基于刚刚联网搜索到的公开结果，不是引用软件里的旧机会库。";
  EXPECT_EQ(json::str(got, "answer"), expected);
  Strings keys;
  for (const auto& [key, value] : got.items()) keys.push_back(key);
  // The order differs from quick_answer, where sources comes before searched_at.
  EXPECT_EQ(keys, (Strings{"answer", "mode", "searched_at", "sources"}));
  EXPECT_EQ(got["sources"].size(), 5u);
}

// The second and fourth questions differ only by 怎么做, which is what makes the former a business
// question. 怎么做 PPT matches no specific rule and falls back to the general project.
TEST_F(AnswerTest, IdeaRulesMatchPlainSubstrings) {
  serve_engines("", "baidu.html", "", "");
  const struct {
    std::string question;
    std::string project;  // empty: not a business question
  } cases[] = {
      {"email 模板怎么做", "垂直场景 AI 助手/工作流"},  // "ai" inside "email"
      {"发票 对账 怎么做", "给小微公司做「记账/对账/开票」自动化或代运营"},
      {"怎么做 PPT", "把搜索到的新需求做成咨询/代做/小工具"},
      {"发票 对账", ""},
  };
  for (const auto& c : cases) {
    const std::string text = json::str(answer(c.question), "answer");
    if (c.project.empty()) {
      EXPECT_EQ(text.find("**从这些真实结果里能看出的机会：**"), std::string::npos) << c.question;
    } else {
      // The line breaks on both sides make the whole line match, so a project name that merely
      // contains the expected one does not pass.
      EXPECT_NE(text.find("\n- 项目：" + c.project + "\n"), std::string::npos) << c.question;
    }
  }
}

// Unlike quick_answer, this answer leaves out searched_at when the search found nothing, and its
// wording differs too.
TEST_F(AnswerTest, BlankQuestionAndNoResults) {
  EXPECT_EQ(answer(" "), Json::parse(R"({"answer":"请先输入问题。","mode":"web","sources":[]})"));
  EXPECT_EQ(
      answer("没有结果"),
      (Json{{"answer",
             "我尝试联网搜索了，但当前网络没有拿到结果。可以换一个更具体的关键词（例如「发票 对账 "
             "工具」），或稍后再试。"},
            {"mode", "web"},
            {"sources", Json::array()}}));
}

}  // namespace
}  // namespace fennix::websearch
