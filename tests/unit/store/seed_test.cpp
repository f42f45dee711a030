/*
 * Checks how a new store is filled from a folder of seed files: what lands in signals, cards, meta
 * and settings, when a second seeding is refused, and what a broken folder leaves behind. Each
 * test starts on the fixture's fresh database and counts table rows over a second connection where
 * the store's readers cannot show the state.
 */
#include <stdexcept>

#include "store_fixture.h"

namespace fennix::testing {
namespace {

std::string seed(const char* name) { return std::string(FENNIX_TEST_DATA) + "/store/" + name; }

TEST_F(StoreTest, EmptyDatabaseIsSeededOnce) {
  ASSERT_TRUE(store_->seed_if_empty(seed("seed-basic")));

  Json signals = store_->signals();
  ASSERT_EQ(signals.size(), 2u);
  EXPECT_EQ(signals[0]["id"], "sig-seed-002");
  EXPECT_EQ(signals[0]["scan_id"], "");
  EXPECT_EQ(signals[1]["region"], "cn");
  Json cards = store_->opportunities();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0]["status"], "验证中");
  EXPECT_EQ(cards[0]["notes"], "种子备注");
  EXPECT_EQ(cards[1]["status"], "待验证");
  EXPECT_EQ(store_->meta(), (Json{{"date", "2026-03-01"}, {"review", "首批数据"}}));
  {
    // The meta row shares this table with the settings, so it is left out to make the count match
    // DEFAULT_SETTINGS.
    sqlite::Database db = this->db();
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM settings WHERE key <> 'meta'"),
              static_cast<long long>(store::DEFAULT_SETTINGS.size()));
  }
  EXPECT_EQ(store_->get_settings()["brand_slogan"], "从抱怨里看见机会");

  store_->update_opportunity("opp-seed-2", "进行中");
  // Signals are present by now, so this call changes nothing and the card keeps the status set
  // just above.
  EXPECT_FALSE(store_->seed_if_empty(seed("seed-lists")));
  EXPECT_EQ(store_->opportunities()[1]["status"], "进行中");
  EXPECT_EQ(store_->signals().size(), 2u);

  reopen();
  // The seeded slogan does not survive a reopen: the next store on the same file reads back a
  // different text.
  EXPECT_EQ(store_->get_settings()["brand_slogan"], "每条结论，都能点回原话");
}

TEST_F(StoreTest, SeedFilesMayHoldBareListsOrWrappedLists) {
  ASSERT_TRUE(store_->seed_if_empty(seed("seed-lists")));
  EXPECT_EQ(store_->signals()[0]["id"], "sig-list-1");
  EXPECT_EQ(store_->opportunities()[0]["id"], "opp-list-1");
  EXPECT_EQ(store_->meta(), Json::object());
}

TEST_F(StoreTest, SeedWithoutSignalsRunsAgainAndResetsTheCards) {
  ASSERT_TRUE(store_->seed_if_empty(seed("seed-cards-only")));
  store_->update_opportunity("opp-only", "已放弃", "不做了");
  // The first seed brought no signals, so the database still counts as empty. The second run puts
  // the card back to 待验证 and clears the note.
  ASSERT_TRUE(store_->seed_if_empty(seed("seed-cards-only")));
  Json card = store_->opportunities()[0];
  EXPECT_EQ(card["status"], "待验证");
  EXPECT_EQ(card["notes"], "");
}

TEST_F(StoreTest, BrokenSeedFileFailsAndLeavesNothingHalfSeeded) {
  EXPECT_THROW(store_->seed_if_empty(seed("seed-broken")), std::runtime_error);
  sqlite::Database db = this->db();
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM signals"), 0);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM opportunities"), 0);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM settings"), 0);
}

}  // namespace
}  // namespace fennix::testing
