// Pain trends: the state rule at the edges of each bound, the ISO weeks, and the counting of
// signals per card and theme by week and region.
#include "daily/trends.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <sstream>

// Posts are written with designated initializers; the fields left out stay empty on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fennix::trends {
namespace {

// With A the sum of weeks 5–8 and B that of weeks 9–12, the first rule that fits wins: under five
// in all is too_few; B of at least 3 and 1.5 × A is rising; A of at least 3 with B at most half is
// fading; a latest highest week in 5–8 with B < A is peaked; the rest is steady.
TEST(TrendState, RuleInOrderWithTheEdgeOfEachBound) {
  struct Case {
    const char* why;
    // Oldest week first: index 0 is week 1 and index 11 is the current week.
    Weekly counts;  // weeks 1–4 | 5–8 (A) | 9–12 (B)
    State want;
  };
  // Each row sits on or just beside one bound. In the first, B = 4 against A = 0 would be rising,
  // but the total of four is tested before. In the row with highs in weeks 4 and 7, A = 3 and B =
  // 2: 2 is more than half of 3, so it is not fading and the peak rule decides.
  const Case cases[] = {
      {"four in all is too few, however they lie",
       {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1},
       State::too_few},
      {"five in all, all late: rising", {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 1}, State::rising},
      {"B = 3 is exactly 1.5 × A = 2: rising", {0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0}, State::rising},
      {"B = 2 is below 3 although A is 0", {1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0}, State::steady},
      {"B = 4 is below 1.5 × A = 3·1.5: not rising",
       {0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1},
       State::steady},
      {"A = 4, B = 2 is exactly half: fading", {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0}, State::fading},
      {"A = 3, B = 1: fading", {1, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 0}, State::fading},
      {"A = 2 is below 3: not fading", {2, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0}, State::steady},
      {"highest week in 5–8 and B < A: peaked",
       {0, 0, 0, 0, 3, 0, 1, 0, 1, 1, 1, 0},
       State::peaked},
      {"peak in 5–8 but B = A: steady", {0, 0, 0, 0, 3, 0, 0, 0, 1, 1, 1, 0}, State::steady},
      {"equal highs: the latest, in week 10, decides",
       {0, 0, 0, 0, 0, 0, 2, 2, 0, 2, 1, 0},
       State::steady},
      {"equal highs in weeks 4 and 7: week 7 decides",
       {0, 0, 0, 2, 0, 0, 2, 1, 1, 1, 0, 0},
       State::peaked},
      {"highest week in 1–4: steady", {5, 0, 0, 0, 1, 1, 1, 0, 1, 1, 0, 0}, State::steady},
      {"flat", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, State::steady},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Names are compared instead of enum values so that a failure prints a readable state.
    EXPECT_EQ(name(state_of(c.counts)), name(c.want));
  }
}

// The names are what the JSON carries as state, so changing one changes the output format; the
// labels are the text for readers.
TEST(TrendState, NamesAndChineseLabels) {
  const std::pair<State, std::pair<const char*, const char*>> all[] = {
      {State::too_few, {"too_few", "样本太少"}},
      {State::rising, {"rising", "上升"}},
      {State::fading, {"fading", "回落"}},
      {State::peaked, {"peaked", "见顶"}},
      {State::steady, {"steady", "平稳"}}};
  for (const auto& [state, texts] : all) {
    EXPECT_EQ(name(state), texts.first);
    EXPECT_EQ(label(state), texts.second);
  }
}

TEST(TrendWeeks, TwelveIsoWeeksEndingWithTodays) {
  // Both ends are included: week 41 to week 52 makes twelve.
  auto weeks = week_labels("2026-12-21");
  EXPECT_EQ(weeks.front(), "2026-W41");
  EXPECT_EQ(weeks.back(), "2026-W52");
  // A Sunday early in January belongs to the last week of the year before.
  weeks = week_labels("2021-01-03");
  EXPECT_EQ(weeks.back(), "2020-W53");
  // 2020 has 53 ISO weeks, so the week before W53 is W52 of the same year.
  EXPECT_EQ(weeks[10], "2020-W52");
  weeks = week_labels("2025-01-01");
  EXPECT_EQ(weeks.back(), "2025-W01");
  // 2025-W01 begins on Monday 2024-12-30, so one step back changes the year in the label as well
  // as the number.
  EXPECT_EQ(weeks[10], "2024-W52");
}

DatedSignal post(std::string id, std::string date, std::string region, std::string title,
                 std::string quote = "") {
  return {.id = std::move(id),
          .date = std::move(date),
          .region = std::move(region),
          .title = std::move(title),
          .quote = std::move(quote)};
}

// Today is Wednesday 2024-09-18, in 2024-W38; the twelve weeks start on Monday 2024-07-01.
class TrendCount : public ::testing::Test {
 protected:
  const Json cards = Json::array({
      {{"id", "opp-recon"},
       {"name_zh", "自动对账助手"},
       {"persona_zh", "Stripe payouts 对不上的小卖家"},
       {"evidence",
        Json::array({{{"signal_id", "s-linked"}, {"quote", "Stripe payouts mismatch"}}})}},
      {{"id", "opp-other"}, {"name_zh", "宠物美容预约"}},
  });
  std::vector<DatedSignal> signals = {
      post("s1", "2024-07-01", "cn", "自动对账太难"),  // week 1, first day
      post("s2", "2024-09-18", "intl", "Reconcile by hand",
           "Stripe payouts never match"),                            // week 12
      post("s3", "2024-09-16", "cn", "每天手动对账，自动对账在哪"),  // week 12, two words, once
      post("s4", "Mon, 09 Sep 2024 10:00:00 +0800", "intl", "STRIPE PAYOUTS broken"),  // week 11
      post("s5", "2024-06-30", "cn", "自动对账"),  // the Sunday before: left out
      post("s6", "2024-09-23", "cn", "自动对账"),  // next week: left out
      post("s7", "not a date", "cn", "自动对账"),  // unreadable: left out
      post("s8", "2024-02-30", "cn", "自动对账"),  // no such day: left out
      post("s-linked", "2024-08-05", "intl", "something else entirely"),   // week 6, by evidence
      post("s9", "2024-08-12", "intl", "need a CSV export for invoices"),  // a theme only
  };
};

TEST_F(TrendCount, CountsEachRelatedSignalOnceInTheWeekOfItsOwnDate) {
  Trends t = count(signals, cards, "2024-09-18");
  EXPECT_EQ(t.weeks.front(), "2024-W27");
  EXPECT_EQ(t.weeks.back(), "2024-W38");
  ASSERT_EQ(t.cards.size(), 2u);
  const Series& recon = t.cards[0];
  EXPECT_EQ(recon.id, "opp-recon");
  EXPECT_EQ(recon.name, "自动对账助手");
  // Week 1 is s1, week 6 s-linked, week 11 s4, and week 12 s2 and s3. s3 counts once however many
  // words it matches.
  EXPECT_EQ(recon.counts, (Weekly{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2}));
  EXPECT_EQ(recon.cn, (Weekly{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(recon.intl, (Weekly{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(recon.state, State::rising);  // five in all, B = 3 against A = 1
  // A card without related signals still gets a series, all zeros, so the result stays in step
  // with the cards passed in.
  EXPECT_EQ(t.cards[1].counts, Weekly{});

  ASSERT_EQ(t.themes.size(), insights::THEMES.size());
  // The themes keep the order of insights::THEMES, so the indexes 3 and 0 used here depend on that
  // table.
  const Series& reports = t.themes[3];
  EXPECT_EQ(reports.name, "报表 / 数据");
  EXPECT_EQ(reports.counts, (Weekly{0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
  const Series& invoices = t.themes[0];
  // s9 is counted here too: one signal may belong to several themes.
  EXPECT_EQ(invoices.counts[6], 1);
}

TEST_F(TrendCount, RegionsAddUpToTheCountsForEverySeries) {
  // The split must stay complete even for a signal without a region, or the two halves would fall
  // short of the total.
  signals.push_back(post("s10", "2024-09-17", "", "自动对账"));  // no region reads as intl
  Trends t = count(signals, cards, "2024-09-18");
  std::vector<Series> all = t.cards;
  all.insert(all.end(), t.themes.begin(), t.themes.end());
  for (const Series& s : all) {
    SCOPED_TRACE(s.name);
    for (size_t w = 0; w < kWeeks; ++w) EXPECT_EQ(s.cn[w] + s.intl[w], s.counts[w]);
  }
  // Week 12 holds s2 and the new s10 on this side; s3 is on the Chinese side.
  EXPECT_EQ(t.cards[0].intl[11], 2);
}

TEST(TrendCardWords, IdeographPairsAndLatinWordsOfNamePersonaAndPainNothingOfTheQuotes) {
  Json card = {{"name_zh", "自动对账"},
               {"persona_zh", "Shopify sellers who really want this"},
               {"pain_zh", "对账慢，Excel"},
               {"evidence", Json::array({{{"quote", "I would pay for Stripe reconciliation"}}})}};
  EXPECT_EQ(card_words(card), (std::vector<std::string>{"自动", "动对", "对账", "shopify",
                                                        "sellers", "账慢", "excel"}));
}

// One word in common is chance; two are a subject. A word most cards have is no one's.
TEST_F(TrendCount, ACardNeedsTwoOfItsOwnWordsAndWordsOfManyCardsCountForNone) {
  const Json many = Json::array({
      {{"id", "a"}, {"name_zh", "小店预约提醒"}},
      {{"id", "b"}, {"name_zh", "小店库存提醒"}},
      {{"id", "c"}, {"name_zh", "小店会员积分"}},
  });
  Trends t = count({post("one", "2024-09-16", "cn", "预约"),          // one word of a
                    post("two", "2024-09-16", "cn", "帮我预约提醒"),  // 预约 and 约提 of a
                    post("shared", "2024-09-16", "cn", "小店提醒")},  // 小店 is every card's
                   many, "2024-09-18");
  EXPECT_EQ(t.cards[0].counts[11], 1);  // "two"
  EXPECT_EQ(t.cards[1].counts[11], 0);
  EXPECT_EQ(t.cards[2].counts[11], 0);
}

TEST(TrendJson, SeriesCarryCountsSplitStateAndLabel) {
  Trends t = count({post("s1", "2024-09-16", "cn", "自动对账")},
                   Json::array({{{"id", "c"}, {"name_zh", "自动对账"}}}), "2024-09-18");
  Json j = to_json(t);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["weeks"].size(), kWeeks);
  EXPECT_EQ(j["days"].back(), "9/16–9/22");  // Monday to Sunday of the week holding today
  const Json& card = j["cards"][0];
  EXPECT_EQ(card["id"], "c");
  EXPECT_EQ(card["name"], "自动对账");
  EXPECT_EQ(card["counts"][11], 1);
  EXPECT_EQ(card["cn"][11], 1);
  EXPECT_EQ(card["intl"][11], 0);
  EXPECT_EQ(card["state"], "too_few");
  EXPECT_EQ(card["label"], "样本太少");
  EXPECT_EQ(j["themes"].size(), insights::THEMES.size());

  Json listed = Json::array({{{"id", "c"}}, {{"id", "unknown"}}});
  mark_states(listed, t);
  EXPECT_EQ(listed[0]["trend_state"], "too_few");
  EXPECT_EQ(listed[1]["trend_state"], "too_few");
}

}  // namespace
}  // namespace fennix::trends

namespace fennix::trends {
namespace {

Json seed_list(const char* file, const char* key) {
  std::ifstream in(std::string(FENNIX_SOURCE_DIR) + "/seed/" + file);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str()).value_or(Json::object())[key];
}

// How many of the shipped cards each shipped signal relates to. A signal related to every card
// tells the user nothing about any of them.
TEST(TrendRelation, TheMedianSeedSignalRelatesToAtMostTwoSeedCards) {
  const Json cards = seed_list("opportunities.json", "opportunities");
  const Json signals = seed_list("signals.json", "signals");
  ASSERT_EQ(cards.size(), 12u);
  ASSERT_EQ(signals.size(), 100u);
  std::vector<int> related;
  for (const Json& s : signals) {
    DatedSignal sig{.id = json::str(s, "id"),
                    .date = json::str(s, "date"),
                    .region = json::str(s, "region"),
                    .title = json::str(s, "title"),
                    .quote = json::str(s, "quote"),
                    .pain = json::str(s, "pain"),
                    .pain_zh = json::str(s, "pain_zh")};
    Trends t = count({sig}, cards, "2026-12-20");
    related.push_back(
        static_cast<int>(std::count_if(t.cards.begin(), t.cards.end(), [](const Series& c) {
          return std::accumulate(c.counts.begin(), c.counts.end(), 0) > 0;
        })));
  }
  std::vector<int> sorted = related;
  std::sort(sorted.begin(), sorted.end());
  const int median = sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2];  // twice the median
  std::string spread;
  for (int n = 0; n <= 12; ++n)
    spread += fmt::format("{}:{} ", n, std::count(sorted.begin(), sorted.end(), n));
  RecordProperty("cards_per_signal", spread);
  EXPECT_LE(median, 4) << spread;
}

}  // namespace
}  // namespace fennix::trends
