#include "site/access_manager.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "api/visitor_token.h"
#include "site/login_lock.h"
#include "site/passwords.h"
#include "site/totp.h"
#include "store/secure.h"
#include "util/clock.h"
#include "util/hash.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::site {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS site_access (
  token TEXT PRIMARY KEY, created_at TEXT, dev INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS accounts (
  username TEXT PRIMARY KEY COLLATE NOCASE,
  password_hash TEXT,
  token TEXT UNIQUE,
  created_at TEXT,
  updated_at TEXT,
  totp_secret TEXT,
  totp_enabled INTEGER DEFAULT 0,
  totp_last_step INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS login_attempts (
  key TEXT PRIMARY KEY, attempts INTEGER DEFAULT 0, locked_until TEXT, updated_at TEXT);
CREATE TABLE IF NOT EXISTS recovery_codes (
  username TEXT, code_hash TEXT, used INTEGER DEFAULT 0, created_at TEXT);
CREATE INDEX IF NOT EXISTS idx_recovery_codes_user ON recovery_codes(username);
)sql";

struct Column {
  const char* table;
  const char* name;
  const char* alter;
};

constexpr std::array<Column, 4> kAddedColumns{{
    {"site_access", "dev", "ALTER TABLE site_access ADD COLUMN dev INTEGER DEFAULT 0"},
    {"accounts", "totp_secret", "ALTER TABLE accounts ADD COLUMN totp_secret TEXT"},
    {"accounts", "totp_enabled", "ALTER TABLE accounts ADD COLUMN totp_enabled INTEGER DEFAULT 0"},
    {"accounts", "totp_last_step",
     "ALTER TABLE accounts ADD COLUMN totp_last_step INTEGER DEFAULT 0"},
}};

// Every table whose rows belong to a visitor token.
constexpr std::array<const char*, 8> kTokenTables{"site_access", "user_llm",     "focus_items",
                                                  "events",      "scan_history", "feedback",
                                                  "watch_words", "user_search"};

constexpr const char* kUsernameRule = "用户名 3–24 位，只能用字母、数字、下划线或汉字";
constexpr const char* kPasswordRule = "密码至少 8 位";
constexpr const char* kNotLoggedIn = "当前浏览器未登录账号";
constexpr const char* kBadRecovery = "恢复码无效或已使用";

Json failure(std::string_view message) { return {{"ok", false}, {"error", std::string(message)}}; }

std::string now_text() { return timefmt::local(clock().now()); }

bool username_ok(std::string_view name) {
  std::u32string chars = text::to_u32(name);
  if (chars.size() < 3 || chars.size() > 24) return false;
  return std::all_of(chars.begin(), chars.end(), [](char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           (c >= 0x4E00 && c <= 0x9FFF);
  });
}

std::string valid_account(std::string_view username, std::string_view password) {
  if (!username_ok(text::trim(username))) return kUsernameRule;
  size_t n = text::length(password);
  if (n < 8 || n > 64) return kPasswordRule;
  return "";
}

bool table_exists(sqlite::Database& db, std::string_view table) {
  return db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", table) >
         0;
}

// Moves everything `from` owns to `to` (the account included) inside the caller's
// transaction; `to` ends with a visitor row either way.
void move_token_rows(sqlite::Database& db, std::string_view from, std::string_view to) {
  if (!from.empty()) {
    for (const char* table : kTokenTables) {
      if (table_exists(db, table))
        db.run(std::string("UPDATE OR REPLACE ") + table + " SET token = ? WHERE token = ?", to,
               from);
    }
    db.run("UPDATE accounts SET token = ?, updated_at = ? WHERE token = ?", to, now_text(), from);
  }
  db.run("INSERT OR IGNORE INTO site_access (token, created_at, dev) VALUES (?, ?, 0)", to,
         now_text());
  db.run("UPDATE site_access SET created_at = ? WHERE token = ? AND COALESCE(created_at, '') = ''",
         now_text(), to);
}

void delete_token_rows(sqlite::Database& db, std::string_view token) {
  for (const char* table : kTokenTables) {
    if (table_exists(db, table))
      db.run(std::string("DELETE FROM ") + table + " WHERE token = ?", token);
  }
}

