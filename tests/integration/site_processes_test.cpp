// Two `tolvane --site` processes on one PostgreSQL database behave as one site: an account
// made through one signs in through the other, wrong passwords count across both, a spent
// two-step code is spent for both, a scan started through one is followed through the other,
// a client's requests count against one limit on both, and exactly one of them does the
// background work until it dies and the other takes over. Skipped without a PostgreSQL test
// server (scripts/pg_test_server.sh).
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <ctime>

#include "site/totp.h"
#include "support/endpoints_override.h"
#include "support/fake_upstream.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "util/json.h"

namespace fennix::testing {
namespace {

constexpr const char* kLeads = "[leader] 本进程负责这个数据库的后台工作";

class SiteProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    if (database_.skipped()) GTEST_SKIP() << database_.skipped_because();
    // Hacker News answers only once the test lets it, so that a scan is seen while it runs.
    fake_.on("GET", "/api/v1/search", [this](const ReceivedRequest&) {
      while (!answer_sources_) usleep(10000);
      return FakeUpstream::json({{"hits", Json::array()}});
    });
    auto exe = make_installed_layout(FENNIX_EXE, tmp_.path() / "inst");
    for (size_t i = 0; i < sites_.size(); ++i) {
      auto env = private_env(tmp_.path() / std::to_string(i));
      env["FENNIX_DATA"] = (tmp_.path() / std::to_string(i) / "data").string();
      env["FENNIX_DATABASE_URL"] = database_.location();
      env["FENNIX_OWNER_KEY"] = "owner-key-for-processes";
      // Every process of a site protects and reads secrets with the same key; the first
      // start makes it.
      env["FENNIX_KEY_FILE"] = (tmp_.path() / "secret.key").string();
      env["FENNIX_ENDPOINTS"] = endpoints_.file();
      ports_[i] = free_port();
      sites_[i].emplace(
          exe,
          std::vector<std::string>{"--site", "--no-browser", "--port", std::to_string(ports_[i])},
          tmp_.path(), env);
      httplib::Client probe("127.0.0.1", ports_[i]);
      for (int tries = 0; tries < 3000 && !probe.Get("/health"); ++tries) usleep(20000);
    }
  }
  void TearDown() override {
    answer_sources_ = true;
    for (auto& site : sites_)
      if (site) site->kill_hard();
  }

  // Through site `at`, as the browser whose cookie is `access` (updated from the answer).
  Json post(size_t at, std::string& access, const std::string& path, const Json& body) {
    httplib::Client client("127.0.0.1", ports_[at]);
    httplib::Headers headers{{"X-Forwarded-For", "198.51.100.7"}};
    if (!access.empty()) headers.emplace("Cookie", "fennix_access=" + access);
    auto r = client.Post(path, headers, body.dump(), "application/json");
    if (!r) return Json();
    for (const auto& [name, value] : r->headers)
      if (name == "Set-Cookie" && value.starts_with("fennix_access="))
        access = value.substr(14, value.find(';') - 14);
    return Json::parse(r->body);
  }
  // What site `at` wrote to its log so far.
  std::string log(size_t at) const {
    return read_file(tmp_.path() / std::to_string(at) / "data" / "app.log");
  }
  bool wait_for_log(size_t at, const std::string& text, int seconds) const {
    for (int i = 0; i < seconds * 10; ++i) {
      if (log(at).find(text) != std::string::npos) return true;
      usleep(100000);
    }
    return false;
  }
  Json login(size_t at, const std::string& name, const std::string& password,
             const std::string& code = "") {
    std::string fresh;
    return post(at, fresh, "/api/account/login",
                {{"username", name}, {"password", password}, {"totp", code}});
  }

  // Site `at`'s /api/scan/status, as the browser whose cookie is `access`. The polls come from
  // an address of their own, so that they and the posts count apart against the scan routes'
  // per-minute limit, which the processes share.
  Json scan_status(size_t at, const std::string& access) {
    httplib::Client client("127.0.0.1", ports_[at]);
    httplib::Headers headers{{"X-Forwarded-For", "198.51.100.8"}};
    if (!access.empty()) headers.emplace("Cookie", "fennix_access=" + access);
    auto r = client.Get("/api/scan/status", headers);
    return r ? Json::parse(r->body) : Json();
  }

  TempDir tmp_;
  TestDatabase database_{"", true};
  FakeUpstream fake_;
  std::atomic<bool> answer_sources_ = false;
  EndpointsOverride endpoints_ = EndpointsOverride::all(fake_.base());
  std::array<int, 2> ports_{};
  std::array<std::optional<Program>, 2> sites_;
};

