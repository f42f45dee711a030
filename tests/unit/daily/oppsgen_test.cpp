// Live cards: the card a single item makes, generation from stored signals when nothing else is
// there, the model's keep/rewrite answers, links from outside and how a new set replaces the
// old one without reusing a number of the day, keeping the cards the user worked on.
#include "daily/oppsgen.h"

#include "unit/daily/daily_fixture.h"

namespace fennix::testing {
namespace {

class OppsgenTest : public DailyWorkTest {
 protected:
  // Scores fall from 90 to 70, which fixes the card order. Only s1 names a price, and s3 has a
  // link that is no web address, so each fallback has one signal to show it.
  void store_signals() {
    store_.add_signals(Json::array({
        signal("s1", "把 Excel 对账做成自动化", 90, "https://v2ex.com/t/1", "愿意每月付 ¥99"),
        signal("s2", "客服每天回复同样的问题", 80, "https://v2ex.com/t/2"),
        signal("s3", "发票录入太麻烦的小企业", 70, "javascript:alert(1)"),
    }));
  }
  std::vector<std::string> ids(const Json& cards) {
    std::vector<std::string> out;
    for (const auto& c : cards) out.push_back(c["id"]);
    return out;
  }
};

TEST_F(OppsgenTest, ACardFromOneItem) {
  Json card = oppsgen::_make_card(1, "把 Excel 对账做成自动化", "每月手动对账太麻烦", "https://x/1",
                                  "cn", "V2EX");
  // The number is the first argument padded to two digits, and the date comes from the test clock.
  EXPECT_EQ(card["id"], "live-20240915-01");
  EXPECT_EQ(card["name_zh"], "把某个高频办公动作做成「一键完成」小工具｜把 Excel 对账做成自动化");
  EXPECT_EQ(card["category"], "效率 / 办公");
  EXPECT_EQ(card["total"], 70);
  EXPECT_EQ(card["verdict_reason_zh"], "由今日实时信息生成（V2EX，国内），需 48 小时验证");
  EXPECT_EQ(card["sources"][0]["url"], "https://x/1");
  EXPECT_EQ(card["scores"]["pay_willingness"], 4);

  // A title this short is not appended after "｜", and since it matches no particular idea the
  // general one supplies the whole name.
  Json short_title = oppsgen::_make_card(2, "好难啊", "", "javascript:x", "intl", "HN");
  EXPECT_EQ(short_title["name_zh"], "把热点里的「新需求」做成代办/咨询/小工具");
  // The card is still made, with the link blanked in both sources and evidence. Dropping cards
  // without a web source is left to generate.
  EXPECT_EQ(short_title["sources"][0]["url"], "");
  EXPECT_EQ(short_title["evidence"][0]["url"], "");
}

TEST_F(OppsgenTest, StoredSignalsAloneFillTheListAndReplaceTheLiveSet) {
  store_signals();
  Json cards = oppsgen::generate(store_, store_.get_settings());
  EXPECT_EQ(ids(cards),
            (std::vector<std::string>{"live-20240915-01", "live-20240915-02", "live-20240915-03"}));
  EXPECT_EQ(cards[0]["pricing"]["price_points"], "愿意每月付 ¥99");
  // "无" is no price: the idea's range stands in.
  EXPECT_EQ(cards[2]["pricing"]["price_points"], "¥299–999/月/户");
  EXPECT_EQ(cards[0]["verdict_reason_zh"], "由今日实时信息生成（V2EX，国内），需 48 小时验证");
  EXPECT_EQ(cards[0]["evidence_check"]["evidence_strength"], "weak");
  EXPECT_EQ(cards[0]["quality"]["label"], "中");
  // A link that is no web address is never a source; the related signal's link is.
  EXPECT_EQ(cards[2]["sources"][0]["url"], "");
  EXPECT_EQ(cards[2]["sources"][1]["url"], "https://v2ex.com/t/1");
  EXPECT_EQ(cards[2]["evidence"][1]["signal_id"], "s1");
  EXPECT_EQ(ids(store_.listed_cards()), ids(cards));
  EXPECT_TRUE(store_.landing_page("live-20240915-02"));

  store_.save_experiment("live-20240915-02", {{"replies", 3}});
  Json again = oppsgen::generate(store_, store_.get_settings());
  EXPECT_EQ(ids(again),
            (std::vector<std::string>{"live-20240915-04", "live-20240915-05", "live-20240915-06"}));
  // The card with an experiment stays listed beside the new set.
  EXPECT_EQ(ids(store_.listed_cards()),
            (std::vector<std::string>{"live-20240915-02", "live-20240915-04", "live-20240915-05",
                                      "live-20240915-06"}));
  EXPECT_TRUE(store_.listed_cards()[0]["kept"]);
}

TEST_F(OppsgenTest, ACardWithoutAnyWebSourceIsDropped) {
  // With no other signal stored there is no related link to borrow, so the single card ends up
  // without a web source.
  store_.add_signals(
      Json::array({signal("s3", "发票录入太麻烦的小企业", 70, "javascript:alert(1)")}));
  EXPECT_TRUE(oppsgen::generate(store_, store_.get_settings()).empty());
}

TEST_F(OppsgenTest, NothingToMakeKeepsTheOldCards) {
  store_signals();
  Json cards = oppsgen::generate(store_, store_.get_settings());
  TempDir other;
  Store empty((other.path() / "fennix.db").string());
  EXPECT_TRUE(oppsgen::generate(empty, empty.get_settings()).empty());
  EXPECT_EQ(store_.listed_cards().size(), cards.size());
}

TEST_F(OppsgenTest, TheModelKeepsRewritesAndDrops) {
  // All three signals have web links here, unlike those of store_signals, so a missing card can
  // only be the model's doing.
  store_.add_signals(Json::array({
      signal("s1", "把 Excel 对账做成自动化", 90, "https://v2ex.com/t/1"),
      signal("s2", "客服每天回复同样的问题", 80, "https://v2ex.com/t/2"),
      signal("s4", "库存表格每天手动更新", 60, "https://v2ex.com/t/4"),
  }));
  std::string prompt;
  ModelFn model = [&](const std::string& p, int timeout) {
    prompt = p;
    EXPECT_EQ(timeout, 300);
    // The array sits between other words and must be found inside them. Index 1 is rewritten, "2"
    // counts as a number although it is a string, and 9 and "x" match no item and are ignored.
    // Item 3 gets no answer.
    return std::string(R"(好的：[{"index": 1, "keep": true, "project": "给小卖家的对账自动化月报",
      "pricing": "¥199/月", "channel": "卖家群", "evidence_quote": "每次都要手动处理"},
      {"index": "2", "keep": false}, {"index": 9, "keep": false}, {"index": "x"}] 完)");
  };
  Json cards = oppsgen::generate(store_, store_.get_settings(), 6, true, model);
  EXPECT_NE(
      prompt.find(
          "\n1. 把 Excel 对账做成自动化 | 把 Excel 对账做成自动化，每次都要手动处理，客户也抱怨"),
      std::string::npos);
  // Item 3 is kept because silence is not a refusal. Its number stays 03, so dropping the second
  // card leaves a gap.
  EXPECT_EQ(ids(cards), (std::vector<std::string>{"live-20240915-01", "live-20240915-03"}));
  EXPECT_EQ(cards[0]["name_zh"], "给小卖家的对账自动化月报");
  EXPECT_EQ(cards[0]["pricing"], Json({{"model", "订阅 / 服务"}, {"price_points", "¥199/月"}}));
  EXPECT_EQ(cards[0]["first_customers"], "卖家群");
  EXPECT_EQ(cards[0]["quality"]["score"], 8);

