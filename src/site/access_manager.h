// Visitor accounts of the public site: registration, login with the lock-out and optional
// two-step codes, recovery codes, logging out everywhere, export and deletion, and the
// developer right of a visitor token. The rules are here; the rows are kept by a
// store::AccountStore on the store's database file, which opens a connection of its own per
// operation, so this is safe to use from any request thread.
//
// Every rule violation is answered as {"ok": false, "error": "..."}; database errors reach the
// caller as exceptions (store::failure_of names their kind). Whenever a browser is given an
// identity (register, reset, developer login), it is given a fresh token and the rows of the
// token it brought move to it, so a token planted in a browser never becomes an account's.
// A browser never holds an account's or a developer's token itself: it holds a session, one per
// sign-in, which reaches the token's rows until it is logged out (or every session of the token
// ends, as when logging out everywhere); only a hash of the session id is stored. The `token`
// of an answer below is that session id, the value of the browser's fennix_access cookie.
// Every other `token` here is a token key (store/token_key.h), as the request handler gives
// it: the rows know a browser's token by its key only, and an account's or developer's token
// exists as a key alone.
// Passwords are PBKDF2 hashes, two-step secrets are protected like the store's other secrets
// and recovery codes are kept as hashes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/account_store.h"
#include "util/json.h"

namespace fennix::site {

class AccessManager {
 public:
  // Creates the account tables when missing and adds the columns older files lack.
  explicit AccessManager(std::string db_path);

  const std::string& db_path() const { return accounts_.path(); }

  void ensure_visitor(std::string_view token);
  // The key of the token whose rows the fennix_access cookie `cookie` reaches: a session's, or
  // the key of the cookie itself when it is a plain visitor token; nothing when that is a key
  // only a session may reach (an account's or a developer's) or a session that has ended.
  std::optional<std::string> resolve(std::string_view cookie);
  // Ends the session; every other session of the account goes on.
  void logout(std::string_view session);
  Json register_account(std::string_view username, std::string_view password,
                        std::string_view token);
  // `address` is the client address the lock-out counts against; `device` the device id the
  // browser brought (cookie fennix_device). A browser that signed in to this account before is
  // stopped only by the failures of its own address, never by a lock that failures from
  // elsewhere put on the name. A success answers `device`, the id the browser keeps.
  Json login(std::string_view username, std::string_view password, std::string_view address,
             std::string_view totp = "", std::string_view device = "");
  // A new token for the account, and a session of it; every other session is logged out.
  Json rotate_token(std::string_view username);
  // The account of the token: username, created_at and totp_enabled.
  std::optional<Json> account_for_token(std::string_view token);
  Json export_account(std::string_view token);
  Json delete_account(std::string_view token, std::string_view password, std::string_view address);
  // New recovery codes, and a new two-step secret below, take the account's password and, while
  // two-step login is on, a current code: a browser left logged in is not enough to take over
  // the account's second factor.
  Json issue_recovery_codes(std::string_view token, std::string_view password,
                            std::string_view code, std::string_view address, int count = 8);
  Json reset_by_recovery(std::string_view username, std::string_view code,
                         std::string_view new_password, std::string_view address);
  Json totp_setup(std::string_view token, std::string_view password, std::string_view code,
                  std::string_view address);
  // The otpauth:// address of a two-step secret that is set up but not yet enabled, for the
  // set-up QR code; nothing otherwise.
  std::optional<std::string> totp_pending_address(std::string_view token);
  Json totp_enable(std::string_view token, std::string_view code);
  Json totp_disable(std::string_view token, std::string_view password, std::string_view address);
  // A session of the fresh developer token that replaces `token`, or nothing when the password
  // is not the one in FENNIX_DEV_PASSWORD (always nothing when that is unset or empty).
  std::optional<std::string> login_dev(std::string_view token, std::string_view password);
  bool is_dev(std::string_view token);

  // For the administration: the newest accounts (username, created_at, token), and counts.
  Json users(int limit);
  long long visitor_count();
  long long account_count();

 private:
  // A new session of `token`; its id.
  std::string open_session(std::string_view token);

  store::AccountStore accounts_;
};

}  // namespace fennix::site
