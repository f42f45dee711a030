/*
 * Pins down how search results are judged: votes, blacklist, admission rules, scores, ranking and
 * the check on cited links. Votes go in through load_feedback, which replaces a shared tally, and
 * feedback_boost, source_score and clean_results then read from it. The order of calls therefore
 * matters: a boost depends on the last load, not on the arguments alone. The fixture empties the
 * tally around each test so that votes from one cannot shift the scores of another.
 */
#include "analysis/quality.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace fennix::quality {
namespace {

// Each row has the same id, and the tests still count the rows one by one, so the tally does not
// merge votes by id.
Json vote(std::string title, std::string url, std::string v) {
  return {{"id", 1},    {"token", "local"}, {"title", title},
          {"url", url}, {"vote", v},        {"created_at", "2024-05-01 10:00:00"}};
}

Json votes(int n, const std::string& title, const std::string& v) {
  Json rows = Json::array();
  for (int i = 0; i < n; ++i) rows.push_back(vote(title, "", v));
  return rows;
}

Json result(std::string title, std::string url, std::string snippet = "") {
  return {
      {"title", title}, {"url", url}, {"snippet", snippet}, {"source", "Bing"}, {"region", "cn"}};
}

// Keeps the order of the input, so a comparison checks ranking as well as content. A record
// without a title makes at() throw and fails the test.
std::vector<std::string> titles(const Json& results) {
  std::vector<std::string> out;
  for (const Json& r : results) out.push_back(r.at("title"));
  return out;
}

class QualityTest : public ::testing::Test {
 protected:
  void SetUp() override { load_feedback(Json::array()); }
  void TearDown() override { load_feedback(Json::array()); }
};

TEST_F(QualityTest, ListsHaveTheirFullLength) {
  EXPECT_EQ(BLACKLIST.size(), 24u);
  EXPECT_EQ(WHITELIST.size(), 16u);
  EXPECT_EQ(BUSINESS_WORDS.size(), 60u);
}

// One vote counts 1 up or down, and an exact title match doubles the sum and holds it within -4 to
// 4. Three up votes give 3 * 2 = 6, cut to 4. An unknown vote such as "meh" counts as a down vote.
TEST_F(QualityTest, ExactVotesAreDoubledAndClamped) {
  const std::string title = "有没有自动对账的工具";
  const struct {
    int count;
    const char* vote;
    int boost;
  } cases[] = {{1, "up", 2},    {2, "up", 4},    {3, "up", 4},
               {1, "down", -2}, {5, "down", -4}, {1, "meh", -2}};
  for (const auto& c : cases) {
    load_feedback(votes(c.count, title, c.vote));
    EXPECT_EQ(feedback_boost(title), c.boost) << c.count << " " << c.vote;
  }
}

TEST_F(QualityTest, PartialTitleMatchGivesThePlainSumCappedAtThree) {
  const std::string voted = "跨境卖家每天手动对账三小时有没有工具能自动完成";  // 23 characters
  // Holds only the first 21 of the 23 voted characters, between other text, so a match cannot
  // depend on the whole voted title being present.
  const std::string seen = "【转】跨境卖家每天手动对账三小时有没有工具能自动 - 论坛";
  const struct {
    int count;
    const char* vote;
    int boost;
  } cases[] = {{1, "up", 1}, {2, "up", 2}, {5, "up", 3}, {5, "down", -3}};
  for (const auto& c : cases) {
    load_feedback(votes(c.count, voted, c.vote));
    EXPECT_EQ(feedback_boost(seen), c.boost) << c.count << " " << c.vote;
  }
  // Five down votes are still loaded here, so 0 shows that they do not leak to an unrelated title.
  EXPECT_EQ(feedback_boost("完全无关的标题"), 0);
}

TEST_F(QualityTest, UrlVotesAndKeyRules) {
  // The string in the middle has to be skipped without ending the load, because the row after it
  // is checked below.
  Json rows = Json::array({vote("", "https://a.com/post/1", "up"),
                           vote("", "", "up"),  // neither title nor URL: ignored
                           "not a record", vote(std::string(100, 'x'), "", "up")});
  load_feedback(rows);
  EXPECT_EQ(feedback_boost("", "https://a.com/post/1"), 2);
  // The added query makes this a partial match on the address, worth the plain 1 instead of the
  // doubled 2.
  EXPECT_EQ(feedback_boost("其他标题", "https://a.com/post/1?from=feed"), 1);
  // Would be nonzero if the row with neither title nor address had been stored under an empty key.
  EXPECT_EQ(feedback_boost(), 0);
  // Keys are the first 80 characters, so a longer spelling of the same title is an exact hit.
  EXPECT_EQ(feedback_boost(std::string(90, 'x')), 2);
}

TEST_F(QualityTest, PartialMatchTakesTheFirstVotedEntry) {
  Json rows = Json::array({vote("独立开发者的定价难题", "", "down"), vote("定价难题", "", "up"),
                           vote("定价难题", "", "up")});
  load_feedback(rows);
  // The seen title contains both voted titles. The entry loaded first decides with its -1; adding
  // both would give 1, and taking the stronger one 2.
  EXPECT_EQ(feedback_boost("聊聊独立开发者的定价难题和解法"), -1);
  // An exact match is preferred to a partial one: two up votes, doubled, make 4.
  EXPECT_EQ(feedback_boost("定价难题"), 4);
}

TEST_F(QualityTest, ReloadReplacesTheTally) {
  load_feedback(votes(1, "a title", "up"));
  EXPECT_EQ(feedback_boost("a title"), 2);
  load_feedback(Json());  // what a caller passes when the table cannot be read
  // A null value empties the tally, so the earlier vote does not linger.
  EXPECT_EQ(feedback_boost("a title"), 0);
}

TEST_F(QualityTest, ReadersSeeAWholeTallyWhileItIsReplaced) {
  const Json up = votes(1, "同一个标题", "up");
  const Json down = votes(1, "同一个标题", "down");
  // Must come before the reader starts. The fixture leaves an empty tally, whose boost of 0 would
  // be counted as bad.
  load_feedback(up);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done) {
      const int b = feedback_boost("同一个标题");
      // Either tally gives exactly 2 or -2 for this title, so another value, such as 0, means the
      // reader saw a tally that was emptied or half filled.
      if (b != 2 && b != -2) ++bad;
      ++reads;
    }
  });
  // Runs at least 2000 replacements and goes on until the reader has made 2000 reads, so a slowly
  // starting thread cannot let the test pass without overlap.
  for (int i = 0; i < 2000 || reads < 2000; ++i) load_feedback(i % 2 ? up : down);
  // Has to precede the join, since the reader loops until it sees this flag.
  done = true;
  reader.join();
  EXPECT_EQ(bad, 0);
}

