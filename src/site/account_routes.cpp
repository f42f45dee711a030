/*
 * Turns the account and developer-login requests into calls on one shared AccessManager and its
 * answers into JSON and cookies. A handler reads its body fields through field and takes the
 * browser's token key from the request handler. Answers that sign a browser in pass through
 * answer_with_token, which moves the session id from the record into a cookie. Developer logins
 * are also throttled per client address, by a table that lives as long as the routes holding it.
 * The manager is rebuilt when the application's store moves to another file.
 */
#include "site/account_routes.h"

#include <deque>
#include <map>
#include <mutex>

#include "api/handler.h"
#include "api/qr_code.h"
#include "app/fennix_app.h"
#include "store/store.h"
#include "util/clock.h"
#include "util/console.h"
#include "util/text.h"

namespace fennix::site {
namespace {

using api::Handler;

// Register, login and reset all cut a password at this same length, so a longer one still matches
// itself later.
constexpr size_t kFieldChars = 200;
constexpr int kDevFailureLimit = 5;
constexpr double kDevFailureSeconds = 600;

// Failed developer logins per client address over the last ten minutes, for every request
// thread.
class DevFailures {
 public:
  // Asked before the password is checked. With failures at 0, 10, 20, 30 and 40 seconds the
  // address is blocked; just after 600 seconds the first one expires, four remain, and one more
  // try is let through.
  bool blocked(const std::string& address) {
    std::lock_guard<std::mutex> lock(mu_);
    return recent(address).size() >= kDevFailureLimit;
  }
  void record(const std::string& address) {
    std::lock_guard<std::mutex> lock(mu_);
    recent(address).push_back(clock().monotonic());
  }

 private:
  // The caller must hold mu_, and may use the returned reference only while holding it. Each call
  // sweeps every address, so those that stopped trying don't pile up in the map.
  std::deque<double>& recent(const std::string& address) {
    double now = clock().monotonic();
    for (auto it = times_.begin(); it != times_.end();) {
      // Times are appended in clock order under the lock, so the oldest is in front and the loop
      // can stop at the first one still inside the window.
      while (!it->second.empty() && now - it->second.front() > kDevFailureSeconds)
        it->second.pop_front();
      // The entry asked for stays even when empty, since it is returned below; erase hands back
      // the next iterator, which keeps the loop valid.
      it = it->second.empty() && it->first != address ? times_.erase(it) : std::next(it);
    }
    return times_[address];
  }

