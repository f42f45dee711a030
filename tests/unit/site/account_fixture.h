// Site-mode requests from browsers that keep their fennix_access cookie, on a manual clock,
// with the secret key file inside the test's folder.
#pragma once

#include <string>

#include "site/access_manager.h"
#include "site/totp.h"
#include "site_fixture.h"
#include "support/manual_clock.h"
#include "support/scoped_env.h"

namespace fennix::site {

class AccountTest : public SiteTest {
 protected:
  // One browser: its cookies, and the address it calls from (through the site's proxy on this
  // machine, which adds it to X-Forwarded-For).
  struct Browser {
    std::string token;
    std::string owner;
    std::string device;  // cookie fennix_device, given at a sign-in
    std::string address = "198.51.100.7";
  };

  Answer send(Browser& b, const std::string& method, const std::string& target,
              const Json& body = Json::object()) {
    http::HeaderList headers;
    std::string cookies = b.token.empty() ? "" : "fennix_access=" + b.token;
    if (!b.owner.empty()) cookies += (cookies.empty() ? "" : "; ") + ("fennix_owner=" + b.owner);
    if (!b.device.empty()) cookies += (cookies.empty() ? "" : "; ") + ("fennix_device=" + b.device);
    if (!cookies.empty()) headers.emplace_back("Cookie", cookies);
    if (method == "POST") headers.emplace_back("Content-Type", "application/json");
    headers.emplace_back("X-Forwarded-For", b.address);
    Answer a = call(method, target, headers, method == "POST" ? body.dump() : "");
    for (const auto& [name, value] : a.headers) {
      if (name != "Set-Cookie") continue;
      std::string cookie = value.substr(0, value.find(';'));
      size_t eq = cookie.find('=');
      if (cookie.starts_with("fennix_access=")) b.token = cookie.substr(eq + 1);
      if (cookie.starts_with("fennix_device=")) b.device = cookie.substr(eq + 1);
    }
    return a;
  }
  Json post(Browser& b, const std::string& target, const Json& body = Json::object()) {
    return send(b, "POST", target, body).json();
  }
  Json get(Browser& b, const std::string& target) { return send(b, "GET", target).json(); }

  // A browser with an account of that name and the password "password-1".
  Browser registered(const std::string& name) {
    Browser b;
    get(b, "/api/account/me");
    EXPECT_TRUE(
        post(b, "/api/account/register", {{"username", name}, {"password", "password-1"}})["ok"]);
    return b;
  }

  Json login(Browser& b, const std::string& name, const std::string& password,
             const std::string& totp = "") {
    return post(b, "/api/account/login",
                {{"username", name}, {"password", password}, {"totp", totp}});
  }

  // The token whose rows the browser reaches: a signed-in browser holds a session of it.
  std::string token_of(const Browser& b) {
    return AccessManager(app_.store->path()).resolve(b.token).value_or("");
  }

  // Turns on two-step login for an account of registered() and answers the secret.
  std::string with_totp(Browser& b) {
    std::string secret = post(b, "/api/account/2fa/setup", {{"password", "password-1"}})["secret"];
    EXPECT_TRUE(
        post(b, "/api/account/2fa/enable", {{"code", totp::code(secret, clock_.now())}})["ok"]);
    return secret;
  }

  testing::ManualClock clock_;
  testing::ScopedEnv key_{"FENNIX_KEY_FILE", (tmp_.path() / "key" / "secret.key").string()};
};

}  // namespace fennix::site
