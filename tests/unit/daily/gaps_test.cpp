// Gaps between markets: the gap rule at the edge of every threshold, the count of each side with
// its paying signals, trend state and strongest quotes, and the remembering of the day a card
// turns one-sided.
#include "daily/gaps.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/store.h"

namespace fennix::gaps {
namespace {

TEST(GapState, EachThresholdAtItsEdge) {
  struct Case {
    const char* why;
    int cn, cn_paying, intl, intl_paying;
    Gap want;
  };
  static_assert(kValidatedSignals == 8 && kValidatedPaying == 2 && kBlankMost == 1 &&
                kHeardSignals == 3);
  const Case cases[] = {
      {"intl 8 with 2 paying, cn 1: intl_only", 1, 0, 8, 2, Gap::intl_only},
      {"cn 0 is blank too", 0, 0, 30, 9, Gap::intl_only},
      {"intl 7 is one short", 1, 0, 7, 7, Gap::thin},
      {"one paying of 8 is one short", 0, 0, 8, 1, Gap::thin},
      {"cn 2 is no longer blank, and not heard", 2, 0, 8, 2, Gap::thin},
      {"cn 8 with 2 paying, intl 1: cn_only", 8, 2, 1, 0, Gap::cn_only},
      {"cn 7: one short", 7, 2, 0, 0, Gap::thin},
      {"cn paying 1: one short", 8, 1, 0, 0, Gap::thin},
      {"intl 2 is no longer blank", 8, 2, 2, 2, Gap::thin},
      {"3 on each side: both", 3, 0, 3, 0, Gap::both},
      {"validated on both sides: both", 20, 5, 20, 5, Gap::both},
      {"intl 3 and cn 2: thin", 2, 2, 3, 3, Gap::thin},
      {"cn 3 and intl 2: thin", 3, 3, 2, 2, Gap::thin},
      {"nothing at all", 0, 0, 0, 0, Gap::thin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(name(gap_of(c.cn, c.cn_paying, c.intl, c.intl_paying)), name(c.want));
  }
  EXPECT_EQ(label(Gap::intl_only), "国外已验证、国内空白");
  EXPECT_EQ(label(Gap::cn_only), "国内已验证、国外空白");
  EXPECT_EQ(label(Gap::both), "两边都有");
  EXPECT_EQ(label(Gap::thin), "样本太少");
}

DatedSignal post(std::string id, std::string date, std::string region, std::string title,
                 std::string money = "", long long score = 50, std::string url = "") {
  DatedSignal s;
  s.id = id;
  s.date = std::move(date);
  s.region = std::move(region);
  s.title = std::move(title);
  s.quote = s.title + "（原话）";
  s.money_level = std::move(money);
  s.score = score;
  s.platform = "HN";
  s.url = url.empty() ? "https://example.com/" + id : std::move(url);
  return s;
}

// Today is Wednesday 2024-09-18; the twelve weeks start on Monday 2024-07-01.
class GapCount : public ::testing::Test {
 protected:
  const Json cards = Json::array({
      {{"id", "opp-recon"}, {"name_zh", "自动对账助手"}, {"persona_zh", "小卖家"}},
      {{"id", "opp-pet"}, {"name_zh", "宠物美容预约"}},
  });
};

// Ten international complaints about reconciling by hand, three of them paying, against one at
// home: intl_only, with the three strongest international quotes (paying first, one per post).
TEST_F(GapCount, TheLoudSideGivesItsStrongestQuotes) {
  Counter counter(cards, "2024-09-18");
  for (int i = 0; i < 10; ++i) {
    const std::string money = i < 2 ? "L2_explicit_wtp" : i == 2 ? "L3_paying" : "L1_time_cost";
    counter.add(post(fmt::format("i{}", i), fmt::format("2024-09-{:02}", 1 + i), "intl",
                     "自动对账 by hand again", money, 40 + i));
  }
  // The same post read twice counts twice but is quoted once.
  counter.add(post("i2-again", "2024-09-12", "intl", "自动对账 by hand again", "L3_paying", 99,
                   "https://example.com/i2"));
  counter.add(post("c0", "2024-09-02", "cn", "自动对账太难", "L3_paying", 100));
  counter.add(post("old", "2024-06-30", "intl", "自动对账", "L3_paying", 100));  // before the weeks
  counter.add(post("other", "2024-09-03", "intl", "宠物美容预约 again", "L3_paying", 100));
  Gaps g = counter.finish();

  ASSERT_EQ(g.cards.size(), 2u);
  const Market& recon = g.cards[0];
  EXPECT_EQ(recon.id, "opp-recon");
  EXPECT_EQ(recon.intl.signals, 11);
  EXPECT_EQ(recon.intl.paying, 4);
  EXPECT_EQ(recon.cn.signals, 1);
  EXPECT_EQ(recon.cn.paying, 1);
  EXPECT_EQ(name(recon.gap), "intl_only");
  EXPECT_EQ(recon.loud, "intl");
  EXPECT_EQ(trends::name(recon.intl.state), "rising");  // all in weeks 9–12, none before
  EXPECT_EQ(trends::name(recon.cn.state), "too_few");
  std::vector<std::string> quoted;
  for (const Quote& q : recon.intl.quotes) quoted.push_back(q.id);
  EXPECT_EQ(quoted, (std::vector<std::string>{"i2-again", "i1", "i0"}));
  const Quote& top = recon.intl.quotes[0];
  EXPECT_EQ(top.text, "自动对账 by hand again（原话）");
  EXPECT_EQ(top.url, "https://example.com/i2");
  EXPECT_EQ(top.platform, "HN");
  EXPECT_EQ(top.region, "intl");
  EXPECT_EQ(top.money_level, "L3_paying");
  EXPECT_EQ(name(g.cards[1].gap), "thin");

  Json boot = cards;
  boot.push_back({{"id", "opp-unknown"}});
  mark_gaps(boot, g);
  EXPECT_EQ(boot[0]["gap"], "intl_only");
  EXPECT_EQ(boot[1]["gap"], "thin");
  EXPECT_EQ(boot[2]["gap"], "thin");

  Json out = to_json(g);
  EXPECT_EQ(out["cards"][0]["id"], "opp-recon");  // one-sided first
  EXPECT_EQ(out["cards"][0]["intl"],
            Json::parse(R"({"signals": 11, "paying": 4, "state": "rising", "label": "上升"})"));
  EXPECT_EQ(out["cards"][0]["quotes"].size(), 3u);
  EXPECT_EQ(out["cards"][1]["quotes"][0]["id"], "other");
  ASSERT_EQ(out["themes"].size(), insights::THEMES.size());
}

// Each row: the state the card has on that day; `named` whether the day's build names it.
TEST(GapMemory, ACardIsNamedOnTheDayItTurnsOneSidedFromAnotherState) {
  struct Step {
    const char* day;
    Gap gap;
    bool named;
  };
  const Step steps[] = {
      {"2024-09-01", Gap::intl_only, false},  // first seen: not turned
      {"2024-09-01", Gap::intl_only, false},
      {"2024-09-02", Gap::thin, false},
      {"2024-09-03", Gap::intl_only, true},
      {"2024-09-03", Gap::intl_only, true},  // a later build of the same day says it again
      {"2024-09-04", Gap::intl_only, false},
      {"2024-09-05", Gap::both, false},
      {"2024-09-05", Gap::cn_only, true},     // intl_only the day before, cn_only now
      {"2024-09-05", Gap::intl_only, false},  // back to what it was the day before
      {"2024-09-06", Gap::thin, false},
      {"2024-09-06", Gap::intl_only, false},  // it was intl_only the day before
  };
  std::map<std::string, CardGapState> remembered;
  for (const Step& step : steps) {
    SCOPED_TRACE(fmt::format("{} {}", step.day, name(step.gap)));
    Gaps g;
    g.cards.push_back({"opp-1", "对账", {}, {}, step.gap, ""});
    EXPECT_EQ(turned_one_sided(remembered, g, step.day).size(), step.named ? 1u : 0u);
    EXPECT_EQ(remembered["opp-1"].gap, name(step.gap));
  }
}

}  // namespace
}  // namespace fennix::gaps
