// AccountStore: the visitor and account tables of the public site in the store's database file
// (site_access, accounts, recovery_codes, login_attempts, sessions, known_devices), and the moving
// and deleting of every row a visitor token owns, in those tables and in the store's own per-token
// tables. It keeps records and decides nothing: passwords arrive hashed, two-step secrets protected
// (store/secure.h), recovery codes hashed and lock-out counters already counted; the rules are
// site::AccessManager's. Accounts are found by user name without regard to ASCII case.
//
// A token here is always a token key (store/token_key.h): the tables never hold a token a
// browser could present.
//
// Moving the rows of a token to a fresh one, as several operations below do inside their
// transaction: every row the token owns in a per-token table (store::kTokenTables; a table the
// file lacks is passed over, and a row of the fresh token with the same key is replaced) and the account
// bound to it go to the fresh token, which is recorded as a visitor either way. An empty token
// owns nothing.
//
// Thread-safety: safe to use from any thread; each operation opens a connection of its own.
// An operation that changes several rows does so in one write transaction, whose write lock is
// taken when it begins, so a concurrent operation sees all of it or none; a spend (of a two-step
// step or a recovery code) is one statement, so two callers can never both spend the same one.
// It does not take Store::lock(): its writes wait for other writers under the busy time-out.
//
// Failure: database errors throw an exception derived from std::runtime_error (its kind named
// by store::failure_of, store/failure.h); a transaction that fails is rolled back whole.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace fennix::store {

// One row of accounts.
struct Account {
  std::string username;  // as registered
  std::string password_hash;
  std::string token;  // the visitor token the account is bound to
  std::string created_at;
  std::string totp_secret;  // protected; empty when two-step was never set up
  bool totp_enabled = false;
};

// One lock-out counter of login_attempts (store::AccountStore only keeps them; the rule that
// counts is site/login_lock.h's).
struct LoginCounter {
  int attempts = 0;
  std::time_t locked_until = 0;  // 0: no lock
  std::time_t last_failure = 0;  // 0: none
};

class AccountStore {
 public:
  // Creates the account tables when missing and adds the columns older files lack.
  explicit AccountStore(std::string db_path);

  const std::string& path() const { return path_; }

  // ---- Visitors ----
  // Records `token` as a visitor, not a developer, unless it is recorded already.
  // REQUIRES: !token.empty().
  void add_visitor(std::string_view token);
  // Whether `token` is recorded as a developer's.
  bool is_developer(std::string_view token) const;
  // In one transaction, moves every row of `token` to `fresh` (see above) and marks `fresh` as a
  // developer's.
  void make_developer(std::string_view token, std::string_view fresh);
  long long visitor_count() const;

  // ---- Accounts ----
  // The account of `username`, whatever its ASCII case.
  std::optional<Account> account_named(std::string_view username) const;
  // The account bound to `token`; none for an empty token.
  std::optional<Account> account_of(std::string_view token) const;
  // The newest `limit` accounts, newest first, each {username, created_at, token}.
  Json newest_accounts(int limit) const;
  long long account_count() const;

  enum class Created { created, token_has_account, name_taken };
  // In one transaction: refuses when `token` is bound to an account already or `username` is
  // taken; else moves every row of `token` to `fresh` and adds the account `username` bound to
  // `fresh`, two-step off.
  Created create_account(std::string_view username, std::string_view password_hash,
                         std::string_view token, std::string_view fresh);
  // In one transaction, binds the account `username` to `fresh`, moving every row of its old
  // token there; the account's stored user name, or none when there is no such account.
  std::optional<std::string> rotate_token(std::string_view username, std::string_view fresh);
  // In one transaction, deletes every row `token` owns, the account `username` with its
  // recovery codes, and every lock-out counter whose key begins with `counter_prefix`.
  void delete_account(std::string_view username, std::string_view token,
                      std::string_view counter_prefix);
  // Every row `token` owns in focus_items, scan_history, site_access and user_llm, in that
  // order, keyed by table; a table the file lacks gives an empty list. Columns are as stored.
  Json token_rows(std::string_view token) const;

  // ---- Two-step codes ----
  // Stores the protected secret `totp_secret` for the account, two-step left off until enabled.
  void set_totp_secret(std::string_view username, std::string_view totp_secret);
  // Spends the time step `step` of the account's two-step codes: true when it is later than
  // every step spent before (it is then the last spent), false otherwise. One statement.
  bool spend_totp_step(std::string_view username, long long step);
  void enable_totp(std::string_view username);
  // Turns two-step off and forgets the secret.
  void disable_totp(std::string_view username);

  // ---- Recovery codes ----
  // In one transaction, replaces the account's recovery codes by unused codes of the hashes
  // `code_hashes`.
  void replace_recovery_codes(std::string_view username,
                              const std::vector<std::string>& code_hashes);
  // In one transaction: spends the unused recovery code of the hash `code_hash` of the account
  // `username` (one statement), and when there was one, moves every row of `token` (the
  // account's) to `fresh` and stores the new password hash with the account bound to `fresh`.
  // True when a code was spent and the password reset; nothing changes otherwise.
  bool reset_password(std::string_view username, std::string_view code_hash,
                      std::string_view password_hash, std::string_view token,
                      std::string_view fresh);

  // ---- Sessions and known devices ----
  // A signed-in browser holds a session id; only its hash is stored, beside the token whose
  // rows it reaches. Moving or deleting a token's rows ends every session of it.
  void add_session(std::string_view id_hash, std::string_view token);
  // The token of the session, or none when it ended or never was.
  std::optional<std::string> session_token(std::string_view id_hash) const;
  void end_session(std::string_view id_hash);
  // Whether `token` is one that only a session may reach: an account's or a developer's.
  bool needs_session(std::string_view token) const;
  // A browser that signed in to the account before, by the hash of its device id; forgotten
  // with the account.
  void add_known_device(std::string_view id_hash, std::string_view username);
  bool is_known_device(std::string_view id_hash, std::string_view username) const;

  // ---- Lock-out counters ----
  // The counter of `key`; zero when there is none.
  LoginCounter login_counter(std::string_view key) const;
  // In one transaction, for each key in order: reads its counter, passes it to `next` with the
  // key's position in `keys`, and stores what `next` returns. So simultaneous failures all
  // count. REQUIRES: `next` does not use the database (the transaction holds its write lock).
  void update_login_counters(
      const std::vector<std::string>& keys,
      const std::function<LoginCounter(size_t index, const LoginCounter& stored)>& next);
  // Deletes the counter of `key`.
  void forget_login_counter(std::string_view key);

 private:
  std::string path_;
};

}  // namespace fennix::store
