// The public JSON routes: their fields, input rules, messages and the server-wide windows,
// which are timed with a manual clock instead of waiting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "site/public_posts.h"
#include "site_fixture.h"
#include "store/connection.h"
#include "store/token_key.h"
#include "support/manual_clock.h"
#include "util/hash.h"
#include "util/text.h"

namespace fennix::site {
namespace {

// Seeds the two signals that most expected numbers here rest on. They sit on two platforms, s1 in
// Chinese and s2 in English, so a library count starts at 2 and a search for 对账 or INVOICE matches
// exactly one of them. Adding a third seed signal would shift these counts across the tests.
class PublicApi : public SiteTest {
 protected:
  PublicApi() {
    // The javascript: address of s2 is deliberate: the signal itself must still be found by a
    // search, but its address must come back empty.
    Json signals = Json::parse(R"J([
      {"id": "s1", "title": "发票对账太慢", "quote": "每月对账两天", "platform": "V2EX",
       "persona": "会计", "url": "https://v2ex.com/t/1", "signal_score": 60},
      {"id": "s2", "title": "Invoice pain", "quote": "invoices by hand", "platform": "HN",
       "url": "javascript:alert(1)", "signal_score": 80}])J");
    app_.store->add_signals(signals);
  }
  // Being a member, the clock is built after the SiteTest base and before the constructor body, so
  // it is already in place when the signals are added. It moves only when a test advances it.
  testing::ManualClock clock_;
};

// The window counts accepted checks. The first two searches use 2 and the empty keyword uses none,
// so the loop from 2 to 39 adds 38 and reaches 40; the next request is the first one refused. If
// the empty keyword counted, the last turn of the loop would fail.
TEST_F(PublicApi, KeywordCheckFindsSignalsBestFirstAndHasAWindowOfFortyAMinute) {
  // The encoded spaces around the word are trimmed while its case is kept in the echoed q, and the
  // match ignores case: INVOICE finds "Invoice pain".
  Json hit = get("/api/public/check?q=%20INVOICE%20").json();
  EXPECT_EQ(hit["q"], "INVOICE");
  EXPECT_EQ(hit["count"], 1);
  EXPECT_EQ(hit["items"][0]["url"], "");  // only web links are given out
  EXPECT_EQ(hit["directions"].size(), 3u);
  Json none = get("/api/public/check?q=牙科").json();
  EXPECT_EQ(none["count"], 0);
  EXPECT_TRUE(none["items"].empty());
  EXPECT_EQ(get("/api/public/check?q=").json()["error"], "请输入关键词");

  for (int i = 2; i < 40; ++i) ASSERT_TRUE(get("/api/public/check?q=x").json()["ok"]) << i;
  // A different forwarded address changes nothing, because the window is shared by the whole
  // server and not kept for each client.
  Json refused = get("/api/public/check?q=x", {{"X-Forwarded-For", "10.9.9.9"}}).json();
  EXPECT_EQ(refused["error"], "请求太频繁，请一分钟后再试");
  // One second past the minute, so that the earlier requests have left the window.
  clock_.advance(61);
  EXPECT_TRUE(get("/api/public/check?q=x").json()["ok"]);
}

// A grounded card takes its persona from the matching signal and names the number of matches in
// its note, here 1 for 对账. Without a match the same fields are filled with template text built
// around the keyword, and grounded is false so that a client can tell the two apart.
TEST_F(PublicApi, MiniCardIsGroundedOnlyWhenSignalsMatch) {
  Json grounded = get("/api/public/generate?q=对账").json();
  EXPECT_TRUE(grounded["card"]["grounded"]);
  EXPECT_EQ(grounded["card"]["persona"], "会计");
  EXPECT_EQ(grounded["card"]["note"],
            "基于库内 1 条公开信号的模板化生成，非 AI 结论；请逐条核对原帖。");
  Json card = get("/api/public/generate?q=牙科").json()["card"];
  EXPECT_FALSE(card["grounded"]);
  EXPECT_EQ(card["title"], "牙科：一个待验证的方向");
  EXPECT_EQ(card["persona"], "与「牙科」相关、正在被重复流程困扰的人");
  EXPECT_NE(card["pain"].get<std::string>().find("「牙科」"), std::string::npos);
  EXPECT_NE(card["steps"][0].get<std::string>().find("「牙科」"), std::string::npos);
  EXPECT_EQ(get("/api/public/generate").json()["count"], 2);  // an empty q matches every signal
}

// Sources are counted by distinct platform: V2EX and HN give 2. The data date is the date of the
// card, while the last scan stays an empty string until a scan is recorded.
TEST_F(PublicApi, StatusCountsTheLibraryAndTheLatestScan) {
  cards(Json::array({{{"id", "c1"}, {"name_zh", "卡"}, {"date", "2026-12-01"}}}));
  Json before = get("/api/status/public").json();
  EXPECT_EQ(before["signals"], 2);
  EXPECT_EQ(before["sources"], 2);
  EXPECT_EQ(before["opportunities"], 1);
  EXPECT_EQ(before["data_date"], "2026-12-01");
  EXPECT_EQ(before["last_scan"], "");
  // The exact time can be expected because the manual clock has not been advanced in this test.
  app_.store->add_scan("scan0001", {"hn"});
  EXPECT_EQ(get("/api/status/public").json()["last_scan"], "2024-09-15 12:00:00");
}

// Each route is asked, then the library is changed, then the same route is asked again. An answer
// kept without regard to the change would still show the old counts.
TEST_F(PublicApi, KeptResultsFollowTheLibraryAsItGrowsAndItsCardsChange) {
  // Asked once, so that each answer below comes from a kept result unless the library changed.
  EXPECT_EQ(get("/api/public/check?q=对账").json()["count"], 1);
  EXPECT_EQ(get("/api/status/public").json()["signals"], 2);
  cards(Json::array({{{"id", "c1"}, {"name_zh", "对账助手"}, {"total", 60}}}));
  EXPECT_EQ(get("/api/public/opportunities").json()["items"].size(), 1u);

  // This signal moves three numbers at once: matches for 对账 go from 1 to 2, signals from 2 to 3
  // and platforms from 2 to 3. Its score of 90 also puts it before s1, which has 60.
  app_.store->add_signals(Json::parse(R"([{"id": "s3", "title": "对账又错了", "platform": "微博",
                                            "url": "https://weibo.com/3", "signal_score": 90}])"));
  Json check = get("/api/public/check?q=对账").json();
  EXPECT_EQ(check["count"], 2);
  EXPECT_EQ(check["items"][0]["title"], "对账又错了");
  Json status = get("/api/status/public").json();
  EXPECT_EQ(status["signals"], 3);
  EXPECT_EQ(status["sources"], 3);
  // c1 is written again under the same id and must be replaced, not doubled, so the list holds two
  // cards. c2 comes first with 70 against 60.
  cards(Json::array({{{"id", "c1"}, {"name_zh", "对账助手"}, {"total", 60}},
                     {{"id", "c2"}, {"name_zh", "发票助手"}, {"total", 70}}}));
  Json listed = get("/api/public/opportunities").json()["items"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], "c2");
}

