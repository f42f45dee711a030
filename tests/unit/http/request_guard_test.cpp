// Which requests count as made by another web page, in each mode.
#include "http/request_guard.h"

#include <gtest/gtest.h>

namespace fennix::http {
namespace {

// Runs each row through foreign_page_refusal. The checks build on one another: the Host header
// must name this server, then Sec-Fetch-Site and Origin must not point to another page. A row that
// should pass therefore needs all its headers right, and a refused row usually differs from a
// passing one in a single value.
TEST(RequestGuard, OnlyRequestsThatNameUsAndComeFromOurPagesPass) {
  struct Case {
    const char* what;
    GuardContext ctx;
    const char* method;
    const char* path;
    HeaderList headers;
    bool refused;
  };
  const GuardContext desktop{false, 17420, false};
  const GuardContext lan{false, 17420, true};
  const GuardContext site{true, 8080, true};
  // Marks a GET that changes state, which needs positive proof of its source: Sec-Fetch-Site of
  // same-origin or none, or a matching Origin. With neither header it is refused, whereas an
  // ordinary POST with neither passes, because browsers send Origin with a cross-origin POST but
  // not with an image load.
  const GuardContext changing{false, 17420, false, true};
  const std::vector<Case> cases = {
      {"loopback", desktop, "GET", "/api/bootstrap", {{"Host", "127.0.0.1:17420"}}, false},
      {"localhost", desktop, "GET", "/", {{"Host", "LOCALHOST:17420"}}, false},
      {"IPv6 loopback", desktop, "GET", "/", {{"Host", "[::1]:17420"}}, false},
      {"another port", desktop, "GET", "/", {{"Host", "127.0.0.1:8080"}}, true},
      {"no port", desktop, "GET", "/", {{"Host", "127.0.0.1"}}, true},
      {"rebinding name",
       desktop,
       "GET",
       "/files/fennix.db",
       {{"Host", "evil.example:17420"}},
       true},
      {"LAN address while LAN is off", desktop, "GET", "/", {{"Host", "192.168.1.5:17420"}}, true},
      {"LAN address", lan, "GET", "/api/bootstrap", {{"Host", "192.168.1.5:17420"}}, false},
      {"LAN IPv6 address", lan, "GET", "/", {{"Host", "[fe80::1]:17420"}}, false},
      {"name on the LAN", lan, "GET", "/", {{"Host", "evil.example:17420"}}, true},
      {"ping names anyone", desktop, "GET", "/api/ping", {{"Host", "evil.example"}}, false},
      {"site mode serves its own name", site, "GET", "/", {{"Host", "tolvane.example"}}, false},
      {"cross-site API",
       desktop,
       "GET",
       "/api/bootstrap",
       {{"Host", "127.0.0.1:17420"}, {"Sec-Fetch-Site", "cross-site"}},
       true},
      {"cross-site page load",
       desktop,
       "GET",
       "/",
       {{"Host", "127.0.0.1:17420"}, {"Sec-Fetch-Site", "cross-site"}},
       false},
      {"same-origin API",
       desktop,
       "GET",
       "/api/bootstrap",
       {{"Host", "127.0.0.1:17420"}, {"Sec-Fetch-Site", "same-origin"}},
       false},
      {"cross-site in site mode",
       site,
       "POST",
       "/api/scan",
       {{"Host", "tolvane.example"}, {"Sec-Fetch-Site", "cross-site"}},
       true},
      {"own origin",
       desktop,
       "POST",
       "/api/settings",
       {{"Host", "127.0.0.1:17420"}, {"Origin", "http://127.0.0.1:17420"}},
       false},
      {"other origin",
       desktop,
       "POST",
       "/api/settings",
       {{"Host", "127.0.0.1:17420"}, {"Origin", "http://localhost:17420"}},
       true},
      {"null origin",
       desktop,
       "POST",
       "/api/shutdown",
       {{"Host", "127.0.0.1:17420"}, {"Origin", "null"}},
       true},
      {"no origin (curl, same-origin GET)",
       desktop,
       "POST",
       "/api/settings",
       {{"Host", "127.0.0.1:17420"}},
       false},
      {"site origin with default port",
       site,
       "POST",
       "/api/scan",
       {{"Host", "tolvane.example"}, {"Origin", "https://tolvane.example"}},
       false},
      {"site origin of another site",
       site,
       "POST",
       "/api/scan",
       {{"Host", "tolvane.example"}, {"Origin", "https://evil.example"}},
       true},
      {"another port of this machine (same-site)",
       desktop,
       "POST",
       "/api/settings",
       {{"Host", "127.0.0.1:17420"}, {"Sec-Fetch-Site", "same-site"}},
       true},
      {"state-changing GET from our page",
       changing,
       "GET",
       "/api/backup",
       {{"Host", "127.0.0.1:17420"}, {"Sec-Fetch-Site", "same-origin"}},
       false},
      {"state-changing GET typed or bookmarked",
       changing,
       "GET",
       "/api/backup",
       {{"Host", "127.0.0.1:17420"}, {"Sec-Fetch-Site", "none"}},
       false},
      {"state-changing GET from another port",
       changing,
       "GET",
       "/api/backup",
       {{"Host", "127.0.0.1:17420"}, {"Sec-Fetch-Site", "same-site"}},
       true},
      {"state-changing GET of an image tag in an old browser",
       changing,
       "GET",
       "/api/backup",
       {{"Host", "127.0.0.1:17420"}},
       true},
      {"state-changing GET with our origin",
       changing,
       "GET",
       "/api/backup",
       {{"Host", "127.0.0.1:17420"}, {"Origin", "http://127.0.0.1:17420"}},
       false},
      {"site behind a local proxy",
       site,
       "POST",
       "/api/scan",
       {{"Host", "127.0.0.1:8080"},
        {"X-Forwarded-Host", "tolvane.example"},
        {"Origin", "https://tolvane.example"}},
       false},
  };
  for (const Case& c : cases) {
    HttpRequest req;
    req.method = c.method;
    req.target = c.path;
    req.version = "HTTP/1.1";
    req.headers = c.headers;
    // The peer is loopback in all rows, so outcomes differ only through context, method, path and
    // headers.
    req.peer = "127.0.0.1";
    // An empty string means the request may go on; any text is the reason for refusing it.
    EXPECT_EQ(!foreign_page_refusal(req, c.path, c.ctx).empty(), c.refused) << c.what;
  }
}

TEST(RequestGuard, ARefusalSaysWhereToOpenTheProgram) {
  HttpRequest req;
  req.method = "GET";
  req.headers = {{"Host", "evil.example:17420"}};
  // The text repeats the Host as received, and builds the suggested address from the port in the
  // context, not from the request.
  EXPECT_EQ(foreign_page_refusal(req, "/api/bootstrap", {false, 17420, false}),
            "拒绝访问：请求的地址（evil.example:17420）不是本机的 Tolvane；请直接打开 "
            "http://127.0.0.1:17420/");
}

}  // namespace
}  // namespace fennix::http
