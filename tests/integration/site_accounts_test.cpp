// Accounts and administration against `tolvane --site`, as browsers behind the site's proxy
// would use them: the whole life of an account with two-step login and a recovery reset, the
// lock-out, the owner and developer views with their audit trail, the leads file, and a look
// at the database file for anything secret stored in the clear.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "site/totp.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace fennix::testing {
namespace {

// Drives a site-mode server as several separate clients and checks what each may do and what ends
// up on disk. The fixture starts a fresh server for each test and passes it these two secrets
// through the environment. Requests go through send(), which presents a Browser's address and
// cookies and copies back the cookies the answer sets, so a Browser carries its session from call
// to call. Steps within a test build on each other: later checks rely on the accounts, codes and
// audit entries made earlier.
constexpr const char* kOwnerKey = "owner-key-for-accounts";
constexpr const char* kDevPassword = "dev-password-for-tests";

// A browser: its cookies and the address the proxy reports for it.
struct Browser {
  explicit Browser(std::string from) : address(std::move(from)) {}
  std::string address;
  // Both cookie values start empty and are filled by send() from the server's answers, so a new
  // Browser is a client without a session.
  std::string access;
  std::string owner;
};

class SiteAccounts : public ::testing::Test {
 protected:
  SiteAccounts() {
    auto exe = make_installed_layout(FENNIX_EXE, tmp_.path() / "inst");
    auto env = private_env(tmp_.path());
    env["FENNIX_DATA"] = (tmp_.path() / "data").string();
    env["FENNIX_OWNER_KEY"] = kOwnerKey;
    env["FENNIX_DEV_PASSWORD"] = kDevPassword;
    port_ = free_port();
    // Built in place here because the arguments need the port and layout prepared above. An
    // optional lets the member exist before that.
    program_.emplace(
        exe, std::vector<std::string>{"--site", "--no-browser", "--port", std::to_string(port_)},
        tmp_.path(), env);
    httplib::Client probe("127.0.0.1", port_);
    // Up to 1000 tries with 20 ms pauses, about 20 seconds.
    for (int i = 0; i < 1000 && !probe.Get("/health"); ++i) usleep(20000);
  }
  // A kill works even when the server no longer answers, and needs no owner session as a shutdown
  // request in site mode would.
  ~SiteAccounts() override { program_->kill_hard(); }

  httplib::Result send(Browser& b, const std::string& method, const std::string& path,
                       const Json& body = Json::object()) {
    // A new connection per request, so the server can tell clients apart only by cookie and
    // forwarded address.
    httplib::Client client("127.0.0.1", port_);
    httplib::Headers headers{{"X-Forwarded-For", b.address}};
    std::string cookies = "fennix_access=" + b.access;
    if (!b.owner.empty()) cookies += "; fennix_owner=" + b.owner;
    // With both values empty no Cookie header is sent at all, as on a first visit.
    if (!b.access.empty() || !b.owner.empty()) headers.emplace("Cookie", cookies);
    httplib::Result r = method == "POST"
                            ? client.Post(path, headers, body.dump(), "application/json")
                            : client.Get(path, headers);
    // Must come before the header loop, since a failed request has no response to read.
    if (!r) return r;
    for (const auto& [name, value] : r->headers) {
      if (name == "Set-Cookie" && value.starts_with("fennix_access="))
        b.access = value.substr(14, value.find(';') - 14);
      if (name == "Set-Cookie" && value.starts_with("fennix_owner="))
        b.owner = value.substr(13, value.find(';') - 13);
    }
    return r;
  }
  Json post(Browser& b, const std::string& path, const Json& body = Json::object()) {
    auto r = send(b, "POST", path, body);
    return r ? Json::parse(r->body) : Json();
  }
  Json get(Browser& b, const std::string& path) {
    auto r = send(b, "GET", path);
    return r ? Json::parse(r->body) : Json();
  }
  Json login(Browser& b, const std::string& name, const std::string& password,
             const std::string& code = "") {
    // The code is sent even when empty, which is how a sign-in without a second factor is
    // expressed.
    return post(b, "/api/account/login",
                {{"username", name}, {"password", password}, {"totp", code}});
  }
  std::string database_bytes() {
    std::string out;
    // The server is still running, so recent writes may be only in the -wal file. Searching the
    // main file alone could miss them.
    for (const char* name : {"fennix.db", "fennix.db-wal"}) {
      std::ifstream in(tmp_.path() / "data" / name, std::ios::binary);
      std::ostringstream ss;
      ss << in.rdbuf();
      out += ss.str();
    }
    return out;
  }