TEST_F(QualityTest, Blacklist) {
  // Removal marks count only at the start of a title, after leading spaces. Addresses match in any
  // case, and for some hosts the path decides: an encyclopedia item or a search page is caught,
  // while "/about" on the same host is not. Title words are case-sensitive, so "SEO" is caught and
  // "seo" is not.
  const struct {
    std::string url;
    std::string title;
    bool blacklisted;
  } cases[] = {
      {"https://news.example.com/1", "[deleted] by moderator", true},
      {"", "  [Removed by Reddit]", true},
      {"", "Why [deleted] posts matter", false},
      {"https://www.pc6.com/soft/12.html", "好用的工具", true},
      {"https://example.com/xiazai/tool", "好用的工具", true},
      {"HTTPS://WWW.ZDIC.NET/hans/x", "", true},
      {"https://baike.baidu.com/item/SaaS", "", true},
      {"https://baike.baidu.com/about", "", false},
      {"https://www.so.com/s?q=tool", "", true},
      {"https://www.so.com/about", "", false},
      {"https://x.com/", "seo 技巧分享", false},
      {"https://x.com/", "SEO 技巧分享", true},
      {"https://x.com/", "今日黄历", true},
      {"https://github.com/a/b/issues/1", "Need a tool for invoices", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_blacklisted(c.url, c.title), c.blacklisted) << c.url << " | " << c.title;
  }
  EXPECT_FALSE(is_blacklisted());
}

