/*
 * Checks how leads from a landing page and the counts of a validation experiment become an
 * evidence record, and how that record moves the score and verdict of a card. Leads go in newest
 * first and are tallied; evidence_of turns the tally, the leads and an optional experiment into
 * counts, signals, dated lines and sometimes a warning. The scoring tests store that record under
 * first_party in a card and then call score_payload, which reads it from there. Today's date is
 * passed in as text, so no expectation depends on the clock.
 */
#include "analysis/first_party.h"

#include <gtest/gtest.h>

#include "analysis/scoring.h"

namespace fennix::first_party {
namespace {

Lead lead(long long id, std::string vote, std::string created_at = "2027-01-02 10:00:00",
          std::string need = "每周手工对账两小时，想要一个自动的") {
  // The initialiser is positional and wants the need before the vote, while the helper takes the
  // need last so that tests can leave it out.
  return {id, "opp-1", std::move(need), std::move(vote), std::move(created_at)};
}

// A card the total (pay 4, supply 7, pain 7, solo 8, AI 8, moat 5, speed 7, distribution 5:
// 64.0) alone would build, judged 先验证 by whoever wrote it.
Json card(int moat = 5) {
  Json scores = {{"pay_willingness", 4},  {"supply_gap", 7},  {"pain_frequency", 7},
                 {"solo_feasibility", 8}, {"ai_leverage", 8}, {"moat", moat},
                 {"speed_to_cash", 7},    {"distribution", 5}};
  // The verdict stored here is validate_first, yet the same card without evidence is expected to
  // come out as watch, so the final verdict is worked out and not copied.
  return {{"id", "opp-1"},
          {"scores", scores},
          {"verdict", "validate_first"},
          {"money_level", "L1_time_cost"},
          {"evidence_check", {{"evidence_strength", "weak"}}}};
}

// The record of a card whose every lead is `leads`, newest first, as the store reads them.
Json evidence_of(const std::vector<Lead>& leads, const std::optional<Experiment>& experiment,
                 std::string_view today) {
  LeadTally tally;
  // Each lead that is not a deposit overwrites first_want, so with newest-first input the time
  // left at the end is that of the oldest want. In another order the age behind the warning would
  // be wrong.
  for (const Lead& l : leads) {
    ++tally.leads;
    if (l.vote == kDeposit)
      ++tally.deposits;
    else
      tally.first_want = l.created_at;
  }
  // The qualified name reaches the function under test, which takes the tally as well; this helper
  // has the same name.
  return first_party::evidence_of(tally, leads, experiment, today);
}

// A null list gives an empty string, which makes the find checks in the tests below fail.
std::string joined(const Json& list) {
  std::string out;
  for (const Json& item : list) out += item.get<std::string>() + "\n";
  return out;
}

TEST(LeadSignal, IsALandingSignalOfTheVoteWithTheNeedAsQuote) {
  Json deposit = lead_signal(lead(7, "deposit"));
  EXPECT_EQ(deposit["id"], "sig-landing-7");
  EXPECT_EQ(deposit["source"], "landing");
  EXPECT_EQ(deposit["platform"], "落地页");
  EXPECT_EQ(deposit["region"], "cn");
  EXPECT_EQ(deposit["money_level"], "L3_paying");
  EXPECT_EQ(deposit["confidence"], "high");
  EXPECT_EQ(deposit["quote"], "每周手工对账两小时，想要一个自动的");
  EXPECT_EQ(deposit["url"], "/l/opp-1");
  // Only the day of created_at is kept: "2027-01-02 10:00:00" becomes 2027-01-02.
  EXPECT_EQ(deposit["date"], "2027-01-02");
  EXPECT_EQ(deposit["first_party"], true);
  // The signal must not carry a contact field.
  EXPECT_FALSE(deposit.contains("contact"));
  EXPECT_EQ(lead_signal(lead(8, "want"))["money_level"], "L2_explicit_wtp");
  // The vote is whatever the form sent: anything but a deposit is interest only.
  EXPECT_EQ(lead_signal(lead(9, "<b>deposit</b>"))["money_level"], "L2_explicit_wtp");
}

TEST(EvidenceOf, CountsLeadsAndTheExperimentAndDatesItsLines) {
  // No leads and no counts give null, not a record of zeros, and an experiment with both counts at
  // 0 is the same as none.
  EXPECT_TRUE(evidence_of({}, std::nullopt, "2027-01-03").is_null());
  EXPECT_TRUE(evidence_of({}, Experiment{0, 0, "", "", {}}, "2027-01-03").is_null());

  Json e =
      evidence_of({lead(3, "want"), lead(2, "deposit"), lead(1, "want")},
                  Experiment{5, 2, "2027-01-01 09:00:00", "2027-01-02 18:30:00", {}}, "2027-01-03");
  EXPECT_EQ(e["leads"], 3);
  EXPECT_EQ(e["wants"], 2);
  EXPECT_EQ(e["deposits"], 1);
  EXPECT_EQ(e["prepays"], 2);
  EXPECT_EQ(e["replies"], 5);
  EXPECT_EQ(e["summary"], "已有 3 个留资、1 个愿付定金、2 笔预付");
  ASSERT_EQ(e["signals"].size(), 3u);
  EXPECT_EQ(e["signals"][0]["id"], "sig-landing-3");
  // The list of changes is empty, so each count gets one line with its total, dated by the later
  // timestamp, 2027-01-02.
  ASSERT_EQ(e["lines"].size(), 2u);
  EXPECT_EQ(e["lines"][0]["text"], "验证实验：预付 2 笔");
  EXPECT_EQ(e["lines"][0]["date"], "2027-01-02");
  EXPECT_EQ(e["lines"][1]["text"], "验证实验：回复 5 条");
}

TEST(EvidenceOf, EachKeptChangeOfTheCountsIsALineOfItsDayNewestFirst) {
  // Changes go in oldest first as replies, prepayments and time, and each is compared with the one
  // before. From 0 and 1 to 3 and 2 gives two lines, +3 replies and +1 prepayment; from 3 and 2 to
  // 3 and 1 gives a single line with the new total, as replies did not move and a drop is not
  // shown as an increase.
  Experiment experiment{3,
                        1,
                        "2027-01-01 09:00:00",
                        "2027-01-03 12:00:00",
                        {{0, 1, "2027-01-01 09:00:00"},
                         {3, 2, "2027-01-02 10:00:00"},
                         {3, 1, "2027-01-03 12:00:00"}}};
  Json lines = evidence_of({}, experiment, "2027-01-03")["lines"];
  std::vector<std::string> shown;
  for (const Json& line : lines)
    shown.push_back(line["date"].get<std::string>() + " " + line["text"].get<std::string>());
  EXPECT_EQ(shown, (std::vector<std::string>{"2027-01-03 验证实验：预付改为 1 笔",
                                             "2027-01-02 验证实验：预付 +1 笔（共 2 笔）",
                                             "2027-01-02 验证实验：回复 +3 条（共 3 条）",
                                             "2027-01-01 验证实验：预付 +1 笔（共 1 笔）"}));
}

TEST(EvidenceOf, WarnsOfWantsThatNeverTurnedIntoMoney) {
  struct Case {
    std::vector<Lead> leads;
    long long prepays;
    bool warned;
  };
  const std::string old = "2026-12-20 08:00:00";  // 14 days before 2027-01-03
  // Each row after the first breaks one condition: the oldest want is 13 days old, there are two
  // wants, somebody offers a deposit, or one prepayment came in.
  const Case cases[] = {
      {{lead(3, "want"), lead(2, "want"), lead(1, "want", old)}, 0, true},
      {{lead(3, "want"), lead(2, "want"), lead(1, "want", "2026-12-21 08:00:00")}, 0, false},
      {{lead(2, "want"), lead(1, "want", old)}, 0, false},
      {{lead(4, "deposit"), lead(3, "want"), lead(2, "want"), lead(1, "want", old)}, 0, false},
      {{lead(3, "want"), lead(2, "want"), lead(1, "want", old)}, 1, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Json e = evidence_of(cases[i].leads, Experiment{0, cases[i].prepays, "", "", {}}, "2027-01-03");
    EXPECT_EQ(e.contains("warning"), cases[i].warned) << "case " << i;
  }
}

TEST(ScorePayload, FirstPartyEvidenceLiftsPayWillingnessAndTheVerdictByTheRule) {
  struct Case {
    const char* name;
    std::vector<Lead> leads;
    long long prepays;
    int moat;
    int pay;
    const char* verdict;
    const char* money;
  };
  // One deposit or two prepayments lift pay willingness from 4 to 8, two wants lift it to 6, and a
  // single want leaves it at 4 but still moves the verdict from watch to validate_first. A moat of
  // 2 keeps the verdict at validate_first even with pay at 8.
  const Case cases[] = {
      // Weak evidence without a paying signal: only to watch, until a lead says otherwise.
      {"nothing", {}, 0, 5, 4, "watch", "L1_time_cost"},
      {"one deposit", {lead(1, "deposit")}, 0, 5, 8, "build_now", "L3_paying"},
      {"two prepayments", {}, 2, 5, 8, "build_now", "L3_paying"},
      {"a deposit, but moat 2 holds it",
       {lead(1, "deposit")},
       0,
       2,
       8,
       "validate_first",
       "L3_paying"},
      {"one want", {lead(1, "want")}, 0, 5, 4, "validate_first", "L2_explicit_wtp"},
      {"two wants",
       {lead(2, "want"), lead(1, "want")},
       0,
       5,
       6,
       "validate_first",
       "L2_explicit_wtp"},
  };
  for (const Case& c : cases) {
    Json opp = card(c.moat);
    Json evidence =
        evidence_of(c.leads, Experiment{0, c.prepays, "", "2027-01-02 10:00:00", {}}, "2027-01-03");
    // The "nothing" case gives null evidence, and the key is then left out of the card.
    if (!evidence.is_null()) opp["first_party"] = evidence;
    Json payload = scoring::score_payload(opp);
    EXPECT_EQ(payload["scores"]["pay_willingness"], c.pay) << c.name;
    EXPECT_EQ(payload["final_verdict"], c.verdict) << c.name;
    EXPECT_EQ(payload.value("money_level", "L1_time_cost"), c.money) << c.name;
    // The list order reads the same verdict.
    EXPECT_EQ(scoring::sort_key(opp).first, scoring::VERDICT_ORDER.at(c.verdict)) << c.name;
  }
}

TEST(ScorePayload, TheExplanationNamesTheCountsAndTheRule) {
  Json opp = card();
  // The change is told from the verdict written in the card, validate_first, to build_now,
  // although the card without evidence would be rated watch.
  opp["first_party"] = evidence_of({lead(2, "deposit"), lead(1, "want")},
                                   Experiment{3, 2, "", "2027-01-02 10:00:00", {}}, "2027-01-03");
  const std::string reasons = joined(scoring::score_payload(opp)["first_party_reasons"]);
  EXPECT_NE(reasons.find("已有 2 个留资、1 个愿付定金、2 笔预付"), std::string::npos) << reasons;
  EXPECT_NE(reasons.find("付费意愿从 4 提到 8"), std::string::npos) << reasons;
  EXPECT_NE(reasons.find("先验证 → 立刻做"), std::string::npos) << reasons;
  EXPECT_FALSE(scoring::score_payload(card()).contains("first_party_reasons"));
}

TEST(ScorePayload, AWarningIsNamedInTheExplanation) {
  Json opp = card();
  // Three wants are enough for a warning without any experiment; from 2026-12-01 to 2027-01-03 are
  // 33 days.
  opp["first_party"] =
      evidence_of({lead(3, "want"), lead(2, "want"), lead(1, "want", "2026-12-01 08:00:00")},
                  std::nullopt, "2027-01-03");
  const std::string reasons = joined(scoring::score_payload(opp)["first_party_reasons"]);
  EXPECT_NE(reasons.find("警告：已有 3 个「我想要」，最早一个已过 33 天"), std::string::npos)
      << reasons;
}

}  // namespace
}  // namespace fennix::first_party