struct Account {
  std::string username;
  std::string password_hash;
  std::string token;
  std::string created_at;
  std::string totp_secret;  // protected
  bool totp_enabled = false;
};

std::optional<Account> read_account(sqlite::Statement& row) {
  if (!row.step()) return std::nullopt;
  return Account{row.text("username"),    row.text("password_hash"),
                 row.text("token"),       row.text("created_at"),
                 row.text("totp_secret"), row.integer("totp_enabled") == 1};
}

constexpr const char* kAccountColumns =
    "SELECT username, password_hash, token, created_at, totp_secret, totp_enabled FROM accounts";

std::optional<Account> account_named(sqlite::Database& db, std::string_view username) {
  sqlite::Statement row =
      db.prepare(std::string(kAccountColumns) + " WHERE username = ? COLLATE NOCASE", username);
  return read_account(row);
}

std::optional<Account> account_of(sqlite::Database& db, std::string_view token) {
  if (token.empty()) return std::nullopt;
  sqlite::Statement row = db.prepare(std::string(kAccountColumns) + " WHERE token = ?", token);
  return read_account(row);
}

// The lock-out counters of one user name and address.
class Attempts {
 public:
  Attempts(sqlite::Database& db, std::string_view username, std::string_view address)
      : db_(db), pair_(lock::pair_key(username, address)), name_(lock::name_key(username)) {}

  // The refusal while either counter is locked, else "".
  std::string refusal() {
    std::time_t now = clock().now();
    int left = std::max(lock::minutes_left(read(pair_), now), lock::minutes_left(read(name_), now));
    return left > 0 ? "尝试次数过多，请 " + std::to_string(left) + " 分钟后再试" : "";
  }

  // Counts one failure on both counters in one transaction, so simultaneous failures all count;
  // the message of the lock it started, else "".
  std::string fail() {
    std::time_t now = clock().now();
    sqlite::Transaction tx(db_);
    bool pair_locked = bump(pair_, lock::kPairLimit, 0, now);
    bool name_locked = bump(name_, lock::kNameLimit, lock::kNameMemorySeconds, now);
    tx.commit();
    if (pair_locked) return "连续失败 5 次，已锁定 10 分钟";
    return name_locked ? "尝试次数过多，请 10 分钟后再试" : "";
  }

  // The answer to a failed check: the lock it started, else `otherwise`.
  Json failure_after(std::string_view otherwise) {
    std::string locked = fail();
    return failure(locked.empty() ? otherwise : locked);
  }

  // The refusal of an action the account's password guards (deletion, turning two-step off),
  // counted like a login guess; nothing when no lock holds and the password is right.
  std::optional<Json> refuse_password(const std::string& hash, std::string_view password,
                                      std::string_view wrong) {
    if (std::string locked = refusal(); !locked.empty()) return failure(locked);
    if (!passwords::matches(hash, password)) return failure_after(wrong);
    return std::nullopt;
  }

  // A success forgets this address's failures (the name's count keeps running for its hour, so
  // one good login in between does not reset a spread-out attack).
  void succeed() { db_.run("DELETE FROM login_attempts WHERE key = ?", pair_); }

 private:
  lock::Counter read(const std::string& key) {
    sqlite::Statement row = db_.prepare(
        "SELECT attempts, locked_until, updated_at FROM login_attempts WHERE key = ?", key);
    if (!row.step()) return {};
    return {static_cast<int>(row.integer(0)), timefmt::parse_local(row.text(1)).value_or(0),
            timefmt::parse_local(row.text(2)).value_or(0)};
  }

  bool bump(const std::string& key, int limit, int memory, std::time_t now) {
    lock::AfterFailure next = lock::after_failure(read(key), now, limit, memory);
    std::string until = next.counter.locked_until ? timefmt::local(next.counter.locked_until) : "";
    db_.run(
        "INSERT INTO login_attempts (key, attempts, locked_until, updated_at) VALUES (?, ?, ?, ?)"
        " ON CONFLICT(key) DO UPDATE SET attempts = excluded.attempts,"
        " locked_until = excluded.locked_until, updated_at = excluded.updated_at",
        key, next.counter.attempts, until, timefmt::local(now));
    return next.locked;
  }

