/*
 * Keeps visitors, accounts, sessions, two-step state, recovery codes and lock-out counters as
 * SQLite rows, tied together by a visitor token or a user name. The constructor brings the file's
 * schema up to date; after that the object holds just the path, and its methods open the database
 * afresh. The helpers in the unnamed namespace take an open database instead, so one lookup serves
 * both a single read and a step inside a transaction. Operations that give an account or visitor a
 * fresh token go through move_token_rows, which relies on the caller's transaction and leaves the
 * commit to it.
 */
#include "store/account_store.h"

#include <array>

#include "store/sqlite.h"
#include "store/token_key.h"
#include "util/clock.h"
#include "util/timefmt.h"

namespace fennix::store {
namespace {

// IF NOT EXISTS leaves an existing table as it is, so a column added here reaches older files only
// through an entry in kAddedColumns as well. The username columns of accounts and known_devices
// carry NOCASE themselves; the one of recovery_codes does not, so a query there has to ask for it.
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
CREATE TABLE IF NOT EXISTS sessions (
  id_hash TEXT PRIMARY KEY, token TEXT NOT NULL, created_at TEXT);
CREATE INDEX IF NOT EXISTS idx_sessions_token ON sessions(token);
CREATE TABLE IF NOT EXISTS known_devices (
  id_hash TEXT PRIMARY KEY, username TEXT COLLATE NOCASE, created_at TEXT);
)sql";

// One column that an older file may lack: `alter` runs only when `table` has no column `name`, so
// the three must agree.
struct Column {
  const char* table;
  const char* name;
  const char* alter;
};

// SQLite gives existing rows the DEFAULT of an added column, so old accounts read as two-step off
// with step 0 spent.
constexpr std::array<Column, 4> kAddedColumns{{
    {"site_access", "dev", "ALTER TABLE site_access ADD COLUMN dev INTEGER DEFAULT 0"},
    {"accounts", "totp_secret", "ALTER TABLE accounts ADD COLUMN totp_secret TEXT"},
    {"accounts", "totp_enabled", "ALTER TABLE accounts ADD COLUMN totp_enabled INTEGER DEFAULT 0"},
    {"accounts", "totp_last_step",
     "ALTER TABLE accounts ADD COLUMN totp_last_step INTEGER DEFAULT 0"},
}};

// The tables an account's export holds, in its order.
constexpr std::array<const char*, 4> kExportedTables{"focus_items", "scan_history", "site_access",
                                                     "user_llm"};

// Reads the time through clock(), like the rest of the program, and gives the text form stored in
// the created_at and updated_at columns.
std::string now_text() { return timefmt::local(clock().now()); }

// Moves everything `from` owns to `to` (the account included) inside the caller's
// transaction; `to` ends with a visitor row either way.
void move_token_rows(sqlite::Database& db, std::string_view from, std::string_view to) {
  // Without this guard an empty `from` would match rows whose token is the empty string and hand
  // them to `to`.
  if (!from.empty()) {
    // A token that moves is a new identity: every browser signed in to the old one is out.
    db.run("DELETE FROM sessions WHERE token = ?", from);
    // A table name cannot be a bound parameter, so it is joined into the statement; it comes from
    // a constant list, never from a caller. OR REPLACE deletes a row of `to` that collides on a
    // unique key, where a plain UPDATE would fail.
    for (const char* table : kTokenTables) {
      if (db.has_table(table))
        db.run(std::string("UPDATE OR REPLACE ") + table + " SET token = ? WHERE token = ?", to,
               from);
    }
    // No OR REPLACE here: accounts.token is UNIQUE, so if another account already holds `to` the
    // statement fails and the caller's transaction rolls back, instead of that account being
    // deleted.
    db.run("UPDATE accounts SET token = ?, updated_at = ? WHERE token = ?", to, now_text(), from);
  }
  // Takes effect only when the move brought no site_access row; an existing row keeps its date and
  // its dev flag.
  db.run("INSERT OR IGNORE INTO site_access (token, created_at, dev) VALUES (?, ?, 0)", to,
         now_text());
  // COALESCE is needed because NULL = '' is not true in SQL; a missing date and an empty one are
  // both filled in, and a real date stays.
  db.run("UPDATE site_access SET created_at = ? WHERE token = ? AND COALESCE(created_at, '') = ''",
         now_text(), to);
}

// Expects the caller's transaction, as the deletes span several tables. The account row is left to
// delete_account, which removes it by user name.
void delete_token_rows(sqlite::Database& db, std::string_view token) {
  db.run("DELETE FROM sessions WHERE token = ?", token);
  for (const char* table : kTokenTables) {
    if (db.has_table(table))
      db.run(std::string("DELETE FROM ") + table + " WHERE token = ?", token);
  }
}

// Steps the statement once and reads columns by name, so the query must select all six, as
// kAccountColumns does. A totp_enabled value other than 1 counts as off.
std::optional<Account> read_account(sqlite::Statement& row) {
  if (!row.step()) return std::nullopt;
  return Account{row.text("username"),    row.text("password_hash"),
                 row.text("token"),       row.text("created_at"),
                 row.text("totp_secret"), row.integer("totp_enabled") == 1};
}

// Shared start of both account lookups, which append their own WHERE; a column dropped here would
// break read_account.
constexpr const char* kAccountColumns =
    "SELECT username, password_hash, token, created_at, totp_secret, totp_enabled FROM accounts";

// Works on the caller's connection, so create_account and rotate_token see the account under their
// own write lock. NOCASE folds only ASCII letters: "Ann" finds "ann", but "É" does not find "é".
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

// A missing row gives a zero counter, and a time that parse_local cannot read becomes 0, which
// means no lock or no failure.
LoginCounter login_counter(sqlite::Database& db, std::string_view key) {
  sqlite::Statement row = db.prepare(
      "SELECT attempts, locked_until, updated_at FROM login_attempts WHERE key = ?", key);
  if (!row.step()) return {};
  return {static_cast<int>(row.integer(0)), timefmt::parse_local(row.text(1)).value_or(0),
          timefmt::parse_local(row.text(2)).value_or(0)};
}

}  // namespace

