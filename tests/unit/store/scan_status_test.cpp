// The scan status the site processes of one database share: the newest written row answers,
// and a row whose writer has been silent for over a minute no longer counts as fresh.
#include <gtest/gtest.h>

#include "store/store.h"
#include "unit/store/store_fixture.h"

namespace fennix::testing {
namespace {

TEST_F(StoreTest, SharedScanStatusAnswersTheNewestRowAndGoesStaleAfterAMinute) {
  store_->create_app_tables();
  EXPECT_TRUE(store_->latest_scan_status().is_null());

  store_->save_scan_status("a", {{"running", false}, {"scan_id", "old"}});
  clock_.advance(5);
  store_->save_scan_status("b", {{"running", true}, {"scan_id", "s1"}, {"token", "t"}});
  Json latest = store_->latest_scan_status();
  EXPECT_EQ(latest["process"], "b");
  EXPECT_EQ(latest["scan_id"], "s1");
  EXPECT_EQ(latest["token"], "t");
  EXPECT_EQ(latest["running"], true);
  EXPECT_EQ(latest["fresh"], true);

  struct Case {
    std::time_t silent;
    bool fresh;
  };
  for (const Case& c : {Case{59, true}, Case{1, true}, Case{1, false}, Case{3600, false}}) {
    clock_.advance(c.silent);
    EXPECT_EQ(store_->latest_scan_status()["fresh"], c.fresh) << "after " << c.silent << " s more";
  }

  // The writer coming back makes its row fresh again, in place of the old one.
  store_->save_scan_status("b", {{"running", false}, {"scan_id", "s1"}});
  latest = store_->latest_scan_status();
  EXPECT_EQ(latest["fresh"], true);
  EXPECT_EQ(latest["running"], false);
  EXPECT_EQ(db().scalar("SELECT count(*) FROM scan_status"), 2);

  clock_.advance(25 * 3600);  // a row no process wrote for a day is dropped on the next write
  store_->save_scan_status("c", {{"running", false}});
  EXPECT_EQ(db().scalar("SELECT count(*) FROM scan_status"), 1);
}

}  // namespace
}  // namespace fennix::testing
