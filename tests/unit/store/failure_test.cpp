// The kinds store::failure_of gives to what store operations throw.
#include "store/failure.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <stdexcept>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace fennix::testing {
namespace {

store::Failure kind_of(int code) { return store::failure_of(sqlite::Error(code, "message")); }

TEST(StoreFailure, DatabaseCodesAreNamedByTheirPrimaryKind) {
  EXPECT_EQ(kind_of(SQLITE_FULL), store::Failure::disk_full);
  EXPECT_EQ(kind_of(SQLITE_READONLY), store::Failure::read_only);
  EXPECT_EQ(kind_of(SQLITE_READONLY_DBMOVED), store::Failure::read_only);
  EXPECT_EQ(kind_of(SQLITE_IOERR), store::Failure::io_error);
  EXPECT_EQ(kind_of(SQLITE_IOERR_WRITE), store::Failure::io_error);
  EXPECT_EQ(kind_of(SQLITE_CORRUPT), store::Failure::damaged);
  EXPECT_EQ(kind_of(SQLITE_NOTADB), store::Failure::damaged);
  EXPECT_EQ(kind_of(SQLITE_BUSY), store::Failure::other);
  EXPECT_EQ(kind_of(SQLITE_CONSTRAINT_UNIQUE), store::Failure::other);
}

TEST(StoreFailure, OtherExceptionsAreOfNoKind) {
  EXPECT_EQ(store::failure_of(std::runtime_error("boom")), store::Failure::other);
  EXPECT_EQ(store::failure_of(std::invalid_argument("replies")), store::Failure::other);
}

TEST(StoreFailure, AStoreOnAFileThatIsNoDatabaseFailsAsDamaged) {
  TempDir dir;
  std::string path = (dir.path() / "fennix.db").string();
  std::ofstream(path) << std::string(4096, 'x');
  try {
    Store store(path);
    FAIL() << "a file of text opened as a database";
  } catch (const std::exception& e) {
    EXPECT_EQ(store::failure_of(e), store::Failure::damaged) << e.what();
  }
}

}  // namespace
}  // namespace fennix::testing