// The tables must exist before their columns are checked, so kSchema runs first. Both steps skip
// what is already there, which makes opening the same file again harmless. The database is opened
// with path_, since db_path has been moved from.
AccountStore::AccountStore(std::string db_path) : path_(std::move(db_path)) {
  sqlite::Database db(path_);
  db.exec(kSchema);
  for (const Column& c : kAddedColumns)
    if (!db.has_column(c.table, c.name)) db.exec(c.alter);
}

// ---- Visitors ----

void AccountStore::add_visitor(std::string_view token) {
  sqlite::Database db(path_);
  db.run("INSERT OR IGNORE INTO site_access (token, created_at, dev) VALUES (?, ?, 0)", token,
         now_text());
}

bool AccountStore::is_developer(std::string_view token) const {
  sqlite::Database db(path_);
  return db.scalar("SELECT COUNT(*) FROM site_access WHERE token = ? AND dev = 1", token) > 0;
}

// move_token_rows guarantees a site_access row for `fresh`, so the UPDATE after it finds one even
// when `token` was empty or unknown.
void AccountStore::make_developer(std::string_view token, std::string_view fresh) {
  sqlite::Database db(path_);
  sqlite::Transaction tx(db);
  move_token_rows(db, token, fresh);
  db.run("UPDATE site_access SET dev = 1 WHERE token = ?", fresh);
  tx.commit();
}

// Counts site_access rows, developers included.
long long AccountStore::visitor_count() const {
  sqlite::Database db(path_);
  return db.scalar("SELECT COUNT(*) FROM site_access");
}

// ---- Accounts ----

std::optional<Account> AccountStore::account_named(std::string_view username) const {
  sqlite::Database db(path_);
  return store::account_named(db, username);
}

std::optional<Account> AccountStore::account_of(std::string_view token) const {
  sqlite::Database db(path_);
  return store::account_of(db, token);
}

// Accounts with the same created_at text are ordered by rowid, normally the later insert first.
// SQLite takes a negative LIMIT as no limit.
Json AccountStore::newest_accounts(int limit) const {
  sqlite::Database db(path_);
  return db
      .prepare(
          "SELECT username, created_at, token FROM accounts"
          " ORDER BY created_at DESC, rowid DESC LIMIT ?",
          limit)
      .rows();
}

long long AccountStore::account_count() const {
  sqlite::Database db(path_);
  return db.scalar("SELECT COUNT(*) FROM accounts");
}

AccountStore::Created AccountStore::create_account(std::string_view username,
                                                   std::string_view password_hash,
                                                   std::string_view token, std::string_view fresh) {
  sqlite::Database db(path_);
  sqlite::Transaction tx(db);
  // Both checks run under the write lock that the insert uses, so no other caller can take the
  // token or the name in between. When both are taken, the token's answer wins. Returning here
  // skips the commit, and nothing has been written yet.
  if (store::account_of(db, token)) return Created::token_has_account;
  if (store::account_named(db, username)) return Created::name_taken;
  move_token_rows(db, token, fresh);
  // One reading of the clock, so created_at and updated_at of a new account are equal.
  std::string now = now_text();
  db.run(
      "INSERT INTO accounts (username, password_hash, token, created_at, updated_at,"
      " totp_enabled) VALUES (?, ?, ?, ?, ?, 0)",
      username, password_hash, fresh, now, now);
  tx.commit();
  return Created::created;
}

