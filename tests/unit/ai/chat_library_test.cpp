// The assistant answers from the user's own library first: without a model with the matching
// quotes, as many as asked, with their platforms, money levels and links; with a model, the
// request carries those quotes before the web results and the answer's sources are what it
// cited; a question asked from a card's page starts from that card's evidence.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "ai/chat.h"
#include "ai/llm.h"
#include "store/store.h"
#include "support/endpoints_override.h"
#include "support/fake_openai.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace fennix::chat {
namespace {

using testing::FakeOpenAI;
using testing::FakeUpstream;

// Four cross-border sellers' complaints among others.
Json library_signals() {
  struct Row {
    const char* id;
    const char* quote;
    const char* money;
    int score;
  };
  // The first four rows name 跨境卖家 and the last two do not. s5 has the highest score of all, 90, so
  // an answer ranked by score alone, without matching the question, would show it and fail the
  // tests.
  const Row rows[] = {
      {"s1", "跨境卖家最头疼物流，头程报价一天一个样，三家货代比价要一上午", "L1_time_cost", 70},
      {"s2", "做跨境卖家三年，广告费越来越贵，利润全给了平台", "L0_rant", 60},
      {"s3", "跨境卖家多平台铺货，每个平台的商品信息都要重新填一遍，愿意付钱买工具",
       "L2_explicit_wtp", 80},
      {"s4", "跨境卖家收款提现手续费太高，已经付费用了两家服务商", "L3_paying", 50},
      {"s5", "小店客服一天回几百条重复问题", "L1_time_cost", 90},
      {"s6", "月底对账要拉两天 Excel", "L1_time_cost", 40},
  };
  Json out = Json::array();
  for (const Row& r : rows)
    out.push_back({{"id", r.id},
                   {"source", "v2ex"},
                   {"platform", "V2EX"},
                   {"url", std::string("https://v2ex.com/t/") + r.id},
                   {"quote", r.quote},
                   {"title", r.quote},
                   {"money_level", r.money},
                   {"signal_score", r.score}});
  return out;
}

// Puts the six signals into a real store and lets the library search it, while web searches go to
// a fake without routes, which answers 404. The member order matters: store_ needs the path of
// tmp_, and endpoints_ needs the address of web_, so both come after what they use.
class ChatLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LOCALAPPDATA", (tmp_.path() / "local").c_str(), 1);
    store_.add_signals(library_signals(), "scan-1");
    lib_.cards = [] { return Json::array(); };
    lib_.search = store_search(store_, false);
  }
  // The model setting made by no_model() outlives the call, so it is cleared before the next test
  // runs.
  void TearDown() override { llm::clear_runtime(); }
  // A remote address with an empty key: the tests that use it expect answers written without a
  // model.
  void no_model() { llm::set_runtime(llm::ModelConfig{"https://remote.example/v1", "", "m", ""}); }

  testing::TempDir tmp_;
  FakeUpstream web_;
  testing::EndpointsOverride endpoints_ = testing::EndpointsOverride::all(web_.base());
  Store store_{(tmp_.path() / "data" / "fennix.db").string()};
  Library lib_;
};

TEST_F(ChatLibraryTest, WithoutAModelTheAskedNumberOfQuotesComeBackWithTheirLinks) {
  no_model();
  Json out = answer(lib_, "跨境卖家最常抱怨什么？给我 3 条原话");
  EXPECT_EQ(out["mode"], "library");
  const std::string text = out["answer"];
  // The opening line gives both numbers: 4 signals match, and 3 are shown because the question
  // asks for 3.
  EXPECT_TRUE(
      text.starts_with("在你的信号库里，和「跨境卖家」相关的信号有 4 条，按相关度给你 3 条原话："))
      << text;
  EXPECT_EQ(out["sources"].size(), 3u);
  for (const Json& source : out["sources"]) {
    const std::string url = source["url"];
    EXPECT_NE(text.find("[原帖](" + url + ")"), std::string::npos) << text;
    EXPECT_TRUE(url.starts_with("https://v2ex.com/t/s")) << url;
    EXPECT_NE(url, "https://v2ex.com/t/s5");
  }
  // s3 is the one row with L2_explicit_wtp, so finding this label also proves that s3 is among the
  // three quotes chosen.
  EXPECT_NE(text.find("V2EX · 明确愿意付费"), std::string::npos) << text;
  // The number may also be written as a Chinese numeral: 两条 gives two sources.
  EXPECT_EQ(free_answer("跨境卖家最常抱怨什么？给我两条原话", &lib_)["sources"].size(), 2u);
}

