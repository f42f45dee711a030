// Pain trends through a real Handler over a seeded library: signals dated over twelve weeks make
// a seeded card rising in /api/trends and on the first screen, week by week and region by region.
#include "api/trend_routes.h"

#include "support/handler_harness.h"
#include "support/manual_clock.h"
#include "util/timefmt.h"

namespace fennix::api {
namespace {

namespace fs = std::filesystem;

// The clock stands at Sunday 2024-09-15 (2024-W37): the weeks run from Monday 2024-06-24, and
// the seeded signals, dated in 2026, lie after them.
struct ClockFirst {
  testing::ManualClock clock_;
};

// Signals about the seeded repair-ticket card, so many in each week, regions alternating.
constexpr std::array<int, 12> kWeekly = {0, 1, 0, 0, 1, 0, 0, 1, 1, 2, 2, 3};
constexpr const char* kCard = "opp-seed-05";

Json dated_signals() {
  Json out = Json::array();
  int n = 0;
  std::time_t monday = *timefmt::parse_local("2024-06-24 12:00:00");
  for (size_t week = 0; week < kWeekly.size(); ++week) {
    for (int i = 0; i < kWeekly[week]; ++i, ++n) {
      std::string date =
          timefmt::local(monday + static_cast<std::time_t>(week * 7 + i) * 86400, timefmt::kDate);
      out.push_back({{"id", "t" + std::to_string(n)},
                     {"title", "物业的报修工单总是丢"},
                     {"url", "https://v2ex.com/t/" + std::to_string(n)},
                     {"date", date},
                     {"region", n % 2 ? "intl" : "cn"}});
    }
  }
  for (const char* date : {"", "unknown", "上周"})
    out.push_back({{"id", std::string("undated-") + date},
                   {"title", "物业的报修工单总是丢"},
                   {"url", std::string("https://v2ex.com/u/") + date},
                   {"date", date},
                   {"region", "cn"}});
  return out;
}

const Json& find(const Json& list, std::string_view id) {
  for (const Json& item : list)
    if (item["id"] == id) return item;
  static const Json none;
  return none;
}

class TrendRoutesTest : public ClockFirst, public HandlerTest {
 protected:
  explicit TrendRoutesTest(bool site_mode = false)
      : HandlerTest(fs::path(FENNIX_SOURCE_DIR) / "seed", site_mode) {
    app_.store->add_signals(dated_signals());
  }
};

TEST_F(TrendRoutesTest, DatedSignalsMakeTheSeededCardRisingWeekByWeek) {
  Answer answer = call("GET", "/api/trends");
  ASSERT_EQ(answer.status, 200);
  Json t = answer.json();
  EXPECT_EQ(t["ok"], true);
  ASSERT_EQ(t["weeks"].size(), 12u);
  EXPECT_EQ(t["weeks"][0], "2024-W26");
  EXPECT_EQ(t["weeks"][11], "2024-W37");
  ASSERT_EQ(t["cards"].size(), 12u);
  const Json& card = find(t["cards"], kCard);
  EXPECT_EQ(card["name"], "小型物业与房东的报修工单收集");
  EXPECT_EQ(card["counts"], Json(kWeekly));  // the three undated signals are not counted
  EXPECT_EQ(card["state"], "rising");
  EXPECT_EQ(card["label"], "上升");
  int cn = 0, intl = 0;
  for (size_t w = 0; w < 12; ++w) {
    EXPECT_EQ(card["cn"][w].get<int>() + card["intl"][w].get<int>(), kWeekly[w]) << "week " << w;
    cn += card["cn"][w].get<int>();
    intl += card["intl"][w].get<int>();
  }
  EXPECT_EQ(cn, 6);
  EXPECT_EQ(intl, 5);
  EXPECT_EQ(find(t["cards"], "opp-seed-11")["state"], "too_few");
  ASSERT_EQ(t["themes"].size(), 11u);
  EXPECT_EQ(t["themes"][0]["name"], "发票 / 单据 / 录入");

  Json boot = call("GET", "/api/bootstrap").json();
  for (const Json& c : boot["opportunities"]) {
    SCOPED_TRACE(c["id"].get<std::string>());
    EXPECT_EQ(c["trend_state"], c["id"] == kCard ? "rising" : "too_few");
  }
}

// The counts are kept between calls only while nothing they are made of has changed.
TEST_F(TrendRoutesTest, ANewSignalOrAChangedCardIsCountedAtTheNextCall) {
  auto week12 = [&] {
    return find(call("GET", "/api/trends").json()["cards"], kCard)["counts"][11];
  };
  EXPECT_EQ(week12(), 3);
  app_.store->add_signals(Json::array({{{"id", "late"},
                                        {"title", "报修工单又丢了"},
                                        {"url", "https://v2ex.com/late"},
                                        {"date", "2024-09-15"},
                                        {"region", "cn"}}}));
  EXPECT_EQ(week12(), 4);
  app_.store->upsert_opportunities(Json::array({{{"id", kCard}, {"name_zh", "宠物美容预约"}}}));
  EXPECT_EQ(week12(), 0);
}

class SiteTrendRoutesTest : public TrendRoutesTest {
 protected:
  SiteTrendRoutesTest() : TrendRoutesTest(true) {}
};

// A visitor sees only the signals stored without a scan, in the trends as on the first screen.
TEST_F(SiteTrendRoutesTest, AVisitorCountsOnlyTheSignalsTheFirstScreenShowsThem) {
  Json scanned = Json::array();
  for (int i = 0; i < 6; ++i)
    scanned.push_back({{"id", "scanned-" + std::to_string(i)},
                       {"title", "宠物美容预约总是爽约"},
                       {"url", "https://v2ex.com/s/" + std::to_string(i)},
                       {"date", "2024-09-1" + std::to_string(i)},
                       {"region", "cn"}});
  app_.store->add_scan("scan-1", {"v2ex"}, "keyword", "宠物");
  app_.store->add_signals(scanned, "scan-1");
  app_.store->upsert_opportunities(Json::array({{{"id", "opp-pet"}, {"name_zh", "宠物美容预约"}}}));

  Json t = call("GET", "/api/trends").json();
  EXPECT_EQ(find(t["cards"], "opp-pet")["counts"], Json(std::array<int, 12>{}));
  EXPECT_EQ(find(t["cards"], kCard)["counts"], Json(kWeekly));
  Json boot = call("GET", "/api/bootstrap").json();
  EXPECT_EQ(find(boot["opportunities"], "opp-pet")["trend_state"], "too_few");
  EXPECT_EQ(find(boot["opportunities"], kCard)["trend_state"], "rising");
}

}  // namespace
}  // namespace fennix::api