// Each source is matched through a different field: a page by its path, a card by its name, a
// story by its meta description and a problem by its industry.
TEST_F(PublicApi, SearchFindsPagesArticlesAndCardsOnceEach) {
  page("stories/bookkeeping.html",
       "<title>小店记账 · Tolvane</title><meta name=\"description\" content=\"对账的痛\">");
  page("problems/manifest.json",
       R"({"items": [{"slug": "p1", "title": "诊所排期", "desc": "排期乱", "industry": "医疗"}]})");
  cards(Json::array({{{"id", "c1"}, {"name_zh", "对账助手"}, {"total", 60}}}));
  Json vs = get("/api/public/search?q=/vs").json();
  ASSERT_EQ(vs["count"], 1);
  EXPECT_EQ(vs["items"][0]["title"], "竞品对比");
  // The card matches by name and the story through 对账的痛 in its description, which makes 2. The
  // card is listed first.
  Json duizhang = get("/api/public/search?q=对账").json();
  EXPECT_EQ(duizhang["count"], 2);
  EXPECT_EQ(duizhang["items"][0]["url"], "/card/c1");
  EXPECT_EQ(duizhang["items"][1]["type"], "行业拆解");
  // 医疗 stands only in the industry field of the manifest entry, not in its title or description.
  EXPECT_EQ(get("/api/public/search?q=医疗").json()["items"][0]["url"], "/problems/p1");
  EXPECT_EQ(get("/api/public/search?q=%20").json()["error"], "请输入关键词");
}

