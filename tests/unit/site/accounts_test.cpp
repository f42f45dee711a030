// Visitor accounts through the site's routes: the messages for bad input, fresh tokens at every
// sign-in, the lock-out, two-step codes with their replay rule, recovery codes, logging out
// everywhere, export and deletion; and that no secret is stored in the clear.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "account_fixture.h"
#include "site/access_manager.h"
#include "site/login_lock.h"
#include "site/passwords.h"
#include "store/sqlite.h"
#include "store/token_key.h"
#include "util/hash.h"
#include "util/text.h"

namespace fennix::site {
namespace {

using Accounts = AccountTest;

// Each row is one POST that must be refused. Three browsers take part: `owner` holds the account
// 张三_01, `anonymous` has visited but has no account, and `other` starts without any visit. Every
// "bob" row fails, so that name is never registered and no row depends on an earlier one having
// succeeded.
TEST_F(Accounts, EveryRuleAnswersItsMessage) {
  Browser anonymous;
  get(anonymous, "/api/account/me");
  Browser owner = registered("张三_01");
  Browser other;
  // `who` is a pointer, so rows naming the same browser share one cookie state from request to
  // request.
  struct Case {
    Browser* who;
    const char* path;
    Json body;
    const char* error;
  };
  // The values sit just past a limit or pass all checks but one: a name of 2 or 25 characters
  // against 3–24, a password of 7 or 65, ten spaces that are long enough but blank. "PassWord"
  // shows that the list of common passwords ignores case. The NUL case gives its length, 9,
  // because a plain literal would stop at "abc" and be refused as too short.
  const Case cases[] = {
      {&other,
       "/api/account/register",
       {{"username", "ab"}, {"password", "password-1"}},
       "用户名 3–24 位，只能用字母、数字、下划线或汉字"},
      {&other,
       "/api/account/register",
       {{"username", "a b c"}, {"password", "password-1"}},
       "用户名 3–24 位，只能用字母、数字、下划线或汉字"},
      {&other,
       "/api/account/register",
       {{"username", std::string(25, 'a')}, {"password", "password-1"}},
       "用户名 3–24 位，只能用字母、数字、下划线或汉字"},
      {&other,
       "/api/account/register",
       {{"username", "bob"}, {"password", "1234567"}},
       "密码至少 8 位"},
      {&other,
       "/api/account/register",
       {{"username", "bob"}, {"password", std::string(65, 'x')}},
       "密码至少 8 位"},
      {&other,
       "/api/account/register",
       {{"username", "bob"}, {"password", "12345678"}},
       "密码太常见，别人一猜就中；请换一个更长、更少见的密码"},
      {&other,
       "/api/account/register",
       {{"username", "bob"}, {"password", "PassWord"}},
       "密码太常见，别人一猜就中；请换一个更长、更少见的密码"},
      {&other,
       "/api/account/register",
       {{"username", "bob"}, {"password", "          "}},
       "密码不能全是空格，请换一个"},
      {&other,
       "/api/account/register",
       {{"username", "bob"}, {"password", std::string("abc\0defgh", 9)}},
       "密码不能含换行、制表符等控制字符，请重新输入"},
      {&other,
       "/api/account/recovery/reset",
       {{"username", "张三_01"}, {"code", "AAAA-AAAA"}, {"new_password", "password"}},
       "新密码太常见，别人一猜就中；请换一个更长、更少见的密码"},
      {&owner,
       "/api/account/register",
       {{"username", "bob"}, {"password", "password-1"}},
       "当前浏览器已经绑定了账号，请直接登录"},
      {&other,
       "/api/account/register",
       {{"username", "张三_01"}, {"password", "password-1"}},
       "用户名已被占用"},
      {&other,
       "/api/account/login",
       {{"username", "张三_01"}, {"password", "wrong-pass"}},
       "用户名或密码错误"},
      {&other,
       "/api/account/login",
       {{"username", "nobody"}, {"password", "password-1"}},
       "用户名或密码错误"},
      {&anonymous, "/api/account/logout_all", {}, "当前浏览器未登录账号"},
      {&anonymous, "/api/account/2fa/setup", {}, "当前浏览器未登录账号"},
      {&owner, "/api/account/2fa/setup", {}, "请输入当前密码"},
      {&owner, "/api/account/recovery/new", {}, "请输入当前密码"},
      {&anonymous, "/api/account/2fa/enable", {{"code", "123456"}}, "当前浏览器未登录账号"},
      {&anonymous, "/api/account/2fa/disable", {{"password", "x"}}, "当前浏览器未登录账号"},
      {&owner, "/api/account/2fa/enable", {{"code", "123456"}}, "请先生成两步验证密钥"},
      {&anonymous, "/api/account/recovery/new", {}, "当前浏览器未登录账号"},
      {&other,
       "/api/account/recovery/reset",
       {{"username", "张三_01"}, {"code", "AAAA-AAAA"}, {"new_password", "short"}},
       "新密码至少 8 位"},
      {&other,
       "/api/account/recovery/reset",
       {{"username", "张三_01"}, {"code", "AAAA-AAAA"}, {"new_password", "password-2"}},
       "恢复码无效或已使用"},
      // An unknown name gets the same answer, so the reset does not tell who has an account.
      {&other,
       "/api/account/recovery/reset",
       {{"username", "nobody"}, {"code", "AAAA-AAAA"}, {"new_password", "password-2"}},
       "恢复码无效或已使用"},
      {&anonymous, "/api/account/delete", {{"password", "password-1"}}, "当前浏览器未登录账号"},
      {&owner, "/api/account/delete", {{"password", "wrong-pass"}}, "密码不正确，不能删除账号"},
      {&owner, "/api/account/2fa/disable", {{"password", "wrong-pass"}}, "密码不正确"},
  };
  // The 28 rows take 28 × 2.5 = 70 seconds of test time, so no more than about 24 of them fall
  // into one minute. Longer tables need the same spacing, or a row gets the rate limit's answer in
  // place of its own.
  for (const Case& c : cases) {
    clock_.advance(2.5);  // the table is longer than one client's account requests per minute
    Answer a = send(*c.who, "POST", c.path, c.body);
    // These refusals travel with status 200; a caller has to read `ok` and `error` in the body.
    EXPECT_EQ(a.status, 200) << c.path;
    EXPECT_EQ(a.json()["ok"], false) << c.path << " " << c.body.dump();
    EXPECT_EQ(a.json()["error"], c.error) << c.path << " " << c.body.dump();
  }
  // The set-up leaves a secret waiting, so the next request gets as far as comparing the code.
  // Without it the answer would be the "请先生成两步验证密钥" of the table above.
  post(owner, "/api/account/2fa/setup", {{"password", "password-1"}});
  EXPECT_EQ(post(owner, "/api/account/2fa/enable", {{"code", "000000"}})["error"],
            "验证码不对，请重试");
  // Export without an account is refused by status, 401, unlike the POST routes in the table.
  Answer refused = send(anonymous, "GET", "/api/account/export");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.json()["error"], "当前浏览器未登录账号");
  // The refusals changed nothing: no account came to `anonymous`, and the delete with a wrong
  // password left the owner's account and session in place.
  EXPECT_EQ(get(anonymous, "/api/account/me")["account"], nullptr);
  EXPECT_EQ(get(owner, "/api/account/me")["account"]["username"], "张三_01");
}

// Follows one set of rows through registration, a second sign-in and a logout. The cookie value
// changes at each sign-in, while the key that the rows are stored under is the same for all
// sessions of the account.
TEST_F(Accounts, SigningInGivesAFreshTokenAndTheBrowserKeepsItsRows) {
  Browser b;
  get(b, "/api/account/me");
  // Stands for a cookie value that somebody else knew before the registration. It must not open
  // the account afterwards.
  std::string planted = b.token;
  // Rows are stored under `token_key` of the cookie, not under the cookie itself, so a test that
  // writes to the store directly has to convert it first.
  app_.store->add_focus_item(store::token_key(planted), "keyword", "发票", "");
  Answer a =
      send(b, "POST", "/api/account/register", {{"username", "Alice"}, {"password", "password-1"}});
  EXPECT_EQ(a.json(), Json({{"ok", true}, {"username", "Alice"}}));
  EXPECT_NE(a.header("Set-Cookie").find("; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax"),
            std::string::npos);
  EXPECT_NE(b.token, planted);
  // The row was moved and not copied: it is found under the account's key, and the visitor's old
  // key has none left.
  EXPECT_EQ(app_.store->focus_items(token_of(b)).size(), 1u);
  EXPECT_TRUE(app_.store->focus_items(store::token_key(planted)).empty());
  Browser attacker;
  attacker.token = planted;
  EXPECT_EQ(get(attacker, "/api/account/me")["account"], nullptr);

  Browser laptop;
  // Spaces around the name and its letter case do not matter at login; the answer gives the name
  // as it was registered.
  Json in = login(laptop, "  aLiCe ", "password-1");
  EXPECT_EQ(in, Json({{"ok", true}, {"username", "Alice"}}));
  // Each sign-in is a session of its own over the one account's rows; none holds the token.
  EXPECT_NE(laptop.token, b.token);
  // `token_of` gives the row key behind a browser's cookie. Two sessions with different cookies
  // lead to the same key, which is how both see the same data.
  EXPECT_EQ(token_of(laptop), token_of(b));
  EXPECT_NE(laptop.token, token_of(b));
  EXPECT_EQ(get(laptop, "/api/account/me")["account"]["username"], "Alice");

  // Copied before the logout, because the answer expires the cookie with Max-Age=0 and the old id
  // is needed for the check below.
  const std::string session = laptop.token;
  Answer out = send(laptop, "POST", "/api/account/logout");
  EXPECT_EQ(out.header("Set-Cookie"), "fennix_access=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
  // Logging out ends the session: the id kept by anyone opens nothing, the other goes on.
  Browser kept;
  kept.token = session;
  EXPECT_EQ(get(kept, "/api/account/me")["account"], nullptr);
  EXPECT_EQ(get(b, "/api/account/me")["account"]["username"], "Alice");
  // Nor does the token itself, which only a session may reach.
  Browser forged;
  // The row key, sent as a cookie, is not accepted as a session. Somebody who read the key from a
  // row could not sign in with it.
  forged.token = token_of(b);
  EXPECT_EQ(get(forged, "/api/account/me")["account"], nullptr);
  sqlite::Database db(app_.store->path());
  // A session is stored only as the hash of its id.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sessions WHERE id_hash = ?", hash::sha256_hex(b.token)),
            1);
  // Looking for the raw id finds no row, so the column holds the hash and nothing else for this
  // session.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sessions WHERE id_hash = ?", b.token), 0);
}

// The count belongs to the pair of name and address. "CAROL" adds to the count of "carol", so
// changing the letter case gives no further tries.
TEST_F(Accounts, FiveFailuresLockTheNameAtThatAddressForTenMinutes) {
  Browser b = registered("carol");
  Browser guesser;
  // Four failures get the ordinary answer and the fifth announces the lock. From then on even the
  // right password is refused, with the minutes that remain.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(login(guesser, "carol", "nope-nope")["error"], "用户名或密码错误");
  EXPECT_EQ(login(guesser, "CAROL", "nope-nope")["error"], "连续失败 5 次，已锁定 10 分钟");
  EXPECT_EQ(login(guesser, "carol", "password-1")["error"], "尝试次数过多，请 10 分钟后再试");
  // 300 of the 600 seconds have passed, so the message must say 5 minutes and not repeat the 10.
  // The refused try just before did not start the lock anew.
  clock_.advance(300);
  EXPECT_EQ(login(guesser, "carol", "password-1")["error"], "尝试次数过多，请 5 分钟后再试");
  // Five failures lock the pair and not the name, so the owner can still sign in from another
  // address.
  Browser elsewhere;
  elsewhere.address = "203.0.113.9";
  EXPECT_TRUE(login(elsewhere, "carol", "password-1")["ok"]);
  // 300 + 301 = 601 seconds after the lock began, one second past its end.
  clock_.advance(301);
  EXPECT_TRUE(login(guesser, "carol", "password-1")["ok"]);
}

// The last entry of X-Forwarded-For is the hop the proxy added; the entries before it come from
// the client and can hold anything.
TEST_F(Accounts, TheLockKeysOnTheProxysHopNotOnWhatTheClientWrote) {
  registered("dave");
  Browser guesser;
  for (int i = 0; i < 5; ++i) {
    // The first entry differs in each round and the last stays the same. If the lock used the
    // first one, five addresses would have one failure each and the login below would succeed.
    http::HeaderList headers{
        {"Content-Type", "application/json"},
        {"X-Forwarded-For", "10.0.0." + std::to_string(i) + ", " + guesser.address}};
    call("POST", "/api/account/login", headers,
         Json({{"username", "dave"}, {"password", "nope-nope"}}).dump());
  }
  EXPECT_EQ(login(guesser, "dave", "password-1")["error"], "尝试次数过多，请 10 分钟后再试");
}

// Each address fails once, far below the five that lock a pair, so this lock can come only from
// the count kept for the name over all addresses.
TEST_F(Accounts, GuessesSpreadOverAddressesLockTheName) {
  registered("erin");
  Json last;
  for (int i = 0; i < 20; ++i) {
    Browser b;
    b.address = "192.0.2." + std::to_string(i);
    last = login(b, "erin", "nope-nope");
  }
  EXPECT_EQ(last["error"], "尝试次数过多，请 10 分钟后再试");
  Browser fresh;
  fresh.address = "192.0.2.200";
  EXPECT_EQ(login(fresh, "erin", "password-1")["error"], "尝试次数过多，请 10 分钟后再试");
  // Exactly 600 seconds are enough: the lock is over at the tenth minute, not after it.
  clock_.advance(600);
  EXPECT_TRUE(login(fresh, "erin", "password-1")["ok"]);
}

// A code is good for one login. Missing, wrong or repeated codes are answered with `need_totp`,
// which tells the page to ask for a code and not for the password again.
TEST_F(Accounts, TwoStepLoginNeedsAFreshCodeAndWrongCodesCount) {
  Browser phone = registered("frank");
  std::string secret = with_totp(phone);
  Browser laptop;
  Json asked = login(laptop, "frank", "password-1");
  EXPECT_EQ(asked["error"], "需要两步验证码（或验证码不对）");
  EXPECT_EQ(asked["need_totp"], true);
  // The code that enabled it was spent there.
  EXPECT_EQ(login(laptop, "frank", "password-1", totp::code(secret, clock_.now()))["need_totp"],
            true);
  // Moves to the next 30-second period, which has a new code; the one for the period before was
  // spent when two-step login was enabled.
  clock_.advance(30);
  std::string code = totp::code(secret, clock_.now());
  // The code is sent as two groups of three with a space between, the way many apps show it, and
  // the space is ignored.
  EXPECT_TRUE(login(laptop, "frank", "password-1", code.substr(0, 3) + " " + code.substr(3))["ok"]);
  Browser thief;
  thief.address = "203.0.113.50";
  EXPECT_EQ(login(thief, "frank", "password-1", code)["need_totp"], true);  // replayed: 1st failure

  // The replay was failure 1 and these are 2 to 4, so the next one is the fifth and locks. A right
  // password does not keep a wrong code from counting.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(login(thief, "frank", "password-1", "000000")["need_totp"], true);
  EXPECT_EQ(login(thief, "frank", "password-1", "000000")["error"],
            "连续失败 5 次，已锁定 10 分钟");

  // Turning two-step login off takes the password. The login after it, from a browser that is not
  // locked, needs no code.
  EXPECT_TRUE(post(phone, "/api/account/2fa/disable", {{"password", "password-1"}})["ok"]);
  Browser later;
  EXPECT_TRUE(login(later, "frank", "password-1")["ok"]);
}

// The account page draws the set-up QR code from the server, never from a secret in an address.
TEST_F(Accounts, TheSetUpQrCodeIsServedOnlyWhileTheSecretAwaitsItsFirstCode) {
  Browser ivy = registered("ivy");
  Browser anonymous;
  // Joins status and message into one string, so each check below covers both.
  auto refusal = [&](Browser& b) {
    Answer a = send(b, "GET", "/api/account/2fa/qr");
    return std::to_string(a.status) + " " + json::str(a.json(), "error");
  };
  // A browser without an account and one that has not begun the set-up get the same answer.
  EXPECT_EQ(refusal(anonymous), "404 请先生成两步验证密钥");
  EXPECT_EQ(refusal(ivy), "404 请先生成两步验证密钥");
  EXPECT_EQ(get(ivy, "/api/account/me")["account"]["totp_enabled"], false);

  // The set-up stores the secret but does not turn two-step login on; that waits for the first
  // right code. The image is served during this time.
  std::string secret = post(ivy, "/api/account/2fa/setup", {{"password", "password-1"}})["secret"];
  Answer qr = send(ivy, "GET", "/api/account/2fa/qr");
  EXPECT_EQ(qr.status, 200);
  EXPECT_EQ(qr.header("Content-Type"), "image/png");
  // The picture contains the secret, so no cache may keep a copy.
  EXPECT_EQ(qr.header("Cache-Control"), "no-store");
  // A PNG file begins with the byte 0x89 and then the letters "PNG", hence the offset of 1.
  EXPECT_EQ(qr.body.substr(1, 3), "PNG");
  EXPECT_EQ(refusal(anonymous), "404 请先生成两步验证密钥");

  EXPECT_TRUE(
      post(ivy, "/api/account/2fa/enable", {{"code", totp::code(secret, clock_.now())}})["ok"]);
  // Once the first code is accepted the image is gone, so a browser left logged in cannot show the
  // secret again.
  EXPECT_EQ(refusal(ivy), "404 请先生成两步验证密钥");
  EXPECT_EQ(get(ivy, "/api/account/me")["account"]["totp_enabled"], true);
}

// A browser left logged in is not enough to replace the second factor: a new secret (which turns
// two-step login off until it is enabled again) and new recovery codes take the password and,
// while two-step login is on, a current code.
TEST_F(Accounts, TheSecondFactorIsReplacedOnlyWithThePasswordAndACurrentCode) {
  Browser b = registered("kate");
  std::string secret = with_totp(b);
  // Nothing in this test advances the clock, so this stays the current code up to the two requests
  // at the end that send it.
  const std::string code = totp::code(secret, clock_.now());
  struct Case {
    const char* path;
    Json body;
    const char* error;
  } cases[] = {
      {"/api/account/2fa/setup", Json::object(), "请输入当前密码"},
      {"/api/account/2fa/setup", {{"password", "wrong-pass"}}, "密码不正确"},
      {"/api/account/2fa/setup",
       {{"password", "password-1"}},
       "需要当前的两步验证码（或验证码不对）"},
      {"/api/account/2fa/setup",
       {{"password", "password-1"}, {"code", "000000"}},
       "需要当前的两步验证码（或验证码不对）"},
      {"/api/account/recovery/new",
       {{"password", "password-1"}},
       "需要当前的两步验证码（或验证码不对）"},
  };
  // After every refusal two-step login must still be on. A set-up that stored its new secret
  // before checking password and code would give the right message and yet fail here.
  for (const Case& c : cases) {
    EXPECT_EQ(post(b, c.path, c.body)["error"], c.error) << c.path << " " << c.body.dump();
    EXPECT_EQ(get(b, "/api/account/me")["account"]["totp_enabled"], true) << c.body.dump();
  }
  // New recovery codes come before the new secret, because a successful set-up turns two-step
  // login off and this request would then no longer show that a code is accepted.
  EXPECT_EQ(
      post(b, "/api/account/recovery/new", {{"password", "password-1"}, {"code", code}})["codes"]
          .size(),
      8u);
  Json again = post(b, "/api/account/2fa/setup", {{"password", "password-1"}, {"code", code}});
  EXPECT_EQ(again["ok"], true);
  EXPECT_NE(again["secret"], secret);
}

// Failures from twenty addresses lock the name for every browser it does not know; a browser
// that signed in before keeps signing in, and only its own address's failures stop it.
TEST_F(Accounts, ABrowserThatSignedInBeforeIsNotLockedOutByFailuresFromElsewhere) {
  registered("nina");
  Browser laptop;
  laptop.address = "198.51.100.50";
  ASSERT_EQ(login(laptop, "nina", "password-1")["ok"], true);
  // The login gives the browser a device id of 32 characters. The rest of the test rests on it, so
  // the test stops here if it is missing.
  ASSERT_EQ(laptop.device.size(), 32u);
  // One failure for each address reaches the limit for the name while every pair stays at one.
  for (int i = 0; i < lock::kNameLimit; ++i) {
    Browser guesser;
    guesser.address = "203.0.113." + std::to_string(i);
    login(guesser, "nina", "wrong-pass");
  }
  Browser stranger;
  stranger.address = "198.51.100.60";
  EXPECT_EQ(login(stranger, "nina", "password-1")["error"], "尝试次数过多，请 10 分钟后再试");
  // The made-up id has the right length, so it is refused because the account has no record of it,
  // not because of its form.
  Browser planted = stranger;
  planted.device = std::string(32, 'f');  // an id the account never saw
  EXPECT_EQ(login(planted, "nina", "password-1")["ok"], false);
  EXPECT_EQ(login(laptop, "nina", "password-1")["ok"], true);
  // The device id lifts the lock on the name but not the one on the pair: enough failures from the
  // laptop's own address stop it too, even with the right password.
  for (int i = 0; i < lock::kPairLimit; ++i) login(laptop, "nina", "wrong-pass");
  EXPECT_EQ(login(laptop, "nina", "password-1")["ok"], false);
}

// Makes two sets of codes, tries one from the first set, then uses one from the second set twice.
// The reset also signs in the browser that asked for it and ends the sessions from before.
TEST_F(Accounts, RecoveryCodesWorkOnceAndMoveTheAccountToANewToken) {
  Browser phone = registered("Grace");
  Json first = post(phone, "/api/account/recovery/new", {{"password", "password-1"}});
  ASSERT_EQ(first["codes"].size(), 8u);
  // A new set replaces the one before it, so `first["codes"][0]` is refused below although nobody
  // ever used it.
  Json codes = post(phone, "/api/account/recovery/new", {{"password", "password-1"}})["codes"];
  std::string code = codes[0];
  Browser stranger;
  Json body = {{"username", "grace"}, {"code", first["codes"][0]}, {"new_password", "password-2"}};
  EXPECT_EQ(post(stranger, "/api/account/recovery/reset", body)["error"], "恢复码无效或已使用");

  std::string old_token = phone.token;
  // A code typed in small letters with spaces around it is accepted, as people copy it from paper.
  body["code"] = "  " + text::ascii_lower(code) + " ";
  EXPECT_EQ(post(stranger, "/api/account/recovery/reset", body),
            Json({{"ok", true}, {"username", "Grace"}}));
  EXPECT_NE(stranger.token, old_token);
  EXPECT_EQ(get(phone, "/api/account/me")["account"], nullptr);
  EXPECT_EQ(get(stranger, "/api/account/me")["account"]["username"], "Grace");
  // The same code a second time, with another new password. It is refused, so "password-2" stays
  // the one that works below.
  body["new_password"] = "password-3";
  EXPECT_EQ(post(stranger, "/api/account/recovery/reset", body)["error"], "恢复码无效或已使用");
  Browser b;
  EXPECT_EQ(login(b, "Grace", "password-1")["error"], "用户名或密码错误");
  EXPECT_TRUE(login(b, "Grace", "password-2")["ok"]);
}

TEST_F(Accounts, TwoResetsAtOnceCannotShareOneCode) {
  Browser phone = registered("gina");
  std::string code =
      post(phone, "/api/account/recovery/new", {{"password", "password-1"}})["codes"][0];
  // Called directly and not through the routes, so that the four threads meet in the reset itself.
  // They share one manager over the fixture's database file.
  AccessManager access(app_.store->path());
  std::atomic<int> succeeded{0};
  std::vector<std::thread> resets;
  // `i` is captured by value because the loop goes on changing it. The rest is captured by
  // reference, which holds because the threads are joined before those variables go out of scope.
  for (int i = 0; i < 4; ++i)
    resets.emplace_back([&, i] {
      // Each thread brings its own valid password, "password-2" to "password-5", and its own
      // address, so no address makes more than one attempt.
      Json r = access.reset_by_recovery("gina", code, "password-" + std::to_string(i + 2),
                                        "10.1.1." + std::to_string(i));
      if (r["ok"] == true) ++succeeded;
    });
  for (std::thread& t : resets) t.join();
  // Checking that a code is unused and marking it used have to be one step. If they were two,
  // several threads could find it unused and each would set its own password.
  EXPECT_EQ(succeeded.load(), 1);
}

TEST_F(Accounts, LoggingOutEverywhereLeavesOnlyThisBrowserWithTheData) {
  Browser phone = registered("heidi");
  Browser laptop;
  login(laptop, "heidi", "password-1");
  // Saved under the account's key. `token_of` is asked again after the logout, so the check for
  // the phone holds even if the account has been given another key.
  app_.store->save_user_llm(token_of(phone), "https://api.example.com/v1", "m", "sk-secret-key");
  Json out = post(phone, "/api/account/logout_all");
  EXPECT_EQ(out, Json({{"ok", true}, {"message", "已退出所有设备，只有当前浏览器保持登录"}}));
  EXPECT_EQ(get(laptop, "/api/account/me")["account"], nullptr);
  EXPECT_EQ(get(phone, "/api/account/me")["account"]["username"], "heidi");
  EXPECT_EQ(app_.store->get_user_llm(token_of(phone))["key"], "sk-secret-key");
  // The laptop's old cookie must not lead to the stored key either, not even when the store is
  // asked directly.
  EXPECT_TRUE(app_.store->get_user_llm(token_of(laptop)).empty());
}

TEST_F(Accounts, ExportHasNoKeyAndDeleteLeavesNothingBehind) {
  Browser b = registered("ivan");
  // Kept in a variable because the account is gone by the time its rows are counted under this
  // key.
  const std::string token = token_of(b);
  // Puts a row into most of the tables counted after the deletion. For these, a count of 0 then
  // means that the row was removed, not that there never was one.
  app_.store->save_user_llm(token, "https://api.example.com/v1", "m", "sk-secret-key");
  app_.store->add_focus_item(token, "keyword", "报税", "");
  app_.store->add_event(token, "page_view", "/");
  app_.store->add_feedback(token, "t", "https://e.com", "up");
  app_.store->save_search_config(token, "serper", "search-key");
  app_.store->add_watch_word(token, "报税");
  post(b, "/api/account/recovery/new", {{"password", "password-1"}});
  Json data = get(b, "/api/account/export")["data"];
  EXPECT_EQ(data["username"], "ivan");
  EXPECT_EQ(data["focus_items"].size(), 1u);
  ASSERT_EQ(data["user_llm"].size(), 1u);
  EXPECT_FALSE(data["user_llm"][0].contains("key"));
  // Searches the whole export, so the key would be found under any other field name as well.
  EXPECT_EQ(data.dump().find("sk-secret-key"), std::string::npos);

  Json gone = post(b, "/api/account/delete", {{"password", "password-1"}});
  EXPECT_EQ(gone["ok"], true);
  EXPECT_EQ(gone["username"], "ivan");
  sqlite::Database db(app_.store->path());
  // SQL cannot bind a table name as a parameter, so it is joined into the text, from this fixed
  // list; the token is bound. A new table with rows per visitor belongs in this list.
  for (const char* table : {"site_access", "user_llm", "focus_items", "events", "feedback",
                            "user_search", "watch_words", "scan_history"})
    EXPECT_EQ(db.scalar(std::string("SELECT COUNT(*) FROM ") + table + " WHERE token = ?", token),
              0)
        << table;
  // These three tables are counted whole, which works because this test has registered no other
  // account up to here.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM accounts"), 0);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM recovery_codes"), 0);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM login_attempts"), 0);

  // The name is free again after the deletion, and the new account does not inherit the old one's
  // rows.
  Browser again = registered("ivan");
  EXPECT_TRUE(get(again, "/api/account/export")["data"]["focus_items"].empty());
}

// Reads the file as raw bytes. A file that cannot be opened gives an empty string, so a missing
// "-wal" file adds nothing; the callers look for a known name first, to be sure they are not
// searching nothing.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(Accounts, NoSecretIsStoredInTheClear) {
  Browser b;
  get(b, "/api/account/me");
  post(b, "/api/account/register", {{"username", "judy"}, {"password", "Plain-Password-42"}});
  std::string secret =
      post(b, "/api/account/2fa/setup", {{"password", "Plain-Password-42"}})["secret"];
  std::string code =
      post(b, "/api/account/recovery/new", {{"password", "Plain-Password-42"}})["codes"][0];
  ASSERT_TRUE(app_.store->add_landing_lead("opp", "名", "wechat-contact-777", "需要", "want"));
  ASSERT_TRUE(app_.store->add_to_waitlist("waiting-person@x.example"));
  EXPECT_FALSE(app_.store->add_to_waitlist("waiting-person@x.example"));  // still found again
  // With write-ahead logging SQLite keeps recent writes in the "-wal" file until they are copied
  // into the main one, so both have to be searched.
  std::string bytes = file_bytes(app_.store->path()) + file_bytes(app_.store->path() + "-wal");
  ASSERT_NE(bytes.find("judy"), std::string::npos);  // the files are the ones written
  // Just "waiting-person" is searched for, without the domain, so an address stored in part would
  // be found too.
  for (const std::string& plain :
       {std::string("Plain-Password-42"), secret, code, std::string("wechat-contact-777"),
        std::string("waiting-person")})
    EXPECT_EQ(bytes.find(plain), std::string::npos) << plain;
}

