// The site's GET routing, the visitor cookies and the pages rendered from stored cards, seen
// from a client: statuses, headers, messages and what card values may and may not become.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <chrono>
#include <fstream>
#include <regex>

#include "api/visitor_token.h"
#include "site/page_template.h"
#include "site/public_cards.h"
#include "site_fixture.h"
#include "store/connection.h"
#include "store/token_key.h"
#include "support/command_output.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::site {
namespace {

// Returns the value of the first Set-Cookie header for the name, or an empty string if there is
// none. For "fennix_access=abc; Path=/" the name has 13 characters and the semicolon is at 17, so
// 17 - 13 - 1 = 3 characters are taken. Matching the name with its "=" keeps a longer cookie name
// with the same beginning from being taken for it.
std::string cookie_value(const Answer& a, const std::string& name) {
  for (const auto& [k, v] : a.headers)
    if (k == "Set-Cookie" && v.rfind(name + "=", 0) == 0)
      return v.substr(name.size() + 1, v.find(';') - name.size() - 1);
  return "";
}

// Checks only that the document parses, not that it follows a schema. The options keep libxml2 off
// the network and silence its messages, so the result is all that reaches the test.
bool well_formed_xml(const std::string& doc) {
  xmlDocPtr parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "doc.xml", nullptr,
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!parsed) return false;
  xmlFreeDoc(parsed);
  return true;
}

using SitePages = SiteTest;