// Words are trimmed, cut to twenty characters and listed with the newest first, so the later,
// longer word is at index 0 and 发票 moves to index 1. Each post answers with the list as it stands
// after the change.
TEST_F(PublicApi, WatchWordsBelongToTheVisitor) {
  // The cookie must have the form of an issued token, 32 lowercase hex digits. Any other value is
  // replaced with a new token, and the requests would then no longer share one list.
  http::HeaderList mine{{"Cookie", "fennix_access=" + std::string(32, 'a')}};
  http::HeaderList theirs{{"Cookie", "fennix_access=" + std::string(32, 'b')}};
  post("/api/watch", {{"word", " 发票 "}}, mine);
  Json words =
      post("/api/watch", {{"word", "对账对账对账对账对账对账对账对账对账对账对账"}}, mine).json();
  EXPECT_EQ(words["words"].size(), 2u);
  EXPECT_EQ(words["words"][1], "发票");
  EXPECT_EQ(text::length(words["words"][0].get<std::string>()), 20u);
  EXPECT_TRUE(get("/api/watch", theirs).json()["words"].empty());
  EXPECT_EQ(
      post("/api/watch", {{"word", "发票"}, {"action", "remove"}}, mine).json()["words"].size(),
      1u);
  EXPECT_EQ(post("/api/watch", {{"word", "  "}}, mine).json()["error"], "关注词为空");
}

// Watch words and rules are two views of the same choice: posting the word twice leaves one rule,
// and removing the word removes its rule.
TEST_F(PublicApi, AWatchWordBecomesTheVisitorsRuleAndFillsOnlyTheirInbox) {
  http::HeaderList mine{{"Cookie", "fennix_access=" + std::string(32, 'a')}};
  http::HeaderList theirs{{"Cookie", "fennix_access=" + std::string(32, 'b')}};
  post("/api/watch", {{"word", "发票"}}, mine);
  post("/api/watch", {{"word", "发票"}}, mine);
  Json rules = get("/api/watch/rules", mine).json();
  ASSERT_EQ(rules["rules"].size(), 1u) << rules.dump();
  EXPECT_EQ(rules["rules"][0]["query"], "发票");
  EXPECT_EQ(rules["owner"], false);
  EXPECT_TRUE(get("/api/watch/rules", theirs).json()["rules"].empty());

  // The signal has to be added after the rule. s1 also has 发票 in its title but was in the library
  // before the rule, and the inbox is expected to hold one item, not two.
  app_.store->add_signals(Json::array({{{"id", "w1"},
                                        {"source", "v2ex"},
                                        {"title", "开发票太麻烦了"},
                                        {"url", "https://example.com/w1"},
                                        {"dedupe_key", "w1"}}}));
  Json inbox = get("/api/watch/inbox", mine).json();
  ASSERT_EQ(inbox["items"].size(), 1u) << inbox.dump();
  EXPECT_EQ(inbox["items"][0]["state"], "inbox");
  EXPECT_TRUE(get("/api/watch/inbox", theirs).json()["items"].empty());

  post("/api/watch", {{"word", "发票"}, {"action", "remove"}}, mine);
  EXPECT_TRUE(get("/api/watch/rules", mine).json()["rules"].empty());
}

// The id is trimmed before it is looked up, so " api " is the second vote for api. The comparison
// with the whole counts object also proves that the refused id left no entry behind.
TEST_F(PublicApi, RoadmapCountsOnlyKnownItems) {
  EXPECT_EQ(post("/api/roadmap/vote", {{"id", "nope"}}).json()["error"], "未知选项");
  post("/api/roadmap/vote", {{"id", "api"}});
  Json counts = post("/api/roadmap/vote", {{"id", " api "}}).json()["counts"];
  EXPECT_EQ(counts, Json::parse(R"({"api": 2})"));
  EXPECT_EQ(get("/api/roadmap").json()["counts"]["api"], 2);
}

