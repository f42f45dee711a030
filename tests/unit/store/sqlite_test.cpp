/*
 * Checks the SQLite wrapper against real files in a temporary folder: binding and reading values,
 * transactions, errors and backups, then the pool that keeps closed connections for the next
 * Database opened on the same path. In the pool tests, scopes and temporaries matter, because a
 * connection is given back when its Database is destroyed. Comparing handle() or asking reused()
 * then shows whether the next one took it over. The fixture's own db_ stays open throughout, so it
 * is never the connection being handed on.
 */
#include "store/sqlite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "store/connection.h"
#include "support/temp_dir.h"

namespace fennix::testing {
namespace {

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.exec("CREATE TABLE t (a TEXT, b INTEGER, c REAL, d TEXT)"); }
  TempDir dir_;
  // Must stay below dir_: members are built in order and destroyed in reverse, so the folder
  // exists before the file is opened and the connection closes before the folder goes.
  sqlite::Database db_{(dir_.path() / "t.db").string()};
};

TEST_F(SqliteTest, BoundValuesRoundTripByIndexAndName) {
  using namespace std::string_literals;
  // The s suffix keeps the whole literal, including the zero byte; built from a plain char
  // pointer, the string would end before "tail".
  const std::string tricky = "it's \"quoted\"; DROP TABLE t; -- 中文\0tail"s;
  // 1LL << 40 does not fit in 32 bits, so a narrowing bind or read would show; nullptr is bound as
  // SQL NULL.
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
    // Leaves its scope without commit(), so the destructor undoes the insert.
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
    // Reached if nothing was thrown. The exception is caught by hand because its exact text is
    // compared too.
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

TEST_F(SqliteTest, ClosedConnectionsAreReusedOnlyWhileTheFileIsTheSame) {
  const std::string path = (dir_.path() / "t.db").string();
  // The Database is a temporary that is gone when the lambda returns, so the pointer serves for
  // comparison and must not be used to run anything.
  auto handle = [&] { return sqlite::Database(path).handle(); };
  EXPECT_EQ(handle(), handle());

  {
    sqlite::Database inside(path);
    // Begins a transaction by hand and leaves it open when the connection is given back. The next
    // user must not inherit it, so the count below has to be 0.
    inside.exec("BEGIN");
    inside.run("INSERT INTO t (a) VALUES ('never committed')");
  }
  sqlite::Database after(path);
  EXPECT_EQ(after.scalar("SELECT COUNT(*) FROM t"), 0);
  after.run("INSERT INTO t (a) VALUES ('old file')");

  // Another file moved into its place, as a restored copy would be.
  const std::string other = (dir_.path() / "other.db").string();
  {
    sqlite::Database fresh(other);
    fresh.exec("CREATE TABLE u (x INTEGER)");
  }
  // The path now names a different file, while `after` and db_ still have the old one open. A pool
  // that went by path alone could hand out a connection to the old file, where table u does not
  // exist.
  std::filesystem::rename(other, path);
  EXPECT_TRUE(sqlite::Database(path).has_column("u", "x"));

  std::filesystem::remove(path);
  // Opening the removed path creates a new, empty database. A kept connection would still see u in
  // the deleted file.
  EXPECT_FALSE(sqlite::Database(path).has_column("u", "x"));
}

// Descriptors of this process open on `path` or its companions (-wal, -shm).
int descriptors_of(const std::string& path) {
  int count = 0;
  std::error_code ec;
  // Linux lists a process's open descriptors here as links to their files. Without that folder the
  // loop does not run and the result is 0; a link that cannot be read gives an empty path, which
  // does not match.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(fd.path(), link_ec).string().starts_with(path)) ++count;
  }
  return count;
}

TEST_F(SqliteTest, AfterABurstOfConnectionsTheIdleFileKeepsAFewDescriptors) {
  const std::string path = (dir_.path() / "burst.db").string();
  {
    sqlite::Database db(path);
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("CREATE TABLE u (x INTEGER)");
  }
  {
    // More connections than the pool keeps, so that some are closed while others are open.
    std::vector<sqlite::Database> burst;
    for (int i = 0; i < 80; ++i) {
      burst.emplace_back(path);
      // A query makes each connection really open the database and its log, as SQLite puts off
      // file access until it is needed.
      burst.back().scalar("SELECT COUNT(*) FROM u");
    }
    EXPECT_GE(descriptors_of(path), 80);
  }
  // Back at idle: at most the kept connections (the file and its log each) and the shared memory.
  EXPECT_LE(descriptors_of(path), 4 * 2 + 1);
  EXPECT_EQ(sqlite::Database(path).scalar("SELECT COUNT(*) FROM u"), 0);
}

TEST_F(SqliteTest, AStoreConnectionKeepsItsPragmasWhenItIsTakenAgain) {
  const std::string path = (dir_.path() / "store.db").string();
  for (int open = 0; open < 2; ++open) {
    sqlite::Database db = store::connect(path);
    // The first pass opens a new connection and the second takes it back from the pool. Both
    // settings belong to the connection, not the file, so they have to hold on either path.
    EXPECT_EQ(db.reused(), open == 1);
    EXPECT_EQ(db.scalar("PRAGMA mmap_size"), 0) << open;
    EXPECT_EQ(db.scalar("PRAGMA synchronous"), 1) << open;  // NORMAL
  }
}

TEST_F(SqliteTest, AConnectionIsKeptAfterAFullTextSearchButNotWhileAStatementLives) {
  const std::string path = (dir_.path() / "search.db").string();
  {
    sqlite::Database db(path);
    db.exec(
        "CREATE VIRTUAL TABLE f USING fts5(x); INSERT INTO f (x) VALUES ('invoice'), ('refund');");
  }
  {
    sqlite::Database db(path);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM f WHERE f MATCH 'invoice'"), 1);
  }
  // Declared outside the block so that the statement outlives the Database it was prepared on.
  // That connection cannot be handed on, and the next open gets a new one.
  std::optional<sqlite::Statement> left;
  {
    sqlite::Database db(path);
    EXPECT_TRUE(db.reused());  // FTS5 keeps statements of its own prepared on it
    left = db.prepare("SELECT x FROM f");
  }
  EXPECT_FALSE(sqlite::Database(path).reused());
}

TEST_F(SqliteTest, AKeptStatementTravelsWithItsConnectionAndReadsTheRowsOfNow) {
  const std::string path = (dir_.path() / "t.db").string();
  constexpr const char* kCount = "SELECT COUNT(*) FROM t";
  sqlite3* handle = nullptr;
  for (int row = 0; row < 3; ++row) {
    sqlite::Database db(path);
    if (handle) {
      EXPECT_EQ(db.handle(), handle) << "the kept statement keeps it out of the pool";
    }
    handle = db.handle();
    // Before each insert the count equals the loop index: 0, 1, 2. A kept statement that was not
    // reset would give an old result.
    EXPECT_EQ(db.kept_scalar(kCount), row);
    db.run("INSERT INTO t (a) VALUES ('x')");
  }
  // The schema changes through another connection, so the kept statement has to be prepared anew;
  // it still counts all 3 rows.
  db_.exec("ALTER TABLE t ADD COLUMN e TEXT");
  EXPECT_EQ(sqlite::Database(path).kept_scalar(kCount), 3);
  EXPECT_THROW(sqlite::Database(path).kept_scalar("SELECT nothing FROM t"), sqlite::Error);
}

}  // namespace
}  // namespace fennix::testing
