/*
 * Gives a test either the file it named or a schema of its own on a PostgreSQL server. The
 * constructor settles which, and for PostgreSQL creates the schema over the plain server URL and
 * builds a second URL that leads into it. The destructor drops that schema again.
 */
#include "support/test_database.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "store/sqlite.h"

namespace fennix::testing {

bool on_postgresql() {
  const char* engine = std::getenv("FENNIX_TEST_ENGINE");
  return engine && std::string(engine) == "postgresql";
}

TestDatabase::TestDatabase(std::string file, bool postgresql) : location_(std::move(file)) {
  if (!postgresql) return;
  const char* url = std::getenv("FENNIX_TEST_DATABASE_URL");
  if (!url || !*url) {
    skip_reason_ =
        "no PostgreSQL test server: run `eval \"$(bash scripts/pg_test_server.sh start)\"` first";
    return;
  }
  static std::atomic<int> made{0};
  server_ = url;
  // The process id keeps parallel test processes apart and the counter separates databases within
  // one process: t4711_1, then t4711_2.
  schema_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(++made);
  sqlite::Database(server_).exec("CREATE SCHEMA " + schema_);
  // The search path makes unqualified table names land in the new schema (%3D is an encoded "=").
  // The schema's name doubles as application_name, by which drop_connections() finds the
  // connections to end.
  location_ = server_ + (server_.find('?') == std::string::npos ? "?" : "&") +
              "options=-csearch_path%3D" + schema_ + "&application_name=" + schema_;
}

long long TestDatabase::drop_connections() const {
  return sqlite::Database(server_).scalar(
      "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = ?",
      schema_);
}

TestDatabase::~TestDatabase() {
  // Empty for a file and for a skipped test, where no schema was made.
  if (schema_.empty()) return;
  sqlite::close_idle(location_);
  try {
    sqlite::Database(server_).exec("DROP SCHEMA " + schema_ + " CASCADE");
  } catch (const sqlite::Error&) {
    // A schema left behind goes with the throw-away server.
  }
}

}  // namespace fennix::testing