// A log can be accepted without being listed: two posts succeed below, but the public list shows
// only the fuller one. The list also caps the cost and leaves out the contact.
TEST_F(PublicApi, ValidationLogsFollowTheirRules) {
  // Just over the minimum of twenty characters, so it passes the length rule with almost nothing
  // to spare.
  std::string twenty_five = "我在三个群里问了一圈，十个人里有两个愿意付";  // 21+ chars
  std::string thirty_plus =
      "私信了三十个目标用户，五个回复，一个愿意先付两百块定金试用，再决定做不做";
  struct Case {
    Json body;
    std::string error;
  };
  // Each body breaks one rule and keeps the other fields valid: a keyword of one character, a
  // summary of two characters, and a link in capitals, which shows that the link check ignores
  // case.
  const std::vector<Case> refused = {
      {{{"keyword", "a"}, {"summary", thirty_plus}}, "关键词和过程写完整一点（至少 20 字）"},
      {{{"keyword", "发票"}, {"summary", "太短"}}, "关键词和过程写完整一点（至少 20 字）"},
      {{{"keyword", "发票"}, {"summary", thirty_plus + " HTTPS://x.example"}}, "过程里不要放链接"},
  };
  for (const auto& c : refused) EXPECT_EQ(post("/api/public/log", c.body).json()["error"], c.error);
  EXPECT_EQ(
      post("/api/public/log", {{"keyword", "发票"}, {"summary", thirty_plus}, {"cost", "abc"}})
          .status,
      500);
  EXPECT_TRUE(
      post("/api/public/log", {{"keyword", "发票"}, {"summary", twenty_five}}).json()["ok"]);
  EXPECT_TRUE(post("/api/public/log", {{"keyword", "对账"},
                                       {"summary", thirty_plus},
                                       {"cost", 250000},
                                       {"result", "pass"},
                                       {"contact", "wx:me"}})
                  .json()["ok"]);
  Json items = get("/api/public/logs").json()["items"];
  // Three bodies were refused by rule, and of the two accepted logs only the one with the longer
  // summary, a cost and a result is public.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["keyword"], "对账");
  // The posted cost of 250000 is limited to 99999 instead of being refused.
  EXPECT_EQ(items[0]["cost"], 99999);
  EXPECT_EQ(items[0]["result"], "pass");
  EXPECT_FALSE(items[0].contains("contact"));
}

// An address needs exactly one @ with text before it, no spaces, and a domain with a dot that is
// neither its first nor its last character. Each bad address breaks one of these: "a@.c" and
// "a@b." fail at the two ends of the domain, "a@b" has no dot.
TEST(Waitlist, AddressRules) {
  for (std::string ok : {"a@b.c", "first.last@mail.example.com"}) EXPECT_TRUE(is_email(ok)) << ok;
  for (std::string bad :
       {"", "@b.c", "a@b", "a@.c", "a@b.", "a@@b.c", "a@b.c@d.e", "a b@c.d", "a@b .c", "ab.c"})
    EXPECT_FALSE(is_email(bad)) << bad;
}

// The window counts accepted posts, not stored addresses. The same address sent twice uses 2 and
// the loop from 2 to 19 adds 18, which fills the 20, although the repeated address has only one
// row. The refused "nope" uses none.
TEST_F(PublicApi, WaitlistStoresEachAddressOnceAndAllowsTwentyAnHour) {
  EXPECT_EQ(post("/api/waitlist", {{"email", "nope"}}).json()["error"], "邮箱格式不对");
  EXPECT_TRUE(post("/api/waitlist", {{"email", "me@x.example"}}).json()["ok"]);
  // The spaces are trimmed before the address is stored; otherwise this would become a second row.
  EXPECT_TRUE(post("/api/waitlist", {{"email", " me@x.example "}}).json()["ok"]);
  EXPECT_EQ(store::connect(*app_.store).scalar("SELECT COUNT(*) FROM waitlist"), 1);
  for (int i = 2; i < 20; ++i)
    ASSERT_TRUE(post("/api/waitlist", {{"email", std::to_string(i) + "@x.example"}}).json()["ok"]);
  EXPECT_EQ(post("/api/waitlist", {{"email", "late@x.example"}}).json()["error"],
            "提交太频繁，请稍后再试");
  // Exactly one hour is enough for the window to open again.
  clock_.advance(3600);
  EXPECT_TRUE(post("/api/waitlist", {{"email", "late@x.example"}}).json()["ok"]);
  Answer get_refused = get("/api/waitlist");
  EXPECT_EQ(get_refused.status, 405);
  EXPECT_EQ(get_refused.json()["error"], "请用 POST 提交");
}

