#include "site/access_manager.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "api/visitor_token.h"
#include "site/login_lock.h"
#include "site/passwords.h"
#include "site/totp.h"
#include "store/secure.h"
#include "store/token_key.h"
#include "util/clock.h"
#include "util/hash.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::site {
namespace {

constexpr const char* kUsernameRule = "用户名 3–24 位，只能用字母、数字、下划线或汉字";
constexpr const char* kNotLoggedIn = "当前浏览器未登录账号";
constexpr const char* kBadRecovery = "恢复码无效或已使用";

// The shape of every refusal here; the routes test "ok" and show "error" to the user, so the
// messages are user-facing text.
Json failure(std::string_view message) { return {{"ok", false}, {"error", std::string(message)}}; }

std::string now_text() { return timefmt::local(clock().now()); }

// Counts code points, not bytes: three Chinese characters take nine bytes in UTF-8 but count as 3
// and pass, while two count as 2 and fail. Letters are limited to ASCII and the block U+4E00 to
// U+9FFF, so spaces, accented letters and full-width forms are refused.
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
  return passwords::weakness(password);
}

lock::Counter counter_of(const store::LoginCounter& stored) {
  return {stored.attempts, stored.locked_until, stored.last_failure};
}

store::LoginCounter stored_counter(const lock::Counter& counter) {
  return {counter.attempts, counter.locked_until, counter.last_failure};
}

// The lock-out counters of one user name and address.
class Attempts {
 public:
  // A known device (one that signed in to the account before) is held back by the failures of
  // its own address only: the name's counter, which anyone anywhere can fill, is for the
  // others.
  Attempts(store::AccountStore& accounts, std::string_view username, std::string_view address,
           bool known_device = false)
      : accounts_(accounts),
        pair_(lock::pair_key(username, address)),
        name_(lock::name_key(username)),
        known_device_(known_device) {}

  // The refusal while a counter that holds for this browser is locked, else "".
  std::string refusal() {
    std::time_t now = clock().now();
    int left = std::max(lock::minutes_left(read(pair_), now),
                        known_device_ ? 0 : lock::minutes_left(read(name_), now));
    return left > 0 ? "尝试次数过多，请 " + std::to_string(left) + " 分钟后再试" : "";
  }

  // Counts one failure on both counters in one transaction, so simultaneous failures all count;
  // the message of the lock it started, else "".
  std::string fail() {
    std::time_t now = clock().now();
    bool pair_locked = false;
    bool name_locked = false;
    accounts_.update_login_counters(
        {pair_, name_}, [&](size_t index, const store::LoginCounter& stored) {
          lock::AfterFailure next =
              index == 0 ? lock::after_failure(counter_of(stored), now, lock::kPairLimit, 0)
                         : lock::after_failure(counter_of(stored), now, lock::kNameLimit,
                                               lock::kNameMemorySeconds);
          (index == 0 ? pair_locked : name_locked) = next.locked;
          return stored_counter(next.counter);
        });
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
    // The lock is tested before the password, so even the right password is refused while a lock
    // holds. A right password does not call succeed() here, so earlier failures stay counted.
    if (std::string locked = refusal(); !locked.empty()) return failure(locked);
    if (!passwords::matches(hash, password)) return failure_after(wrong);
    return std::nullopt;
  }

  // A success forgets this address's failures (the name's count keeps running for its hour, so
  // one good login in between does not reset a spread-out attack).
  void succeed() { accounts_.forget_login_counter(pair_); }

 private:
  lock::Counter read(const std::string& key) { return counter_of(accounts_.login_counter(key)); }

  store::AccountStore& accounts_;
  std::string pair_;
  std::string name_;
  bool known_device_;
};

// A two-step code for the account, accepted only for a step after the last one accepted, so a
// code seen once cannot be used again. True when accepted (and remembered).
bool spend_totp(store::AccountStore& accounts, const store::Account& account,
                std::string_view code) {
  auto step = totp::matching_step(secure::unprotect(account.totp_secret), code, clock().now());
  if (!step) return false;
  return accounts.spend_totp_step(account.username, *step);
}

bool plain_secret_usable(const store::Account& account) {
  std::string secret = secure::unprotect(account.totp_secret);
  return !secret.empty() && !secret.starts_with(secure::kPrefix);
}

// The refusal of a change to the account's second factor, unless the caller proves to hold the
// account: its password (counted like a login guess) and, while two-step login is on, a code
// of the current time (not spent, so the next login may still use it).
std::optional<Json> confirm_owner(store::AccountStore& accounts, const store::Account& account,
                                  std::string_view password, std::string_view code,
                                  std::string_view address) {
  if (password.empty()) return failure("请输入当前密码");
  Attempts attempts(accounts, account.username, address);
  if (auto refused = attempts.refuse_password(account.password_hash, password, "密码不正确"))
    return refused;
  if (account.totp_enabled &&
      !totp::matching_step(secure::unprotect(account.totp_secret), code, clock().now()))
    return failure("需要当前的两步验证码（或验证码不对）");
  return std::nullopt;
}