std::optional<std::string> AccountStore::rotate_token(std::string_view username,
                                                      std::string_view fresh) {
  sqlite::Database db(path_);
  sqlite::Transaction tx(db);
  std::optional<Account> account = store::account_named(db, username);
  if (!account) return std::nullopt;
  move_token_rows(db, account->token, fresh);
  // The move has already rebound an account with a non-empty token; this update by name also
  // covers an account whose old token is empty, which the move passes over.
  db.run("UPDATE accounts SET token = ?, updated_at = ? WHERE username = ?", fresh, now_text(),
         account->username);
  tx.commit();
  return account->username;
}

void AccountStore::delete_account(std::string_view username, std::string_view token,
                                  std::string_view counter_prefix) {
  sqlite::Database db(path_);
  sqlite::Transaction tx(db);
  delete_token_rows(db, token);
  db.run("DELETE FROM accounts WHERE username = ?", username);
  // recovery_codes.username has no collation of its own, so it is named here; the accounts and
  // known_devices deletes get it from their columns.
  db.run("DELETE FROM recovery_codes WHERE username = ? COLLATE NOCASE", username);
  db.run("DELETE FROM known_devices WHERE username = ?", username);
  // Comparing with substr takes the prefix literally, while LIKE would treat % and _ in it as
  // wildcards and ignore ASCII case.
  db.run("DELETE FROM login_attempts WHERE substr(key, 1, ?) = ?",
         static_cast<long long>(counter_prefix.size()), counter_prefix);
  tx.commit();
}

// ---- Sessions and known devices ----

void AccountStore::add_session(std::string_view id_hash, std::string_view token) {
  sqlite::Database db(path_);
  // An id hash that is already stored is bound to the new token, and its old row is replaced.
  db.run("INSERT OR REPLACE INTO sessions (id_hash, token, created_at) VALUES (?, ?, ?)", id_hash,
         token, now_text());
}

std::optional<std::string> AccountStore::session_token(std::string_view id_hash) const {
  sqlite::Database db(path_);
  sqlite::Statement row = db.prepare("SELECT token FROM sessions WHERE id_hash = ?", id_hash);
  if (!row.step()) return std::nullopt;
  return row.text(0);
}

void AccountStore::end_session(std::string_view id_hash) {
  sqlite::Database db(path_);
  db.run("DELETE FROM sessions WHERE id_hash = ?", id_hash);
}

bool AccountStore::needs_session(std::string_view token) const {
  sqlite::Database db(path_);
  // Each count is 0 or 1, as token is unique in both tables: a plain visitor gives 0 + 0, a
  // developer with an account 1 + 1 = 2, and anything above 0 needs a session.
  return db.scalar(
             "SELECT (SELECT COUNT(*) FROM accounts WHERE token = ?) +"
             " (SELECT COUNT(*) FROM site_access WHERE token = ? AND dev = 1)",
             token, token) > 0;
}

void AccountStore::add_known_device(std::string_view id_hash, std::string_view username) {
  sqlite::Database db(path_);
  // id_hash alone is the key, so a hash already recorded keeps its first user name and date.
  db.run("INSERT OR IGNORE INTO known_devices (id_hash, username, created_at) VALUES (?, ?, ?)",
         id_hash, username, now_text());
}

bool AccountStore::is_known_device(std::string_view id_hash, std::string_view username) const {
  sqlite::Database db(path_);
  return db.scalar("SELECT COUNT(*) FROM known_devices WHERE id_hash = ? AND username = ?", id_hash,
                   username) > 0;
}

Json AccountStore::token_rows(std::string_view token) const {
  sqlite::Database db(path_);
  Json out = Json::object();
  for (const char* table : kExportedTables) {
    Json rows = Json::array();
    try {
      // SELECT * lets a column added to these tables enter the export with no change here. `rows`
      // is assigned only once the whole query succeeds, so after an error it is still the empty
      // array.
      rows = db.prepare(std::string("SELECT * FROM ") + table + " WHERE token = ?", token).rows();
    } catch (const sqlite::Error&) {
      // A table this database lacks is exported as empty.
    }
    out[table] = std::move(rows);
  }
  return out;
}

// ---- Two-step codes ----