TEST_F(QualityTest, OpportunityAdmission) {
  // Title and snippet are judged together, as the second row needs both halves. Funding and
  // vulnerability news is refused even when the snippet complains. The last two rows bring only
  // one side each, a complaint without a business subject and a business subject without a
  // complaint, and both fail.
  const struct {
    std::string title;
    std::string snippet;
    bool ok;
  } cases[] = {
      {"有没有好用的对账工具", "", true},
      {"Founders wish there was", "a simpler way", true},
      {"某 SaaS 公司完成新一轮融资", "客户抱怨太麻烦，需要工具", false},
      {"CVE-2024-1234 affects pricing pages", "manual patch", false},
      {"有没有人周末一起去爬山", "好麻烦", false},
      {"电商卖家的利润", "行业分析", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opportunity_ok(c.title, c.snippet), c.ok) << c.title;
  EXPECT_FALSE(opportunity_ok());
}

TEST_F(QualityTest, BusinessAndSourceScores) {
  EXPECT_EQ(business_score(result("SaaS pricing", "", "for Small Business owners")), 8);
  // 工具 alone is worth 2, as the 2 - 20 case below shows, so counting its repeats would give 10
  // here.
  EXPECT_EQ(business_score(result("卖家 工具 工具 工具", "")), 6);  // each word once, plus audience
  EXPECT_EQ(business_score(result("周末去爬山", "")), 0);

  EXPECT_EQ(source_score(result("周末去爬山", "https://GitHub.com/a")), 5);
  // A blacklisted title costs 20 points but the business words still count, which leaves -18.
  EXPECT_EQ(source_score(result("工具下载站", "https://a.com")), 2 - 20);
  load_feedback(votes(2, "周末去爬山", "up"));
  // The address gives 5 and two exact up votes give 4. The same title scored 5 above because no
  // votes were loaded yet.
  EXPECT_EQ(source_score(result("周末去爬山", "https://reddit.com/r/x")), 5 + 4);
}

TEST_F(QualityTest, CleanResultsDedupesAndRanks) {
  // Host case, query and fragment are ignored when pages are compared, and the first copy stays.
  // Entries without an address are compared by other content, so the repeated post appears once.
  // The string and the dictionary page are dropped, leaving four of eight.
  const Json results = Json::array({
      result("普通页面", "https://plain.com/a"),
      result("找对账工具", "https://a.com/p?x=1"),
      result("另一个工具", "https://A.com/p?y=2#frag"),  // same page as the one before
      "not a record",
      result("词典", "https://dict.youdao.com/w/x"),
      result("没有链接的工具帖", ""),
      result("没有链接的工具帖", ""),
      result("开源工具", "https://github.com/x/y"),
  });
  const Json all = clean_results(results, false);
  EXPECT_EQ(titles(all),
            (std::vector<std::string>{"开源工具", "找对账工具", "没有链接的工具帖", "普通页面"}));
  // 5 for the listed host plus 2 for 工具.
  EXPECT_EQ(all[0]["_quality"], 7);
  EXPECT_EQ(all[1]["_quality"], 2);
  EXPECT_EQ(all[3]["_quality"], 0);
  EXPECT_EQ(all[1]["source"], "Bing");

  // The strict mode is the default and drops 普通页面, which has no business word.
  EXPECT_EQ(titles(clean_results(results)),
            (std::vector<std::string>{"开源工具", "找对账工具", "没有链接的工具帖"}));
  EXPECT_EQ(clean_results(Json::object()), Json::array());
}

TEST_F(QualityTest, RegressionRedirectAndItemAddressesKeepTheirQuery) {
  // Every Sogou result is a "/link?url=…" redirect and every Hacker News hit without its own
  // address is an "/item?id=…" page: folding their queries kept one result per engine.
  const Json results = Json::array({
      result("工具一", "https://www.sogou.com/link?url=AAA"),
      result("工具二", "https://www.sogou.com/link?url=BBB"),
      result("工具二", "https://www.sogou.com/link?url=BBB#top"),
      result("Tool A", "https://news.ycombinator.com/item?id=1"),
      result("Tool B", "https://news.ycombinator.com/item?id=2"),
  });
  // The third entry differs from the second only in its fragment, so five entries become four.
  // Both tools from the later engine rank first although they come last in the input.
  EXPECT_EQ(titles(clean_results(results, false)),
            (std::vector<std::string>{"Tool A", "Tool B", "工具一", "工具二"}));
}

TEST_F(QualityTest, StrictWithoutBusinessWordsKeepsTheFiveBest) {
  Json results = Json::array();
  for (int i = 0; i < 6; ++i) {
    results.push_back(
        result("页面 " + std::to_string(i), "https://plain.com/" + std::to_string(i)));
  }
  results.push_back(result("热门讨论", "https://www.zhihu.com/q/1"));
  load_feedback(votes(1, "页面 5", "up"));
  // No title has a business word, so the strict filter would leave nothing and the five best are
  // returned instead. The vote lifts 页面 5 by 2; the unvoted pages tie at 0 and keep their input
  // order, which cuts 3 and 4.
  EXPECT_EQ(titles(clean_results(results)),
            (std::vector<std::string>{"热门讨论", "页面 5", "页面 0", "页面 1", "页面 2"}));
  EXPECT_EQ(clean_results(results, false).size(), 7u);
}

TEST_F(QualityTest, AllowedUrls) {
  // Each address is trimmed, loses its fragment and is allowed both with and without its query.
  // One starting with "//" is also allowed with https. Text that is no address stays as it is,
  // while blank, absent and non-record entries add nothing.
  const Json sources = Json::array({{{"url", " https://a.com/p?q=1#frag "}},
                                    {{"url", "//cdn.example.com/img"}},
                                    {{"url", "not a url"}},
                                    {{"url", "  "}},
                                    {{"title", "no url"}},
                                    42});
  EXPECT_EQ(
      allowed_urls(sources),
      (std::set<std::string>{"https://a.com/p?q=1", "https://a.com/p", "//cdn.example.com/img",
                             "https://cdn.example.com/img", "not a url"}));
}

TEST_F(QualityTest, EnforceCitations) {
  const Json sources = Json::array({{{"url", "https://a.com/post?id=1"}}});
  // A link that matches no source loses its address but keeps its text, followed by a notice. The
  // fragment and the quoted link title play no part in the comparison, and bare addresses are left
  // alone. A link ends at the first closing bracket, which is why the javascript row keeps one
  // bracket after the notice.
  const struct {
    std::string answer;
    std::string expected;
  } cases[] = {
      {"见[原帖](https://a.com/post?id=1#c3)。", "见[原帖](https://a.com/post?id=1#c3)。"},
      {"见[原帖](https://a.com/post)。", "见[原帖](https://a.com/post)。"},
      {"见[报道](https://invented.com/x)和[原帖](https://a.com/post?id=1)",
       "见报道（来源未提供，已移除链接）和[原帖](https://a.com/post?id=1)"},
      {"[大写](HTTPS://invented.com/x)", "大写（来源未提供，已移除链接）"},
      {"裸链接 https://invented.com/x 不动", "裸链接 https://invented.com/x 不动"},
      {"[带标题](https://invented.com/x \"t\")", "带标题（来源未提供，已移除链接）"},
      {"[点我](javascript:alert(1))", "点我（来源未提供，已移除链接）)"},
      {"[图](data:text/html,x)", "图（来源未提供，已移除链接）"},
      {"[其他协议](ftp://invented.com/x)", "其他协议（来源未提供，已移除链接）"},
      {"[原帖](https://a.com/post?id=1 \"t\")", "[原帖](https://a.com/post?id=1 \"t\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(enforce_citations(c.answer, sources), c.expected);

  // Without sources nothing the model linked can have come from them.
  const std::string invented = "见[报道](https://invented.com/x)";
  EXPECT_EQ(enforce_citations(invented, Json::array()), "见报道（来源未提供，已移除链接）");
  // A source with a blank address allows nothing, just like an empty list.
  EXPECT_EQ(enforce_citations(invented, Json::array({{{"url", ""}}})),
            "见报道（来源未提供，已移除链接）");
}

TEST_F(QualityTest, ContainsBlacklistedLink) {
  EXPECT_TRUE(contains_blacklisted_link("去这里下载 https://www.pc6.com/soft/1.html 就行"));
  EXPECT_TRUE(contains_blacklisted_link("（https://example.com/xiazai/app）"));
  // 黄历 is blacklisted as a title word, but here it stands after the full-width comma, outside the
  // address, and only addresses are examined.
  EXPECT_FALSE(contains_blacklisted_link("https://github.com/a/b，黄历"));
  EXPECT_FALSE(contains_blacklisted_link("没有链接，只有 xiazai 这个词"));
}

}  // namespace
}  // namespace fennix::quality
