// The visitor and account rows store::AccountStore keeps for the site's access manager.
#include "store/account_store.h"

#include <gtest/gtest.h>

#include <optional>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace fennix::testing {
namespace {

// The fixture gives each test a database in which Store creates the tables and AccountStore,
// opened on the same path, manages visitors, accounts, recovery codes and login counters. Tests
// act through AccountStore, add events or settings through Store, and check the outcome through
// AccountStore's getters or with direct SQL. Much of what they check is how rows follow a token
// when it is replaced, and what disappears with an account.
class AccountStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body is not run, so the optionals below are never
    // used while empty.
    if (database_.skipped()) GTEST_SKIP() << database_.skipped_because();
    store_.emplace(database_.location());
    store_->create_app_tables();
    accounts_.emplace(store_->path());
  }

  // Opens its own connection, so the result shows what is stored in the database rather than what
  // accounts_ reports. The value is bound to the single placeholder in the query.
  long long count(const std::string& sql, const std::string& value) {
    return sqlite::Database(accounts_->path()).scalar(sql, value);
  }

  // Declared first because the key file and database paths are built from it; members are
  // destroyed in reverse order, so the directory outlives them all.
  TempDir dir_;
  // Protected values use a key of the test's own.
  ScopedEnv key_file_{"FENNIX_KEY_FILE", (dir_.path() / "secret.key").string()};
  TestDatabase database_{(dir_.path() / "fennix.db").string()};
  // Both are optional because they can only be built in SetUp, once the database is known to be
  // available.
  std::optional<Store> store_;
  std::optional<store::AccountStore> accounts_;
};

TEST_F(AccountStoreTest, AnAccountIsRefusedForATakenNameOrABoundTokenAndMovesTheTokensRows) {
  accounts_->add_visitor("old");
  store_->add_event("old", "page_view");
  using Created = store::AccountStore::Created;
  EXPECT_EQ(accounts_->create_account("Alice", "hash", "old", "fresh"), Created::created);
  // Names collide regardless of case, yet the spelling given at sign-up is the one kept, as the
  // lookup of "alice" shows below.
  EXPECT_EQ(accounts_->create_account("ALICE", "hash", "other", "fresh2"), Created::name_taken);
  // The name "bob" is free; the refusal comes from "fresh", which already belongs to Alice's
  // account.
  EXPECT_EQ(accounts_->create_account("bob", "hash", "fresh", "fresh3"),
            Created::token_has_account);

  std::optional<store::Account> alice = accounts_->account_named("alice");
  ASSERT_TRUE(alice);
  EXPECT_EQ(alice->username, "Alice");
  EXPECT_EQ(alice->token, "fresh");
  EXPECT_FALSE(alice->totp_enabled);
  EXPECT_EQ(accounts_->account_of("fresh")->username, "Alice");
  EXPECT_FALSE(accounts_->account_of(""));
  // The event was recorded under "old", so finding it under "fresh" proves the rows moved.
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE token = ?", "fresh"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM site_access WHERE token = ?", "old"), 0);
  EXPECT_EQ(accounts_->account_count(), 1);
}

TEST_F(AccountStoreTest, ATwoStepStepIsSpentOnceAndOnlyAfterTheLastOne) {
  accounts_->create_account("carol", "hash", "", "t1");
  EXPECT_TRUE(accounts_->spend_totp_step("carol", 100));
  EXPECT_FALSE(accounts_->spend_totp_step("carol", 100));
  // Step 99 was never used, but it lies below the last accepted step, 100, and is refused as well.
  EXPECT_FALSE(accounts_->spend_totp_step("carol", 99));
  EXPECT_TRUE(accounts_->spend_totp_step("carol", 101));
  EXPECT_FALSE(accounts_->spend_totp_step("nobody", 500));
}

TEST_F(AccountStoreTest, ARecoveryCodeResetsThePasswordOnce) {
  accounts_->create_account("dave", "old-hash", "", "t1");
  accounts_->replace_recovery_codes("dave", {"code-a", "code-b"});
  EXPECT_FALSE(accounts_->reset_password("dave", "code-x", "new-hash", "t1", "t2"));
  // A wrong code must leave the old password hash in place.
  EXPECT_EQ(accounts_->account_named("dave")->password_hash, "old-hash");
  EXPECT_TRUE(accounts_->reset_password("dave", "code-a", "new-hash", "t1", "t2"));
  // The current token t2 is passed here, so the spent code is what causes the refusal.
  EXPECT_FALSE(accounts_->reset_password("dave", "code-a", "newer-hash", "t2", "t3"));
  std::optional<store::Account> dave = accounts_->account_named("dave");
  EXPECT_EQ(dave->password_hash, "new-hash");
  EXPECT_EQ(dave->token, "t2");
  accounts_->replace_recovery_codes("dave", {"code-c"});
  // code-b was never used, but replacing the set invalidated it.
  EXPECT_FALSE(accounts_->reset_password("dave", "code-b", "newest-hash", "t2", "t4"));
}

