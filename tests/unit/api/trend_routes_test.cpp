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

class TrendRoutesTest : public ClockFirst, public HandlerTest {
 protected:
  explicit TrendRoutesTest(bool site_mode = false)
      : HandlerTest(fs::path(FENNIX_SOURCE_DIR) / "seed", site_mode) {
    // The seeded cards stay listed beside the signals added here.
    app_.store->set_settings({{"show_samples", "1"}});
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
  const Json& card = with_id(t["cards"], kCard);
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
  EXPECT_EQ(with_id(t["cards"], "opp-seed-11")["state"], "too_few");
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
    return with_id(call("GET", "/api/trends").json()["cards"], kCard)["counts"][11];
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

// Any keyword over 12 or 26 weeks: each word of the query in the post, case aside; the weeks
// by their dates; the regions and the paying posts apart; a week's posts listed.
TEST_F(TrendRoutesTest, AKeywordGivesItsExactWeeklyCountsByRegionAndPaying) {
  app_.store->add_signals(Json::array({
      {{"id", "paid"},
       {"title", "报修工单丢了，愿意每月付钱"},
       {"url", "https://v2ex.com/p1"},
       {"date", "2024-09-14"},
       {"region", "cn"},
       {"money_level", "L3_paying"}},
      {{"id", "time"},
       {"title", "REPAIR tickets: 工单 lost again"},
       {"url", "https://hn.com/p2"},
       {"date", "2024-09-13"},
       {"region", "intl"},
       {"money_level", "L1_time_cost"}},
      {{"id", "old"},
       {"title", "报修工单"},
       {"url", "https://v2ex.com/p3"},
       {"date", "2024-03-20"},
       {"region", "cn"}},  // 26 weeks only
  }));
  Json twelve = call("GET", "/api/trends/keyword?q=%E6%8A%A5%E4%BF%AE+%E5%B7%A5%E5%8D%95").json();
  EXPECT_EQ(twelve["q"], "报修 工单");
  std::array<int, 12> want = kWeekly;
  want[11] += 1;  // "paid"; "time" has 工单 but not 报修
  EXPECT_EQ(twelve["counts"], Json(want));
  EXPECT_EQ(twelve["paying"], Json(std::array<int, 12>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  for (size_t w = 0; w < 12; ++w)
    EXPECT_EQ(twelve["cn"][w].get<int>() + twelve["intl"][w].get<int>(), want[w]) << "week " << w;
  EXPECT_EQ(twelve["weeks"][11], "2024-W37");
  EXPECT_EQ(twelve["days"][0], "6/24–6/30");
  EXPECT_EQ(twelve["days"][11], "9/9–9/15");
  ASSERT_EQ(twelve["posts"][11].size(), 4u);
  const Json& paid = with_id(twelve["posts"][11], "paid");
  EXPECT_EQ(paid, Json::parse(R"({"id": "paid", "title": "报修工单丢了，愿意每月付钱",
      "url": "https://v2ex.com/p1", "region": "cn", "date": "2024-09-14", "paying": true})"));

  Json latin = call("GET", "/api/trends/keyword?q=repair&weeks=12").json();
  EXPECT_EQ(latin["counts"][11], 1);
  EXPECT_EQ(latin["intl"][11], 1);
  EXPECT_EQ(latin["paying"][11], 0);  // time spent is not money

  Json half_year = call("GET", "/api/trends/keyword?q=%E6%8A%A5%E4%BF%AE&weeks=26").json();
  ASSERT_EQ(half_year["counts"].size(), 26u);
  EXPECT_EQ(half_year["weeks"][0], "2024-W12");
  EXPECT_EQ(half_year["counts"][0], 1);  // "old", Wednesday of the first week
  EXPECT_EQ(half_year["counts"][25], want[11]);
}

TEST_F(TrendRoutesTest, AKeywordRequestSaysWhatToChange) {
  struct Case {
    const char* query;
    const char* error;
  };
  const std::string long_word(41, 'a');
  for (const Case& c : {Case{"", "请输入要看的关键词，例如：发票"},
                        Case{"?q=+++", "请输入要看的关键词，例如：发票"},
                        Case{"?q=x&weeks=13", "weeks 只能是 12 或 26（最近 12 周或 26 周）"},
                        Case{"?q=x&weeks=12abc", "weeks 只能是 12 或 26（最近 12 周或 26 周）"}}) {
    SCOPED_TRACE(c.query);
    Answer answer = call("GET", std::string("/api/trends/keyword") + c.query);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.json()["error"], c.error);
  }
  EXPECT_EQ(call("GET", "/api/trends/keyword?q=" + long_word).json()["error"],
            "关键词最多 40 个字，请换个短一点的词");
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
  EXPECT_EQ(with_id(t["cards"], "opp-pet")["counts"], Json(std::array<int, 12>{}));
  EXPECT_EQ(with_id(t["cards"], kCard)["counts"], Json(kWeekly));
  Json boot = call("GET", "/api/bootstrap").json();
  EXPECT_EQ(with_id(boot["opportunities"], "opp-pet")["trend_state"], "too_few");
  EXPECT_EQ(with_id(boot["opportunities"], kCard)["trend_state"], "rising");
}

}  // namespace
}  // namespace fennix::api