// Pages of the site answer with their own message or the site's 404 page, while an unknown API
// path gets the plain "Not Found".
TEST_F(SitePages, PagesAnswerWithTheirFileOrTheirMessage) {
  page("dev.html", "<p>dev</p>");
  page("stories/bookkeeping.html", "<p>记账</p>");
  page("stories/other.html", "<p>其他</p>");
  page("assets/a.css", "body{}");
  struct Case {
    std::string target;
    int status;
    std::string contains;
  };
  // A file on disk is not enough: stories/other.html exists and is still answered 404. The path
  // with ".." must not climb out of the site folder to the database beside it.
  const std::vector<Case> cases = {
      {"/", 200, "<h1>首页</h1>"},
      {"/dev", 200, "<p>dev</p>"},
      {"/stories/bookkeeping", 200, "记账"},
      {"/stories/other", 404, "文章不存在"},
      {"/compare", 404, "页面不存在"},
      {"/site/assets/a.css", 200, "body{}"},
      {"/site/../fennix.db", 404, "资源不存在"},
      {"/problems/x", 404, "找不到"},
      {"/no/such/page", 404, "找不到"},
      {"/api/no-such", 404, "Not Found"},
      {"/health", 200, "ok"},
      {"/card/missing", 404, "找不到"},
      {"/l/missing", 404, "机会不存在或已归档"},
  };
  for (const auto& c : cases) {
    Answer a = get(c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_NE(a.body.find(c.contains), std::string::npos) << c.target << ": " << a.body;
  }
  EXPECT_EQ(get("/dev").body, "<p>dev</p>");  // exactly one page, nothing after it
  EXPECT_EQ(get("/health").header("Content-Type"), "text/plain; charset=utf-8");
}

// The manifest decides, not the file, and a change to it holds from the next request. One that
// cannot be parsed lists nothing, so x turns to 404 although its page is still there.
TEST_F(SitePages, ProblemPagesNeedTheManifestToListThem) {
  page("problems/x.html", "<p>问题 x</p>");
  page("problems/manifest.json", R"({"items": [{"slug": "x", "title": "问题"}]})");
  EXPECT_EQ(get("/problems/x").status, 200);
  EXPECT_EQ(get("/problems/y").status, 404);
  page("problems/manifest.json", "{broken");
  EXPECT_EQ(get("/problems/x").status, 404);
}

// A visitor without a valid token is given one, kept for 31536000 seconds, which is 365 days. A
// token that comes back in its proper form is left alone, so no new cookie is set.
TEST_F(SitePages, EveryVisitorGetsAnIssuedTokenAndOnlyIssuedTokensCount) {
  Answer fresh = get("/");
  std::string token = cookie_value(fresh, "fennix_access");
  EXPECT_TRUE(api::is_visitor_token(token)) << token;
  EXPECT_NE(fresh.header("Set-Cookie").find("; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax"),
            std::string::npos);

  EXPECT_EQ(get("/", {{"Cookie", "fennix_access=" + token}}).header("Set-Cookie"), "");
  // The three values fail in different ways: a plain word, the right length but in capitals, and
  // text with quotes and spaces. Each is replaced by a fresh token instead of being used.
  for (std::string forged : {"local", "ABCDEF0123456789ABCDEF0123456789", "x' OR 1=1"}) {
    std::string issued =
        cookie_value(get("/", {{"Cookie", "fennix_access=" + forged}}), "fennix_access");
    EXPECT_TRUE(api::is_visitor_token(issued)) << forged;
  }
  // The scheme is compared without regard to case, and the cookie is marked Secure only when the
  // visitor came over https.
  Answer secure = get("/", {{"X-Forwarded-Proto", "HTTPS"}});
  EXPECT_NE(secure.header("Set-Cookie").find("; Secure"), std::string::npos);
}

// The redirect takes the key out of the address and keeps the other parameters. When the key was
// the only parameter, the question mark goes too.
TEST_F(SitePages, OwnerPreviewRedirectsWithTheOtherParametersAndSetsTheCookie) {
  Answer a = get("/?owner=" + app_.owner_key + "&x=1");
  EXPECT_EQ(a.status, 302);
  EXPECT_EQ(a.header("Location"), "/?x=1");
  // The cookie holds a session of the owner's, never the key.
  const std::string set = a.header("Set-Cookie");
  EXPECT_TRUE(std::regex_match(
      set,
      std::regex("fennix_owner=[0-9a-f]{32}; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax")))
      << set;
  // "fennix_owner=" has 13 characters, so the 32 digits of the session begin at position 13.
  EXPECT_TRUE(app_.owner_sessions.holds(set.substr(13, 32)));
  EXPECT_EQ(get("/check?owner=" + app_.owner_key).header("Location"), "/check");
  // "//host" would send the owner to another site.
  EXPECT_EQ(get("//evil.example/x?owner=" + app_.owner_key).header("Location"), "/evil.example/x");
  // A wrong key is ignored: the page is shown as usual, without a redirect.
  EXPECT_EQ(get("/?owner=wrong").status, 200);
}

// A visitor's row is made when a browser that kept its cookie acts; reading, a client that never
// sends the cookie back (one row per request before) and the owner leave none.
TEST_F(SitePages, OnlyAnActionOfAKeptVisitorTokenRegistersTheVisitor) {
  tmp_.write("static/index.html", "<p>app</p>");
  // Three separate tokens, so that the one row expected at the end can be traced to the client
  // that made it.
  const std::string reader(32, 'a'), actor(32, 'b'), owner(32, 'c');
  EXPECT_EQ(get("/app", {{"Cookie", "fennix_access=" + reader}}).body, "<p>app</p>");
  get("/api/scan/history", {{"Cookie", "fennix_access=" + reader}});
  // The same request is sent by the actor and by the owner. Only the owner session in the second
  // cookie header makes the difference between a row and none.
  post("/api/focus", {{"item", {{"title", "t"}, {"type", "hot"}}}},
       {{"Cookie", "fennix_access=" + actor}});
  post("/api/focus", {{"item", {{"title", "t"}, {"type", "hot"}}}},
       {{"Cookie", "fennix_access=" + owner + "; fennix_owner=" + app_.owner_sessions.open()}});
  // Without a cookie these 40 requests count as new visitors, which must not add rows however
  // often they act.
  for (int i = 0; i < 20; ++i) {
    get("/api/bootstrap");
    post("/api/focus", {{"item", {{"title", "t"}, {"type", "hot"}}}});
  }
  auto db = store::connect(*app_.store);
  // The total alone could be right with the wrong visitor in it, so the second query checks that
  // the row is the actor's. Rows hold the key derived from the token, not the token itself.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM site_access"), 1);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM site_access WHERE token = ?", store::token_key(actor)), 1);
}

// The same card is sent through each page that renders card values, because HTML text, attributes,
// JSON-LD, scripts and XML each need their own escaping.
TEST_F(SitePages, HostileCardValuesNeverBecomeMarkupOrScriptLinks) {
  cards(Json::array({hostile_card()}));
  // The title mixes an entity with a stray tag. The feed reads it from HTML and has to write it as
  // XML, where either one copied carelessly could break the document.
  page("stories/bookkeeping.html",
       "<title>记账 &amp; <b> · Tolvane</title><meta name=\"description\" content=\"描述 &lt;\">");
  for (std::string target : {"/l/evil", "/card/evil", "/sample", "/fennix", "/feed.xml"}) {
    Answer a = get(target);
    ASSERT_EQ(a.status, 200) << target << a.body;
    // The searches look for raw tags that come from the card. The script element of the template
    // itself carries a type attribute, so it does not match them.
    EXPECT_EQ(a.body.find("<img"), std::string::npos) << target;
    EXPECT_EQ(a.body.find("<script>x"), std::string::npos) << target;
    EXPECT_EQ(a.body.find("<script>alert"), std::string::npos) << target;
    EXPECT_EQ(a.body.find("javascript:"), std::string::npos) << target;
  }
  // The JSON-LD block and the landing script keep the name as data.
  std::string card = get("/card/evil").body;
  EXPECT_NE(card.find(R"("headline":"\u003c/script>\u003cimg)"), std::string::npos) << card;
  // A value holding a placeholder is not expanded again.
  EXPECT_NE(card.find("一句 {{LD}} &lt;b&gt;"), std::string::npos);
  EXPECT_NE(get("/l/evil").body.find(R"(opp_id:"evil")"), std::string::npos);
  // The second quote has a web address, so it keeps its link, with the ampersand and the quotation
  // marks escaped for the attribute.
  EXPECT_NE(card.find(R"(<a href="https://example.com/p?a=1&amp;b=&quot;2&quot;")"),
            std::string::npos);
  EXPECT_TRUE(well_formed_xml(get("/feed.xml").body));
}

// A total counts if it is a number or a text that reads as one. "70" passes, while "abc" and the
// object do not, and a total of 0 is not public either. That leaves d with 70 before b with 61.25.
TEST_F(SitePages, CardsWithoutANumericTotalAreNotPublicButStillHaveTheirPage) {
  cards(Json::parse(R"([
    {"id": "a", "name_zh": "甲", "total": "abc"},
    {"id": "b", "name_zh": "乙", "total": 61.25},
    {"id": "c", "name_zh": "丙", "total": {"x": 1}},
    {"id": "d", "name_zh": "丁", "total": "70"},
    {"id": "e", "name_zh": "戊", "total": 0}])"));
  Json items = get("/api/public/opportunities").json()["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["id"], "d");
  // 61.25 is shown with one decimal, rounded up to 61.3.
  EXPECT_EQ(items[1]["score"], 61.3);
  std::string radar = get("/fennix").body;
  EXPECT_NE(radar.find("|2|"), std::string::npos) << radar;
  EXPECT_EQ(radar.find("/card/a"), std::string::npos);
  EXPECT_EQ(get("/card/a").status, 200);
  // A card that is not listed can still be opened by its address; its unreadable total is shown as
  // 0.0.
  EXPECT_NE(get("/card/a").body.find("|0.0<"), std::string::npos);
}

// With no cards the radar shows today's date and zero counts, and the sample page fills its title,
// score, steps and quotes with fixed texts, so no placeholder is left without a value.
TEST_F(SitePages, EmptyLibraryRendersEveryFallback) {
  std::string radar = get("/fennix").body;
  EXPECT_NE(radar.find("今天暂时没有新机会卡，去 /sample 看示例或自己扫一轮。"), std::string::npos);
  EXPECT_NE(radar.find("<p>" + timefmt::today() + "|0|0</p>"), std::string::npos) << radar;
  std::string sample = get("/sample").body;
  EXPECT_NE(sample.find("<title>真实机会卡示例 · 真实机会卡示例 · Tolvane</title>"),
            std::string::npos)
      << sample;
  EXPECT_NE(sample.find("|—<"), std::string::npos);
  EXPECT_NE(sample.find(
                "<ol class=\"sample-steps\"><li>找 20 个目标用户，问清楚现在怎么处理、最烦哪一步"),
            std::string::npos);
  EXPECT_NE(sample.find("该机会暂时没有可展示的原话"), std::string::npos);
  // A missing template is different from missing data: it is answered with an error, not with a
  // fallback text.
  std::filesystem::remove(tmp_.path() / "site" / "sample.html");
  EXPECT_EQ(get("/sample").json()["error"], "示例页模板不存在");
}

// Of the six entries the second has no text and is skipped without using up one of the four
// places. The quotes shown are therefore 一, 二, 三 and 四, and 五 is the first left out. An entry with
// only quote_zh is enough, and an ftp address loses its link but not its quote.
TEST_F(SitePages, CardPageShowsFourQuotesAndLinksOnlyWebAddresses) {
  Json card = {{"id", "q"}, {"name_zh", "卡"}, {"total", 50}};
  card["evidence"] = Json::parse(R"([{"quote": "一", "url": "https://a.example/1"},
    {"quote": " ", "quote_zh": "", "url": "https://skip.example"},
    {"quote_zh": "二", "url": "ftp://b.example"}, {"quote": "三"}, {"quote": "四"},
    {"quote": "五"}])");
  cards(Json::array({card}));
  std::string body = get("/card/q").body;
  size_t quotes = 0;
  // Each search starts one character after the last match; starting at the match itself would
  // never end.
  for (size_t p = body.find("<blockquote>"); p != std::string::npos;
       p = body.find("<blockquote>", p + 1))
    ++quotes;
  EXPECT_EQ(quotes, 4u);
  EXPECT_EQ(body.find("五"), std::string::npos);
  EXPECT_EQ(body.find("skip.example"), std::string::npos);
  EXPECT_EQ(body.find("ftp://"), std::string::npos);
  EXPECT_NE(body.find("href=\"https://a.example/1\""), std::string::npos);
  EXPECT_EQ(get("/card/q").header("Cache-Control"), "no-cache, no-store, must-revalidate");
}

// Each change is made after the page has been asked for once, so a kept page would show the old
// text. It must notice a write through the store, a write past it through another connection, and
// a new or missing template.
TEST_F(SitePages, KeptCardPagesFollowTheCardsAndTheirTemplate) {
  cards(Json::array({{{"id", "k"}, {"name_zh", "旧名"}, {"total", 50}}}));
  EXPECT_NE(get("/card/k").body.find("旧名"), std::string::npos);
  EXPECT_EQ(get("/api/public/opportunities").json()["items"][0]["name"], "旧名");
  app_.store->upsert_opportunities(
      Json::array({{{"id", "k"}, {"name_zh", "新名"}, {"total", 50}}}));
  EXPECT_NE(get("/card/k").body.find("新名"), std::string::npos);
  EXPECT_EQ(get("/api/public/opportunities").json()["items"][0]["name"], "新名");
  // A card written by another process sharing the file.
  store::connect(*app_.store)
      .run("UPDATE opportunities SET data = json_set(data, '$.name_zh', '三名')");
  EXPECT_NE(get("/card/k").body.find("三名"), std::string::npos);

  const std::filesystem::path page = tmp_.path() / "site" / "card.html";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // file's time is changed.
  std::ofstream(page) << "<p>改版 {{NAME}}</p>";
  // Moving the time forward by five seconds makes the change visible even if both writes fall
  // within one step of the file system's clock.
  std::filesystem::last_write_time(
      page, std::filesystem::last_write_time(page) + std::chrono::seconds(5));
  // The new template is used together with the latest name, so neither of them comes from an
  // earlier rendering.
  EXPECT_EQ(get("/card/k").body, "<p>改版 三名</p>");
  std::filesystem::remove(page);
  EXPECT_EQ(get("/card/k").json()["error"], "页面不存在");
}

// The first visit has to come before the deletion, because it is what stores the snapshot. A
// landing page that was never opened has nothing to fall back on and answers 404.
TEST_F(SitePages, LandingPageKeepsItsSnapshotAfterTheCardIsGone) {
  cards(Json::array({{{"id", "gone"}, {"name_zh", "会消失的卡"}, {"total", 40}}}));
  EXPECT_NE(get("/l/gone").body.find("会消失的卡 · 需求验证"), std::string::npos);
  store::connect(*app_.store).run("DELETE FROM opportunities");
  Answer later = get("/l/gone");
  EXPECT_EQ(later.status, 200);
  EXPECT_NE(later.body.find("会消失的卡"), std::string::npos);
}

// These files contain absolute addresses built from the Host header, which the client chooses. A
// host that is not valid must not get into them, so the local address with the running port is
// used instead.
TEST_F(SitePages, CrawlerFilesAndTheShortcutNameOnlyAValidHost) {
  page("problems/manifest.json", R"({"items": [{"slug": "p1"}]})");
  std::string robots = get("/robots.txt", {{"Host", "example.com:8080"}}).body;
  EXPECT_EQ(robots,
            "User-agent: *\nDisallow: /app\nDisallow: /dev\nAllow: /\n"
            "Sitemap: http://example.com:8080/sitemap.xml\n");
  EXPECT_EQ(get("/api/shortcut", {{"Host", "example.com:8080"}}).body,
            "[InternetShortcut]\r\nURL=http://example.com:8080/app\r\nIconIndex=0\r\n");
  std::string fallback = "http://127.0.0.1:" + std::to_string(app_.port.load());
  // Each value fails for its own reason: markup, a quotation mark, a port above 65535, brackets
  // without an IPv6 address, nothing at all, a path, and a tab that could begin another setting in
  // the shortcut file.
  for (std::string bad : {"a<b>.com", "x\" onload=\"y", "host:99999", "[zz]", "", "evil.example/x?",
                          "a.com\tIconFile=x"}) {
    EXPECT_NE(get("/robots.txt", {{"Host", bad}}).body.find("Sitemap: " + fallback),
              std::string::npos)
        << bad;
    EXPECT_EQ(get("/api/shortcut", {{"Host", bad}}).body,
              "[InternetShortcut]\r\nURL=" + fallback + "/app\r\nIconIndex=0\r\n")
        << bad;
    std::string map = get("/sitemap.xml", {{"Host", bad}}).body;
    EXPECT_TRUE(well_formed_xml(map)) << bad;
    EXPECT_TRUE(well_formed_xml(get("/feed.xml", {{"Host", bad}}).body)) << bad;
  }
  // An IPv6 address in brackets with a port is a valid host and is used unchanged.
  Answer map = get("/sitemap.xml", {{"Host", "[::1]:8080"}});
  EXPECT_EQ(map.header("Content-Type"), "application/xml; charset=utf-8");
  EXPECT_TRUE(well_formed_xml(map.body));
  size_t first = map.body.find("<loc>http://[::1]:8080/</loc>");
  size_t article = map.body.find("<loc>http://[::1]:8080/stories/bookkeeping</loc>");
  size_t faq = map.body.find("<loc>http://[::1]:8080/faq</loc>");
  size_t problem =
      map.body.find("<loc>http://[::1]:8080/problems/p1</loc><lastmod>" +
                    timefmt::local(std::time(nullptr), timefmt::kDate) +
                    "</lastmod><changefreq>weekly</changefreq><priority>0.7</priority>");
  // A text that is not found gives npos, the largest value, so a missing earlier entry already
  // breaks the chain of comparisons. Only the last one needs its own check.
  EXPECT_TRUE(first < article && article < faq && faq < problem && problem != std::string::npos);
  EXPECT_EQ(get("/feed.xml").header("Content-Type"), "application/rss+xml; charset=utf-8");
}

// The title loses the site name after the dot, and a story without a title is listed under its
// file name, b-second.
TEST_F(SitePages, FeedListsArticlesWithTheirTitleAndDescription) {
  page("stories/a-first.html",
       "<title>第一篇 · Tolvane</title><meta name=\"description\" content=\"第一篇的描述\">");
  page("stories/b-second.html", "<p>没有标题</p>");
  std::string feed = get("/feed.xml", {{"Host", "site.example"}}).body;
  EXPECT_NE(feed.find("<item><title>第一篇</title><link>http://site.example/stories/a-first</link>"
                      "<guid>http://site.example/stories/a-first</guid>"
                      "<description>第一篇的描述</description><pubDate>"),
            std::string::npos)
      << feed;
  EXPECT_NE(feed.find("<title>b-second</title>"), std::string::npos);
}

// What Python's standard library makes of a crawler file: its robots parser takes the first
// rule that matches, as many crawlers do, and its XML and mail-date readers check the feed.
std::string python_reads(const std::string& script, const std::string& document) {
  // Script and document are passed as files, so their content needs no quoting for the shell; only
  // the two paths do. The folder lives until the output has been read.
  testing::TempDir tmp;
  return testing::command_output(std::string(FENNIX_PYTHON3) + " " +
                                     testing::shell_quoted(tmp.write("read.py", script).string()) +
                                     " " +
                                     testing::shell_quoted(tmp.write("doc", document).string()),
                                 true);
}

// Prints the paths that a crawler may fetch. As the first matching rule decides, the Disallow
// lines must stand before "Allow: /"; in the other order /app and /dev would be printed as well.
constexpr const char* kRobotsReader = R"(import sys, urllib.robotparser
rules = urllib.robotparser.RobotFileParser()
rules.parse(open(sys.argv[1], encoding="utf-8").read().splitlines())
print(" ".join(p for p in ["/", "/sample", "/app", "/app/x", "/dev"] if rules.can_fetch("bot", p)))
)";

// Prints the feed's own address, the channel's link and then the link of each item. A date that
// cannot be parsed raises an exception, so the script stops before printing and the comparison
// fails.
constexpr const char* kFeedReader = R"(import sys, email.utils, xml.etree.ElementTree as ET
channel = ET.parse(sys.argv[1]).getroot().find("channel")
email.utils.parsedate_to_datetime(channel.findtext("lastBuildDate"))
self_link = channel.find("{http://www.w3.org/2005/Atom}link[@rel='self']").get("href")
links = [self_link, channel.findtext("link")]
for item in channel.iter("item"):
    email.utils.parsedate_to_datetime(item.findtext("pubDate"))
    links.append(item.findtext("link"))
print(" ".join(links))
)";

TEST_F(SitePages, CrawlersAndFeedReadersGetTheRulesDatesAndAddressesTheyExpect) {
  page("stories/a-first.html", "<title>第一篇 · Tolvane</title>");
  page("stories/bookkeeping.html", "<title>记账 · Tolvane</title>");
  EXPECT_EQ(python_reads(kRobotsReader, get("/robots.txt").body), "/ /sample\n");

  const http::HeaderList proxied = {{"Host", "site.example"}, {"X-Forwarded-Proto", "https"}};
  EXPECT_EQ(python_reads(kFeedReader, call("GET", "/feed.xml", proxied).body),
            "https://site.example/feed.xml https://site.example/stories "
            "https://site.example/stories/a-first https://site.example/stories/bookkeeping\n");
  std::string map = call("GET", "/sitemap.xml", proxied).body;
  // Both splits give the same number of pieces only if every <loc> is followed by the full https
  // address; a single entry with another address would make the second number smaller.
  EXPECT_EQ(text::split(map, "<loc>").size(),
            text::split(map, "<loc>https://site.example/").size());
  EXPECT_NE(map.find("<loc>https://site.example/stories/bookkeeping</loc><lastmod>"),
            std::string::npos);
  // Only a proxy on this machine is believed.
  std::string direct = call("GET", "/robots.txt", proxied, "", "203.0.113.9").body;
  EXPECT_NE(direct.find("Sitemap: http://site.example/sitemap.xml"), std::string::npos) << direct;

  // The story creator-ops has no page in this test, so its slug stands in for the title, while
  // bookkeeping is listed with the title from its page.
  std::string agents = call("GET", "/llms.txt", proxied).body;
  for (const char* line : {"\n- [首页](https://site.example/)\n",
                           "\n- [记账](https://site.example/stories/bookkeeping)\n",
                           "\n- [creator-ops](https://site.example/stories/creator-ops)\n"})
    EXPECT_NE(agents.find(line), std::string::npos) << line;
}

// Holds the variable in a base class of its own, so that its lifetime can be placed around that of
// the application.
struct SiteAddressSet {
  testing::ScopedEnv address{"FENNIX_SITE_URL", "https://radar.example/"};
};
// Base classes are built in the order listed and destroyed in reverse. The address is therefore
// set before SiteTest builds the application and is restored only after it is gone; swapping the
// two would start the application without it.
class ConfiguredSite : public SiteAddressSet, public SiteTest {};

// The configured address wins over the Host header. Its trailing slash is not doubled when a path
// is added.
TEST_F(ConfiguredSite, CrawlerFilesNameTheConfiguredAddress) {
  EXPECT_NE(get("/robots.txt", {{"Host", "10.0.0.5:8080"}})
                .body.find("Sitemap: https://radar.example/sitemap.xml\n"),
            std::string::npos);
  EXPECT_NE(get("/sitemap.xml").body.find("<loc>https://radar.example/</loc>"), std::string::npos);
}

// Filling in one pass matters because values come from cards: the "{{B}}" put in for A stays as
// text, although B has a value. C has none and stays as it is.
TEST(PageTemplate, FillsInOnePassAndLeavesUnknownPlaceholders) {
  EXPECT_EQ(fill("{{A}}-{{B}}-{{C}}", {{"A", "{{B}}"}, {"B", "b"}}), "{{B}}-b-{{C}}");
  // With three braces the inner pair forms the placeholder and the outer ones remain.
  EXPECT_EQ(fill("{{{A}}}", {{"A", "x"}}), "{x}");
  // Only "<" needs replacing: without it neither a closing tag nor a comment can begin, so ">" is
  // left alone.
  EXPECT_EQ(script_json("</script><!--"), R"("\u003c/script>\u003c!--")");
}

}  // namespace
}  // namespace fennix::site
