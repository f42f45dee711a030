// The price leads of a card against a local fake search engine: price mentions in the results,
// the prices of stored cards of the same category, the note, and one search per card in six
// hours.
#include <gtest/gtest.h>

#include "collect/price_lookup.h"
#include "support/endpoints_override.h"
#include "support/fake_upstream.h"
#include "support/handler_harness.h"
#include "support/manual_clock.h"

namespace fennix::app {
using api::Answer;
using api::HandlerTest;
namespace {
namespace fs = std::filesystem;
using testing::FakeUpstream;

// Mentions come back in the order of the text and exactly as written, inner spaces included. With
// a currency sign the period is left off, "$29/mo" giving "$29"; a number without a currency needs
// a period word, so "19.9/月" is kept whole and the 2 in "version 2" is no price.
TEST(PriceMentions, CurrencySignsNumbersAndPeriodWords) {
  struct Case {
    std::string text;
    std::vector<std::string> found;
  } cases[] = {
      {"Pro plan $29/mo, team $ 1,299.00", {"$29", "$ 1,299.00"}},
      {"年费 ¥2.5万 或者 ¥299", {"¥2.5万", "¥299"}},
      {"€10k funding and £5M", {"€10k", "£5M"}},
      {"每月 99元，一年 999 元，海外 12美元", {"99元", "999 元", "12美元"}},
      {"19.9/月 或 199/年 或 30 刀", {"19.9/月", "199/年", "30 刀"}},
      {"only 9 per   month, 90/yr", {"9 per   month", "90/yr"}},
      {"version 2 is free", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(price_mentions(c.text), c.found);
  }
}

// Lays out title, address and snippet in the markup of a Bing result list, for the lookup to
// parse. The texts are inserted without escaping, so rows must not contain HTML special
// characters.
std::string bing_page(const std::vector<std::tuple<std::string, std::string, std::string>>& rows) {
  std::string html = "<html><body><ol id=\"b_results\">";
  for (const auto& [title, url, snippet] : rows)
    html += "<li class=\"b_algo\"><h2><a href=\"" + url + "\">" + title +
            "</a></h2><div class=\"b_caption\"><p>" + snippet + "</p></div></li>";
  return html + "</ol></body></html>";
}

class PriceLeadsTest : public HandlerTest {
 protected:
  PriceLeadsTest() : HandlerTest(fs::path(FENNIX_SOURCE_DIR) / "seed") {}
  Answer lookup(const std::string& id) {
    return call("POST", "/api/opp/competitors", {}, Json{{"opp_id", id}}.dump());
  }
  // Declaration order matters: endpoints_ takes its address from fake_, so fake_ has to be built
  // first, and it is also destroyed after endpoints_.
  testing::ManualClock clock_;
  FakeUpstream fake_;
  testing::EndpointsOverride endpoints_ = testing::EndpointsOverride::all(fake_.base());
};

TEST_F(PriceLeadsTest, ResultsWithPricesAndSameCategoryCardsAreKeptForSixHours) {
  std::string page = bing_page({{"对账工具 定价", "https://a.example/pricing",
                                 "基础版 ¥299/年，专业版 ¥99/月，企业版 ¥2万"}});
  // Every query gets this same page, which is how the test sees that a link found three times is
  // listed once.
  fake_.on("GET", "/search", FakeUpstream::text(page, "text/html; charset=utf-8"));
  // Two cards in one category, only one with a price: the benchmarks must hold 同类卡 and skip the
  // card whose pricing is empty.
  app_.store->upsert_opportunities(Json::parse(R"([
      {"id": "opp-same", "name_zh": "同类卡", "category": "财税效率",
       "pricing": {"price_points": "¥199/年"}},
      {"id": "opp-no-price", "name_zh": "没价格", "category": "财税效率", "pricing": {}}])"));

  Answer first = lookup("opp-seed-01");
  ASSERT_EQ(first.status, 200) << first.body;
  Json a = first.json();
  EXPECT_FALSE(a["cached"].get<bool>());
  ASSERT_EQ(a["items"].size(), 1u) << a.dump();
  EXPECT_EQ(a["items"][0]["url"], "https://a.example/pricing");
  EXPECT_EQ(a["items"][0]["price"], Json::parse(R"(["¥299", "¥99", "¥2万"])"));
  EXPECT_EQ(a["benchmarks"], Json::parse(R"([{"name": "同类卡", "price": "¥199/年"}])"));
  EXPECT_EQ(a["note"], "来自公开搜索/站内同类机会的价格线索，需核实；不是实时市场报价");
  size_t searched = fake_.count("/search");
  EXPECT_EQ(searched, 3u);  // three queries, the same link taken once

  // One minute before the stored result expires. The unchanged scanned_at and search count show
  // that it is served again without a new search.
  clock_.advance(PriceLookup::kKeepSeconds - 60);
  Json again = lookup("opp-seed-01").json();
  EXPECT_TRUE(again["cached"].get<bool>());
  EXPECT_EQ(again["items"], a["items"]);
  EXPECT_EQ(again["scanned_at"], a["scanned_at"]);
  EXPECT_EQ(fake_.count("/search"), searched);

  // Now 60 seconds past the limit, counted from the first lookup. Had the cached answer renewed
  // the period, this one would still be cached.
  clock_.advance(120);
  EXPECT_FALSE(lookup("opp-seed-01").json()["cached"].get<bool>());
  EXPECT_EQ(fake_.count("/search"), 2 * searched);
}

TEST_F(PriceLeadsTest, NothingFoundSaysSoAndUnknownCardsAre404) {
  // The card has no category and the fake has no search page set up, so both sources of prices
  // come up empty.
  app_.store->upsert_opportunities(Json::parse(R"([{"id": "opp-alone", "name_zh": "孤卡｜副标题",
                                                    "persona_zh": "独立开发者"}])"));
  Json a = lookup("opp-alone").json();
  EXPECT_EQ(a["items"], Json::array());
  EXPECT_EQ(a["benchmarks"], Json::array());
  EXPECT_EQ(a["note"],
            "没找到公开价格线索，站内同类机会也没有报价；建议以人工询价/"
            "方案里的价格试卖，不要当作市场价。");
  std::vector<std::string> queries;
  for (const auto& r : fake_.requests("/search")) queries.push_back(r.param("q"));
  // The name is cut at the ｜ sign, so "孤卡｜副标题" is searched as "孤卡" in the first two queries; the
  // third is built from the card's persona_zh. The order of the queries is checked as well.
  EXPECT_EQ(queries, (std::vector<std::string>{"孤卡 价格 收费 定价", "孤卡 pricing subscription",
                                               "独立开发者 工具 收费"}));

  // An id that is not in the store gives an error, unlike a known card without prices, which gets
  // a normal answer with a note.
  Answer missing = lookup("opp-none");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["error"], "机会不存在");
}

}  // namespace
}  // namespace fennix::app