  sqlite::Database& db_;
  std::string pair_;
  std::string name_;
};

// A two-step code for the account, accepted only for a step after the last one accepted, so a
// code seen once cannot be used again. True when accepted (and remembered).
bool spend_totp(sqlite::Database& db, const Account& account, std::string_view code) {
  auto step = totp::matching_step(secure::unprotect(account.totp_secret), code, clock().now());
  if (!step) return false;
  return db.run(
             "UPDATE accounts SET totp_last_step = ? WHERE username = ?"
             " AND COALESCE(totp_last_step, 0) < ?",
             *step, account.username, *step) == 1;
}

bool plain_secret_usable(const Account& account) {
  std::string secret = secure::unprotect(account.totp_secret);
  return !secret.empty() && !secret.starts_with(secure::kPrefix);
}

Json token_record(std::string_view username, std::string_view token) {
  return {{"ok", true}, {"username", std::string(username)}, {"token", std::string(token)}};
}

}  // namespace

AccessManager::AccessManager(std::string db_path) : path_(std::move(db_path)) {
  sqlite::Database db = connect();
  db.exec(kSchema);
  for (const Column& c : kAddedColumns)
    if (!db.has_column(c.table, c.name)) db.exec(c.alter);
}

sqlite::Database AccessManager::connect() const { return sqlite::Database(path_); }

void AccessManager::ensure_visitor(std::string_view token) {
  if (token.empty()) return;
  sqlite::Database db = connect();
  db.run("INSERT OR IGNORE INTO site_access (token, created_at, dev) VALUES (?, ?, 0)", token,
         now_text());
}

Json AccessManager::register_account(std::string_view username, std::string_view password,
                                     std::string_view token) {
  if (std::string rule = valid_account(username, password); !rule.empty()) return failure(rule);
  std::string name = text::trim(username);
  std::string hashed = passwords::hash(password);
  std::string fresh = api::new_visitor_token();
  sqlite::Database db = connect();
  sqlite::Transaction tx(db);
  if (account_of(db, token)) return failure("当前浏览器已经绑定了账号，请直接登录");
  if (account_named(db, name)) return failure("用户名已被占用");
  move_token_rows(db, token, fresh);
  std::string now = now_text();
  db.run(
      "INSERT INTO accounts (username, password_hash, token, created_at, updated_at,"
      " totp_enabled) VALUES (?, ?, ?, ?, ?, 0)",
      name, hashed, fresh, now, now);
  tx.commit();
  return token_record(name, fresh);
}

Json AccessManager::login(std::string_view username, std::string_view password,
                          std::string_view address, std::string_view totp_code) {
  std::string name = text::trim(username);
  sqlite::Database db = connect();
  Attempts attempts(db, name, address);
  if (std::string refusal = attempts.refusal(); !refusal.empty()) return failure(refusal);
  std::optional<Account> account = account_named(db, name);
  bool password_ok = account && passwords::matches(account->password_hash, password);
  if (!account) passwords::waste_one_check(password);
  if (!password_ok) return attempts.failure_after("用户名或密码错误");
  if (account->totp_enabled) {
    if (!plain_secret_usable(*account)) return failure("两步验证配置异常，请联系客服");
    bool typed = !text::trim(totp_code).empty();
    if (!spend_totp(db, *account, totp_code)) {
      // Asking for the code is not a failure; a wrong code is a guess like a wrong password.
      if (std::string locked = typed ? attempts.fail() : ""; !locked.empty())
        return failure(locked);
      Json out = failure("需要两步验证码（或验证码不对）");
      out["need_totp"] = true;
      return out;
    }
  }
  attempts.succeed();
  if (account->token.empty()) return failure("账号数据异常，请联系客服");
  ensure_visitor(account->token);
  return token_record(account->username, account->token);
}

