// A desktop library copied into an empty PostgreSQL database lists the same signals and cards
// in the same order, and a database that already holds a library is refused.
#include "store/database_copy.h"

#include <gtest/gtest.h>

#include "store_fixture.h"
#include "support/scoped_env.h"

namespace fennix::testing {
namespace {

TEST(DatabaseCopy, TheCopyListsWhatTheFileListsAndASecondCopyIsRefused) {
  TempDir dir;
  ScopedEnv key("FENNIX_KEY_FILE", (dir.path() / "secret.key").string());
  if (!on_postgresql()) GTEST_SKIP() << "a copy into PostgreSQL, run with the PostgreSQL tests";
  TestDatabase target{""};
  if (target.skipped()) GTEST_SKIP() << target.skipped_because();
  const std::string file = (dir.path() / "fennix.db").string();
  {
    Store desktop(file);
    desktop.seed_if_empty(std::string(FENNIX_SOURCE_DIR) + "/seed");
    desktop.add_signals(Json::array({{{"id", "own-1"},
                                      {"title", "发票对不上"},
                                      {"url", "https://example.com/1"},
                                      {"signal_score", 70}}}),
                        "scan-1");
    desktop.set_settings({{"llm_key", "sk-secret"}});
  }
  std::vector<std::string> said;
  const auto copied = store::copy_database(file, target.location(),
                                           [&](const std::string& line) { said.push_back(line); });
  EXPECT_FALSE(copied.empty());
  const long long signals = store::connect(file).scalar("SELECT count(*) FROM signals");
  EXPECT_NE(
      std::find(said.begin(), said.end(), "signals：" + std::to_string(signals) + " 行，已核对"),
      said.end());

  Store desktop(file), site(target.location());
  EXPECT_EQ(site.signals(), desktop.signals());
  EXPECT_EQ(site.listed_cards(), desktop.listed_cards());
  EXPECT_EQ(site.get_settings()["llm_key"], "sk-secret");
  site.add_signals(Json::array({{{"id", "after-copy"}, {"url", "https://example.com/2"}}}));

  try {
    store::copy_database(file, target.location(), [](const std::string&) {});
    FAIL() << "copied over a library";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).find("目标数据库里已经有 Tolvane 的表"), 0u) << e.what();
  }
}

}  // namespace
}  // namespace fennix::testing