// The page is captured twice: the first post adds a signal and the second answers added 0. The id
// from the first answer is then used to find the stored signal among the seeded ones.
TEST_F(PublicApi, TheOwnersCaptureMakesOneSignalPerPage) {
  Json page = {{"url", "https://forum.example/t/9"},
               {"title", "每个月手工对账太痛苦了"},
               {"quote", "每个月都要花两天手工核对发票和银行流水，有没有工具，愿意付费"}};
  const http::HeaderList owner{{"Cookie", "fennix_owner=" + app_.owner_sessions.open()}};
  Json first = post("/api/capture", page, owner).json();
  EXPECT_EQ(first["added"], 1);
  EXPECT_EQ(post("/api/capture", page, owner).json()["added"], 0);
  Json stored;
  for (const Json& s : app_.store->signals())
    if (s["id"] == first["id"]) stored = s;
  EXPECT_EQ(stored["platform"], "手动收录");
  EXPECT_EQ(stored["notes"], "浏览器书签手动收录，需点原链接核对");

  struct Case {
    Json body;
    std::string error;
  };
  // These are posted without the owner's cookie, so the input rules hold for a visitor as well.
  // "httpx:alert(1)" begins with http, which shows that the whole scheme is compared and not just
  // its first letters. The last title has five characters and is too short, even though it is not
  // empty.
  const std::vector<Case> refused = {
      {{{"url", "ftp://x.example"}, {"title", "一个完整的抱怨标题"}}, "只支持 http/https 页面"},
      {{{"url", "httpx:alert(1)"}, {"title", "一个完整的抱怨标题"}}, "只支持 http/https 页面"},
      {{{"url", "https://x.example"}}, "标题或原文摘录至少填一个"},
      {{{"url", "https://x.example"}, {"title", "五个字标题"}}, "内容太短，至少写一句完整抱怨"},
  };
  for (const auto& c : refused) {
    Answer a = post("/api/capture", c.body);
    EXPECT_EQ(a.status, 400) << c.body;
    EXPECT_EQ(a.json()["error"], c.error);
  }
}

// The same route takes a different path for a visitor: the capture becomes an item of that
// visitor's focus list, so the signal count stays at 2 and a public check for 牙科 finds nothing.
TEST_F(PublicApi, AVisitorsCaptureStaysTheirsAndIsNoSignalOfTheLibrary) {
  const std::string visitor(32, 'a');
  const http::HeaderList cookie{{"Cookie", "fennix_access=" + visitor}};
  Answer a = post("/api/capture",
                  {{"url", "https://forum.example/t/10"},
                   {"title", "牙科诊所排班全靠手写"},
                   {"quote", "每周排班要花半天，病人改约还得一个个打电话"}},
                  cookie);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json()["private"], true);
  EXPECT_EQ(app_.store->signals().size(), 2u);  // the library's own two
  EXPECT_EQ(get("/api/public/check?q=牙科").json()["count"], 0);
  // Focus items are stored under the key derived from the token, so the lookup must derive it too;
  // the raw token from the cookie is not the key.
  Json mine = app_.store->focus_items(store::token_key(visitor));
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["type"], "capture");
  EXPECT_EQ(mine[0]["title"], "牙科诊所排班全靠手写");
  EXPECT_EQ(mine[0]["url"], "https://forum.example/t/10");
  EXPECT_TRUE(app_.store->focus_items(store::token_key(std::string(32, 'b'))).empty());
  // It is in the visitor's focus report.
  Json files =
      app_.make_focus_report(Json::array(), store::token_key(visitor), tmp_.path() / "out");
  std::ifstream md(json::str(files, "md"));
  std::string text((std::istreambuf_iterator<char>(md)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("**[我收录的]** 牙科诊所排班全靠手写"), std::string::npos) << text;
}