  TempDir tmp_;
  int port_ = 0;
  std::optional<Program> program_;
};

// Rows of a CSV file the way a spreadsheet reads it (RFC 4180: quoted fields, doubled quotes).
std::vector<std::vector<std::string>> read_csv(std::string_view text) {
  // Starts with one empty row, so rows.back() is valid from the first character.
  std::vector<std::vector<std::string>> rows(1);
  std::string cell;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one: "a""b" in the file becomes a"b, and ++i
      // steps over the second of the pair.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
        cell += text[++i];
      else if (c == '"')
        quoted = false;
      else
        cell += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(std::move(cell));
      cell.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // A record ends only at CRLF outside quotes; a lone CR or LF is kept as cell content. The
      // last record needs its CRLF too, because that is what stores its final cell.
      rows.back().push_back(std::move(cell));
      cell.clear();
      rows.emplace_back();
      ++i;
    } else {
      cell += c;
    }
  }
  // The closing CRLF opened one more row that never received a cell, so it is removed and two
  // records count as two rows.
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

TEST_F(SiteAccounts, AnAccountFromRegistrationToDeletion) {
  Browser phone{"198.51.100.1"};
  get(phone, "/api/account/me");
  EXPECT_EQ(
      post(phone, "/api/account/register", {{"username", "Mei_01"}, {"password", "first-pass-1"}}),
      Json({{"ok", true}, {"username", "Mei_01"}}));
  Browser laptop{"198.51.100.2"};
  // Registered as "Mei_01" and accepted as "mei_01": names match without regard to case, while
  // answers keep the spelling from registration.
  EXPECT_TRUE(login(laptop, "mei_01", "first-pass-1")["ok"]);
  EXPECT_NE(laptop.access, phone.access);  // a session per sign-in

  std::string secret =
      post(phone, "/api/account/2fa/setup", {{"password", "first-pass-1"}})["secret"];
  ASSERT_EQ(secret.size(), 32u);
  ASSERT_TRUE(post(phone, "/api/account/2fa/enable",
                   {{"code", site::totp::code(secret, std::time(nullptr))}})["ok"]);
  Browser tablet{"198.51.100.3"};
  // The password is right but no code was sent, so the server asks for the second factor instead
  // of reporting an error.
  EXPECT_EQ(login(tablet, "MEI_01", "first-pass-1")["need_totp"], true);
  // Code of the next 30-second step, so it differs from the one used for enabling. Its acceptance
  // shows that the server tolerates a clock slightly ahead.
  std::string next = site::totp::code(secret, std::time(nullptr) + 30);
  EXPECT_TRUE(login(tablet, "MEI_01", "first-pass-1", next)["ok"]);
  Browser replay{"198.51.100.4"};
  // Same password and same code moments later: a code that has signed someone in is refused the
  // second time.
  EXPECT_EQ(login(replay, "MEI_01", "first-pass-1", next)["need_totp"], true);

  Json codes = post(phone, "/api/account/recovery/new",
                    {{"password", "first-pass-1"},
                     {"code", site::totp::code(secret, std::time(nullptr))}})["codes"];
  ASSERT_EQ(codes.size(), 8u);
  Browser lost{"198.51.100.5"};
  // The fourth code is used, so codes need not be spent in order.
  Json reset = {{"username", "mei_01"}, {"code", codes[3]}, {"new_password", "second-pass-2"}};
  EXPECT_EQ(post(lost, "/api/account/recovery/reset", reset),
            Json({{"ok", true}, {"username", "Mei_01"}}));
  EXPECT_NE(lost.access, phone.access);
  // The reset ended the session on the phone, and the next line shows that it signed in the
  // browser that made it.
  EXPECT_EQ(get(phone, "/api/account/me")["account"], nullptr);
  EXPECT_EQ(get(lost, "/api/account/me")["account"]["username"], "Mei_01");
  EXPECT_EQ(post(lost, "/api/account/recovery/reset", reset)["error"], "恢复码无效或已使用");

  std::string bytes = database_bytes();
  // codes[0] is still unused, so the server must be able to recognise it without its text being in
  // the files.
  for (const std::string& plain : {std::string("first-pass-1"), std::string("second-pass-2"),
                                   secret, codes[0].get<std::string>()})
    EXPECT_EQ(bytes.find(plain), std::string::npos) << plain;

  Json data = get(lost, "/api/account/export")["data"];
  EXPECT_EQ(data["username"], "Mei_01");
  EXPECT_EQ(data["site_access"].size(), 1u);
  EXPECT_EQ(data.dump().find("\"key\""), std::string::npos);
  EXPECT_EQ(post(lost, "/api/account/delete", {{"password", "second-pass-2"}})["ok"], true);
  Browser again{"198.51.100.6"};
  // The same message as for a wrong password, so a deleted name cannot be told from an existing
  // one.
  EXPECT_EQ(login(again, "mei_01", "second-pass-2")["error"], "用户名或密码错误");
  EXPECT_TRUE(post(again, "/api/account/register",
                   {{"username", "mei_01"}, {"password", "third-pass-3"}})["ok"]);
  // The name is free again after deletion, and the new account starts without the old one's data.
  EXPECT_TRUE(get(again, "/api/account/export")["data"]["focus_items"].empty());
}

