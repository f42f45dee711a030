/*
 * Follows a card from raw scores to its place in the list. Scores are normalised to eight whole
 * numbers from 1 to 10, weighted into a total, and the gates then lower the verdict where a score
 * or the evidence is too weak. The grade comes from the total and the gated verdict together.
 * score_payload and sort_key repeat this whole path from the card's scores, so a total or grade
 * already stored on a card has no effect.
 */
#include "analysis/scoring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace fennix::scoring {
namespace {

// In SCORE_KEYS order: pay, supply gap, pain, solo, AI, moat, speed, distribution.
Json scores(std::array<Json, 8> values) {
  // Values are matched to keys by position alone, so a change in the order of SCORE_KEYS changes
  // the meaning of each list in these tests. They are Json rather than int so that fractions such
  // as 2.5 can be passed.
  Json out = Json::object();
  for (size_t i = 0; i < SCORE_KEYS.size(); ++i) out[std::string(SCORE_KEYS[i])] = values[i];
  return out;
}

// Totals 61.0, and none of its scores is low enough to trigger a gate. A verdict lowered with
// these scores therefore comes from the evidence and money arguments.
const Json kLiveDefault = scores({4, 6, 7, 8, 8, 4, 7, 5});

TEST(Tables, WeightsCoverTheKeysAndSumTo100) {
  int sum = 0;
  for (std::string_view key : SCORE_KEYS) {
    sum += WEIGHTS.at(key);
    EXPECT_TRUE(SCORE_LABELS.contains(key)) << key;
  }
  // The total is the weighted sum divided by 10, so weights adding up to 100 keep it between 10
  // and 100 for scores from 1 to 10.
  EXPECT_EQ(sum, 100);
}

TEST(NormalizeScores, ReadsRoundsHalfToEvenAndClamps) {
  struct Case {
    Json raw;
    int expected;
  };
  // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Rounding comes before the
  // limits, so 0.5 becomes 0 and then 1. Text counts if all of it is a finite number, apart from
  // spaces around it; "7 stars" and "nan" give the neutral 5, as do null, booleans and arrays.
  // Numbers out of range go to the nearest limit, not to 5.
  const Case cases[] = {
      {2.5, 2},    {3.5, 4},
      {6.5, 6},    {5.5, 6},
      {9.5, 10},   {0.5, 1},
      {7.49, 7},   {2.500001, 3},
      {"7", 7},    {" 4.5 ", 4},
      {"2.50", 2}, {"+8", 8},
      {"1e1", 10}, {"high", 5},
      {"", 5},     {"7 stars", 5},
      {0, 1},      {-3, 1},
      {-2.5, 1},   {12, 10},
      {1e308, 10}, {"nan", 5},
      {"-inf", 5}, {Json(), 5},
      {true, 5},   {Json::array({3}), 5},
  };
  for (const Case& c : cases) {
    Json normalised = normalize_scores({{"moat", c.raw}});
    EXPECT_EQ(normalised["moat"], c.expected) << c.raw.dump();
    // Json treats 2 and 2.0 as equal, so the comparison above would not notice a result left as a
    // floating-point number.
    EXPECT_TRUE(normalised["moat"].is_number_integer()) << c.raw.dump();
  }
}

TEST(NormalizeScores, GivesTheEightKeysInOrder) {
  // The input is out of order and has an unknown key. The output must drop that key, fill the six
  // absent ones with 5 and follow SCORE_KEYS.
  Json normalised = normalize_scores({{"extra", 9}, {"distribution", 9}, {"pay_willingness", 1}});
  std::vector<std::string> keys;
  for (const auto& [key, value] : normalised.items()) keys.push_back(key);
  EXPECT_EQ(keys, std::vector<std::string>(SCORE_KEYS.begin(), SCORE_KEYS.end()));
  EXPECT_EQ(normalised, scores({1, 5, 5, 5, 5, 5, 5, 9}));
  EXPECT_EQ(normalize_scores(), scores({5, 5, 5, 5, 5, 5, 5, 5}));
  EXPECT_EQ(normalize_scores("not a record"), normalize_scores());
}

TEST(ComputeTotal, WeightedTenths) {
  struct Case {
    Json scores;
    double expected;
  };
  // The rows expose single weights. Raising the supply gap from 6 to 7 moves 61.0 to 62.5, so it
  // weighs 15; raising distribution from 5 to 6 moves 50.0 to 50.5, so it weighs 5.
  const Case cases[] = {
      {Json::object(), 50.0},
      {scores({1, 1, 1, 1, 1, 1, 1, 1}), 10.0},
      {scores({10, 10, 10, 10, 10, 10, 10, 10}), 100.0},
      {kLiveDefault, 61.0},
      {scores({4, 7, 7, 8, 8, 4, 7, 5}), 62.5},
      {scores({7, 6, 6, 6, 6, 2, 6, 6}), 58.0},
      {scores({5, 5, 5, 5, 5, 5, 5, 6}), 50.5},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(compute_total(c.scores), c.expected);
}

TEST(GradeOf, BoundToTheVerdict) {
  struct Case {
    double total;
    std::string verdict, grade;
  };
  // The verdict selects two possible grades and the total picks one, with the limit itself
  // counting as the better. 59.9 under build_now is only an A, and neither kill nor an unknown
  // verdict gets above C, even at 99.
  const Case cases[] = {
      {60, "build_now", "S"},      {59.9, "build_now", "A"},
      {50, "validate_first", "A"}, {49.9, "validate_first", "B"},
      {45, "watch", "B"},          {44.9, "watch", "C"},
      {99, "kill", "C"},           {99, "whatever", "C"},
  };
  for (const Case& c : cases) EXPECT_EQ(grade_of(c.total, c.verdict), c.grade);
  // Without a verdict the limits of validate_first apply.
  EXPECT_EQ(grade_of(50), "A");
  EXPECT_EQ(grade_of(49.9), "B");
}

TEST(ApplyGates, CapsOnlyLowerTheVerdict) {
  // Reasons are compared word for word and in order. This one contains the computed total, so it
  // fits only a card that scores 28.0.
  const std::string kTotalLow = "总分 28.0 < 30，投入产出比不足";
  const std::string kSolo = "单人可行性 ≤ 3：一个人扛不住交付或获客";
  const std::string kPay = "付费意愿 ≤ 2：先做最小付费验证，别直接投入开发";
  const std::string kMoat = "护城河 ≤ 2：只能当现金流项目做，别当资产投入 6 个月";
  const std::string kWeak = "证据弱且没有付费信号：只能观察";
  struct Case {
    const char* name;
    Json scores;
    std::string evidence, money, verdict;
    std::string final_verdict;
    std::vector<std::string> reasons;
  };
  // An empty or unknown verdict is first derived from the total: 61 gives build_now, 50
  // validate_first, 45 and 40 watch, 39.5 kill. Each gate then sets a highest allowed verdict and
  // the strictest wins: low moat or pay allows validate_first, weak evidence without a payment
  // signal allows watch, and low solo feasibility forces kill. Gates add their reason even if the
  // verdict was already lower, and they see rounded scores, so 2.5 triggers the pay gate while 3.5
  // escapes the solo gate.
  const Case cases[] = {
      {"defaults", Json(), "medium", "none", "", "validate_first", {}},
      {"moat gate lowers build_now",
       scores({7, 6, 6, 6, 6, 2, 6, 6}),
       "medium",
       "none",
       "build_now",
       "validate_first",
       {kMoat}},
      {"low total first",
       scores({2, 3, 3, 3, 3, 3, 3, 3}),
       "medium",
       "none",
       "build_now",
       "kill",
       {kTotalLow, kSolo, kPay}},
      {"weak without money",
       kLiveDefault,
       "weak",
       "L1_time_cost",
       "validate_first",
       "watch",
       {kWeak}},
      {"weak with stated willingness",
       kLiveDefault,
       "weak",
       "L2_explicit_wtp",
       "validate_first",
       "validate_first",
       {}},
      {"weak while paying", kLiveDefault, "weak", "L3_paying", "", "build_now", {}},
      {"a kill still lists its gates",
       scores({5, 5, 5, 3, 5, 5, 5, 5}),
       "medium",
       "none",
       "kill",
       "kill",
       {kSolo}},
      {"a looser cap leaves watch",
       scores({5, 5, 5, 5, 5, 2, 5, 5}),
       "medium",
       "none",
       "watch",
       "watch",
       {kMoat}},
      {"the stricter cap wins",
       scores({5, 5, 5, 3, 5, 2, 5, 5}),
       "medium",
       "none",
       "build_now",
       "kill",
       {kSolo, kMoat}},
      {"2.5 counts as 2",
       scores({2.5, 5, 5, 5, 5, 5, 5, 5}),
       "medium",
       "none",
       "build_now",
       "validate_first",
       {kPay}},
      {"3.5 counts as 4",
       scores({5, 5, 5, 3.5, 5, 5, 5, 5}),
       "medium",
       "none",
       "build_now",
       "build_now",
       {}},
      {"unknown verdict from the total",
       kLiveDefault,
       "medium",
       "none",
       "unknown",
       "build_now",
       {}},
      {"45 gives watch", scores({5, 5, 5, 5, 5, 5, 1, 3}), "medium", "none", "", "watch", {}},
      {"40 gives watch", scores({4, 4, 4, 4, 4, 4, 4, 4}), "medium", "none", "", "watch", {}},
      {"39.5 gives kill", scores({4, 4, 4, 4, 4, 4, 4, 3}), "medium", "none", "", "kill", {}},
  };
  for (const Case& c : cases) {
    GateResult result = apply_gates(c.scores, c.evidence, c.money, c.verdict);
    EXPECT_EQ(result.final_verdict, c.final_verdict) << c.name;
    EXPECT_EQ(result.reasons, c.reasons) << c.name;
  }
}

TEST(ScorePayload, CardWithoutScores) {
  // The stored total of 99 and grade S must not reach the payload. Without scores each key counts
  // 5, which gives 50.0 and an A.
  Json payload = score_payload({{"id", "opp-1"}, {"total", 99}, {"grade", "S"}});
  EXPECT_EQ(json::dump(payload),
            R"({"scores":{"pay_willingness":5,"supply_gap":5,"pain_frequency":5,)"
            R"("solo_feasibility":5,"ai_leverage":5,"moat":5,"speed_to_cash":5,"distribution":5},)"
            R"("total":50.0,"grade":"A","final_verdict":"validate_first","gate_reasons":[],)"
            R"("verdict_label":"先验证"})");
}

TEST(ScorePayload, LiveCardsByEvidence) {
  struct Case {
    Json card;
    double total;
    std::string final_verdict, grade, label;
  };
  // The first two cards differ only in evidence strength. Weak evidence lowers the first to watch,
  // and the grade falls with it from A to B at the same 61.0. In the last card evidence_check is
  // not a record, so it counts as not weak, and the verdict comes from the total.
  const Case cases[] = {
      {{{"scores", kLiveDefault},
        {"verdict", "validate_first"},
        {"money_level", "L1_time_cost"},
        {"evidence_check", {{"evidence_strength", "weak"}}}},
       61.0,
       "watch",
       "B",
       "观察"},
      {{{"scores", kLiveDefault},
        {"verdict", "validate_first"},
        {"money_level", "L1_time_cost"},
        {"evidence_check", {{"evidence_strength", "medium"}}}},
       61.0,
       "validate_first",
       "A",
       "先验证"},
      {{{"scores", scores({2, 3, 3, 3, 3, 3, 3, 3})}, {"verdict", "build_now"}},
       28.0,
       "kill",
       "C",
       "放弃"},
      {{{"scores", kLiveDefault}, {"evidence_check", "broken"}}, 61.0, "build_now", "S", "立刻做"},
  };
  for (const Case& c : cases) {
    Json payload = score_payload(c.card);
    EXPECT_DOUBLE_EQ(payload["total"].get<double>(), c.total) << c.card.dump();
    EXPECT_EQ(payload["final_verdict"], c.final_verdict) << c.card.dump();
    EXPECT_EQ(payload["grade"], c.grade) << c.card.dump();
    EXPECT_EQ(payload["verdict_label"], c.label) << c.card.dump();
  }
}

TEST(ScorePayload, NonEmptyOverrideReplacesTheCardsScores) {
  const Json card = {{"scores", kLiveDefault}, {"verdict", "validate_first"}};
  const Json override_scores = scores({10, 10, 10, 10, 10, 10, 10, 10});
  EXPECT_EQ(score_payload(card, override_scores)["scores"], override_scores);
  EXPECT_EQ(score_payload(card, override_scores)["total"], 100.0);
  // An empty override counts as no override, so the card's own scores are used again.
  EXPECT_EQ(score_payload(card, Json::object())["total"], 61.0);
}

TEST(SortKey, VerdictFirstThenTotalDescendingStable) {
  auto card = [](std::string id, Json card_scores, std::string verdict) {
    // The same stored total on each card makes sure that the order can only come from the
    // recomputed one.
    return Json{{"id", std::move(id)},
                {"scores", std::move(card_scores)},
                {"verdict", std::move(verdict)},
                {"total", 99}};
  };
  std::vector<Json> cards = {
      card("kill-high", scores({9, 9, 9, 9, 9, 9, 9, 9}), "kill"),
      card("validate-50", Json(), "validate_first"),
      card("watch", kLiveDefault, "watch"),
      card("validate-61", kLiveDefault, "validate_first"),
      card("gated-build", scores({7, 6, 6, 6, 6, 2, 6, 6}), "build_now"),
      card("build", kLiveDefault, "build_now"),
      card("validate-50-b", Json(), ""),
  };
  // Needs a stable sort, because validate-50 and validate-50-b have equal keys and must stay in
  // input order. gated-build asks for build_now, but its moat of 2 lowers it to validate_first,
  // where its 58.0 places it between 61 and 50. kill-high comes last in spite of its 90.
  std::stable_sort(cards.begin(), cards.end(),
                   [](const Json& a, const Json& b) { return sort_key(a) < sort_key(b); });
  std::vector<std::string> order;
  for (const Json& c : cards) order.push_back(c["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"build", "validate-61", "gated-build", "validate-50",
                                             "validate-50-b", "watch", "kill-high"}));
  // The total is negated so that an ascending sort puts higher totals first within one verdict.
  EXPECT_EQ(sort_key(cards[0]), std::make_pair(0, -61.0));
}

}  // namespace
}  // namespace fennix::scoring
