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
  Json register_account(std::string_view username, std::string_view password,
                        std::string_view token);
  // `address` is the client address the lock-out counts against.
  Json login(std::string_view username, std::string_view password, std::string_view address,
             std::string_view totp = "");
  // A new token for the account; every browser holding the old one is logged out.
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
  // The fresh developer token that replaces `token`, or nothing when the password is not the
  // one in FENNIX_DEV_PASSWORD (always nothing when that is unset or empty).
  std::optional<std::string> login_dev(std::string_view token, std::string_view password);
  bool is_dev(std::string_view token);

  // For the administration: the newest accounts (username, created_at, token), and counts.
  Json users(int limit);
  long long visitor_count();
  long long account_count();

 private:
  store::AccountStore accounts_;
};

}  // namespace fennix::site