void AccountStore::set_totp_secret(std::string_view username, std::string_view totp_secret) {
  sqlite::Database db(path_);
  // Clearing totp_enabled keeps a new secret out of force until enable_totp. totp_last_step stays,
  // so steps spent under the old secret remain spent.
  db.run("UPDATE accounts SET totp_secret = ?, totp_enabled = 0, updated_at = ? WHERE username = ?",
         totp_secret, now_text(), username);
}

bool AccountStore::spend_totp_step(std::string_view username, long long step) {
  sqlite::Database db(path_);
  // The WHERE clause does the check, and the changed-row count gives the answer. With 100 as the
  // last step, 100 changes no row and gives false, 101 gives true, and 100 afterwards is false
  // again. An unknown user name also gives false.
  return db.run(
             "UPDATE accounts SET totp_last_step = ? WHERE username = ?"
             " AND COALESCE(totp_last_step, 0) < ?",
             step, username, step) == 1;
}

void AccountStore::enable_totp(std::string_view username) {
  sqlite::Database db(path_);
  db.run("UPDATE accounts SET totp_enabled = 1, updated_at = ? WHERE username = ?", now_text(),
         username);
}

void AccountStore::disable_totp(std::string_view username) {
  sqlite::Database db(path_);
  db.run(
      "UPDATE accounts SET totp_enabled = 0, totp_secret = NULL, updated_at = ?"
      " WHERE username = ?",
      now_text(), username);
}

// ---- Recovery codes ----

void AccountStore::replace_recovery_codes(std::string_view username,
                                          const std::vector<std::string>& code_hashes) {
  sqlite::Database db(path_);
  sqlite::Transaction tx(db);
  // Old codes go in the same transaction as the new ones arrive, so a failed insert brings them
  // back. An empty list leaves the account without codes.
  db.run("DELETE FROM recovery_codes WHERE username = ? COLLATE NOCASE", username);
  std::string now = now_text();
  for (const std::string& code_hash : code_hashes)
    db.run("INSERT INTO recovery_codes (username, code_hash, used, created_at) VALUES (?, ?, 0, ?)",
           username, code_hash, now);
  tx.commit();
}

bool AccountStore::reset_password(std::string_view username, std::string_view code_hash,
                                  std::string_view password_hash, std::string_view token,
                                  std::string_view fresh) {
  sqlite::Database db(path_);
  sqlite::Transaction tx(db);
  // Finding and spending the code is one statement: two resets cannot share a code.
  if (db.run("UPDATE recovery_codes SET used = 1 WHERE username = ? AND code_hash = ?"
             " AND used = 0",
             username, code_hash) == 0)
    return false;
  // Reached only after a code was spent. If this or the next statement throws, the rollback makes
  // the code unused again; on success the move has also ended the old token's sessions.
  move_token_rows(db, token, fresh);
  db.run("UPDATE accounts SET password_hash = ?, token = ?, updated_at = ? WHERE username = ?",
         password_hash, fresh, now_text(), username);
  tx.commit();
  return true;
}

// ---- Lock-out counters ----

LoginCounter AccountStore::login_counter(std::string_view key) const {
  sqlite::Database db(path_);
  // The qualifier is needed: inside the class the plain name finds this member, not the helper in
  // the namespace.
  return store::login_counter(db, key);
}

void AccountStore::update_login_counters(
    const std::vector<std::string>& keys,
    const std::function<LoginCounter(size_t index, const LoginCounter& stored)>& next) {
  sqlite::Database db(path_);
  sqlite::Transaction tx(db);
  for (size_t i = 0; i < keys.size(); ++i) {
    // The read happens under the write lock, so no update is lost: if `next` adds one to a stored
    // 4, two simultaneous calls store 5 and then 6. An exception from `next` undoes the counters
    // already written in this call.
    LoginCounter counter = next(i, store::login_counter(db, keys[i]));
    // No lock is stored as empty text, not as the date that time 0 would give.
    std::string until = counter.locked_until ? timefmt::local(counter.locked_until) : "";
    // Inserts the first counter of a key and overwrites a later one. updated_at receives the last
    // failure's time, not the time of this write, and login_counter reads it back as last_failure.
    db.run(
        "INSERT INTO login_attempts (key, attempts, locked_until, updated_at) VALUES (?, ?, ?, ?)"
        " ON CONFLICT(key) DO UPDATE SET attempts = excluded.attempts,"
        " locked_until = excluded.locked_until, updated_at = excluded.updated_at",
        keys[i], counter.attempts, until, timefmt::local(counter.last_failure));
  }
  tx.commit();
}

void AccountStore::forget_login_counter(std::string_view key) {
  sqlite::Database db(path_);
  // Deleting equals resetting, because login_counter gives zeros for a key without a row.
  db.run("DELETE FROM login_attempts WHERE key = ?", key);
}

}  // namespace fennix::store
