// The request plumbing seen from a client: rate limit, access gate, body parsing, compression,
// headers, file containment and the not-found and method rules. Requests run through a real
// Handler on one end of a socket pair, with any peer address the test needs.
#include "api/handler.h"

#include <gtest/gtest.h>

#include "store/connection.h"
#include "store/sqlite.h"
#include "support/handler_harness.h"
#include "util/hash.h"

namespace fennix::api {
namespace {
namespace fs = std::filesystem;

// Sends requests through a real handler over a small tree of files and checks what comes back
// before, around and after routing. Most tests name a path and let the handler route it; some pass
// a lambda instead, which receives the handler and calls one of its helpers directly. Settings,
// files and the store are shared by the requests of one test, so the order of calls matters
// wherever a limit, an access code or a stored value is involved.
class PlumbingTest : public HandlerTest {
 protected:
  // `static` and `data` are the served folders. `secret.txt` lies beside them and really exists,
  // so a request that escaped would return its text rather than a 404.
  PlumbingTest() {
    tmp_.write("static/index.html", "<h1>hi</h1>");
    tmp_.write("static/assets/vendor/lib.js", "x");
    tmp_.write("data/reports/r.md", "# report");
    tmp_.write("secret.txt", "outside");
  }
};

TEST_F(PlumbingTest, ScanPollsAreLimitedToFifteenAMinuteButPingNeverIs) {
  // Polls 1 to 15 may have any status except 429; the sixteenth is the first one refused.
  for (int i = 0; i < 15; ++i) EXPECT_NE(call("GET", "/api/scan/status").status, 429) << i;
  Answer refused = call("GET", "/api/scan/status");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.json(), Json::parse(R"({"ok":false,"error":"请求过于频繁，请稍后再试"})"));
  // All /api/scan… paths of one client share the bucket; another client has its own.
  EXPECT_EQ(call("POST", "/api/scan").status, 429);
  // The forwarded address puts this request in another bucket although its socket peer is the
  // same.
  EXPECT_NE(call("GET", "/api/scan/status", {{"X-Forwarded-For", " 10.0.0.9 , 1.2.3.4"}}).status,
            429);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(call("GET", "/api/ping").status, 200);
}

TEST_F(PlumbingTest, OtherDevicesNeedTheLanCodeForTheApiOnly) {
  const std::string phone = "192.168.1.20";
  set({{"lan_enabled", "0"}, {"lan_token", "abc123"}});
  // The right code does not help while `lan_enabled` is 0.
  EXPECT_EQ(call("GET", "/api/ping?k=abc123", {}, "", phone).status, 401);
  EXPECT_EQ(call("GET", "/", {}, "", phone).status, 200);  // pages load, their API calls do not

  set({{"lan_enabled", "1"}});
  // Stored files are behind the gate too, unlike the page at `/`.
  Answer wrong = call("GET", "/files/reports/r.md", {{"Cookie", "fennix_lan=nope"}}, "", phone);
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.json()["error"], "需要手机访问码：请用电脑上「手机访问」里显示的二维码/链接打开");

  // The code in the link is turned into a cookie, which carries the later API calls that have no
  // `k` in their address.
  Answer with_code = call("GET", "/?k=abc123", {}, "", phone);
  EXPECT_EQ(with_code.status, 200);
  EXPECT_EQ(with_code.header("Set-Cookie"), "fennix_lan=abc123; Path=/; HttpOnly; SameSite=Lax");
  EXPECT_EQ(call("GET", "/api/ping", {{"Cookie", "a=1; fennix_lan=abc123"}}, "", phone).status,
            200);

  // Always-open paths and local clients never need the code.
  EXPECT_EQ(call("POST", "/api/event", {}, "", phone).status, 404);
  set({{"lan_enabled", "0"}});
  EXPECT_EQ(call("GET", "/api/ping", {}, "", "::1").status, 200);
}