  std::mutex mu_;
  std::map<std::string, std::deque<double>> times_;  // guarded by mu_
};

std::string field(Handler& h, std::string_view key) {
  return text::cut(json::str(h._body(), key), kFieldChars);
}

// With keep false the Max-Age of 0 makes the browser drop the cookie. Name and Path must match
// those it was set with, or the old cookie would stay. The kept age is 365 days of 86400 seconds.
std::string cookie_value(Handler& h, const std::string& token, bool keep) {
  return "fennix_access=" + token + "; Path=/; Max-Age=" + (keep ? "31536000" : "0") +
         "; HttpOnly; SameSite=Lax" + h._cookie_secure();
}

void set_access_cookie(Handler& h, const std::string& token) {
  h.queue_header("Set-Cookie", {cookie_value(h, token, true)});
}

void clear_access_cookie(Handler& h) { h.queue_header("Set-Cookie", {cookie_value(h, "", false)}); }

// Answers the record; when it succeeded and names a session, the browser moves onto it, and
// onto the device id it names. Neither is in the answer: the cookies are HttpOnly, so scripts
// never see them. The device id goes to the account routes only.
void answer_with_token(Handler& h, Json record) {
  if (json::boolean(record, "ok", false)) {
    // The cookies are built before the erasures below, which take the same values out of the
    // record.
    std::vector<std::string> cookies{cookie_value(h, json::str(record, "token"), true)};
    // An answer without a device id, such as the one route_logout_all builds, leaves the browser's
    // device cookie as it was.
    if (std::string device = json::str(record, "device"); !device.empty())
      cookies.push_back("fennix_device=" + device +
                        "; Path=/api/account/; Max-Age=31536000; HttpOnly; SameSite=Lax" +
                        h._cookie_secure());
    h.queue_header("Set-Cookie", std::move(cookies));
  }
  // Erased on failure too, so neither field can reach the body whatever the outcome.
  record.erase("token");
  record.erase("device");
  h._json(record);
}

std::shared_ptr<AccessManager> manager(Handler& h) { return access_manager(h.app()); }

std::string token(Handler& h) { return h.visitor_token(""); }

void route_register(Handler& h) {
  answer_with_token(
      h, manager(h)->register_account(field(h, "username"), field(h, "password"), token(h)));
}

void route_login(Handler& h) {
  answer_with_token(
      h, manager(h)->login(field(h, "username"), field(h, "password"), h.client_address(),
                           field(h, "totp"), h._get_cookie("fennix_device")));
}

// The account is looked up first because rotate_token works by username, while the request brings
// only a token. The caller's old session ends with the others, so the browser has to receive the
// new one from the answer.
void route_logout_all(Handler& h) {
  std::shared_ptr<AccessManager> access = manager(h);
  std::optional<Json> account = access->account_for_token(token(h));
  if (!account) return h._json({{"ok", false}, {"error", "当前浏览器未登录账号"}});
  Json rotated = access->rotate_token(json::str(*account, "username"));
  // The record is rebuilt from three fields, so anything else rotate_token returns isn't sent. A
  // failed rotation passes through unchanged.
  if (json::boolean(rotated, "ok", false))
    rotated = {{"ok", true},
               {"token", rotated["token"]},
               {"message", "已退出所有设备，只有当前浏览器保持登录"}};
  answer_with_token(h, std::move(rotated));
}

void route_logout(Handler& h) {
  // logout takes the session id itself, so the raw cookie is passed here and not the token key
  // that token(h) gives.
  manager(h)->logout(h._get_cookie("fennix_access"));
  clear_access_cookie(h);
  h._json({{"ok", true}});
}

void route_me(Handler& h) {
  std::optional<Json> account = manager(h)->account_for_token(token(h));
  // A visitor without an account is not an error: the answer is ok with a null account.
  h._json({{"ok", true}, {"account", account ? *account : Json(nullptr)}});
}

void route_export(Handler& h) {
  Json record = manager(h)->export_account(token(h));
  h._json(record, json::boolean(record, "ok", false) ? 200 : 401);
}

void route_delete(Handler& h) {
  Json record = manager(h)->delete_account(token(h), field(h, "password"), h.client_address());
  // After a refused deletion, for example on a wrong password, the cookie stays and the browser
  // remains signed in.
  if (json::boolean(record, "ok", false)) clear_access_cookie(h);
  h._json(record);
}

void route_totp_setup(Handler& h) {
  h._json(
      manager(h)->totp_setup(token(h), field(h, "password"), field(h, "code"), h.client_address()));
}

// The set-up QR code is drawn from the stored secret, so the secret never travels in an
// address, where proxies log it and caches keep it.
void route_totp_qr(Handler& h) {
  // There is an address only between set-up and enabling, so the code can't be fetched again once
  // two-step login is on.
  std::optional<std::string> address = manager(h)->totp_pending_address(token(h));
  if (!address) return h._error("请先生成两步验证密钥", 404);
  std::optional<std::string> png = api::qr_png(*address);
  if (!png) return h._error("二维码生成失败，请手动输入密钥", 500);
  // The image contains the secret, hence no-store: a cached copy would outlive the set-up.
  h._send(200, *png, "image/png", {{"Cache-Control", "no-store"}});
}

void route_totp_enable(Handler& h) { h._json(manager(h)->totp_enable(token(h), field(h, "code"))); }

void route_totp_disable(Handler& h) {
  h._json(manager(h)->totp_disable(token(h), field(h, "password"), h.client_address()));
}

void route_recovery_new(Handler& h) {
  h._json(manager(h)->issue_recovery_codes(token(h), field(h, "password"), field(h, "code"),
                                           h.client_address(), 8));
}

void route_recovery_reset(Handler& h) {
  answer_with_token(h, manager(h)->reset_by_recovery(field(h, "username"), field(h, "code"),
                                                     field(h, "new_password"), h.client_address()));
}

// The developer right binds to a fresh token: a token planted in the browser never gets it.
void route_dev_login(Handler& h, DevFailures& failures) {
  const std::string address = h.client_address();
  // A blocked request ends before login_dev, so even the right password is refused. It isn't
  // recorded either, so repeated tries while blocked don't lengthen the wait.
  if (failures.blocked(address)) return h._error("尝试次数过多，请 10 分钟后再试", 429);
  std::optional<std::string> fresh = manager(h)->login_dev(token(h), field(h, "password"));
  // An unset FENNIX_DEV_PASSWORD also ends up here and counts as a failure. A later success
  // doesn't clear the count; failures leave it only by age.
  if (!fresh) {
    failures.record(address);
    h.app().store->audit("anonymous", "dev_login_failed", "", "wrong password", address);
    return h._error("密码不对", 403);
  }
  h.app().store->audit("dev", "dev_login", "", "ok", address);
  set_access_cookie(h, *fresh);
  h._json({{"ok", true}, {"state", "dev"}});
}

}  // namespace

// The lock covers construction, so two first requests can't both build a manager. When the store's
// path changes, the old manager lives on until the last request holding its shared_ptr is done. If
// construction throws, current is unchanged and the next call tries again.
std::shared_ptr<AccessManager> access_manager(FennixApp& app) {
  static std::mutex mu;
  static std::shared_ptr<AccessManager> current;
  std::lock_guard<std::mutex> lock(mu);
  if (!current || current->db_path() != app.store->path())
    current = std::make_shared<AccessManager>(app.store->path());
  return current;
}

bool is_developer(FennixApp& app, std::string_view token) {
  // Opening the manager is inside the try as well, so a database that can't be opened denies the
  // right and doesn't fail the request.
  try {
    return access_manager(app)->is_dev(token);
  } catch (const std::exception& e) {
    say(std::string("读取开发者状态失败：") + e.what());
    return false;
  }
}

std::vector<api::Route> account_routes() {
  // The lambda holds the table by shared_ptr, so copies of the route count into the same table,
  // while another call of account_routes starts an empty one.
  auto failures = std::make_shared<DevFailures>();
  return {
      {"POST", "/api/account/register", false, route_register},
      {"POST", "/api/account/login", false, route_login},
      {"POST", "/api/account/logout_all", false, route_logout_all},
      {"POST", "/api/account/logout", false, route_logout},
      {"POST", "/api/account/2fa/setup", false, route_totp_setup},
      {"GET", "/api/account/2fa/qr", false, route_totp_qr},
      {"POST", "/api/account/2fa/enable", false, route_totp_enable},
      {"POST", "/api/account/2fa/disable", false, route_totp_disable},
      {"POST", "/api/account/recovery/new", false, route_recovery_new},
      {"POST", "/api/account/recovery/reset", false, route_recovery_reset},
      {"POST", "/api/account/delete", false, route_delete},
      {"GET", "/api/account/me", false, route_me},
      {"GET", "/api/account/export", false, route_export},
      {"POST", "/api/dev/login", false, [failures](Handler& h) { route_dev_login(h, *failures); }},
  };
}

}  // namespace fennix::site
