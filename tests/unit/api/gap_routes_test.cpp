// Gaps between markets through a real Handler over the seeded library: paying complaints about
// the seeded repair-ticket card from abroad only read intl_only with their strongest quotes in
// /api/gaps and on the first screen, and a site visitor counts only what their first screen
// shows them.
#include <fmt/format.h>

#include "support/handler_harness.h"
#include "support/manual_clock.h"

namespace fennix::api {
namespace {

namespace fs = std::filesystem;

// The clock stands at Sunday 2024-09-15: the seeded signals, dated in 2026, lie after the
// twelve weeks and count nowhere.
struct ClockFirst {
  testing::ManualClock clock_;
};

constexpr const char* kCard = "opp-seed-05";

// Nine posts from abroad about lost repair tickets, the first three paying (scores 90, 80, 70),
// and one from home.
Json complaints() {
  Json out = Json::array();
  for (int i = 0; i < 9; ++i) {
    const char* money = i == 0 ? "L3_paying" : i < 3 ? "L2_explicit_wtp" : "L1_time_cost";
    out.push_back(
        {{"id", fmt::format("intl-{}", i)},
         {"title", "Our 报修工单 keep getting lost"},
         {"quote", fmt::format("Tenants' 报修工单 vanish in email, I'd pay for this #{}", i)},
         {"url", fmt::format("https://news.ycombinator.com/item?id={}", i)},
         {"platform", "Hacker News"},
         {"date", fmt::format("2024-09-{:02}", 1 + i)},
         {"region", "intl"},
         {"money_level", money},
         {"signal_score", 90 - 10 * i}});
  }
  out.push_back({{"id", "cn-0"},
                 {"title", "物业报修工单总是丢"},
                 {"url", "https://v2ex.com/t/1"},
                 {"date", "2024-09-10"},
                 {"region", "cn"}});
  return out;
}

class GapRoutesTest : public ClockFirst, public HandlerTest {
 protected:
  explicit GapRoutesTest(bool site_mode = false)
      : HandlerTest(fs::path(FENNIX_SOURCE_DIR) / "seed", site_mode) {
    app_.store->set_settings({{"show_samples", "1"}});  // the seeded cards stay listed
  }
};

TEST_F(GapRoutesTest, PayingComplaintsFromAbroadOnlyReadIntlOnlyWithTheirStrongestQuotes) {
  app_.store->add_signals(complaints());
  Answer answer = call("GET", "/api/gaps");
  ASSERT_EQ(answer.status, 200);
  Json g = answer.json();
  EXPECT_EQ(g["ok"], true);
  ASSERT_EQ(g["days"].size(), 12u);
  ASSERT_EQ(g["cards"].size(), 12u);
  const Json& card = g["cards"][0];  // the one-sided first
  EXPECT_EQ(card["id"], kCard);
  EXPECT_EQ(card["name"], "小型物业与房东的报修工单收集");
  EXPECT_EQ(card["gap"], "intl_only");
  EXPECT_EQ(card["label"], "国外已验证、国内空白");
  EXPECT_EQ(card["loud"], "intl");
  EXPECT_EQ(card["intl"],
            Json::parse(R"({"signals": 9, "paying": 3, "state": "rising", "label": "上升"})"));
  EXPECT_EQ(card["cn"],
            Json::parse(R"({"signals": 1, "paying": 0, "state": "too_few", "label": "样本太少"})"));
  ASSERT_EQ(card["quotes"].size(), 3u);
  EXPECT_EQ(card["quotes"][0], Json::parse(R"({"id": "intl-0",
      "text": "Tenants' 报修工单 vanish in email, I'd pay for this #0",
      "url": "https://news.ycombinator.com/item?id=0", "platform": "Hacker News",
      "region": "intl", "date": "2024-09-01", "money_level": "L3_paying", "score": 90})"));
  EXPECT_EQ(card["quotes"][1]["id"], "intl-1");
  EXPECT_EQ(card["quotes"][2]["id"], "intl-2");
  for (size_t i = 1; i < g["cards"].size(); ++i) EXPECT_EQ(g["cards"][i]["gap"], "thin");
  ASSERT_EQ(g["themes"].size(), 11u);

  Json boot = call("GET", "/api/bootstrap").json();
  ASSERT_FALSE(boot["opportunities"].empty());
  for (const Json& c : boot["opportunities"]) {
    SCOPED_TRACE(c["id"].get<std::string>());
    EXPECT_EQ(c["gap"], c["id"] == kCard ? "intl_only" : "thin");
  }
}

// One post from home more than the blank side may have: the gap closes at the next call.
TEST_F(GapRoutesTest, ASecondPostFromHomeIsCountedAtTheNextCall) {
  app_.store->add_signals(complaints());
  EXPECT_EQ(with_id(call("GET", "/api/gaps").json()["cards"], kCard)["gap"], "intl_only");
  app_.store->add_signals(Json::array({{{"id", "cn-1"},
                                        {"title", "报修工单又丢了"},
                                        {"url", "https://v2ex.com/t/2"},
                                        {"date", "2024-09-11"},
                                        {"region", "cn"}}}));
  EXPECT_EQ(with_id(call("GET", "/api/gaps").json()["cards"], kCard)["gap"], "thin");
}

class SiteGapRoutesTest : public GapRoutesTest {
 protected:
  SiteGapRoutesTest() : GapRoutesTest(true) {}
};

// What a scan found is the owner's: a visitor's gaps, like their trends, count only the signals
// stored without a scan.
TEST_F(SiteGapRoutesTest, AVisitorCountsOnlyTheSignalsTheFirstScreenShowsThem) {
  app_.store->add_scan("scan-1", {"hn"}, "keyword", "repair");
  app_.store->add_signals(complaints(), "scan-1");
  const HeaderList owner = {{"Cookie", "fennix_owner=" + app_.owner_sessions.open()}};

  EXPECT_EQ(with_id(call("GET", "/api/gaps", owner).json()["cards"], kCard)["gap"], "intl_only");
  EXPECT_EQ(with_id(call("GET", "/api/bootstrap", owner).json()["opportunities"], kCard)["gap"],
            "intl_only");
  const Json visitor = with_id(call("GET", "/api/gaps").json()["cards"], kCard);
  EXPECT_EQ(visitor["gap"], "thin");
  EXPECT_EQ(visitor["intl"]["signals"], 0);
  EXPECT_EQ(visitor["quotes"], Json::array());
  EXPECT_EQ(with_id(call("GET", "/api/bootstrap").json()["opportunities"], kCard)["gap"], "thin");
}

}  // namespace
}  // namespace fennix::api