// An access code of eight characters falls to guessing; one left by an older version is
// replaced at the next start, and a new one is long.
TEST_F(PlumbingTest, AShortLanCodeIsReplacedAtStartAndNewCodesAreLong) {
  set({{"lan_enabled", "1"}, {"lan_token", "abc12345"}});
  // A second application over the same folders plays the restart; the replacement happens while it
  // is constructed.
  FennixApp restarted(app_.data_dir, app_.static_dir, app_.seed_dir);
  std::string code = restarted.setting("lan_token");
  EXPECT_EQ(code.size(), kLanCodeChars);
  EXPECT_EQ(call("GET", "/api/bootstrap?k=abc12345", {}, "", "192.168.1.20").status, 401);
  EXPECT_EQ(call("GET", "/api/bootstrap?k=" + code, {}, "", "192.168.1.20").status, 200);
}

// A vote or a focus item that could not be stored is said so, with what to do.
TEST_F(PlumbingTest, AFocusItemOrVoteThatWasNotStoredIsNotAnsweredAsSaved) {
  {
    // The scope closes this connection before the requests run. With the tables gone, both writes
    // must fail inside the store.
    auto db = store::connect(*app_.store);
    db.exec("DROP TABLE focus_items; DROP TABLE feedback");
  }
  struct Case {
    const char* path;
    const char* body;
  } cases[] = {
      {"/api/focus", R"({"item": {"title": "发票", "type": "keyword"}})"},
      {"/api/feedback", R"({"title": "发票", "vote": "up"})"},
  };
  for (const Case& c : cases) {
    Answer a = call("POST", c.path, {{"Content-Type", "application/json"}}, c.body);
    // An answer of 200 here would mean that the route ignored the failed write.
    EXPECT_EQ(a.status, 500) << c.path;
    EXPECT_EQ(a.json()["ok"], false) << c.path;
    EXPECT_TRUE(a.json()["error"].get<std::string>().starts_with("处理请求时出错：")) << a.body;
  }
}

TEST_F(PlumbingTest, BodiesParseAsJsonObjectsOrForms) {
  struct Case {
    std::string body;
    Json expected;
  };
  // JSON that is valid but no object reads as an empty object. In a form the first of repeated
  // fields wins, so `a=1&b=2&a=3` gives a = 1, and a plus sign becomes a space after
  // percent-decoding is applied to the rest.
  const std::vector<Case> cases = {
      {R"({"a": 1, "名": "值"})", Json::parse(R"({"a":1,"名":"值"})")},
      {"[1, 2]", Json::object()},
      {"\"text\"", Json::object()},
      {"a=1&b=2&a=3", Json::parse(R"({"a":"1","b":"2"})")},
      {"q=%E4%BD%A0+%E5%A5%BD", Json::parse(R"({"q":"你 好"})")},
      {"", Json::object()},
  };
  for (const auto& c : cases) {
    Json seen;
    // The lambda runs in place of routing, so `/x` need not exist; it still sends an answer to
    // finish the request.
    call("POST", "/x", {}, c.body, "127.0.0.1", [&](Handler& h) {
      seen = h._body();
      h._json({{"ok", true}});
    });
    EXPECT_EQ(seen, c.expected) << c.body;
  }
}

TEST_F(PlumbingTest, OnlyLargeTextAnswersOfStatus200AreCompressed) {
  HeaderList gzip = {{"Accept-Encoding", "deflate, GZIP"}};
  // Sends a body of `size` equal letters straight through `_send`, so that status, size, type and
  // request headers can be varied one at a time.
  auto send = [&](int status, size_t size, std::string type, HeaderList req = {}) {
    return call("GET", "/x", req, "", "127.0.0.1",
                [&](Handler& h) { h._send(status, std::string(size, 'a'), type); });
  };
  // The bound itself is not compressed: 1024 bytes go out plain, 1025 are packed. The mixed-case
  // header shows that the coding's name matches in any case.
  EXPECT_EQ(send(200, 1024, kJsonType, gzip).header("Content-Encoding"), "");
  Answer big = send(200, 1025, kJsonType, gzip);
  EXPECT_EQ(big.header("Content-Encoding"), "gzip");
  EXPECT_EQ(big.header("Vary"), "Accept-Encoding");
  EXPECT_EQ(hash::gunzip(big.body), std::string(1025, 'a'));
  // The length must be that of the packed bytes, or a client would wait for data that does not
  // come.
  EXPECT_EQ(big.header("Content-Length"), std::to_string(big.body.size()));
  EXPECT_EQ(send(200, 4000, kJsonType).header("Content-Encoding"), "");  // not asked for
  EXPECT_EQ(send(200, 4000, "image/png", gzip).header("Content-Encoding"), "");
  EXPECT_EQ(send(404, 4000, kJsonType, gzip).header("Content-Encoding"), "");
  Answer redirect =
      call("GET", "/x", gzip, "", "127.0.0.1", [](Handler& h) { h._redirect("/elsewhere"); });
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.header("Location"), "/elsewhere");
  EXPECT_EQ(redirect.header("Content-Encoding"), "");
}

