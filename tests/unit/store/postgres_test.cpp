// The store on a PostgreSQL server that goes away: refused as unavailable while it cannot be
// reached, and back without losing what was written once its connections are made again.
#include <gtest/gtest.h>

#include "store/failure.h"
#include "store_fixture.h"
#include "support/test_database.h"

namespace fennix::testing {
namespace {

TEST(StoreOnPostgresql, AServerThatCannotBeReachedFailsAsUnavailable) {
  try {
    Store store("postgresql://nobody:secret@127.0.0.1:1/none?connect_timeout=5");
    FAIL() << "opened a store on a closed port";
  } catch (const std::exception& e) {
    EXPECT_EQ(store::failure_of(e), store::Failure::unavailable) << e.what();
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
  }
}

TEST_F(StoreTest, ConnectionsTheServerEndedAreMadeAgainAndNothingWrittenIsLost) {
  if (!on_postgresql()) GTEST_SKIP() << "a PostgreSQL server's connections";
  store_->add_signals(
      Json::array({{{"id", "kept-1"}, {"title", "t"}, {"url", "https://a.example"}}}));
  ASSERT_GT(database_.drop_connections(), 0);
  const Json listed = store_->signals();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], "kept-1");
  store_->add_signals(
      Json::array({{{"id", "kept-2"}, {"title", "u"}, {"url", "https://b.example"}}}));
  EXPECT_EQ(store_->signals().size(), 2u);
}

TEST_F(StoreTest, ATablesRowPlaceComesOnlyWhenNamed) {
  store_->set_settings({{"theme", "light"}});
  sqlite::Database db = this->db();
  const Json row = db.prepare("SELECT * FROM settings WHERE key = 'theme'").rows().at(0);
  EXPECT_EQ(row, Json({{"key", "theme"}, {"value", "light"}}));
  EXPECT_GT(db.scalar("SELECT rowid FROM settings WHERE key = 'theme'"), 0);
}

}  // namespace
}  // namespace fennix::testing