Json AccessManager::rotate_token(std::string_view username) {
  sqlite::Database db = connect();
  sqlite::Transaction tx(db);
  std::optional<Account> account = account_named(db, text::trim(username));
  if (!account) return failure("账号不存在");
  std::string fresh = api::new_visitor_token();
  move_token_rows(db, account->token, fresh);
  db.run("UPDATE accounts SET token = ?, updated_at = ? WHERE username = ?", fresh, now_text(),
         account->username);
  tx.commit();
  return token_record(account->username, fresh);
}

std::optional<Json> AccessManager::account_for_token(std::string_view token) {
  sqlite::Database db = connect();
  std::optional<Account> account = account_of(db, token);
  if (!account) return std::nullopt;
  return Json{{"username", account->username},
              {"created_at", account->created_at},
              {"totp_enabled", account->totp_enabled}};
}

Json AccessManager::export_account(std::string_view token) {
  if (token.empty()) return failure("未登录");
  sqlite::Database db = connect();
  std::optional<Account> account = account_of(db, token);
  if (!account) return failure(kNotLoggedIn);
  Json data = {{"username", account->username}, {"created_at", account->created_at}};
  for (const char* table : {"focus_items", "scan_history", "site_access", "user_llm"}) {
    Json rows = Json::array();
    try {
      rows = db.prepare(std::string("SELECT * FROM ") + table + " WHERE token = ?", token).rows();
    } catch (const sqlite::Error&) {
      // A table this database lacks is exported as empty.
    }
    for (Json& row : rows) row.erase("key");
    data[table] = std::move(rows);
  }
  return {{"ok", true}, {"data", std::move(data)}};
}

Json AccessManager::delete_account(std::string_view token, std::string_view password,
                                   std::string_view address) {
  if (token.empty()) return failure("未登录");
  sqlite::Database db = connect();
  std::optional<Account> account = account_of(db, token);
  if (!account) return failure(kNotLoggedIn);
  Attempts attempts(db, account->username, address);
  if (auto refused =
          attempts.refuse_password(account->password_hash, password, "密码不正确，不能删除账号"))
    return *refused;
  sqlite::Transaction tx(db);
  delete_token_rows(db, account->token);
  db.run("DELETE FROM accounts WHERE username = ?", account->username);
  db.run("DELETE FROM recovery_codes WHERE username = ? COLLATE NOCASE", account->username);
  std::string prefix = lock::key_prefix(account->username);
  db.run("DELETE FROM login_attempts WHERE substr(key, 1, ?) = ?",
         static_cast<long long>(prefix.size()), prefix);
  tx.commit();
  return {{"ok", true}, {"username", account->username}, {"deleted_at", now_text()}};
}

Json AccessManager::issue_recovery_codes(std::string_view token, int count) {
  sqlite::Database db = connect();
  std::optional<Account> account = account_of(db, token);
  if (!account) return failure(kNotLoggedIn);
  Json codes = Json::array();
  sqlite::Transaction tx(db);
  db.run("DELETE FROM recovery_codes WHERE username = ? COLLATE NOCASE", account->username);
  std::string now = now_text();
  for (int i = 0; i < std::clamp(count, 4, 12); ++i) {
    std::string code = passwords::new_recovery_code();
    db.run("INSERT INTO recovery_codes (username, code_hash, used, created_at) VALUES (?, ?, 0, ?)",
           account->username, passwords::recovery_hash(account->username, code), now);
    codes.push_back(code);
  }
  tx.commit();
  return {{"ok", true}, {"username", account->username}, {"codes", std::move(codes)}};
}

Json AccessManager::reset_by_recovery(std::string_view username, std::string_view code,
                                      std::string_view new_password, std::string_view address) {
  std::string name = text::trim(username);
  if (text::length(new_password) < 8) return failure("新密码至少 8 位");
  sqlite::Database db = connect();
  Attempts attempts(db, name, address);
  if (std::string refusal = attempts.refusal(); !refusal.empty()) return failure(refusal);
  // Hashed before the account is looked up, so an unknown name answers in the same time.
  std::string hashed = passwords::hash(new_password);
  std::optional<Account> account = account_named(db, name);
  std::string fresh = api::new_visitor_token();
  bool reset = false;
  if (account) {
    sqlite::Transaction tx(db);
    // Finding and spending the code is one statement: two resets cannot share a code.
    if (db.run("UPDATE recovery_codes SET used = 1 WHERE username = ? AND code_hash = ?"
               " AND used = 0",
               account->username, passwords::recovery_hash(account->username, code)) > 0) {
      move_token_rows(db, account->token, fresh);
      db.run("UPDATE accounts SET password_hash = ?, token = ?, updated_at = ? WHERE username = ?",
             hashed, fresh, now_text(), account->username);
      tx.commit();
      reset = true;
    }
  }
  if (!reset) return attempts.failure_after(kBadRecovery);
  attempts.succeed();
  return token_record(account->username, fresh);
}