// Only one of the first three posts leaves a row: the filled website field and the blank contact
// are both refused. The stored lead takes its name from the card and, as no vote was sent, gets
// the vote "want".
TEST_F(PublicApi, LandingLeadsAreStoredOrAnswerAnError) {
  cards(Json::array({{{"id", "c1"}, {"name_zh", "对账助手"}, {"total", 60}}}));
  // A filled website field gets only a general failure message, which does not tell the sender
  // which field caused it.
  Answer trap =
      post("/api/landing/interest", {{"opp_id", "c1"}, {"contact", "me"}, {"website", "x"}});
  EXPECT_EQ(trap.status, 400);
  EXPECT_EQ(trap.json()["error"], "提交失败，请重试");
  EXPECT_EQ(post("/api/landing/interest", {{"contact", " "}}).json()["error"],
            "请留一个有效联系方式");
  EXPECT_TRUE(
      post("/api/landing/interest", {{"opp_id", "c1"}, {"contact", "wx: me"}}).json()["ok"]);
  Json leads = app_.store->landing_leads();
  ASSERT_EQ(leads.size(), 1u);
  EXPECT_EQ(leads[0]["opp_name"], "对账助手");
  EXPECT_EQ(leads[0]["vote"], "want");

  // Dropping the table makes the next insert fail. The visitor must then see an error and not a
  // success for a lead that was lost. This comes last because no lead can be stored afterwards.
  store::connect(*app_.store).exec("DROP TABLE landing_leads");
  Answer failed = post("/api/landing/interest", {{"opp_id", "c1"}, {"contact", "wx: me"}});
  EXPECT_EQ(failed.status, 500);
  EXPECT_FALSE(failed.json()["ok"]);
}

// Both variables are cleared first, so that a value from the environment of the test run cannot
// decide the result. The answers then follow the variables from one request to the next without
// new routes being installed.
TEST_F(PublicApi, InstallerDownloadRedirectsOrSaysItIsNotBuilt) {
  ::unsetenv("QUESSA_INSTALLER_PATH");
  ::unsetenv("QUESSA_DOWNLOAD_URL");
  Answer none = get("/download/app");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.json()["error"], "安装包尚未生成；请先运行 build。");
  Answer version = get("/download/version.json");
  EXPECT_EQ(version.status, 404);
  EXPECT_EQ(version.json()["error"], "安装包尚未生成");

  // Larger than one block of the streamed answer, and not a multiple of it.
  std::string bytes;
  for (int i = 0; bytes.size() < 2'500'000; ++i) bytes += "installer block " + std::to_string(i);
  std::filesystem::path file = tmp_.write("Setup.exe", bytes);
  ::setenv("QUESSA_INSTALLER_PATH", file.c_str(), 1);
  Json facts = get("/download/version.json").json();
  EXPECT_EQ(facts["size"], bytes.size());
  EXPECT_EQ(facts["sha256"], hash::sha256_hex(bytes));
  // The offered name carries the version and does not depend on the file on disk, which is called
  // Setup.exe here.
  EXPECT_EQ(facts["file"], "Tolvane-Setup-4.58.3.exe");
  // The client accepts gzip, yet the installer is sent as it is, so that the length header equals
  // the size of the file.
  Answer download = get("/download/app", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(download.status, 200);
  // Compared as a boolean so that a failure does not print both texts of 2.5 million bytes.
  EXPECT_TRUE(download.body == bytes);
  EXPECT_EQ(download.header("Content-Length"), std::to_string(bytes.size()));
  EXPECT_EQ(download.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(download.header("Content-Encoding"), "");
  EXPECT_EQ(download.header("Cache-Control"), "no-store");
  EXPECT_EQ(download.header("Content-Disposition"),
            "attachment; filename=\"Tolvane-Setup-4.58.3.exe\"");
  // HEAD must announce the same length as GET while sending no body.
  Answer head = call("HEAD", "/download/app");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(bytes.size()));
  EXPECT_EQ(head.body, "");

  ::setenv("QUESSA_DOWNLOAD_URL", "https://downloads.example/t.exe", 1);
  // The installer path is still set here, so this also shows that the download address takes
  // precedence over a local file.
  Answer redirect = get("/download/app");
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.header("Location"), "https://downloads.example/t.exe");
  ::unsetenv("QUESSA_INSTALLER_PATH");
  ::unsetenv("QUESSA_DOWNLOAD_URL");
}

// The link must carry the label percent-encoded as UTF-8, three bytes for each of the two
// characters of 发票, while the visible label stays plain text. The total of 2 rests on the two
// seeded signals.
TEST_F(PublicApi, TrendsRankLabelsByHitsAndScore) {
  Answer a = get("/trends");
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("<b>发票</b>"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("href=\"/check?q=%E5%8F%91%E7%A5%A8\""), std::string::npos);
  EXPECT_NE(a.body.find("<p>2</p>"), std::string::npos);
}

}  // namespace
}  // namespace fennix::site
