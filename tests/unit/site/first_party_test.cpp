// First-party evidence through the routes: a lead posted on a card's landing page and an
// experiment's prepayments reach the owner's card, its score and its report, never with a
// contact, and never reach another visitor.
#include "analysis/first_party.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "account_fixture.h"
#include "collect/hotspots.h"
#include "daily/daily.h"
#include "support/endpoints_override.h"
#include "support/fake_upstream.h"

namespace fennix::site {
namespace {

constexpr const char* kContact = "wx:lead-contact-5521";
constexpr const char* kNeed = "每个月给二十个客户手工对账，愿意先付定金";

class FirstParty : public AccountTest {
 protected:
  FirstParty() {
    hotspots::clear_cache();
    daily::clear_cache();
    // A card its writer judged 先验证 with a weak 付费意愿 of 4 (total 64.0).
    cards(Json::array({{{"id", "c1"},
                        {"name_zh", "对账助手"},
                        {"total", 64},
                        {"verdict", "validate_first"},
                        {"money_level", "L1_time_cost"},
                        {"scores",
                         {{"pay_willingness", 4},
                          {"supply_gap", 7},
                          {"pain_frequency", 7},
                          {"solo_feasibility", 8},
                          {"ai_leverage", 8},
                          {"moat", 5},
                          {"speed_to_cash", 7},
                          {"distribution", 5}}}}}));
  }
  ~FirstParty() override {
    hotspots::clear_cache();
    daily::clear_cache();
  }
  Browser owner() {
    Browser b;
    b.owner = app_.owner_sessions.open();
    return b;
  }
  void lead(Browser& from, const char* vote, const char* contact = kContact,
            const char* need = kNeed) {
    ASSERT_TRUE(
        post(from, "/api/landing/interest",
             {{"opp_id", "c1"}, {"contact", contact}, {"need", need}, {"vote", vote}})["ok"]);
  }
  Json card_of(Browser& b) {
    const Json boot = get(b, "/api/bootstrap");
    for (const Json& card : boot["opportunities"])
      if (card["id"] == "c1") return card;
    ADD_FAILURE() << "c1 not listed";
    return Json::object();
  }
  // What c1's trend counts over its twelve weeks, as the browser asks for it.
  int trend_count(Browser& b) {
    const Json trends = get(b, "/api/trends");
    int n = 0;
    for (const Json& series : trends["cards"])
      if (series["id"] == "c1")
        for (const Json& week : series["counts"]) n += week.get<int>();
    return n;
  }

  // The daily conclusion reads hot topics: from a local fake.
  testing::FakeUpstream outside_;
  testing::EndpointsOverride endpoints_ = testing::EndpointsOverride::all(outside_.base());