  // A model that throws costs only the rewriting: generate falls back to the rule-made names and
  // keeps all three cards.
  ModelFn failing = [](const std::string&, int) -> std::string {
    throw std::runtime_error("down");
  };
  Json rule = oppsgen::generate(store_, store_.get_settings(), 6, true, failing);
  EXPECT_EQ(rule.size(), 3u);
  EXPECT_EQ(rule[0]["name_zh"],
            "把某个高频办公动作做成「一键完成」小工具｜把 Excel 对账做成自动化");
}

// "index": 1e300 reached get<long long>() on a float out of range: undefined behaviour, which
// UndefinedBehaviorSanitizer stops the program for. Every such index is now no index, so the
// card it names keeps its rule text (the fallback), and the other answers still apply.
TEST_F(OppsgenTest, AnIndexOutOfRangeIsNoIndex) {
  Json cards = Json::array();
  for (int i = 1; i <= 2; ++i)
    cards.push_back(oppsgen::_make_card(i, "库存表格每天手动更新", "每次都要手动处理",
                                        "https://v2ex.com/t/" + std::to_string(i), "cn", "v2ex"));
  const Json rule = cards;
  ModelFn model = [](const std::string&, int) {
    return std::string(R"([{"index": 1e300, "keep": false}, {"index": -1e300, "keep": false},
      {"index": 18446744073709551615, "keep": false}, {"index": 9.3e18, "keep": false},
      {"index": 2.0, "project": "给小卖家的库存自动同步"}])");
  };
  Json out = oppsgen::_ai_enhance(cards, model);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["name_zh"], rule[0]["name_zh"]);
  EXPECT_EQ(out[1]["name_zh"], "给小卖家的库存自动同步");
}

}  // namespace
}  // namespace fennix::testing
