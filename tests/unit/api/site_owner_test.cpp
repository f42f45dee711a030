// In site mode the routes that change the owner's data or reveal the phone access code are the
// owner's alone: a visitor gets 403 with the owner-only message and nothing changes; the owner uses
// them as on the desktop.
#include <gtest/gtest.h>

#include "support/handler_harness.h"

namespace fennix::api {
namespace {
namespace fs = std::filesystem;

class SiteOwnerTest : public HandlerTest {
 protected:
  SiteOwnerTest() : HandlerTest(fs::path(FENNIX_SOURCE_DIR) / "seed", true) {}
  Answer as(const std::string& cookie, const std::string& method, const std::string& target,
            const std::string& body = "") {
    return call(method, target, {{"Cookie", cookie}}, body);
  }
  std::string owner() const { return "fennix_owner=" + app_.owner_key; }
  static constexpr const char* kVisitor = "fennix_access=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
};

TEST_F(SiteOwnerTest, VisitorsAreRefusedEveryOwnerOnlyRouteAndNothingChanges) {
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
  Json settings = app_.store->get_settings();
  Json cards = app_.store->opportunities();
  size_t signals = app_.store->signals(SignalFilter{"", "starred", "", ""}).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    for (const std::string& cookie : {std::string(), std::string(kVisitor)}) {
      Answer a = as(cookie, c.method, c.target, c.body);
      EXPECT_EQ(a.status, 403);
      EXPECT_EQ(a.json(), (Json{{"ok", false}, {"error", api::kOwnerOnly}}));
    }
  }
  EXPECT_EQ(app_.store->get_settings(), settings);
  EXPECT_EQ(app_.store->opportunities(), cards);
  EXPECT_EQ(app_.store->experiments(), Json::object());
  EXPECT_EQ(app_.store->signals(SignalFilter{"", "starred", "", ""}).size(), signals);
  EXPECT_EQ(app_.store->reports(), Json::array());

  Answer owned = as(owner(), "POST", "/api/template/apply", R"({"id": "ecommerce"})");
  EXPECT_EQ(owned.status, 200);
  EXPECT_EQ(app_.setting("fennix_template"), "ecommerce");
  Answer imported =
      as(owner(), "POST", "/api/import_opps", R"({"json": "[{\"name_zh\": \"甲\"}]"})");
  EXPECT_EQ(imported.json()["imported"], 1);
  EXPECT_EQ(as(owner(), "GET", "/api/lan/qr").status, 200);
}

TEST_F(SiteOwnerTest, OnlyTheOwnerSeesTheLanAccessCode) {
  app_.set_lan_enabled(true);
  std::string token = app_.setting("lan_token");
  ASSERT_EQ(token.size(), 8u);
  for (const std::string& cookie : {std::string(), std::string(kVisitor)}) {
    SCOPED_TRACE(cookie);
    Json lan = as(cookie, "GET", "/api/lan").json()["lan"];
    EXPECT_EQ(lan["token"], "");
    EXPECT_EQ(lan["url"], "");
    EXPECT_TRUE(lan["enabled"].get<bool>());
    Answer boot = as(cookie, "GET", "/api/bootstrap");
    EXPECT_EQ(boot.json()["lan"]["token"], "");
    EXPECT_EQ(boot.body.find(token), std::string::npos);
  }
  EXPECT_EQ(as(owner(), "GET", "/api/lan").json()["lan"]["token"], token);
  EXPECT_EQ(as(owner(), "GET", "/api/bootstrap").json()["lan"]["token"], token);
}

}  // namespace
}  // namespace fennix::api
