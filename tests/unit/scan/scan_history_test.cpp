// Per-visitor scan history rows.
#include "scan/scan_history.h"

#include <gtest/gtest.h>

#include "store/connection.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "unit/scan/fake_sources.h"

namespace fennix::scan {
namespace {

// The directory is declared before the store because the store's path comes from it; destruction
// runs in reverse, so the store goes first. Tables are created before each test body.
class ScanHistoryTest : public ::testing::Test {
 protected:
  ScanHistoryTest() { store_.create_app_tables(); }
  testing::TempDir tmp_;
  Store store_{(tmp_.path() / "fennix.db").string()};
};

// Of 22 scans the two oldest, scan0 and scan1, drop out, and the rest come back newest first.
TEST_F(ScanHistoryTest, RowsKeepTheFirstSignalsInBriefAndEachTokenItsNewestTwenty) {
  Json signals = Json(testing::demand_signals("hn", 25));
  for (int i = 0; i < 22; ++i)
    add_history(store_, "t1", "scan" + std::to_string(i), "结论 " + std::to_string(i), signals,
                "最近 7 天");
  // Another token's row must neither count towards the first token's twenty nor appear in its
  // history.
  add_history(store_, "t2", "other", "别人的结论", Json::array(), "最近 1 天");

  Json all = history(store_, "t1", 100);
  ASSERT_EQ(all.size(), 20u);
  EXPECT_EQ(all[0]["scan_id"], "scan21");
  EXPECT_EQ(all[19]["scan_id"], "scan2");
  // Without a limit argument, ten rows are returned.
  EXPECT_EQ(history(store_, "t1").size(), 10u);
  EXPECT_EQ(history(store_, "t2").size(), 1u);
  EXPECT_EQ(history(store_, "nobody"), Json::array());

  const Json& row = all[0];
  EXPECT_EQ(row["summary"], "结论 21");
  EXPECT_EQ(row["window_desc"], "最近 7 天");
  EXPECT_FALSE(json::str(row, "created_at").empty());
  // Cut from 25 signals.
  ASSERT_EQ(row["signals"].size(), 20u);
  std::vector<std::string> keys;
  for (auto it = row["signals"][0].begin(); it != row["signals"][0].end(); ++it)
    keys.push_back(it.key());
  // The key order is checked too, and fields outside these six are dropped.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"title", "pain_zh", "pain", "url", "region", "platform"}));
  EXPECT_EQ(row["signals"][0]["url"], signals[0]["url"]);
}

TEST_F(ScanHistoryTest, UnreadableSignalsReadAsAnEmptyList) {
  auto db = store::connect(store_);
  // Inserted directly, as add_history() takes parsed JSON and couldn't store this broken text. The
  // row must survive with its signals emptied.
  db.run("INSERT INTO scan_history (token, scan_id, summary, signals) VALUES (?, ?, ?, ?)", "t3",
         "x", "s", "{not json");
  Json rows = history(store_, "t3");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["signals"], Json::array());
}

}  // namespace
}  // namespace fennix::scan
