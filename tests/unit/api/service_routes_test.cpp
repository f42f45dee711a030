// The AI pack export and the diagnostics through their routes.
#include <gtest/gtest.h>

#include <fstream>

#include "services/ai_pack.h"
#include "support/handler_harness.h"
#include "util/text.h"
#include "version.h"

namespace fennix::api {
namespace {
namespace fs = std::filesystem;

class ServiceRoutesTest : public HandlerTest {
 protected:
  // The tests read the repository's own seed library, so their expectations are worked out from
  // the store at run time instead of being fixed numbers.
  ServiceRoutesTest() : HandlerTest(fs::path(FENNIX_SOURCE_DIR) / "seed") {}
};

TEST_F(ServiceRoutesTest, AiPackHoldsTheUsageThePromptAndTheSignals) {
  Json listed = app_.store->signals();
  // The first element is indexed next, and some signals must still be new after one is starred.
  ASSERT_GT(listed.size(), 2u);
  // Starring one signal makes the count of new ones smaller than the library, so a pack that
  // ignored only_new would give the wrong signal_count.
  app_.store->update_signal_status(json::str(listed[0], "id"), "starred");
  size_t fresh = 0;
  for (const Json& s : app_.store->signals()) fresh += json::str(s, "status") == "new";

  Answer a = call("POST", "/api/export_pack", {{"Content-Type", "application/json"}},
                  R"({"only_new": true})");
  ASSERT_EQ(a.status, 200) << a.body;
  Json out = a.json();
  EXPECT_EQ(out["ok"], true);
  std::string name = out["name"];
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(name.rfind("AI分析包-", 0), 0u);
  // The name holds Chinese characters, so the URL carries it percent-encoded while the name field
  // stays raw.
  EXPECT_EQ(out["url"], "/files/exports/" + text::url_encode(name));
  EXPECT_EQ(out["signal_count"], fresh);

  std::string md = testing::read_file(out["path"].get<std::string>());
  for (const char* line : {"# Fennix · AI 深度分析包\n\n生成时间：",
                           "## 使用方式\n\n1. 把下面整份内容复制给任意强模型",
                           "---\n\n## 提示词\n\n你是「Fennix」的机会分析员。",
                           "不要编造 URL 或原话。\n\n---\n\n## 信号数据\n\n```json\n"})
    EXPECT_NE(md.find(line), std::string::npos) << line;
  // The opening fence is 8 characters long with its newline. The closing fence is searched from
  // the end, so a fence quoted inside a signal does not cut the JSON short.
  size_t from = md.find("```json\n") + 8;
  Json data = Json::parse(md.substr(from, md.rfind("\n```") - from));
  EXPECT_EQ(data["role"], "Fennix分析员");
  EXPECT_EQ(data["signals"].size(), fresh);
}

TEST_F(ServiceRoutesTest, AiPackWithNoNewSignalsHoldsThemAll) {
  for (const Json& s : app_.store->signals())
    app_.store->update_signal_status(json::str(s, "id"), "done");
  // Every signal is now done, so asking for new ones alone would select nothing; the export falls
  // back to the whole library.
  Json out = ai_pack::export_ai_pack(*app_.store, app_.export_dir, true);
  EXPECT_EQ(out["signal_count"], app_.store->signals().size());
}

TEST_F(ServiceRoutesTest, DiagnosticsGiveTheLogOnlyToThisMachine) {
  std::ofstream log(app_.data_dir / "app.log");
  for (int i = 1; i <= 50; ++i) log << "line " << i << "\n";
  // The byte 0xFF never occurs in valid UTF-8. The answer must hold U+FFFD in its place, written
  // below as its three UTF-8 bytes.
  log << "bad \xff byte\n";
  // Closing flushes the stream, so the route reads all 51 lines.
  log.close();

  Json local = call("GET", "/api/diagnostics").json();
  EXPECT_EQ(local["ok"], true);
  EXPECT_EQ(local["version"], VERSION);
  EXPECT_EQ(local["frozen"], false);
  EXPECT_EQ(local["settings"]["brand_name"], app_.setting("brand_name"));
  std::vector<std::string> lines = text::split(local["log_tail"].get<std::string>(), "\n");
  EXPECT_EQ(lines.front(), "line 12");
  EXPECT_EQ(lines.at(39), "bad \xEF\xBF\xBD byte");

  // The last argument is the caller's address. A caller from the local network still gets an
  // answer, but with an empty log.
  Json phone = call("GET", "/api/diagnostics", {}, "", "192.168.1.20").json();
  EXPECT_EQ(phone["ok"], true);
  EXPECT_EQ(phone["log_tail"], "");
}

TEST_F(ServiceRoutesTest, ApplyWithNothingDownloaded) {
  Json out = call("GET", "/api/update/apply", {{"Sec-Fetch-Site", "same-origin"}}).json();
  EXPECT_EQ(out["ok"], false);
  EXPECT_EQ(out["error"], "未找到更新文件：" + (app_.data_dir / "update" / "tolvane").string());
}

}  // namespace
}  // namespace fennix::api