TEST_F(Accounts, NoTokenABrowserHoldsIsInTheDatabase) {
  Browser b;
  post(b, "/api/watch", {{"word", "报税"}});
  // Shows that the word is stored and that this cookie leads to it, so the search below is about a
  // token really in use.
  ASSERT_EQ(get(b, "/api/watch")["words"], Json::array({"报税"}));
  Browser signed_in = registered("kim");
  post(signed_in, "/api/watch", {{"word", "发票"}});
  std::string bytes = file_bytes(app_.store->path()) + file_bytes(app_.store->path() + "-wal");
  ASSERT_NE(bytes.find("kim"), std::string::npos);
  // Covers a visitor's cookie and an account's session. An empty cookie would fail as well, since
  // `find` of an empty string returns 0.
  for (const std::string& cookie : {b.token, signed_in.token})
    EXPECT_EQ(bytes.find(cookie), std::string::npos) << cookie;
}

TEST_F(Accounts, AnOlderDatabasesVisitorsAndAccountsKeepEverythingTheyHad) {
  // As an older version stored them: the tokens themselves as row keys.
  const std::string visitor = "0123456789abcdef0123456789abcdef";
  const std::string account = "fedcba9876543210fedcba9876543210";
  const std::string session = "00112233445566778899aabbccddeeff";
  app_.store->add_watch_word(visitor, "发票");
  app_.store->add_chat_message(visitor, "user", "怎么报税", Json::array());
  {
    // The inner block closes this store before the database is opened again below.
    store::AccountStore old(app_.store->path());
    old.add_visitor(visitor);
    old.create_account("old_user", passwords::hash("password-1"), "", account);
    old.add_session(hash::sha256_hex(session), account);
  }
  app_.store->add_focus_item(account, "keyword", "报税", "");
  // The folder's name is the first 32 hex digits of the cookie's SHA-256, so the file is reached
  // with the same cookie after the restart.
  const std::string folder = "visitors/" + hash::sha256_hex(visitor).substr(0, 32);
  tmp_.write("data/" + folder + "/关注报告.md", "# 我的关注");
  // Its constructor is all that is wanted: opening the database again stands for the restart after
  // which the old rows must be found under hashed keys.
  Store restarted(app_.store->path());

  Browser kept;
  kept.token = visitor;
  EXPECT_EQ(get(kept, "/api/watch")["words"], Json::array({"发票"}));
  EXPECT_EQ(get(kept, "/api/chat/history")["messages"][0]["content"], "怎么报税");
  // The escaped name is the UTF-8 form of 关注报告.md, the file written above.
  EXPECT_EQ(send(kept, "GET", "/files/" + folder + "/%E5%85%B3%E6%B3%A8%E6%8A%A5%E5%91%8A.md").body,
            "# 我的关注");
  EXPECT_EQ(kept.token, visitor);  // not taken for a new visitor

  Browser browser;
  // The old session goes on working without a new login, until the laptop logs out everywhere
  // below.
  browser.token = session;
  EXPECT_EQ(get(browser, "/api/account/me")["account"]["username"], "old_user");
  Browser laptop;
  EXPECT_EQ(login(laptop, "old_user", "password-1")["ok"], true);
  EXPECT_EQ(get(laptop, "/api/account/export")["data"]["focus_items"].size(), 1u);
  post(laptop, "/api/account/logout_all");
  EXPECT_EQ(get(browser, "/api/account/me")["account"], nullptr);

  // The search covers the raw files and not the rows, so an old token left behind in a freed page
  // or in the log would fail the test too.
  std::string bytes = file_bytes(app_.store->path()) + file_bytes(app_.store->path() + "-wal");
  for (const std::string& token : {visitor, account, session})
    EXPECT_EQ(bytes.find(token), std::string::npos) << token;
}

}  // namespace
}  // namespace fennix::site