TEST_F(ChatLibraryTest, NoMatchSaysSoPlainlyAndGoesOnToTheWeb) {
  no_model();
  Json out = answer(lib_, "宠物医院排队的抱怨");
  const std::string text = out["answer"];
  // The topic is the question without its ending 的抱怨. The text then goes on to the web part, which
  // is empty here because the fake serves no results.
  EXPECT_TRUE(
      text.starts_with("你的信号库里没有和「宠物医院排队」相关的信号。下面是联网搜索的结果"))
      << text;
  EXPECT_NE(text.find("这次没有检索到公开结果"), std::string::npos) << text;
}

TEST_F(ChatLibraryTest, TheModelIsHandedTheLibrarysQuotesBeforeTheWebAndCitesOnlyThem) {
  FakeOpenAI model;
  // The reply links one of the four quotes it was given, which decides the source list checked at
  // the end.
  model.reply("最常见的是铺货（https://v2ex.com/t/s3），其次是物流比价，这个回答足够长。");
  llm::RuntimeScope scope({model.base(), "sk-key", "m", ""});
  Json out = answer(lib_, "跨境卖家最常抱怨什么");
  ASSERT_EQ(out["mode"], "ai") << out.dump();
  const std::string prompt = model.chats()[0].json()["messages"][0]["content"];
  // The heading counts the matching signals, 4 of the 6 stored, and must stand ahead of the web
  // results.
  const size_t library = prompt.find("用户自己的信号库（共 4 条相关");
  ASSERT_NE(library, std::string::npos) << prompt;
  EXPECT_LT(library, prompt.find("搜索结果："));
  for (const char* id : {"s1", "s2", "s3", "s4"})
    EXPECT_NE(prompt.find(std::string("https://v2ex.com/t/") + id), std::string::npos) << prompt;
  EXPECT_EQ(prompt.find("https://v2ex.com/t/s5"), std::string::npos);
  EXPECT_NE(prompt.find("只用上面给出的信号库原话"), std::string::npos);
  // Four quotes went into the prompt, but the sources shrink to the one the reply links to, s3.
  ASSERT_EQ(out["sources"].size(), 1u) << out["sources"];
  EXPECT_EQ(out["sources"][0]["id"], "s3");
}

TEST_F(ChatLibraryTest, AQuestionFromACardsPageStartsFromItsEvidence) {
  no_model();
  // The card's quote is a shortened form of the stored s1 quote, so the expected opening can come
  // from the card alone. The answer from the signal library follows after a blank line.
  lib_.card = {
      {"id", "opp-1"},
      {"name_zh", "跨境物流比价"},
      {"evidence",
       Json::array({{{"quote", "三家货代比价要一上午"}, {"url", "https://v2ex.com/t/s1"}}})}};
  Json out = answer(lib_, "跨境卖家最常抱怨什么");
  EXPECT_TRUE(out["answer"].get<std::string>().starts_with(
      "从机会卡「跨境物流比价」的证据说起：\n- "
      "「三家货代比价要一上午」（[原帖](https://v2ex.com/t/s1)）"
      "\n\n在你的信号库里"))
      << out["answer"];
}

}  // namespace
}  // namespace fennix::chat
