#include "store/sqlite.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace fennix::testing {
namespace {

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.exec("CREATE TABLE t (a TEXT, b INTEGER, c REAL, d TEXT)"); }
  TempDir dir_;
  sqlite::Database db_{(dir_.path() / "t.db").string()};
};

TEST_F(SqliteTest, BoundValuesRoundTripByIndexAndName) {
  using namespace std::string_literals;
  const std::string tricky = "it's \"quoted\"; DROP TABLE t; -- 中文\0tail"s;
  db_.run("INSERT INTO t VALUES (?, ?, ?, ?)", tricky, 1LL << 40, 2.5, nullptr);
  sqlite::Statement row = db_.prepare("SELECT a, b, c, d FROM t WHERE a = ?", tricky);
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.text("a"), tricky);
  EXPECT_EQ(row.integer(1), 1LL << 40);
  EXPECT_DOUBLE_EQ(row.real("c"), 2.5);
  EXPECT_TRUE(row.is_null("d"));
  EXPECT_EQ(row.row(), (Json{{"a", tricky}, {"b", 1LL << 40}, {"c", 2.5}, {"d", nullptr}}));
  EXPECT_FALSE(row.step());
  EXPECT_THROW(row.text("missing"), sqlite::Error);
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
  {
    sqlite::Transaction tx(db_);
    db_.run("INSERT INTO t (a) VALUES ('gone')");
  }
  {
    sqlite::Transaction tx(db_);
    db_.run("INSERT INTO t (a) VALUES ('kept')");
    tx.commit();
  }
  EXPECT_EQ(db_.prepare("SELECT a FROM t").rows(), Json::array({Json{{"a", "kept"}}}));
}

TEST_F(SqliteTest, ErrorsCarrySqliteMessage) {
  try {
    db_.run("INSERT INTO missing VALUES (1)");
    FAIL();
  } catch (const sqlite::Error& e) {
    EXPECT_STREQ(e.what(), "no such table: missing");
  }
}

TEST_F(SqliteTest, BackupIsAConsistentCopy) {
  db_.run("INSERT INTO t (a) VALUES (?)", "row");
  std::string copy = (dir_.path() / "copy.db").string();
  db_.backup_to(copy);
  sqlite::Database other(copy);
  EXPECT_TRUE(other.has_column("t", "d"));
  EXPECT_EQ(other.scalar("SELECT COUNT(*) FROM t"), 1);
}

}  // namespace
}  // namespace fennix::testing
