// In site mode the routes that change the owner's data or reveal the phone access code are the
// owner's alone: a visitor gets 403 with the owner-only message and nothing changes; the owner uses
// them as on the desktop.
#include <gtest/gtest.h>

#include "support/handler_harness.h"
#include "support/scoped_env.h"

namespace fennix::api {
namespace {
namespace fs = std::filesystem;

// The tests send the same requests as different callers, told apart only by the cookie: an empty
// one, a visitor's access token, or an owner session.
class SiteOwnerTest : public HandlerTest {
 protected:
  // Site mode is switched on, and the seed supplies the cards that the tests name by id, such as
  // opp-seed-01.
  SiteOwnerTest() : HandlerTest(fs::path(FENNIX_SOURCE_DIR) / "seed", true) {}
  // An empty cookie still sends the header, with nothing in it.
  Answer as(const std::string& cookie, const std::string& method, const std::string& target,
            const std::string& body = "") {
    return call(method, target, {{"Cookie", cookie}}, body);
  }
  // Each call opens another session, so the owner requests in one test do not share a cookie.
  std::string owner() { return "fennix_owner=" + app_.owner_sessions.open(); }
  static constexpr const char* kVisitor = "fennix_access=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
};

TEST_F(SiteOwnerTest, VisitorsAreRefusedEveryOwnerOnlyRouteAndNothingChanges) {
  // Where a route takes data, the body is a filled-in request, so a route that let a visitor
  // through would have something to carry out and the comparisons after the loop could notice it.
  struct Case {
    std::string method, target, body;
  } cases[] = {
      {"POST", "/api/settings", R"({"settings": {"theme": "light"}})"},
      {"POST", "/api/template/apply", R"({"id": "ecommerce"})"},
      {"POST", "/api/lan/enable", R"({"enabled": true})"},
      {"GET", "/api/lan/qr", ""},
      {"POST", "/api/signal/status", R"({"id": "sig-ecommerce-1173d0", "status": "starred"})"},
      {"POST", "/api/opportunity/status", R"({"id": "opp-seed-01", "notes": "x"})"},
      {"POST", "/api/signal/link",
       R"({"signal_id": "sig-ecommerce-1173d0", "opp_id": "opp-seed-01"})"},
      {"POST", "/api/signals/status", R"({"ids": ["sig-ecommerce-1173d0"], "status": "starred"})"},
      {"POST", "/api/signals/link", R"({"ids": ["sig-ecommerce-1173d0"], "opp_id": "opp-seed-01"})"},
      {"POST", "/api/experiment/save", R"({"opp_id": "opp-seed-01", "note": "x"})"},
      {"POST", "/api/import_opps", R"({"json": "[{\"name_zh\": \"甲\"}]"})"},
      {"POST", "/api/intel/interests", R"({"modules": ["ai"], "auto_scan": false})"},
      {"POST", "/api/report", "{}"},
      {"POST", "/api/open_folder", R"({"which": "reports"})"},
      {"POST", "/api/shutdown", ""},
      {"GET", "/api/health/sources", ""},
      {"POST", "/api/health/sources/check", "{}"},
      {"POST", "/api/notify/test", "{}"},
  };
  // The state is recorded before the first request and compared after the last, so one check
  // covers all the routes together.
  Json settings = app_.store->get_settings();
  Json cards = app_.store->opportunities();
  // Counting starred signals is enough here, because both status requests in the table try to set
  // exactly that status.
  size_t signals = app_.store->signals(SignalFilter{"", "starred", "", ""}).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    for (const std::string& cookie : {std::string(), std::string(kVisitor)}) {
      Answer a = as(cookie, c.method, c.target, c.body);
      EXPECT_EQ(a.status, 403);
      // The whole body is compared, so a refusal cannot carry an extra field. The outer
      // parentheses keep the macro from splitting the braced value at its commas.
      EXPECT_EQ(a.json(), (Json{{"ok", false}, {"error", api::kOwnerOnly}}));
    }
  }
  EXPECT_EQ(app_.store->get_settings(), settings);
  EXPECT_EQ(app_.store->opportunities(), cards);
  // Experiments and reports are compared with empty values instead of a snapshot, since the
  // fixture starts with none.
  EXPECT_EQ(app_.store->experiments(), Json::object());
  EXPECT_EQ(app_.store->signals(SignalFilter{"", "starred", "", ""}).size(), signals);
  EXPECT_EQ(app_.store->reports(), Json::array());

  // The owner repeats three of the refused requests with the same bodies. Their success shows that
  // the 403 depends on who asks and not on a malformed request.
  Answer owned = as(owner(), "POST", "/api/template/apply", R"({"id": "ecommerce"})");
  EXPECT_EQ(owned.status, 200);
  EXPECT_EQ(app_.setting("fennix_template"), "ecommerce");
  // The json field holds the text of an array, not an array, hence the escaped inner quotes. One
  // card in it gives an imported count of 1.
  Answer imported =
      as(owner(), "POST", "/api/import_opps", R"({"json": "[{\"name_zh\": \"甲\"}]"})");
  EXPECT_EQ(imported.json()["imported"], 1);
  EXPECT_EQ(as(owner(), "GET", "/api/lan/qr").status, 200);
}

// The owner's reports and packs are the owner's; a visitor's focus report and launch kit go to
// a folder of their own that no other visitor can name or read, so two visitors writing in the
// same minute never meet.
TEST_F(SiteOwnerTest, FilesAreServedToTheOwnerAndToTheVisitorWhoseTheyAre) {
  const std::string other = "fennix_access=bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
  // The owner's two files are written straight to disk. Their names return percent-encoded in the
  // table below, so the two spellings must be changed together.
  tmp_.write("data/reports/Tolvane报告-20270102-1200.html", "<p>owner's report</p>");
  tmp_.write("data/exports/AI分析包-20270102-120000.md", "owner's pack");
  // A lambda that returns a value can use only the EXPECT form, because a fatal assertion returns
  // without one.
  auto url_of = [](const Answer& a, const char* field) {
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json()[field].get<std::string>();
  };
  // Both visitors send the same focus, so differing URLs cannot come from differing content.
  const std::string focus = R"({"focus": [{"type": "question", "title": "我的私事"}]})";
  std::string mine = url_of(as(kVisitor, "POST", "/api/report/focus", focus), "md");
  std::string theirs = url_of(as(other, "POST", "/api/report/focus", focus), "md");
  std::string kit =
      url_of(as(kVisitor, "POST", "/api/assets", R"({"opp_id": "opp-seed-01"})"), "url");
  EXPECT_NE(mine, theirs);
  for (const std::string& url : {mine, theirs, kit}) {
    EXPECT_EQ(url.rfind("/files/visitors/", 0), 0u) << url;
    // Eight letters are searched for instead of all 32, which also catches a shortened token.
    EXPECT_EQ(url.find("aaaaaaaa"), std::string::npos) << url;  // never the token itself
  }
  // The table crosses callers with files: a visitor reads their own report and kit, another
  // visitor or a caller without a cookie is refused them, and the owner's files open for the owner
  // but not for a visitor.
  struct Case {
    std::string cookie, target;
    int status;
  } cases[] = {
      {kVisitor, mine, 200},
      {kVisitor, kit, 200},
      {other, theirs, 200},
      {other, mine, 403},
      {other, kit, 403},
      {"", mine, 403},
      {kVisitor, "/files/reports/Tolvane%E6%8A%A5%E5%91%8A-20270102-1200.html", 403},
      {kVisitor, "/files/exports/AI%E5%88%86%E6%9E%90%E5%8C%85-20270102-120000.md", 403},
      {owner(), "/files/reports/Tolvane%E6%8A%A5%E5%91%8A-20270102-1200.html", 200},
      {owner(), "/files/exports/AI%E5%88%86%E6%9E%90%E5%8C%85-20270102-120000.md", 200},
  };
  for (const Case& c : cases)
    EXPECT_EQ(as(c.cookie, "GET", c.target).status, c.status) << c.cookie << " " << c.target;
  // A status of 200 does not show which file was served, so the body is checked for the title this
  // visitor sent.
  EXPECT_NE(as(kVisitor, "GET", mine).body.find("我的私事"), std::string::npos);
}

// A visitor gets what the visitor interface reads and nothing of the owner's: no mail or model
// address, no keywords, no folder of the server, no system description.
TEST_F(SiteOwnerTest, AVisitorReadsNoneOfTheOwnersSettingsOrServerFacts) {
  // The environment and the stored settings name different model hosts, so a leak of either is
  // caught. The owner's status at the end of the test shows that the environment's address wins.
  testing::ScopedEnv base("FENNIX_LLM_BASE", "http://10.0.0.7:8080/v1");
  testing::ScopedEnv model("FENNIX_LLM_MODEL", "owner-model");
  // The values are unusual enough not to turn up in an answer by chance. The brand name is the
  // exception: visitors are meant to read it.
  const Json owners = {{"notify_email_to", "boss@owner.example"}, {"smtp_user", "boss-smtp"},
                       {"smtp_host", "smtp.owner.example"},       {"scan_keywords", "secret-plan"},
                       {"llm_base", "http://10.0.0.8/v1"},        {"llm_model", "owner-model"},
                       {"intel_extra", "owner-interest"},         {"brand_name", "甲的雷达"}};
  set(owners);
  const std::string data_dir = app_.data_dir.string();
  for (const std::string& cookie : {std::string(), std::string(kVisitor)}) {
    SCOPED_TRACE(cookie);
    for (const char* target : {"/api/bootstrap", "/api/diagnostics", "/api/llm/status"}) {
      Answer a = as(cookie, "GET", target);
      ASSERT_EQ(a.status, 200) << target;
      // The raw body is searched instead of named fields, so a value is found wherever it is
      // nested. The last entry is a file name and not one of the settings above.
      for (const char* leak :
           {"boss@owner.example", "boss-smtp", "smtp.owner.example", "secret-plan", "10.0.0.7",
            "10.0.0.8", "owner-model", "owner-interest", "fennix.db"})
        EXPECT_EQ(a.body.find(leak), std::string::npos) << target << " carries " << leak;
      EXPECT_EQ(a.body.find(data_dir), std::string::npos) << target;
    }
    Json boot = as(cookie, "GET", "/api/bootstrap").json();
    // These two must still arrive; without them an answer stripped of everything would pass the
    // checks above.
    EXPECT_EQ(boot["settings"]["brand_name"], "甲的雷达");
    EXPECT_EQ(boot["settings"]["theme"], "dark");
    // The code's key must be absent from the settings altogether, not just blank.
    EXPECT_FALSE(boot["settings"].contains("lan_token"));
  }
  // The owner reads the same values back, which proves they were stored and that the searches
  // above had something to find.
  Answer own = as(owner(), "GET", "/api/bootstrap");
  EXPECT_EQ(own.json()["settings"]["smtp_host"], "smtp.owner.example");
  EXPECT_EQ(own.json()["app"]["data_dir"], data_dir);
  EXPECT_EQ(as(owner(), "GET", "/api/llm/status").json()["base"], "http://10.0.0.7:8080/v1");
}

TEST_F(SiteOwnerTest, OnlyTheOwnerSeesTheLanAccessCode) {
  app_.set_lan_enabled(true);
  std::string token = app_.setting("lan_token");
  // The length is asserted first because an empty code would equal the blank that a visitor is
  // given, and the comparisons below would prove nothing.
  ASSERT_EQ(token.size(), kLanCodeChars);
  for (const std::string& cookie : {std::string(), std::string(kVisitor)}) {
    SCOPED_TRACE(cookie);
    // A visitor may learn that phone access is on, but the code and the address come back blank.
    Json lan = as(cookie, "GET", "/api/lan").json()["lan"];
    EXPECT_EQ(lan["token"], "");
    EXPECT_EQ(lan["url"], "");
    EXPECT_TRUE(lan["enabled"].get<bool>());
    Answer boot = as(cookie, "GET", "/api/bootstrap");
    EXPECT_EQ(boot.json()["lan"]["token"], "");
    // Besides the named field, the whole first-screen answer is searched, so the code cannot slip
    // out through another one.
    EXPECT_EQ(boot.body.find(token), std::string::npos);
  }
  EXPECT_EQ(as(owner(), "GET", "/api/lan").json()["lan"]["token"], token);
  EXPECT_EQ(as(owner(), "GET", "/api/bootstrap").json()["lan"]["token"], token);
}

}  // namespace
}  // namespace fennix::api