TEST_F(SiteProcesses, AccountsSessionsCodesAndLockOutsAreOneSite) {
  std::string phone;
  ASSERT_TRUE(post(0, phone, "/api/account/register",
                   {{"username", "ying"}, {"password", "right-pass-1"}})["ok"]);
  EXPECT_TRUE(login(1, "ying", "right-pass-1")["ok"]);

  std::string secret =
      post(1, phone, "/api/account/2fa/setup", {{"password", "right-pass-1"}})["secret"];
  ASSERT_TRUE(post(0, phone, "/api/account/2fa/enable",
                   {{"code", site::totp::code(secret, std::time(nullptr))}})["ok"]);
  const std::string next = site::totp::code(secret, std::time(nullptr) + 30);
  EXPECT_TRUE(login(0, "ying", "right-pass-1", next)["ok"]);
  EXPECT_EQ(login(1, "ying", "right-pass-1", next)["need_totp"], true);  // spent by the other

  std::string laptop;
  ASSERT_TRUE(post(1, laptop, "/api/account/register",
                   {{"username", "lin"}, {"password", "right-pass-2"}})["ok"]);
  for (size_t at : {0, 0, 0, 1})
    EXPECT_EQ(login(at, "lin", "wrong-pass")["error"], "用户名或密码错误");
  EXPECT_EQ(login(1, "lin", "wrong-pass")["error"], "连续失败 5 次，已锁定 10 分钟");
  const std::string refused = login(0, "lin", "right-pass-2")["error"];
  EXPECT_TRUE(refused == "尝试次数过多，请 10 分钟后再试" ||
              refused == "尝试次数过多，请 9 分钟后再试")
      << refused;
}

TEST_F(SiteProcesses, AScanStartedThroughOneIsFollowedThroughTheOther) {
  std::string access;
  ASSERT_TRUE(post(0, access, "/api/account/register",
                   {{"username", "scan"}, {"password", "right-pass-3"}})["ok"]);
  Json started = post(0, access, "/api/scan",
                      {{"sources", {"hn"}}, {"keywords", "invoice"}, {"mode", "keyword"}});
  ASSERT_EQ(started["ok"], true) << started.dump();
  const std::string scan_id = started["scan_id"];

  // The other process answers the scan's own status to its visitor, and only that it runs to
  // anyone else; it starts no second scan meanwhile.
  Json seen;
  // The polls of both processes together stay under the per-minute limit of the scan routes.
  for (int i = 0; i < 5 && json::str(seen, "scan_id") != scan_id; ++i) {
    seen = scan_status(1, access);
    if (json::str(seen, "scan_id") != scan_id) sleep(1);
  }
  ASSERT_EQ(seen["scan_id"], scan_id) << seen.dump();
  EXPECT_EQ(seen["running"], true);
  ASSERT_EQ(seen["progress"].size(), 1u) << seen.dump();
  EXPECT_EQ(seen["progress"][0]["id"], "hn");
  Json stranger = scan_status(1, "");
  EXPECT_EQ(stranger["running"], true);
  EXPECT_EQ(stranger["scan_id"], "");
  EXPECT_EQ(stranger["log"], Json::array());
  std::string other_visitor;
  EXPECT_EQ(post(1, other_visitor, "/api/scan", {{"sources", {"hn"}}})["error"],
            "站点的另一个进程正在扫描，请等它结束后再开始");

  answer_sources_ = true;
  for (int i = 0; i < 8 && json::boolean(seen, "running", true); ++i) {
    sleep(2);
    seen = scan_status(1, access);
  }
  EXPECT_EQ(seen["running"], false) << seen.dump();
  EXPECT_EQ(seen["scan_id"], scan_id);
  EXPECT_FALSE(json::str(seen, "finished_at").empty()) << seen.dump();
}

// The /api/dev/ bucket admits 10 requests a minute per client, however they are spread.
TEST_F(SiteProcesses, AClientsRequestsCountAgainstOneLimitOnBothProcesses) {
  // Counted per minute of the wall clock: tried again with a fresh client when a minute ends
  // among the requests.
  for (int client = 1; client <= 3; ++client) {
    const std::time_t minute = std::time(nullptr) / 60;
    const httplib::Headers from{{"X-Forwarded-For", "203.0.113." + std::to_string(client)}};
    std::array<int, 2> admitted{};
    for (int i = 0; i < 16; ++i) {
      httplib::Client site("127.0.0.1", ports_[i % 2]);
      auto r = site.Get("/api/dev/status", from);
      ASSERT_TRUE(r);
      if (r->status != 429) ++admitted[i % 2];
    }
    if (std::time(nullptr) / 60 != minute) continue;
    EXPECT_EQ(admitted[0] + admitted[1], 10);
    EXPECT_EQ(admitted[0], 5);
    return;
  }
  FAIL() << "every try crossed a minute";
}

TEST_F(SiteProcesses, OneProcessDoesTheBackgroundWorkAndTheOtherTakesOverWhenItDies) {
  // The first that asks leads; the other asks every 20 s and never gets the lock meanwhile.
  size_t leader = 2;
  for (int i = 0; i < 600 && leader == 2; ++i) {
    for (size_t at : {0, 1})
      if (log(at).find(kLeads) != std::string::npos) leader = at;
    usleep(100000);
  }
  ASSERT_NE(leader, 2u) << "no process took the background work: " << log(0);
  const size_t other = 1 - leader;
  ASSERT_TRUE(wait_for_log(leader, "[refresh]", 60)) << log(leader);
  EXPECT_EQ(log(other).find(kLeads), std::string::npos);

  sites_[leader]->kill_hard();
  EXPECT_TRUE(wait_for_log(other, kLeads, 60)) << log(other);
  EXPECT_TRUE(wait_for_log(other, "[refresh]", 60)) << log(other);
}

}  // namespace
}  // namespace fennix::testing
