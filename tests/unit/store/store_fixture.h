// Shared set-up of the store tests: a Store on a fresh fennix.db in a temporary folder, a
// private key file in that folder, and the process clock fixed at a known local time.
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

  std::string db_path() const { return (dir_.path() / "data" / "fennix.db").string(); }
  std::string key_path() const { return (dir_.path() / "keys" / "secret.key").string(); }
  // Reopens the store on the same file, as a restart would.
  void reopen() {
    store_.reset();
    store_ = std::make_unique<Store>(db_path());
  }
  sqlite::Database db() const { return store::connect(*store_); }

  TempDir dir_;
  FixedClock clock_;
  std::unique_ptr<Store> store_;
};

}  // namespace fennix::testing
