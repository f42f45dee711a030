// A keyword scan through the real program over HTTP, with every outside service pointed at a
// local fake: the scan runs to its end, narrates its progress, stores its signals under its id,
// keeps its conclusion, writes a report that is listed and downloadable, and announces its end.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "support/endpoints_override.h"
#include "support/fake_upstream.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/text.h"

namespace fennix::testing {
namespace {
namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
  return read_file(fs::path(FENNIX_TEST_DATA) / "collect" / "international" / name);
}

TEST(ScanOverHttp, KeywordScanRunsToItsEndAndIsStoredConcludedAndReported) {
  TempDir tmp;
  FakeUpstream fake;
  fake.on("GET", "/api/v1/search", FakeUpstream::text(fixture("hn_hits.json"), "application/json"));
  fake.on("GET", "/search/issues",
          FakeUpstream::text(fixture("github_issues.json"), "application/json"));
  fake.on("POST", "/open-apis/bot/v2/hook/t", FakeUpstream::json({{"code", 0}}));
  EndpointsOverride endpoints = EndpointsOverride::all(fake.base());

  auto exe = make_installed_layout(FENNIX_EXE, tmp.path() / "inst");
  auto env = private_env(tmp.path());
  env["FENNIX_DATA"] = (tmp.path() / "data").string();
  env["FENNIX_ENDPOINTS"] = std::getenv("FENNIX_ENDPOINTS");
  int port = free_port();
  Program program(exe, {"--port", std::to_string(port), "--no-browser"}, tmp.path(), env);
  httplib::Client client("127.0.0.1", port);
  for (int i = 0; i < 500 && !client.Get("/api/ping"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  std::string hook = fake.base() + "/open-apis/bot/v2/hook/t";
  ASSERT_TRUE(client.Post("/api/settings", Json{{"settings", {{"notify_webhook", hook}}}}.dump(),
                          "application/json"));

  auto started = client.Post(
      "/api/scan",
      R"({"sources": ["hn", "github"], "keywords": "invoice", "window": "all", "mode": "keyword"})",
      "application/json");
  ASSERT_TRUE(started);
  Json answer = Json::parse(started->body);
  ASSERT_TRUE(answer["ok"].get<bool>()) << started->body;
  std::string scan_id = answer["scan_id"];

  Json status;
  for (int i = 0; i < 14; ++i) {  // polls stay under the per-minute limit
    status = Json::parse(client.Get("/api/scan/status")->body);
    if (!status["running"].get<bool>()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_FALSE(status["running"].get<bool>()) << status.dump();
  EXPECT_EQ(status["errors"], Json::array()) << status.dump();
  EXPECT_GT(status["added"].get<int>(), 0);
  std::string log;
  for (const Json& line : status["log"]) log += line.get<std::string>() + "\n";
  size_t hn = log.find("Hacker News：拿到"), gh = log.find("正在采集 GitHub");
  EXPECT_NE(hn, std::string::npos) << log;
  EXPECT_NE(gh, std::string::npos) << log;
  EXPECT_LT(hn, gh) << log;  // sources are narrated in the order they ran

  Json latest = Json::parse(client.Get("/api/scan/latest")->body);
  EXPECT_EQ(latest["scan"]["id"], scan_id);
  EXPECT_EQ(latest["scan"]["status"], "done");
  EXPECT_EQ(latest["scan"]["summary"], status["summary"]);
  EXPECT_FALSE(latest["scan"]["summary"].get<std::string>().empty());
  EXPECT_EQ(latest["count"], status["added"]);
  for (const Json& sig : latest["signals"]) EXPECT_EQ(sig["scan_id"], scan_id);

  Json boot = Json::parse(client.Get("/api/bootstrap")->body);
  EXPECT_FALSE(boot["first_run"].get<bool>());
  // The automatic report after new signals is listed once, by its HTML file; the Markdown
  // and workbook beside it can be downloaded too.
  ASSERT_EQ(boot["reports"].size(), 1u) << boot["reports"].dump();
  std::string name = boot["reports"][0]["name"];
  ASSERT_EQ(fs::path(name).extension(), ".html");
  for (const char* ext : {".html", ".md", ".xlsx"}) {
    std::string file_name = fs::path(name).replace_extension(ext).string();
    auto file = client.Get("/files/reports/" + text::url_encode(file_name));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200) << file_name;
  }

  // The end of the scan was announced once, in the body the chat tool takes.
  for (int i = 0; i < 100 && fake.count("/open-apis/bot/v2/hook/t") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto notes = fake.requests("/open-apis/bot/v2/hook/t");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].json()["msg_type"], "text");
  EXPECT_EQ(notes[0].json()["content"]["text"].get<std::string>().rfind("Tolvane · 扫描完成\n", 0),
            0u);

  client.Post("/api/shutdown");
  EXPECT_EQ(program.wait(10), 0);
}

}  // namespace
}  // namespace fennix::testing