TEST_F(AccountStoreTest, LoginCountersAreReadAndWrittenInKeyOrder) {
  // A key that was never written reads as a zero counter.
  EXPECT_EQ(accounts_->login_counter("erin|1.2.3.4").attempts, 0);
  std::vector<size_t> seen;
  // The callback receives a key's position and its stored counter, and returns the counter to
  // store in its place.
  auto next = [&](size_t index, const store::LoginCounter& stored) {
    seen.push_back(index);
    return store::LoginCounter{stored.attempts + 1 + static_cast<int>(index),
                               index == 0 ? 1'800'000'600 : 0, 1'800'000'000};
  };
  accounts_->update_login_counters({"erin|1.2.3.4", "erin|*"}, next);
  accounts_->update_login_counters({"erin|1.2.3.4", "erin|*"}, next);
  EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 0, 1}));
  store::LoginCounter pair = accounts_->login_counter("erin|1.2.3.4");
  // Position 0 adds 1 on each call, giving 0, 1, 2, while position 1 adds 2, giving 0, 2, 4. These
  // totals hold only if the second update sees what the first one stored.
  EXPECT_EQ(pair.attempts, 2);
  EXPECT_EQ(pair.locked_until, 1'800'000'600);
  EXPECT_EQ(pair.last_failure, 1'800'000'000);
  store::LoginCounter name = accounts_->login_counter("erin|*");
  EXPECT_EQ(name.attempts, 4);
  EXPECT_EQ(name.locked_until, 0);
  accounts_->forget_login_counter("erin|1.2.3.4");
  EXPECT_EQ(accounts_->login_counter("erin|1.2.3.4").attempts, 0);
  EXPECT_EQ(accounts_->login_counter("erin|*").attempts, 4);
}

TEST_F(AccountStoreTest, ADeveloperTokenIsFreshAndTakesTheOldTokensRows) {
  accounts_->add_visitor("plain");
  store_->add_event("plain", "page_view");
  accounts_->make_developer("plain", "dev");
  EXPECT_TRUE(accounts_->is_developer("dev"));
  EXPECT_FALSE(accounts_->is_developer("plain"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE token = ?", "dev"), 1);
  // The developer token replaces the visitor's token instead of adding a second visitor.
  EXPECT_EQ(accounts_->visitor_count(), 1);
}

TEST_F(AccountStoreTest, ADeletedAccountTakesItsRowsCodesAndCountersWithIt) {
  accounts_->create_account("frank", "hash", "", "tf");
  store_->add_event("tf", "page_view");
  accounts_->replace_recovery_codes("frank", {"code"});
  accounts_->update_login_counters({"frank|1.1.1.1"}, [](size_t, const store::LoginCounter&) {
    return store::LoginCounter{1, 0, 1'800'000'000};
  });
  // This name begins with "frank" too, but its key does not match the prefix "frank|" passed to
  // delete_account, so its counter must survive.
  accounts_->update_login_counters({"frankie|1.1.1.1"}, [](size_t, const store::LoginCounter&) {
    return store::LoginCounter{1, 0, 1'800'000'000};
  });
  accounts_->delete_account("frank", "tf", "frank|");
  EXPECT_FALSE(accounts_->account_named("frank"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE token = ?", "tf"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM recovery_codes WHERE username = ?", "frank"), 0);
  EXPECT_EQ(accounts_->login_counter("frank|1.1.1.1").attempts, 0);
  EXPECT_EQ(accounts_->login_counter("frankie|1.1.1.1").attempts, 1);
}

TEST_F(AccountStoreTest, TheTokensRowsAreListedByTableAndAMissingTableIsEmpty) {
  accounts_->add_visitor("tg");
  store_->save_user_llm("tg", "https://llm.example", "m", "k");
  // Removes one of the listed tables, which must still appear in the result with an empty array.
  sqlite::Database(accounts_->path()).exec("DROP TABLE focus_items");
  Json rows = accounts_->token_rows("tg");
  std::vector<std::string> tables;
  for (auto it = rows.begin(); it != rows.end(); ++it) tables.push_back(it.key());
  EXPECT_EQ(tables,
            (std::vector<std::string>{"focus_items", "scan_history", "site_access", "user_llm"}));
  EXPECT_EQ(rows["focus_items"], Json::array());
  EXPECT_EQ(rows["site_access"].size(), 1u);
  // Asserted rather than expected, because the next line indexes the first row.
  ASSERT_EQ(rows["user_llm"].size(), 1u);
  EXPECT_EQ(rows["user_llm"][0]["model"], "m");
}

}  // namespace
}  // namespace fennix::testing
