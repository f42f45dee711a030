// Token keys: a database of an older version, whose tables hold visitor tokens in the clear, is
// upgraded at the next start without losing or splitting anyone's rows.
#include "store/token_key.h"

#include <gtest/gtest.h>

#include "store/account_store.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fennix::testing {
namespace {

class TokenKeyTest : public ::testing::Test {
 protected:
  std::string path() const { return (dir_.path() / "fennix.db").string(); }

  // A database as an older version left it: every per-token table holds the tokens themselves.
  void write_old_rows() {
    Store store(path());
    store.create_app_tables();
    store::AccountStore accounts(path());
    store.add_watch_word(kVisitor, "发票");  // makes watch_words
    store.add_chat_message(kVisitor, "user", "怎么报税", Json::array());
    store.add_focus_item(kVisitor, "keyword", "报税", "");
    store.add_event(kVisitor, "page_view", "/");
    store.add_event("local", "page_view", "/");
    store.save_search_config(kVisitor, "serper", "search-key");
    store.save_user_llm(kVisitor, "https://api.example.com/v1", "m", "sk-key");
    store.add_feedback(kVisitor, "t", "https://e.com", "up");
    store.add_scan_history(kVisitor, "scan-1", "结论", Json::array(), "近 7 天", 5);
    accounts.add_visitor(kVisitor);
    accounts.create_account("alice", "hash", "", kAccount);
    accounts.add_session("session-hash", kAccount);
    accounts.make_developer("", kDeveloper);
  }

  long long rows_of(const std::string& table, const std::string& token) {
    return sqlite::Database(path()).scalar("SELECT COUNT(*) FROM " + table + " WHERE token = ?",
                                           token);
  }

  static constexpr const char* kVisitor = "0123456789abcdef0123456789abcdef";
  static constexpr const char* kAccount = "fedcba9876543210fedcba9876543210";
  static constexpr const char* kDeveloper = "00000000000000001111111111111111";
  TempDir dir_;
  ScopedEnv key_file_{"FENNIX_KEY_FILE", (dir_.path() / "secret.key").string()};
};

TEST_F(TokenKeyTest, AKeyIsTheTokensSha256AndNamesTheFoldersOfBefore) {
  EXPECT_EQ(store::token_key("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(store::is_token_key(store::token_key(kVisitor)));
  EXPECT_FALSE(store::is_token_key(kVisitor));
  EXPECT_FALSE(store::is_token_key(std::string(64, 'G')));
}

TEST_F(TokenKeyTest, AStartKeysEveryTokenOfAnOlderDatabaseOnceAndKeepsWhatItOwned) {
  write_old_rows();
  Store upgraded(path());  // the next start
  const std::string visitor = store::token_key(kVisitor);
  const std::string account = store::token_key(kAccount);
  struct Case {
    const char* table;
    std::string key;
    long long rows;
  };
  const Case cases[] = {
      {"watch_words", visitor, 1}, {"chat_history", visitor, 1}, {"focus_items", visitor, 1},
      {"events", visitor, 1},      {"user_search", visitor, 1},  {"user_llm", visitor, 1},
      {"feedback", visitor, 1},    {"scan_history", visitor, 1}, {"site_access", visitor, 1},
      {"accounts", account, 1},    {"sessions", account, 1},     {"site_access", account, 1},
      {"events", "local", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(rows_of(c.table, c.key), c.rows) << c.table;
  sqlite::Database db(path());
  for (const char* table :
       {"watch_words", "chat_history", "focus_items", "events", "user_search", "user_llm",
        "feedback", "scan_history", "site_access", "accounts", "sessions"})
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + std::string(table) + " WHERE length(token) = 32"),
              0)
        << table;

  // What the rows hold reads as before under the key; the account, its session and the
  // developer right are found by their keys.
  EXPECT_EQ(upgraded.watch_words(visitor), std::vector<std::string>{"发票"});
  EXPECT_EQ(upgraded.chat_history(visitor)[0]["content"], "怎么报税");
  EXPECT_EQ(upgraded.get_user_llm(visitor)["key"], "sk-key");
  store::AccountStore accounts(path());
  EXPECT_EQ(accounts.account_named("alice")->token, account);
  EXPECT_EQ(accounts.session_token("session-hash"), account);
  EXPECT_TRUE(accounts.is_developer(store::token_key(kDeveloper)));
  EXPECT_TRUE(accounts.needs_session(account));

  // Keys are never keyed again.
  EXPECT_EQ(store::key_plain_tokens(db), 0);
  EXPECT_EQ(rows_of("watch_words", visitor), 1);
}

}  // namespace
}  // namespace fennix::testing