// The success shape of registration, login, rotation and reset. The routes take the token out of
// it for the cookie.
Json token_record(std::string_view username, std::string_view token) {
  return {{"ok", true}, {"username", std::string(username)}, {"token", std::string(token)}};
}

// A device id joined to the account it signed in to, so one browser's id means nothing for
// another account.
std::string device_hash(std::string_view username, std::string_view device) {
  return hash::sha256_hex(text::ascii_lower(username) + "\n" + std::string(device));
}

// A token key no browser holds: the identity an account or the developer right is bound to,
// reached through sessions only.
std::string fresh_key() { return store::token_key(api::new_visitor_token()); }

}  // namespace

AccessManager::AccessManager(std::string db_path) : accounts_(std::move(db_path)) {}

std::string AccessManager::open_session(std::string_view token) {
  std::string id = api::new_visitor_token();
  accounts_.add_session(hash::sha256_hex(id), token);
  return id;
}

void AccessManager::logout(std::string_view session) {
  if (!session.empty()) accounts_.end_session(hash::sha256_hex(session));
}

std::optional<std::string> AccessManager::resolve(std::string_view cookie) {
  if (auto token = accounts_.session_token(hash::sha256_hex(cookie))) return token;
  std::string key = store::token_key(cookie);
  if (accounts_.needs_session(key)) return std::nullopt;
  return key;
}

void AccessManager::ensure_visitor(std::string_view token) {
  if (token.empty()) return;
  accounts_.add_visitor(token);
}

Json AccessManager::register_account(std::string_view username, std::string_view password,
                                     std::string_view token) {
  if (std::string rule = valid_account(username, password); !rule.empty()) return failure(rule);
  std::string name = text::trim(username);
  std::string hashed = passwords::hash(password);
  std::string fresh = fresh_key();
  switch (accounts_.create_account(name, hashed, token, fresh)) {
    case store::AccountStore::Created::token_has_account:
      return failure("当前浏览器已经绑定了账号，请直接登录");
    case store::AccountStore::Created::name_taken:
      return failure("用户名已被占用");
    case store::AccountStore::Created::created:
      break;
  }
  return token_record(name, open_session(fresh));
}

