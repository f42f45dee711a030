// `tolvane --site` on a fresh data directory, as a new site owner would start it: every named
// page answers, the application opens at /app, unknown paths get the 404 page, and the owner
// key never reaches app.log.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include "support/program.h"
#include "support/temp_dir.h"

namespace fennix::testing {
namespace {

// Starts the real program on an empty data directory, waits for its start-up log, then walks the
// public addresses. Nothing is seeded by the test, so pages such as /card/opp-seed-01 must work
// from what the program brings along.
TEST(SiteMode, FreshSiteServesEveryPageAndKeepsTheOwnerKeyOutOfTheLog) {
  TempDir tmp;
  auto exe = make_installed_layout(FENNIX_EXE, tmp.path() / "inst");
  auto env = private_env(tmp.path());
  env["FENNIX_DATA"] = (tmp.path() / "data").string();
  env["FENNIX_OWNER_KEY"] = "owner-secret-key-123";
  int port = free_port();
  Program program(exe, {"--site", "--no-browser", "--port", std::to_string(port)}, tmp.path(), env);
  // Reads the file again on each call, so the wait loop below sees lines as they are added.
  auto log = [&] { return read_file(tmp.path() / "data" / "app.log"); };
  // Waits for the start-up message in the log, not for a port that answers, because the next two
  // checks read that log. The limit is 1000 rounds of 20 ms, about 20 seconds.
  for (int i = 0; i < 1000 && log().find("已启动") == std::string::npos; ++i) usleep(20000);
  // The owner preview line has to be present first; otherwise the search for the key would also
  // pass on a log that never mentioned the preview.
  ASSERT_NE(log().find("站长预览"), std::string::npos) << log() << program.output();
  EXPECT_EQ(log().find("owner-secret-key-123"), std::string::npos);

  httplib::Client client("127.0.0.1", port);
  for (const char* path : {"/",
                           "/sample",
                           "/compare",
                           "/stories",
                           "/stories/bookkeeping",
                           "/dev",
                           "/account",
                           "/guide",
                           "/terms",
                           "/privacy",
                           "/fennix",
                           "/card",
                           "/card/opp-seed-01",
                           "/check",
                           "/method",
                           "/status",
                           "/changelog",
                           "/en",
                           "/en/fennix",
                           "/en/check",
                           "/feed.xml",
                           "/pages",
                           "/single",
                           "/en/faq",
                           "/industries",
                           "/about",
                           "/contact",
                           "/cases",
                           "/en/download",
                           "/releases",
                           "/eula",
                           "/download",
                           "/search",
                           "/try",
                           "/search-index.json",
                           "/security",
                           "/lab",
                           "/trends",
                           "/tools",
                           "/vs",
                           "/roadmap",
                           "/log",
                           "/docs/api",
                           "/fit",
                           "/brief",
                           "/problems",
                           "/problems/repeat-questions",
                           "/faq",
                           "/ai",
                           "/llms.txt",
                           "/robots.txt",
                           "/sitemap.xml",
                           "/manifest.webmanifest",
                           "/sw.js",
                           "/site/assets/site.css",
                           "/app",
                           "/health",
                           "/l/opp-seed-01",
                           "/og/card/opp-seed-01.png",
                           "/api/public/opportunities",
                           "/api/status/public"}) {
    auto res = client.Get(path);
    // A missing response ends the test, since there would be nothing to dereference. A wrong
    // status only records a failure, so one run names every failing page with the first 200
    // characters of its body.
    ASSERT_TRUE(res) << path;
    // Redirects are not followed by default, so each address has to answer 200 itself.
    EXPECT_EQ(res->status, 200) << path << ": " << res->body.substr(0, 200);
  }
  auto missing = client.Get("/no-such-page");
  ASSERT_TRUE(missing);
  // The status and the text are checked separately: an error page sent with 200 would fail here,
  // and a bare 404 would fail on the next line.
  EXPECT_EQ(missing->status, 404);
  EXPECT_NE(missing->body.find("这个地址没有页面"), std::string::npos);
  EXPECT_NE(client.Get("/app")->body.find("<html"), std::string::npos);
  program.kill_hard();
}

}  // namespace
}  // namespace fennix::testing