TEST_F(PlumbingTest, EveryAnswerCarriesTheSecurityHeaders) {
  Answer a = call("GET", "/api/ping", {{"X-Forwarded-Proto", "https"}});
  EXPECT_EQ(a.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(a.header("Cache-Control"), "no-store");
  EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(a.header("X-Frame-Options"), "SAMEORIGIN");
  EXPECT_EQ(a.header("Referrer-Policy"), "same-origin");
  EXPECT_EQ(a.header("Permissions-Policy"), "geolocation=(), microphone=(), camera=()");
  EXPECT_EQ(a.header("Strict-Transport-Security"), "max-age=31536000");
  // Without the forwarded https header the transport rule is left out.
  EXPECT_EQ(call("GET", "/api/ping").header("Strict-Transport-Security"), "");
}

TEST_F(PlumbingTest, FilesStayInsideTheirFolders) {
  struct Case {
    std::string target;
    int status;
    std::string error;
  };
  // The `%2e%2e` case shows that the path is decoded before it is checked. A path that leaves its
  // folder gives 403, one that stays inside but names no file gives 404.
  const std::vector<Case> cases = {
      {"/static/../secret.txt", 403, "非法路径"},
      {"/static/%2e%2e/secret.txt", 403, "非法路径"},
      {"/files/../secret.txt", 403, "非法路径"},
      {"/files/", 403, "非法路径"},
      {"/static/missing.js", 404, "文件不存在"},
      {"/files/reports", 404, "文件不存在"},  // a folder is not a file
  };
  for (const auto& c : cases) {
    Answer a = call("GET", c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.json()["error"], c.error) << c.target;
  }
  // The link's own path lies inside `static`; just resolving it shows that it leads out, so
  // comparing the text of paths would not be enough.
  fs::create_directory_symlink(tmp_.path(), tmp_.path() / "static" / "escape");
  EXPECT_EQ(call("GET", "/static/escape/secret.txt").status, 403);

  Answer report = call("GET", "/files/reports/r.md?download=1");
  EXPECT_EQ(report.status, 200);
  EXPECT_EQ(report.body, "# report");
  EXPECT_EQ(report.header("Content-Type"), "text/markdown; charset=utf-8");
  EXPECT_EQ(report.header("Content-Disposition"), "attachment; filename*=UTF-8''r.md");
}

TEST_F(PlumbingTest, PagesAreNeverCachedAndVendorAssetsForAWeek) {
  Answer page = call("GET", "/");
  EXPECT_EQ(page.body, "<h1>hi</h1>");
  EXPECT_EQ(page.header("Cache-Control"), "no-cache, no-store, must-revalidate");
  EXPECT_EQ(page.header("Pragma"), "no-cache");
  EXPECT_EQ(page.header("Expires"), "0");
  Answer vendor = call("GET", "/static/assets/vendor/lib.js");
  // 604800 seconds are 7 * 24 * 3600, one week.
  EXPECT_EQ(vendor.header("Cache-Control"), "public, max-age=604800");
  EXPECT_EQ(vendor.header("Pragma"), "");
}

TEST_F(PlumbingTest, InternetShortcutPointsAtTheAppOfTheRequestedHost) {
  Answer a = call("GET", "/x", {{"Host", "example.org:8080"}}, "", "127.0.0.1",
                  [](Handler& h) { h._site_shortcut(); });
  // The host is taken from the request with its port, and the lines end in CRLF.
  EXPECT_EQ(a.body, "[InternetShortcut]\r\nURL=http://example.org:8080/app\r\nIconIndex=0\r\n");
  EXPECT_EQ(a.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(a.header("Content-Disposition"), "attachment; filename*=UTF-8''Fennix.url");
  app_.port = 17421;
  EXPECT_NE(
      call("GET", "/x", {{"Host", ""}}, "", "127.0.0.1", [](Handler& h) { h._site_shortcut(); })
          .body.find("URL=http://127.0.0.1:17421/app"),
      std::string::npos);
}

TEST_F(PlumbingTest, UnknownPathsAndMethods) {
  Answer missing = call("GET", "/api/nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json(), Json::parse(R"({"ok":false,"error":"Not Found"})"));
  EXPECT_EQ(call("GET", "/sw.js").json()["error"], "资源不存在");
  EXPECT_EQ(call("POST", "/api/ping").status, 404);  // POST ping is for site mode
  for (const char* method : {"PUT", "DELETE", "OPTIONS"})
    EXPECT_EQ(call(method, "/api/ping").status, 501) << method;
}

TEST_F(PlumbingTest, HeadAnswersWhatGetWouldWithoutTheBody) {
  for (const char* path : {"/api/ping", "/", "/api/nothing"}) {
    Answer get = call("GET", path);
    Answer head = call("HEAD", path);
    EXPECT_EQ(head.status, get.status) << path;
    // HEAD names the length of the body it leaves out. GET and HEAD are separate requests, so the
    // paths listed here need bodies whose length does not change between two calls.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size())) << path;
    EXPECT_EQ(head.header("Content-Type"), get.header("Content-Type")) << path;
    EXPECT_EQ(head.body, "") << path;
  }
}

}  // namespace
}  // namespace fennix::api

namespace fennix::api {
namespace {

class BoundsTest : public PlumbingTest {};

TEST_F(BoundsTest, SettingsAndKeywordsLongerThanTheirBoundAreRefusedAndNotStored) {
  // Sends a second, short setting along with the tested one, so that a refusal concerns a body
  // with valid parts as well.
  auto settings = [&](const std::string& value) {
    return call("POST", "/api/settings", {},
                Json{{"settings", {{"brand_slogan", value}, {"brand_name", "X"}}}}.dump());
  };
  EXPECT_EQ(settings(std::string(4000, 'a')).json()["ok"], true);
  // One character over the bound: 1 + 4000 = 4001 characters, though 4003 bytes in UTF-8. The
  // message shows that characters are counted.
  Answer refused = settings("中" + std::string(4000, 'a'));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["error"],
            "「brand_slogan」的内容太长（4001 个字符），最多 4000 个字符；请缩短后再保存");
  // The value saved before the refusal is still there.
  EXPECT_EQ(app_.setting("brand_slogan"), std::string(4000, 'a'));

  Answer keywords = call("POST", "/api/scan", {},
                         Json{{"sources", {"hn"}}, {"keywords", std::string(1001, 'k')}}.dump());
  EXPECT_EQ(keywords.json()["error"],
            "关键词太长（1001 个字符），最多 1000 个字符；请精简后再开始扫描");
  // The keywords are checked before a scan is recorded, so none is left behind.
  EXPECT_EQ(app_.store->scans(), Json::array());
}

TEST_F(BoundsTest, DeeplyNestedBodiesAreRefusedBeforeAnyRouteRuns) {
  // The outer object counts as a level: 1 + 64 = 65 is refused, while 1 + 63 = 64 below still
  // fits.
  std::string deep = "{\"settings\": " + std::string(64, '[') + std::string(64, ']') + "}";
  EXPECT_EQ(call("POST", "/api/settings", {}, deep).status, 400);
  EXPECT_EQ(call("POST", "/api/settings", {}, deep).json()["error"],
            "请求内容的嵌套超过 64 层，无法处理；请检查发送的数据");
  std::string fits = "{\"settings\": " + std::string(63, '[') + std::string(63, ']') + "}";
  EXPECT_EQ(call("POST", "/api/settings", {}, fits).status, 200);
}

}  // namespace
}  // namespace fennix::api