Json AccessManager::totp_setup(std::string_view token) {
  sqlite::Database db = connect();
  std::optional<Account> account = account_of(db, token);
  if (!account) return failure(kNotLoggedIn);
  std::string secret = totp::new_secret();
  db.run("UPDATE accounts SET totp_secret = ?, totp_enabled = 0, updated_at = ? WHERE username = ?",
         secure::protect(secret), now_text(), account->username);
  return {{"ok", true},
          {"username", account->username},
          {"secret", secret},
          {"otpauth", totp::otpauth_address(account->username, secret)}};
}

std::optional<std::string> AccessManager::totp_pending_address(std::string_view token) {
  sqlite::Database db = connect();
  std::optional<Account> account = account_of(db, token);
  if (!account || account->totp_enabled) return std::nullopt;
  std::string secret = secure::unprotect(account->totp_secret);
  if (secret.empty()) return std::nullopt;
  return totp::otpauth_address(account->username, secret);
}

Json AccessManager::totp_enable(std::string_view token, std::string_view code) {
  sqlite::Database db = connect();
  std::optional<Account> account = account_of(db, token);
  if (!account) return failure(kNotLoggedIn);
  if (account->totp_secret.empty()) return failure("请先生成两步验证密钥");
  if (!spend_totp(db, *account, code)) return failure("验证码不对，请重试");
  db.run("UPDATE accounts SET totp_enabled = 1, updated_at = ? WHERE username = ?", now_text(),
         account->username);
  return {{"ok", true}, {"username", account->username}};
}

Json AccessManager::totp_disable(std::string_view token, std::string_view password,
                                 std::string_view address) {
  sqlite::Database db = connect();
  std::optional<Account> account = account_of(db, token);
  if (!account) return failure(kNotLoggedIn);
  Attempts attempts(db, account->username, address);
  if (auto refused = attempts.refuse_password(account->password_hash, password, "密码不正确"))
    return *refused;
  db.run(
      "UPDATE accounts SET totp_enabled = 0, totp_secret = NULL, updated_at = ?"
      " WHERE username = ?",
      now_text(), account->username);
  return {{"ok", true}, {"username", account->username}};
}

std::optional<std::string> AccessManager::login_dev(std::string_view token,
                                                    std::string_view password) {
  const char* env = std::getenv("FENNIX_DEV_PASSWORD");
  std::string expected = env ? env : "";
  if (expected.empty() || !hash::same(text::trim(password), expected)) return std::nullopt;
  std::string fresh = api::new_visitor_token();
  sqlite::Database db = connect();
  sqlite::Transaction tx(db);
  move_token_rows(db, token, fresh);
  db.run("UPDATE site_access SET dev = 1 WHERE token = ?", fresh);
  tx.commit();
  return fresh;
}

bool AccessManager::is_dev(std::string_view token) {
  if (token.empty()) return false;
  sqlite::Database db = connect();
  return db.scalar("SELECT COUNT(*) FROM site_access WHERE token = ? AND dev = 1", token) > 0;
}

Json AccessManager::users(int limit) {
  sqlite::Database db = connect();
  return db
      .prepare(
          "SELECT username, created_at, token FROM accounts"
          " ORDER BY created_at DESC, rowid DESC LIMIT ?",
          limit)
      .rows();
}

long long AccessManager::visitor_count() {
  sqlite::Database db = connect();
  return db.scalar("SELECT COUNT(*) FROM site_access");
}

long long AccessManager::account_count() {
  sqlite::Database db = connect();
  return db.scalar("SELECT COUNT(*) FROM accounts");
}

}  // namespace fennix::site
