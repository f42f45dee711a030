// The interest intel brief: matching signals to modules, the core signals, the rule analysis
// (also when no module has data) and the model analysis through a stand-in model.
#include "collect/intel_brief.h"

#include <gtest/gtest.h>

#include "store/store.h"
#include "support/temp_dir.h"

namespace fennix::testing {
namespace {

class IntelBriefTest : public ::testing::Test {
 protected:
  // Runs with the store's own settings, so a test steers the brief only through the signals it
  // adds and the module ids it passes.
  Json brief(const std::vector<std::string>& ids) {
    return intel::build_brief(store_, store_.get_settings(), ids);
  }
  TempDir dir_;
  Store store_{(dir_.path() / "fennix.db").string()};
};

TEST_F(IntelBriefTest, KeywordHitsRankBeforeScoresAndTopSignalsHoldEachOnce) {
  // All three signals mention invoice, but "three" hits further finance keywords with receipt and
  // accounting.
  store_.add_signals(Json::array({
      {{"id", "one"}, {"title", "invoice trouble"}, {"signal_score", 95}, {"url", "https://a/1"}},
      {{"id", "three"},
       {"title", "invoice receipt accounting mess"},
       {"signal_score", 40},
       {"money_signal", "无"},
       {"url", "https://a/3"},
       {"pain_zh", "发票对账太乱"}},
      {{"id", "both"},
       {"title", "invoice agent"},
       {"signal_score", 70},
       {"url", "https://a/2"},
       {"money_signal", "愿意每月付 $20"}},
  }));
  Json b = brief({"finance", "ai", "nope"});
  // An unknown module id is dropped without an error, and the others keep the order asked for.
  EXPECT_EQ(b["selected"], Json({"finance", "ai"}));
  const Json& finance = b["modules"][0];
  EXPECT_EQ(finance["count"], 3);
  // More keyword hits win inside a module, so the signal scored 40 stands before those with 95 and
  // 70.
  EXPECT_EQ(finance["core"][0]["id"], "three");
  EXPECT_EQ(finance["core"][0]["pain"], "发票对账太乱");
  EXPECT_EQ(finance["themes"][0]["label"], "发票 / 单据 / 录入");
  EXPECT_EQ(finance["money"]["title"], "做「收件箱 → 台账」自动化流水线");
  EXPECT_EQ(b["modules"][1]["core"][0]["id"], "both");
  std::vector<std::string> top;
  for (const auto& s : b["top_signals"]) top.push_back(s["id"]);
  // Across modules the score decides: 95, 70, 40. "both" matches finance and ai, yet is listed
  // once.
  EXPECT_EQ(top, (std::vector<std::string>{"one", "both", "three"}));

  std::string md = intel::local_analysis(b);
  EXPECT_NE(md.find("**最值得先看的模块：财务 / 记账 / 发票**（3 条相关信号）"), std::string::npos);
  EXPECT_NE(md.find("- 痛点：发票对账太乱（[原帖](https://a/3)）"), std::string::npos);
  // A money_signal of 无 means there is none, so the text must not print it as one.
  EXPECT_EQ(md.find("付费信号：无"), std::string::npos);
  EXPECT_NE(md.find("  - 付费信号：愿意每月付 $20"), std::string::npos);
  EXPECT_NE(md.find("**赚钱角度：** 做「收件箱 → 台账」自动化流水线。"), std::string::npos);
}

TEST_F(IntelBriefTest, NoDataIsNoData) {
  // An empty selection stands for all eight modules, not for none.
  Json b = brief({});
  EXPECT_EQ(b["modules"].size(), 8u);
  EXPECT_EQ(intel::local_analysis(b),
            "还没有情报数据。先去「今日 → 兴趣情报」选模块，点「按兴趣采集」。");
}

TEST_F(IntelBriefTest, TheModelAnalysisFallsBackToNothing) {
  Json b = brief({"ai"});
  // An empty function means no model is set up, and the result is empty rather than an error.
  EXPECT_FALSE(intel::ai_analysis({}, b));
  std::string seen;
  auto answer = intel::ai_analysis(
      [&](const std::string& prompt, int timeout) {
        seen = prompt;
        EXPECT_EQ(timeout, 150);
        return std::string("  ## 分析\n  ");
      },
      b);
  // The blanks around the model's text are trimmed.
  EXPECT_EQ(answer, "## 分析");
  // The brief goes into the prompt as compact JSON with its Chinese unescaped.
  EXPECT_NE(seen.find(R"("模块":"AI 应用 / 智能体")"), std::string::npos);
  // A throwing model and one that answers only blanks both end as no answer, so a caller has a
  // single case to handle.
  EXPECT_FALSE(intel::ai_analysis(
      [](const std::string&, int) -> std::string { throw std::runtime_error("down"); }, b));
  EXPECT_FALSE(intel::ai_analysis([](const std::string&, int) { return std::string("  "); }, b));
}

}  // namespace
}  // namespace fennix::testing
