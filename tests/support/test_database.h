// Where a test's store lives: a file in the test's folder, or, when the test binary runs with
// FENNIX_TEST_ENGINE=postgresql, a fresh schema of the PostgreSQL test server named by
// FENNIX_TEST_DATABASE_URL (scripts/pg_test_server.sh starts one), dropped when the test ends.
// ctest runs the store's tests both ways; a PostgreSQL run without a server skips its tests.
//
//   TestDatabase database_{(dir_.path() / "fennix.db").string()};
//   if (database_.skipped()) GTEST_SKIP() << database_.skipped_because();
//   Store store(database_.location());
#pragma once

#include <string>

namespace fennix::testing {

// True when this run's stores are on PostgreSQL.
bool on_postgresql();

class TestDatabase {
 public:
  // `postgresql`: a fresh schema whatever this run's engine (a test of several processes on
  // one database).
  explicit TestDatabase(std::string file, bool postgresql = on_postgresql());
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // The file, or the URL of the fresh schema.
  const std::string& location() const { return location_; }
  bool skipped() const { return !skip_reason_.empty(); }
  // Ends every connection to the schema from the server's side, as a restart of the server
  // would; how many there were. REQUIRES: a PostgreSQL database.
  long long drop_connections() const;
  const std::string& skipped_because() const { return skip_reason_; }

 private:
  std::string location_;
  std::string schema_;
  std::string server_;
  std::string skip_reason_;
};

}  // namespace fennix::testing