Json AccessManager::login(std::string_view username, std::string_view password,
                          std::string_view address, std::string_view totp_code,
                          std::string_view device) {
  std::string name = text::trim(username);
  const bool known =
      api::is_visitor_token(device) && accounts_.is_known_device(device_hash(name, device), name);
  Attempts attempts(accounts_, name, address, known);
  if (std::string refusal = attempts.refusal(); !refusal.empty()) return failure(refusal);
  std::optional<store::Account> account = accounts_.account_named(name);
  bool password_ok = account && passwords::matches(account->password_hash, password);
  if (!account) passwords::waste_one_check(password);
  if (!password_ok) return attempts.failure_after("用户名或密码错误");
  if (account->totp_enabled) {
    if (!plain_secret_usable(*account)) return failure("两步验证配置异常，请联系客服");
    bool typed = !text::trim(totp_code).empty();
    if (!spend_totp(accounts_, *account, totp_code)) {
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
  Json out = token_record(account->username, open_session(account->token));
  std::string id = api::is_visitor_token(device) ? std::string(device) : api::new_visitor_token();
  accounts_.add_known_device(device_hash(account->username, id), account->username);
  out["device"] = id;
  return out;
}

Json AccessManager::rotate_token(std::string_view username) {
  std::string fresh = fresh_key();
  std::optional<std::string> name = accounts_.rotate_token(text::trim(username), fresh);
  if (!name) return failure("账号不存在");
  return token_record(*name, open_session(fresh));
}

std::optional<Json> AccessManager::account_for_token(std::string_view token) {
  std::optional<store::Account> account = accounts_.account_of(token);
  if (!account) return std::nullopt;
  return Json{{"username", account->username},
              {"created_at", account->created_at},
              {"totp_enabled", account->totp_enabled}};
}

Json AccessManager::export_account(std::string_view token) {
  if (token.empty()) return failure("未登录");
  std::optional<store::Account> account = accounts_.account_of(token);
  if (!account) return failure(kNotLoggedIn);
  Json data = {{"username", account->username}, {"created_at", account->created_at}};
  Json tables = accounts_.token_rows(token);
  for (auto& [table, rows] : tables.items()) {
    // No secret leaves in an export: the visitor's own model key is left out.
    for (Json& row : rows) row.erase("key");
    data[table] = std::move(rows);
  }
  return {{"ok", true}, {"data", std::move(data)}};
}

Json AccessManager::delete_account(std::string_view token, std::string_view password,
                                   std::string_view address) {
  if (token.empty()) return failure("未登录");
  std::optional<store::Account> account = accounts_.account_of(token);
  if (!account) return failure(kNotLoggedIn);
  Attempts attempts(accounts_, account->username, address);
  if (auto refused =
          attempts.refuse_password(account->password_hash, password, "密码不正确，不能删除账号"))
    return *refused;
  accounts_.delete_account(account->username, account->token, lock::key_prefix(account->username));
  return {{"ok", true}, {"username", account->username}, {"deleted_at", now_text()}};
}

Json AccessManager::issue_recovery_codes(std::string_view token, std::string_view password,
                                         std::string_view code, std::string_view address,
                                         int count) {
  std::optional<store::Account> account = accounts_.account_of(token);
  if (!account) return failure(kNotLoggedIn);
  if (auto refused = confirm_owner(accounts_, *account, password, code, address)) return *refused;
  Json codes = Json::array();
  std::vector<std::string> hashes;
  for (int i = 0; i < std::clamp(count, 4, 12); ++i) {
    std::string code = passwords::new_recovery_code();
    hashes.push_back(passwords::recovery_hash(account->username, code));
    codes.push_back(code);
  }
  accounts_.replace_recovery_codes(account->username, hashes);
  return {{"ok", true}, {"username", account->username}, {"codes", std::move(codes)}};
}

Json AccessManager::reset_by_recovery(std::string_view username, std::string_view code,
                                      std::string_view new_password, std::string_view address) {
  std::string name = text::trim(username);
  if (std::string weak = passwords::weakness(new_password); !weak.empty())
    return failure("新" + weak);
  Attempts attempts(accounts_, name, address);
  if (std::string refusal = attempts.refusal(); !refusal.empty()) return failure(refusal);
  // Hashed before the account is looked up, so an unknown name answers in the same time.
  std::string hashed = passwords::hash(new_password);
  std::optional<store::Account> account = accounts_.account_named(name);
  std::string fresh = fresh_key();
  bool reset = account && accounts_.reset_password(
                              account->username, passwords::recovery_hash(account->username, code),
                              hashed, account->token, fresh);
  if (!reset) return attempts.failure_after(kBadRecovery);
  attempts.succeed();
  return token_record(account->username, open_session(fresh));
}

Json AccessManager::totp_setup(std::string_view token, std::string_view password,
                               std::string_view code, std::string_view address) {
  std::optional<store::Account> account = accounts_.account_of(token);
  if (!account) return failure(kNotLoggedIn);
  if (auto refused = confirm_owner(accounts_, *account, password, code, address)) return *refused;
  std::string secret = totp::new_secret();
  accounts_.set_totp_secret(account->username, secure::protect(secret));
  return {{"ok", true},
          {"username", account->username},
          {"secret", secret},
          {"otpauth", totp::otpauth_address(account->username, secret)}};
}

std::optional<std::string> AccessManager::totp_pending_address(std::string_view token) {
  std::optional<store::Account> account = accounts_.account_of(token);
  if (!account || account->totp_enabled) return std::nullopt;
  std::string secret = secure::unprotect(account->totp_secret);
  if (secret.empty()) return std::nullopt;
  return totp::otpauth_address(account->username, secret);
}

Json AccessManager::totp_enable(std::string_view token, std::string_view code) {
  std::optional<store::Account> account = accounts_.account_of(token);
  if (!account) return failure(kNotLoggedIn);
  if (account->totp_secret.empty()) return failure("请先生成两步验证密钥");
  if (!spend_totp(accounts_, *account, code)) return failure("验证码不对，请重试");
  accounts_.enable_totp(account->username);
  return {{"ok", true}, {"username", account->username}};
}

Json AccessManager::totp_disable(std::string_view token, std::string_view password,
                                 std::string_view address) {
  std::optional<store::Account> account = accounts_.account_of(token);
  if (!account) return failure(kNotLoggedIn);
  Attempts attempts(accounts_, account->username, address);
  if (auto refused = attempts.refuse_password(account->password_hash, password, "密码不正确"))
    return *refused;
  accounts_.disable_totp(account->username);
  return {{"ok", true}, {"username", account->username}};
}

std::optional<std::string> AccessManager::login_dev(std::string_view token,
                                                    std::string_view password) {
  const char* env = std::getenv("FENNIX_DEV_PASSWORD");
  std::string expected = env ? env : "";
  if (expected.empty() || !hash::same(text::trim(password), expected)) return std::nullopt;
  std::string fresh = fresh_key();
  accounts_.make_developer(token, fresh);
  return open_session(fresh);
}

bool AccessManager::is_dev(std::string_view token) {
  if (token.empty()) return false;
  return accounts_.is_developer(token);
}

Json AccessManager::users(int limit) { return accounts_.newest_accounts(limit); }

long long AccessManager::visitor_count() { return accounts_.visitor_count(); }

long long AccessManager::account_count() { return accounts_.account_count(); }

}  // namespace fennix::site
