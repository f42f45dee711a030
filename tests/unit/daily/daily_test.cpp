// The daily conclusion: ranking, the comparison with the previous build and the rotation when the
// same direction stays on top, the file, the four-hour cache and the Markdown.
#include "daily/daily.h"

#include <set>

#include "unit/daily/daily_fixture.h"
#include "util/text.h"

namespace fennix::testing {
namespace {

// Builds made through build() share one file: each writes its conclusion to path_ and the next
// reads it back as the previous one, so the order and number of builds in a test is part of what
// it checks. The base fixture clears the process-wide caches around each test.
class DailyTest : public DailyWorkTest {
 protected:
  // Cards are named A, B, C and so on with totals 90, 80, 70, so their expected ranking is
  // alphabetical. The ids depend only on the position, so a second call with a larger n updates
  // the earlier cards and adds the rest.
  void store_cards(int n) {
    Json cards = Json::array();
    for (int i = 0; i < n; ++i) {
      std::string name(1, static_cast<char>('A' + i));
      cards.push_back({{"id", "card-" + name},
                       {"name_zh", name},
                       {"total", 90 - 10 * i},
                       {"pricing", {{"price_points", "¥99"}}},
                       {"evidence", {{{"url", "https://x/" + name}}}}});
    }
    store_.upsert_opportunities(cards);
  }
  // The final true forces a fresh build; without it, repeated calls at the same clock time would
  // return the cached conclusion and no comparison with the file would happen.
  Json build() { return daily::build_daily(store_, store_.get_settings(), path_, true); }
  static std::vector<std::string> names(const Json& d) {
    std::vector<std::string> out;
    for (const auto& p : d["projects"]) out.push_back(p["name"]);
    return out;
  }
  // ABrokenFileIsNoPreviousDay writes this file by its literal name, so the two names must stay
  // equal.
  std::string path_ = (dir_.path() / "daily_analysis.json").string();
};

// The clock stands still here, so same_days counts successive builds with the same top, not
// calendar days: 0, then 1, and the third build would reach 2, which triggers the rotation.
TEST_F(DailyTest, TheSameTopThreeTimesRotates) {
  store_cards(3);
  Json first = build();
  EXPECT_EQ(names(first), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(first["reflection"], "");
  EXPECT_EQ(first["projects"][0]["score"], 120);
  EXPECT_EQ(first["rotated"], false);
  Json second = build();
  EXPECT_EQ(second["rotated"], false);  // the same top, not moved: no "已轮换"
  EXPECT_EQ(names(second), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(second["same_days"], 1);
  EXPECT_EQ(second["reflection"],
            "对比上次（2024-09-15）：今天最值得做的是「A」，已结合最新扫描和今日热点重新排序。");
  Json third = build();
  // The last project moves to the front and the others keep their order: A, B, C becomes C, A, B.
  EXPECT_EQ(names(third), (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_EQ(third["reflection"],
            "连续 2 "
            "天都是「A」，今天主动把它后移，优先看「C」；旧方向仍然有效，只是避免你每天看到同一批");
  // The count starts again because C is now on top.
  EXPECT_EQ(third["same_days"], 0);
  EXPECT_EQ(third["rotated"], true);
  // The rotated order is what gets saved, so the next build compares itself with C rather than A.
  EXPECT_EQ(*json::read_file(path_), third);
}

// Three directions from one scan: each plan is written from its own pain, people and price.
TEST_F(DailyTest, TheThreeDirectionsDifferInTheirMvpWeekAndStopRule) {
  store_.add_scan("scan-1", {"v2ex"}, "auto", "");
  store_.add_signals(Json::array({signal("s1", "发票录入太慢", 80, "https://v2ex.com/1"),
                                  signal("s2", "客服回复太累", 70, "https://v2ex.com/2"),
                                  signal("s3", "报表每天手工", 60, "https://v2ex.com/3")}),
                     "scan-1");
  Json d = build();
  // Stops the test here on a wrong count, since the code below indexes into the projects.
  ASSERT_EQ(d["projects"].size(), 3u);
  for (size_t line : {0u, 2u, 5u}) {  // MVP, the seven days, the stop rule
    std::set<std::string> seen;
    // A set drops equal texts, so three entries mean that no two directions share this line.
    for (const Json& p : d["projects"]) seen.insert(p["solution"][line].get<std::string>());
    EXPECT_EQ(seen.size(), 3u) << "solution line " << line << ": " << *seen.begin();
  }
  EXPECT_EQ(
      d["projects"][0]["solution"][0],
      "MVP：重复劳动自动化小工具，只解决“发票录入太慢，每次都要手动处理，客户也抱怨”这一件事，"
      "其它先不做。");
}

TEST_F(DailyTest, TwoProjectsRotateToTheSecondAndOneNeverRotates) {
  store_cards(2);
  build();
  build();
  EXPECT_EQ(names(build()), (std::vector<std::string>{"B", "A"}));

  // A separate store and file keep the two-card history above out of this count.
  TempDir other;
  Store single((other.path() / "fennix.db").string());
  single.upsert_opportunities(Json::array({{{"id", "x"}, {"name_zh", "Solo"}}}));
  std::string file = (other.path() / "d.json").string();
  for (int i = 0; i < 3; ++i) daily::build_daily(single, single.get_settings(), file, true);
  // Two repeats would rotate a longer list; with a single project there is nothing to move
  // forward, so the count stays at 2 instead of going back to 0.
  EXPECT_EQ((*json::read_file(file))["same_days"], 2);
}

TEST_F(DailyTest, ABrokenFileIsNoPreviousDay) {
  store_cards(1);
  dir_.write("daily_analysis.json", "{not json");
  Json d = build();
  EXPECT_EQ(d["same_days"], 0);
  EXPECT_EQ(d["reflection"], "");
}

TEST_F(DailyTest, CachedForFourHoursWhateverThePath) {
  store_cards(1);
  Json first = daily::build_daily(store_, store_.get_settings(), path_);
  // The store now holds three cards, yet the next unforced call must still return the one-card
  // result, even with no path given.
  store_cards(3);
  EXPECT_EQ(daily::build_daily(store_, store_.get_settings(), std::nullopt), first);
  // One second past the cache lifetime, so the result does not hang on how the exact boundary is
  // treated.
  clock_.advance(daily::kCacheSeconds + 1);
  EXPECT_EQ(daily::build_daily(store_, store_.get_settings()).at("projects").size(), 3u);
}

TEST_F(DailyTest, Markdown) {
  Json empty = daily::build_daily(store_, store_.get_settings(), std::nullopt, true);
  EXPECT_EQ(daily::to_markdown(empty),
            "## 今日雷达结论（2024-09-15 "
            "自动分析）\n\n暂时没有足够的新信息，到「今日」页刷新热点，或去「扫描」页扫一轮再看。");
  store_.upsert_opportunities(
      Json::array({{{"id", "x"}, {"name_zh", "Card"}, {"evidence", {{{"url", "https://x/a b)"}}}}},
                   {{"id", "y"},
                    {"name_zh", "Bad [link]"},
                    {"evidence", {{{"url", "javascript:alert(1)"}}}}}}));
  std::string md = daily::to_markdown(build());
  // A raw space or closing parenthesis would end the Markdown link early, so both must be
  // percent-encoded.
  EXPECT_NE(md.find("- 来源：[Card](https://x/a%20b%29)"), std::string::npos);
  EXPECT_EQ(md.find("javascript"), std::string::npos);
  EXPECT_TRUE(
      md.ends_with("\n\n> 以上结论由最新扫描 + 今日热点 + 内置方案生成；点开来源链接可核对。"));
}

// Cards that turned rising since the day before are named; the day's later builds keep the
// comparison with that day, and a card that was rising already, or did not exist, is not named.
TEST_F(DailyTest, NamesTheCardsThatTurnedRisingSinceThePreviousDay) {
  store_.upsert_opportunities(Json::array({{{"id", "opp-1"}, {"name_zh", "自动对账助手"}},
                                           {{"id", "opp-2"}, {"name_zh", "自动对账工具"}},
                                           {{"id", "opp-3"}, {"name_zh", "宠物美容预约"}}}));
  Json signals = Json::array();
  for (int i = 0; i < 5; ++i)
    signals.push_back({{"id", "s" + std::to_string(i)},
                       {"title", "每天手动自动对账"},
                       {"url", "https://v2ex.com/t/" + std::to_string(i)},
                       {"date", "2024-09-1" + std::to_string(i)},
                       {"region", "cn"}});
  store_.add_signals(signals);
  // Stands in for yesterday's build, as the clock is at 2024-09-15. opp-2 is left out on purpose:
  // with no earlier state, it cannot count as having turned.
  json::write_file(path_, {{"date", "2024-09-14"},
                           {"projects", Json::array()},
                           {"trend_states", {{"opp-1", "steady"}, {"opp-3", "too_few"}}}});

  Json first = build();
  EXPECT_EQ(first["new_rising"], Json::array({"自动对账助手"}));
  EXPECT_EQ(first["trend_states"]["opp-1"], "rising");
  EXPECT_EQ(first["trend_states"]["opp-3"], "too_few");
  EXPECT_TRUE(text::contains(daily::to_markdown(first), "\n新上升：自动对账助手\n"));
  // The file now already records opp-1 as rising, so this passes only if the build still compares
  // with 2024-09-14 and not with the build just before it.
  EXPECT_EQ(build()["new_rising"], Json::array({"自动对账助手"}));

  // The clock starts at noon, so 86400 seconds land on the next date even if daylight saving
  // shifts the hour.
  clock_.advance(86400);
  Json next_day = build();
  EXPECT_EQ(next_day["new_rising"], Json::array());
  EXPECT_FALSE(text::contains(daily::to_markdown(next_day), "新上升"));
}

// A card is named the day it turns 国外已验证、国内空白 from what it was the day before, in the
// file and in the Markdown; the day's later builds say it again, the next day it is not news.
TEST_F(DailyTest, NamesTheCardsThatTurnedOneSidedBetweenMarkets) {
  store_.upsert_opportunities(Json::array({{{"id", "opp-1"}, {"name_zh", "自动对账助手"}}}));
  // This build must come before the signals are stored: it records the card's state for the day,
  // and a card first seen already one-sided is not reported as turned.
  EXPECT_EQ(build()["new_gaps"], Json::array());  // thin

  clock_.advance(86400);
  Json abroad = Json::array();
  // Eight international signals, two of them paying, and none from cn: exactly the least that
  // gives intl_only. One signal or one paying post fewer would leave the card thin.
  for (int i = 0; i < 8; ++i)
    abroad.push_back({{"id", "s" + std::to_string(i)},
                      {"title", "自动对账 takes my whole Monday"},
                      {"url", "https://news.ycombinator.com/item?id=" + std::to_string(i)},
                      {"date", "2024-09-0" + std::to_string(i + 1)},
                      {"region", "intl"},
                      {"money_level", i < 2 ? "L3_paying" : "L1_time_cost"}});
  store_.add_signals(abroad);
  Json turned = build();
  EXPECT_EQ(turned["new_gaps"], Json::parse(R"([{"id": "opp-1", "name": "自动对账助手",
      "gap": "intl_only", "label": "国外已验证、国内空白"}])"));
  EXPECT_TRUE(text::contains(daily::to_markdown(turned),
                             "\n新的市场空白：「自动对账助手」国外已验证、国内空白\n"));
  EXPECT_EQ(build()["new_gaps"], turned["new_gaps"]);

  clock_.advance(86400);
  // The day before now ended as intl_only, so the unchanged state is no longer a turn.
  Json next_day = build();
  EXPECT_EQ(next_day["new_gaps"], Json::array());
  EXPECT_FALSE(text::contains(daily::to_markdown(next_day), "市场空白"));
}

}  // namespace
}  // namespace fennix::testing
