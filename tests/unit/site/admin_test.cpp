// Site administration: who passes the owner test (owner key, developer right), what everybody
// else gets, the lead routes with their audit entries, the leads file and the statistics.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "site/admin_routes.h"
#include "store/sqlite.h"

namespace fennix::site {
namespace {

// Read routes that share one refusal message. The first test asks each of them as an outsider and
// as the owner, so a new route of this kind should be added here. "/admin" is asked separately
// because its message differs.
constexpr const char* kAdminRoutes[] = {"/api/admin/users",
                                        "/api/admin/leads",
                                        "/api/admin/leads.csv",
                                        "/api/admin/intents",
                                        "/api/admin/summary",
                                        "/api/admin/audit",
                                        "/api/landing/leads?opp_id=opp-1",
                                        "/api/landing/leads.csv?opp_id=opp-1"};

// Every test starts with an admin page to serve and three unread leads, whose ids run from 1 to 3
// in the order of the list. The second begins like a spreadsheet formula and the third contains a
// comma, for the test of the leads file.
class Admin : public AccountTest {
 protected:
  Admin() {
    page("admin.html", "<h1>站点管理</h1>");
    for (const char* contact : {"wx:first", "=cmd|' /C calc'!A0", "a,b"})
      app_.store->add_landing_lead("opp-1", "发票对账", contact, "想要", "want", "10.0.0.1");
  }
  // Opens an owner session directly, without the visit to "/?owner=" that the first test goes
  // through.
  Browser owner() {
    Browser b;
    b.owner = app_.owner_sessions.open();
    return b;
  }
};

// Four browsers must fail: a plain visitor, one with an account, one with an invented owner cookie
// and one that sends the owner key itself as the cookie.
TEST_F(Admin, OnlyTheOwnerKeyOrTheDeveloperRightPassesAndNothingChangesForOthers) {
  Browser visitor;
  Browser holder = registered("kate");
  Browser forged, keyed;
  forged.owner = "1";
  keyed.owner = app_.owner_key;  // the cookie holds a session; the key itself opens nothing
  for (Browser* b : {&visitor, &holder, &forged, &keyed}) {
    Answer page = send(*b, "GET", "/admin");
    EXPECT_EQ(page.status, 403);
    EXPECT_EQ(page.json()["error"],
              "需要站长权限：先用 /?owner=你的OWNER_KEY 打开一次（KEY 见启动日志）");
    for (const char* path : kAdminRoutes) {
      Answer a = send(*b, "GET", path);
      EXPECT_EQ(a.status, 403) << path;
      EXPECT_EQ(a.json()["error"], api::kOwnerOnly) << path;
    }
    // The routes that change something are tried as well; the counts after the loop show that
    // nothing was marked or deleted, and that refused requests leave no audit entry.
    EXPECT_EQ(send(*b, "POST", "/api/admin/leads/seen").status, 403);
    EXPECT_EQ(send(*b, "POST", "/api/landing/leads/seen").status, 403);
    EXPECT_EQ(send(*b, "POST", "/api/admin/leads/delete", {{"id", 1}}).status, 403);
    Answer stats = send(*b, "GET", "/api/dev/stats");
    EXPECT_EQ(stats.status, 403);
    EXPECT_EQ(stats.json()["error"], "需要开发者权限");
  }
  EXPECT_EQ(app_.store->unread_landing_leads(), 3);
  EXPECT_EQ(app_.store->landing_leads().size(), 3u);
  EXPECT_TRUE(app_.store->audit_log().empty());

  Browser b;
  // The key is exchanged for a session: the answer redirects and sets a cookie that does not
  // contain the key.
  Answer preview = send(b, "GET", "/?owner=" + app_.owner_key);
  EXPECT_EQ(preview.status, 302);
  const std::string set = preview.header("Set-Cookie");
  ASSERT_TRUE(set.starts_with("fennix_owner=")) << set;
  EXPECT_EQ(set.find(app_.owner_key), std::string::npos) << set;
  // "fennix_owner=" has 13 characters, so this takes what stands between it and the first
  // semicolon.
  b.owner = set.substr(13, set.find(';') - 13);
  EXPECT_EQ(send(b, "GET", "/admin").status, 200);
  for (const char* path : kAdminRoutes) EXPECT_EQ(send(b, "GET", path).status, 200) << path;
}

TEST_F(Admin, DeveloperLoginNeedsTheVariableAndBindsTheRightToAFreshToken) {
  Browser dev;
  {
    // Without the variable no password is right, not even an empty one, which must not match an
    // unset value.
    testing::ScopedEnv unset("FENNIX_DEV_PASSWORD", std::nullopt);
    for (const char* password : {"", "anything", "owner"}) {
      Answer a = send(dev, "POST", "/api/dev/login", {{"password", password}});
      EXPECT_EQ(a.status, 403);
      EXPECT_EQ(a.json()["error"], "密码不对");
    }
  }
  testing::ScopedEnv set("FENNIX_DEV_PASSWORD", "dev-pass-9");
  // The three refusals above count too: 3 + 2 = 5 failures, so the right password that follows is
  // answered with 429.
  send(dev, "POST", "/api/dev/login", {{"password", "wrong"}});
  send(dev, "POST", "/api/dev/login", {{"password", "wrong"}});
  Answer blocked = send(dev, "POST", "/api/dev/login", {{"password", "dev-pass-9"}});
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(blocked.json()["error"], "尝试次数过多，请 10 分钟后再试");
  clock_.advance(601);

  // The token from before the login must not gain the right, so the login has to hand out another
  // one; the old one is tried below.
  std::string planted = dev.token;
  Answer in = send(dev, "POST", "/api/dev/login", {{"password", " dev-pass-9 "}});
  EXPECT_EQ(in.json(), Json({{"ok", true}, {"state", "dev"}}));
  EXPECT_NE(dev.token, planted);
  Browser attacker;
  attacker.token = planted;
  EXPECT_EQ(send(attacker, "GET", "/api/admin/summary").status, 403);
  Json summary = get(dev, "/api/admin/summary");
  EXPECT_EQ(summary["ok"], true);
  EXPECT_EQ(summary["summary"]["accounts"], 0);
  EXPECT_EQ(send(dev, "GET", "/admin").status, 200);
  EXPECT_EQ(get(dev, "/api/dev/stats")["ok"], true);

  Json audit = get(dev, "/api/admin/audit")["items"];
  // Five failures and one success. The blocked attempt wrote no entry, and the newest entry comes
  // first.
  ASSERT_EQ(audit.size(), 6u);
  EXPECT_EQ(audit[0]["actor"], "dev");
  EXPECT_EQ(audit[0]["action"], "dev_login");
  EXPECT_EQ(audit[0]["detail"], "ok");
  EXPECT_EQ(audit[0]["ip"], dev.address);
  EXPECT_EQ(audit[1]["actor"], "anonymous");
  EXPECT_EQ(audit[1]["action"], "dev_login_failed");
  EXPECT_EQ(audit[1]["detail"], "wrong password");
}

TEST_F(Admin, LeadsAreMarkedAndDeletedAsAskedAndTheTrailSaysWhoDidIt) {
  Browser b = owner();
  Json leads = get(b, "/api/admin/leads");
  EXPECT_EQ(leads["unread"], 3);
  EXPECT_EQ(leads["leads"][0]["contact"], "a,b");  // given to the owner in plain text
  // An empty list marks nothing, while a request without `ids` marks all that are left. Mixing the
  // two up would mark every lead when none was chosen.
  EXPECT_EQ(post(b, "/api/admin/leads/seen", {{"ids", Json::array()}})["marked"], 0);
  // "3" is taken as a number and "x" is skipped, so one lead is marked.
  EXPECT_EQ(post(b, "/api/admin/leads/seen", {{"ids", {"3", "x"}}})["marked"], 1);
  EXPECT_EQ(get(b, "/api/admin/leads")["unread"], 2);
  EXPECT_EQ(post(b, "/api/admin/leads/seen")["marked"], 2);
  EXPECT_EQ(get(b, "/api/admin/leads")["unread"], 0);

  EXPECT_EQ(send(b, "POST", "/api/admin/leads/delete", {{"id", "x"}}).json()["ok"], false);
  EXPECT_EQ(send(b, "POST", "/api/admin/leads/delete", {{"id", 99}}).json()["ok"], false);
  EXPECT_EQ(post(b, "/api/admin/leads/delete", {{"id", 2}}), Json({{"ok", true}}));
  EXPECT_EQ(get(b, "/api/admin/leads")["leads"].size(), 2u);

  Json audit = get(b, "/api/admin/audit")["items"];
  // Three calls to mark and one deletion; the two failed deletions left no entry. With the newest
  // first, the details of the marking calls read 2, 1, 0 from index 1 on.
  ASSERT_EQ(audit.size(), 4u);
  EXPECT_EQ(audit[0]["action"], "lead_delete");
  EXPECT_EQ(audit[0]["target"], "2");
  EXPECT_EQ(audit[0]["actor"], "owner");
  EXPECT_EQ(audit[1]["detail"], "2");
  EXPECT_EQ(audit[3]["action"], "leads_seen");
  EXPECT_EQ(audit[3]["detail"], "0");

  // Removing the table makes the store fail, to show that an error there comes out as status 500
  // and not as zero leads marked.
  sqlite::Database(app_.store->path()).exec("DROP TABLE landing_leads");
  Answer broken = send(b, "POST", "/api/admin/leads/seen");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.json()["ok"], false);
}

TEST_F(Admin, TheLeadsFileOpensInASpreadsheetAsText) {
  Browser b = owner();
  Answer csv = send(b, "GET", "/api/admin/leads.csv");
  EXPECT_EQ(csv.status, 200);
  EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(csv.header("Content-Disposition"), "attachment; filename=tolvane-leads.csv");
  // The three bytes at the front are the UTF-8 byte order mark, which lets a spreadsheet program
  // read the Chinese text in the right encoding.
  EXPECT_TRUE(csv.body.starts_with("\xEF\xBB\xBFid,created_at,opp_name,contact,need,vote,ip\r\n"));
  EXPECT_NE(csv.body.find(",\"a,b\","), std::string::npos);
  // The apostrophe in front makes a spreadsheet take the cell as text; a cell that starts with "="
  // would be run as a formula.
  EXPECT_NE(csv.body.find(",'=cmd|' /C calc'!A0,"), std::string::npos);
  EXPECT_EQ(csv.body.find(",=cmd"), std::string::npos);
}

TEST_F(Admin, UsersIntentsSummaryAndStatisticsAnswerTheirFields) {
  Browser holder = registered("liam");
  app_.store->add_chat_intent("多少钱能买", 80, "hot", "price");
  // The two addresses write one source in different ways. Decoded, trimmed and put in lower case
  // both are "v2ex", which gives the count of 2 below.
  app_.store->add_event("t1", "page_view", "/landing?utm_source=%20V2EX%20&x=1");
  app_.store->add_event("t1", "page_view", "/?utm_source=v2ex");
  app_.store->add_event("t2", "ab_A", "");
  app_.store->add_event("t2", "page_view", "/about");
  Browser b = owner();
  Json users = get(b, "/api/admin/users")["users"];
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0]["username"], "liam");
  // The list shows the first 8 characters of the key and cuts off the rest.
  EXPECT_EQ(users[0]["token"], token_of(holder).substr(0, 8) + "…");

  Json intents = get(b, "/api/admin/intents");
  EXPECT_EQ(intents["intents"][0]["question"], "多少钱能买");
  EXPECT_EQ(intents["stats"], Json({{"total", 1}, {"hot", 1}, {"avg_score", 80.0}, {"days", 30}}));

  Json summary = get(b, "/api/admin/summary")["summary"];
  EXPECT_EQ(summary["accounts"], 1);
  EXPECT_GE(summary["visitors"].get<int>(), 1);
  EXPECT_EQ(summary["scans"], 0);
  EXPECT_EQ(summary["last_scan"], "");

  Json stats = get(b, "/api/dev/stats");
  EXPECT_EQ(stats["counts"]["page_view"], 3);
  EXPECT_EQ(stats["funnel"][0], Json({"page_view", 3}));
  // A step without events stays in the funnel with 0, so the positions do not shift.
  EXPECT_EQ(stats["funnel"][6], Json({"welcome_skip", 0}));
  EXPECT_EQ(stats["tokens"], 2);
  EXPECT_EQ(stats["returning"], 0);
  EXPECT_EQ(stats["variants"], Json({{"A", 1}, {"B", 0}}));
  EXPECT_EQ(stats["sources"], Json({{"v2ex", 2}}));
  EXPECT_EQ(stats["recent"].size(), 4u);
  // The day counts its 2 tokens, not its 4 events.
  EXPECT_EQ(stats["daily"][0]["n"], 2);
}

// Built on the plain handler fixture, without the accounts and owner sessions of the tests above;
// here the statistics answer anybody.
class DesktopStats : public api::HandlerTest {};

TEST_F(DesktopStats, AnswerWithoutAnyCheck) {
  api::install_routes(site_routes());
  Answer a = call("GET", "/api/dev/stats");
  // Takes the site's routes out again before the checks, so they do not stay installed for tests
  // that run later in the same process.
  api::install_routes({});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.json()["ok"], true);
}

}  // namespace
}  // namespace fennix::site
