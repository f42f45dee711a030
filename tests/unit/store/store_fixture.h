// Shared set-up of the store tests: a Store on a fresh fennix.db in a temporary folder (or a
// fresh PostgreSQL schema, support/test_database.h), a private key file in that folder, and the
// process clock fixed at a known local time.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "store/connection.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "util/clock.h"
#include "util/timefmt.h"

namespace fennix::testing {

class FixedClock : public Clock {
 public:
  std::time_t now() const override { return now_; }
  void set(const std::string& local) { now_ = *timefmt::parse_local(local); }
  void advance(std::time_t seconds) { now_ += seconds; }

 private:
  std::time_t now_ = 0;
};

inline constexpr const char* kNow = "2026-03-17 12:00:00";

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (database_.skipped()) GTEST_SKIP() << database_.skipped_because();
    setenv("FENNIX_KEY_FILE", key_path().c_str(), 1);
    clock_.set(kNow);
    set_clock(&clock_);
    store_ = std::make_unique<Store>(db_path());
  }
  void TearDown() override {
    store_.reset();
    set_clock(nullptr);
    unsetenv("FENNIX_KEY_FILE");
  }

  // The database's file, or its URL on PostgreSQL.
  std::string db_path() const { return database_.location(); }
  std::string key_path() const { return (dir_.path() / "keys" / "secret.key").string(); }
  // Reopens the store on the same file, as a restart would.
  void reopen() {
    store_.reset();
    store_ = std::make_unique<Store>(db_path());
  }
  sqlite::Database db() const { return store::connect(*store_); }

  TempDir dir_;
  TestDatabase database_{(dir_.path() / "data" / "fennix.db").string()};
  FixedClock clock_;
  std::unique_ptr<Store> store_;
};

// For a test of what only SQLite's file shows (its bytes, its pragmas, replacing the file).
#define SQLITE_ONLY()                                                         \
  do {                                                                        \
    if (::fennix::testing::on_postgresql())                                   \
      GTEST_SKIP() << "looks into the SQLite file, which PostgreSQL has not"; \
  } while (0)

}  // namespace fennix::testing