TEST_F(SiteAccounts, FiveWrongPasswordsLockTheNameAtThatAddress) {
  Browser owner{"203.0.113.1"};
  get(owner, "/api/account/me");
  post(owner, "/api/account/register", {{"username", "nora"}, {"password", "right-pass-1"}});
  Browser guesser{"203.0.113.2"};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(login(guesser, "nora", "wrong-pass")["error"], "用户名或密码错误");
  // The fifth failure is the one that locks, and it says so; the four before it get the ordinary
  // message.
  EXPECT_EQ(login(guesser, "nora", "wrong-pass")["error"], "连续失败 5 次，已锁定 10 分钟");
  // Even the right password is refused during the lock. The minutes in the message depend on the
  // time passed since the lock, hence two accepted texts.
  std::string refused = login(guesser, "nora", "right-pass-1")["error"];
  EXPECT_TRUE(refused == "尝试次数过多，请 10 分钟后再试" ||
              refused == "尝试次数过多，请 9 分钟后再试")
      << refused;
  // Same name from the other address still gets in, so a guesser cannot shut the real user out.
  EXPECT_TRUE(login(owner, "nora", "right-pass-1")["ok"]);
}

TEST_F(SiteAccounts, OwnerAndDeveloperViewsWithTheirTrailAndTheLeadsFile) {
  Browser visitor{"192.0.2.1"};
  EXPECT_TRUE(post(visitor, "/api/landing/interest",
                   {{"opp_id", "opp-seed-01"},
                    {"contact", "=HYPERLINK(\"x\"),wx-lead-55"},
                    {"need", "要"}})["ok"]);
  Browser holder{"192.0.2.2"};
  get(holder, "/api/account/me");
  post(holder, "/api/account/register", {{"username", "otto"}, {"password", "otto-pass-1"}});
  // One client is anonymous and one has an ordinary account; signing in must not open any admin
  // path.
  for (Browser* b : {&visitor, &holder}) {
    auto page = send(*b, "GET", "/admin");
    EXPECT_EQ(page->status, 403);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<h1>需要站长权限</h1>"), std::string::npos);
    for (const char* path : {"/api/admin/users", "/api/admin/leads", "/api/admin/leads.csv",
                             "/api/admin/intents", "/api/admin/summary", "/api/admin/audit"})
      EXPECT_EQ(send(*b, "GET", path)->status, 403) << path;
    EXPECT_EQ(send(*b, "POST", "/api/admin/leads/seen")->status, 403);
    EXPECT_EQ(send(*b, "POST", "/api/admin/leads/delete", {{"id", 1}})->status, 403);
  }

  Browser owner{"192.0.2.3"};
  auto preview = send(owner, "GET", std::string("/?owner=") + kOwnerKey);
  EXPECT_EQ(preview->status, 302);
  EXPECT_EQ(owner.owner.size(), 32u);  // a session of the owner's, never the key
  EXPECT_NE(owner.owner, kOwnerKey);
  auto admin = send(owner, "GET", "/admin");
  EXPECT_EQ(admin->status, 200);
  EXPECT_NE(admin->body.find("站点管理"), std::string::npos);
  Json leads = get(owner, "/api/admin/leads");
  EXPECT_EQ(leads["unread"], 1);  // the refused calls above changed nothing
  EXPECT_EQ(leads["leads"][0]["contact"], "=HYPERLINK(\"x\"),wx-lead-55");
  EXPECT_EQ(database_bytes().find("wx-lead-55"), std::string::npos);

  auto csv = send(owner, "GET", "/api/admin/leads.csv");
  ASSERT_TRUE(csv->body.starts_with("\xEF\xBB\xBF"));
  // Skips the three bytes of the UTF-8 byte order mark, which would otherwise stick to the first
  // header cell, "id".
  auto rows = read_csv(std::string_view(csv->body).substr(3));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"id", "created_at", "opp_name", "contact", "need",
                                               "vote", "ip"}));
  // The leading apostrophe makes a spreadsheet show the cell as text instead of running it as a
  // formula.
  EXPECT_EQ(rows[1][3], "'=HYPERLINK(\"x\"),wx-lead-55");
  EXPECT_EQ(rows[1][6], "192.0.2.1");
  EXPECT_EQ(post(owner, "/api/admin/leads/seen")["marked"], 1);

  Browser dev{"192.0.2.4"};
  EXPECT_EQ(send(dev, "POST", "/api/dev/login", {{"password", "guess"}})->status, 403);
  EXPECT_EQ(post(dev, "/api/dev/login", {{"password", kDevPassword}}),
            Json({{"ok", true}, {"state", "dev"}}));
  EXPECT_EQ(send(dev, "GET", "/api/admin/summary")->status, 200);
  EXPECT_EQ(get(dev, "/api/dev/stats")["ok"], true);
  EXPECT_EQ(send(visitor, "GET", "/api/dev/stats")->status, 403);

  Json audit = get(dev, "/api/admin/audit")["items"];
  // Newest first: the developer's sign-in, the failed guess, the owner's marking of one lead.
  // Reading the lists, downloading the CSV and the refused calls left no entries.
  ASSERT_EQ(audit.size(), 3u);
  EXPECT_EQ(audit[0]["action"], "dev_login");
  EXPECT_EQ(audit[0]["ip"], "192.0.2.4");
  EXPECT_EQ(audit[1]["action"], "dev_login_failed");
  EXPECT_EQ(audit[2]["action"], "leads_seen");
  EXPECT_EQ(audit[2]["actor"], "owner");
  EXPECT_EQ(audit[2]["detail"], "1");
}

}  // namespace
}  // namespace fennix::testing
