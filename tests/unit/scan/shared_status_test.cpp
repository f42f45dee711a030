// On PostgreSQL a scan manager answers the stored status of another process's scan while it has
// none of its own, and starts no scan while that status is fresh; a status its writer left
// silent for over a minute (the process died) blocks nothing. Skipped without a PostgreSQL
// test server (scripts/pg_test_server.sh).
#include <gtest/gtest.h>

#include "scan/scan_manager.h"
#include "store/store.h"
#include "support/manual_clock.h"
#include "support/test_database.h"
#include "unit/scan/fake_sources.h"

namespace fennix {
namespace {

TEST(SharedScanStatus, AnotherProcessesFreshScanBlocksAndItsSilentOneDoesNot) {
  testing::TestDatabase database("", true);
  if (database.skipped()) GTEST_SKIP() << database.skipped_because();
  testing::ManualClock clock;
  Store store(database.location());
  store.create_app_tables();
  testing::FakeSources sources;
  ScanHooks hooks;
  hooks.collect = sources.hook();
  hooks.conclude = [](const Json&, const Json&, const std::string&,
                      const std::vector<std::string>&, const std::string&) {
    return std::string("## 结论");
  };
  ScanManager manager(store, {}, hooks);
  store.save_scan_status("elsewhere", {{"running", true},
                                       {"scan_id", "theirs"},
                                       {"eta_seconds", 30},
                                       {"progress", Json::array()}});
  ScanJob job;
  job.sources = {"hn"};

  Json seen = manager.status();
  EXPECT_EQ(seen["scan_id"], "theirs");
  EXPECT_EQ(seen["running"], true);
  EXPECT_FALSE(seen.contains("process"));
  EXPECT_EQ(manager.start(job)["error"], "站点的另一个进程正在扫描，请等它结束后再开始");

  clock.advance(kScanStatusFreshSeconds + 1);
  seen = manager.status();
  EXPECT_EQ(seen["scan_id"], "theirs");
  EXPECT_EQ(seen["running"], false);
  EXPECT_EQ(seen["eta_seconds"], 0);
  Json started = manager.start(job);
  ASSERT_EQ(started["ok"], true) << started.dump();
  EXPECT_TRUE(testing::eventually([&] {
    return manager.status()["scan_id"] == started["scan_id"] &&
           !manager.status()["finished_at"].get<std::string>().empty();
  }));
  // Its own ended scan is now the newest stored status.
  EXPECT_EQ(store.latest_scan_status()["scan_id"], started["scan_id"]);
}

}  // namespace
}  // namespace fennix