  static std::string file(const Json& answer, const char* format) {
    std::ifstream in(answer["files"][format]["path"].get<std::string>());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(FirstParty, ADepositLeadIsEvidenceOfItsCardWithoutTheContactAndLiftsItsScore) {
  Browser stranger, me = owner();
  lead(stranger, "deposit");

  Answer boot = send(me, "GET", "/api/bootstrap");
  EXPECT_EQ(boot.body.find("lead-contact-5521"), std::string::npos);
  Json card = card_of(me);
  const Json& evidence = card["first_party"];
  EXPECT_EQ(evidence["leads"], 1);
  EXPECT_EQ(evidence["deposits"], 1);
  ASSERT_EQ(evidence["signals"].size(), 1u);
  const Json& sig = evidence["signals"][0];
  EXPECT_EQ(sig["source"], "landing");
  EXPECT_EQ(sig["platform"], "落地页");
  EXPECT_EQ(sig["money_level"], "L3_paying");
  EXPECT_EQ(sig["confidence"], "high");
  EXPECT_EQ(sig["quote"], kNeed);
  EXPECT_EQ(sig["url"], "/l/c1");
  EXPECT_EQ(card["scores"]["pay_willingness"], 8);
  EXPECT_EQ(card["final_verdict"], "build_now");
  EXPECT_EQ(card["money_level"], "L3_paying");
  EXPECT_NE(card["first_party_reasons"][0].get<std::string>().find(
                "已有 1 个留资、1 个愿付定金、0 笔预付"),
            std::string::npos);
  // Not a scraped signal: the library and its counts are unchanged.
  EXPECT_EQ(get(me, "/api/bootstrap")["stats"]["signals"], 0);
  EXPECT_TRUE(get(me, "/api/signals/search?q=对账")["signals"].empty());

  // The card's trend counts the lead in its week, for the owner only.
  EXPECT_EQ(trend_count(me), 1);
  Browser visitor;
  EXPECT_EQ(trend_count(visitor), 0);

  // A want is interest (L2), not money.
  lead(stranger, "want", "mail:second@example.com", "先看看");
  card = card_of(me);
  EXPECT_EQ(card["first_party"]["wants"], 1);
  EXPECT_EQ(card["first_party"]["signals"][0]["money_level"], "L2_explicit_wtp");

  // Derived on every read, never kept: not in the landing page's snapshot, and a card written
  // back with an old record (an import of an exported pack) reads as its leads stand.
  EXPECT_EQ(send(stranger, "GET", "/l/c1").status, 200);
  EXPECT_FALSE(app_.store->landing_page("c1")->contains("first_party"));
  Json stale = *app_.store->opportunity("c1");
  stale["first_party"]["deposits"] = 9;
  app_.store->upsert_opportunities(Json::array({stale}));
  EXPECT_EQ(card_of(me)["first_party"]["deposits"], 1);

  // A deleted lead leaves the evidence at once.
  const Json leads = get(me, "/api/admin/leads")["leads"];
  for (const Json& l : leads) {
    if (l["vote"] == "deposit") {
      ASSERT_TRUE(post(me, "/api/admin/leads/delete", {{"id", l["id"]}})["ok"]);
    }
  }
  card = card_of(me);
  EXPECT_EQ(card["first_party"]["deposits"], 0);
  EXPECT_EQ(card["scores"]["pay_willingness"], 4);
  EXPECT_EQ(card["final_verdict"], "validate_first");
}

TEST_F(FirstParty, EveryLeadIsCountedAndOnlyTheNewestAreListed) {
  for (int i = 0; i < 25; ++i)
    app_.store->add_landing_lead("c1", "对账助手", kContact, fmt::format("场景 {}", i),
                                 i == 0 ? "deposit" : "want");
  Browser me = owner();
  Json evidence = card_of(me)["first_party"];
  EXPECT_EQ(evidence["leads"], 25);
  EXPECT_EQ(evidence["deposits"], 1);
  EXPECT_EQ(evidence["wants"], 24);
  ASSERT_EQ(evidence["signals"].size(), first_party::kSignalsListed);
  EXPECT_EQ(evidence["signals"][0]["quote"], "场景 24");
}

TEST_F(FirstParty, AVisitorSeesNeitherAnothersLeadNorTheOwnersEvidence) {
  Browser stranger, visitor, me = owner();
  lead(stranger, "deposit");
  ASSERT_TRUE(post(me, "/api/experiment/save", {{"opp_id", "c1"}, {"prepays", 2}})["ok"]);

  for (const char* path : {"/api/bootstrap", "/api/opportunity?id=c1", "/api/daily"}) {
    Answer a = send(visitor, "GET", path);
    EXPECT_EQ(a.status, 200) << path;
    for (const char* secret : {"lead-contact-5521", kNeed, "first_party", "一手证据"})
      EXPECT_EQ(a.body.find(secret), std::string::npos) << path << " shows " << secret;
  }
  EXPECT_EQ(card_of(visitor)["scores"]["pay_willingness"], 4);
  EXPECT_EQ(send(visitor, "GET", "/api/landing/leads?opp_id=c1").status, 403);
  // The owner's own view has them, and the contact only on the owner's lead list.
  EXPECT_EQ(get(me, "/api/opportunity?id=c1")["opportunity"]["first_party"]["prepays"], 2);
  EXPECT_EQ(get(me, "/api/landing/leads?opp_id=c1")["leads"][0]["contact"], kContact);
}

TEST_F(FirstParty, AnExperimentsPrepaymentsShowInTheCardTheReportAndTheDailyConclusion) {
  Browser me = owner();
  ASSERT_TRUE(
      post(me, "/api/experiment/save", {{"opp_id", "c1"}, {"prepays", 2}, {"replies", 6}})["ok"]);

  Json card = card_of(me);
  EXPECT_EQ(card["first_party"]["prepays"], 2);
  EXPECT_EQ(card["first_party"]["lines"][0]["text"], "验证实验：预付 +2 笔（共 2 笔）");
  EXPECT_EQ(card["first_party"]["lines"][0]["date"], store::now().substr(0, 10));
  EXPECT_EQ(card["first_party"]["lines"][1]["text"], "验证实验：回复 +6 条（共 6 条）");
  EXPECT_EQ(card["scores"]["pay_willingness"], 8);
  EXPECT_EQ(card["final_verdict"], "build_now");
  EXPECT_EQ(trend_count(me), 2);  // each prepayment in the week it was recorded

  Json report = post(me, "/api/report");
  ASSERT_TRUE(report["ok"]) << report.dump();
  const std::string md = file(report, "md");
  EXPECT_NE(md.find("**一手证据**："), std::string::npos);
  EXPECT_NE(md.find("- 一手证据：验证实验：预付 +2 笔（共 2 笔）（"), std::string::npos) << md;
  EXPECT_NE(md.find("> 一手证据：1 张卡有验证证据，已有 0 个留资、0 个愿付定金、2 笔预付"),
            std::string::npos);
  // First-party evidence comes before the scraped kind.
  EXPECT_LT(md.find("**一手证据**："),
            md.find("**现有方案**") == std::string::npos ? md.size() : md.find("**现有方案**"));
  EXPECT_NE(file(report, "html").find("<h4>一手证据</h4>"), std::string::npos);

  Json daily = get(me, "/api/daily");
  ASSERT_EQ(daily["first_party"].size(), 1u);
  EXPECT_EQ(daily["first_party"][0]["summary"], "已有 0 个留资、0 个愿付定金、2 笔预付");
  const std::string text = daily::to_markdown(daily);
  EXPECT_NE(
      text.find("### 一手证据（你的落地页和验证实验，不算抓取信号）\n- 「对账助手」已有 0 个留资"),
      std::string::npos)
      << text;
}

}  // namespace
}  // namespace fennix::site
