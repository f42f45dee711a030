// Web cards from a live search: keywords, the searches sent, one card per title, the region
// rule, the top-ups for a missing side, and the cap of twelve.
#include "daily/web_cards.h"

#include <gtest/gtest.h>

#include "analysis/templates.h"

namespace fennix::web_cards {
namespace {

using websearch::SearchResult;

SearchResult result(std::string title, std::string region = "intl") {
  SearchResult r;
  r.title = title;
  r.url = "https://example.com/" + std::to_string(title.size());
  r.snippet = "snippet";
  r.source = "Bing";
  r.region = std::move(region);
  return r;
}

TEST(WebCards, KeywordsFromTheQueryElseTheTemplateElseTheBuiltIns) {
  EXPECT_EQ(keywords(" 发票，对账 , ,报销", "general"),
            (std::vector<std::string>{"发票", "对账", "报销"}));
  std::vector<std::string> tpl = templates::keywords("ecommerce");
  ASSERT_GE(tpl.size(), 2u);
  EXPECT_EQ(keywords("", "ecommerce"), (std::vector<std::string>{tpl[0], tpl[1]}));
}

TEST(WebCards, TwoSearchesForEachOfTheFirstTwoKeywordsAndOneCardPerTitle) {
  std::vector<std::string> asked;
  auto search = [&](std::string_view query, int limit) {
    asked.emplace_back(query);
    EXPECT_EQ(limit, 6);
    return std::vector<SearchResult>{result("发票对账太麻烦了"), result("Invoice pain"),
                                     result("")};
  };
  Json out = build({"发票", "对账", "报销"}, search);
  EXPECT_EQ(asked, (std::vector<std::string>{"发票 痛点 需求 工具", "发票 赚钱 机会",
                                             "对账 痛点 需求 工具", "对账 赚钱 机会"}));
  ASSERT_EQ(out["cards"].size(), 2u);
  EXPECT_EQ(out["cards"][0]["region"], "cn");  // a CJK title is Chinese whatever the engine
  EXPECT_EQ(out["cards"][1]["region"], "intl");
  EXPECT_EQ(out["cn"].size(), 1u);
  EXPECT_EQ(out["intl"].size(), 1u);
  EXPECT_EQ(out["keywords"], Json({"发票", "对账", "报销"}));
}

TEST(WebCards, AMissingSideIsToppedUpAndNeverMoreThanTwelve) {
  // Fourteen different ideas: nine kinds of Chinese pages, five of English ones.
  const std::vector<std::string> titles = {"AI agents for support",
                                           "Shopify refunds",
                                           "Excel macros",
                                           "SaaS billing",
                                           "Random chat",
                                           "模型需求",
                                           "视频剪辑需求",
                                           "电商卖家需求",
                                           "办公表格需求",
                                           "考研培训需求",
                                           "发票记账需求",
                                           "餐饮门店需求",
                                           "出海需求",
                                           "随便聊聊需求"};
  size_t n = 0;
  auto search = [&](std::string_view, int) {
    std::vector<SearchResult> out;
    for (int i = 0; i < 6 && n < titles.size(); ++i) out.push_back(result(titles[n++]));
    return out;
  };
  Json out = build({"a", "b"}, search);
  EXPECT_EQ(out["cards"].size(), kMaxCards);

  // One English card: the Chinese top-up adds what does not repeat a card's title, as "cn".
  Json few = build({"a"}, [&](std::string_view query, int) {
    if (query == "创业 副业 赚钱 需求 痛点")
      return std::vector<SearchResult>{result("Side hustle 1"), result("Other")};
    return std::vector<SearchResult>{result("Side hustle 1")};
  });
  ASSERT_EQ(few["cn"].size(), 1u);
  EXPECT_EQ(few["cn"][0]["one_liner"], "Other");
}

// Two searches find pages about the same idea: one card, with every page as a source.
TEST(WebCards, ResultsThatComeToTheSameIdeaAreOneIdeaWithTheirSources) {
  auto search = [&](std::string_view query, int) {
    if (query.ends_with("赚钱 机会"))
      return std::vector<SearchResult>{result("发票记账太麻烦，求工具"), result("Excel macros")};
    return std::vector<SearchResult>{result("每月发票记账两天"), result("发票记账太麻烦，求工具")};
  };
  Json out = build({"发票"}, search);
  ASSERT_EQ(out["cards"].size(), 2u);
  const Json& books = out["cards"][0];
  EXPECT_EQ(books["one_liner"], "每月发票记账两天");
  ASSERT_EQ(books["sources"].size(), 2u);
  EXPECT_EQ(books["sources"][1]["title"], "发票记账太麻烦，求工具");
  EXPECT_EQ(out["cards"][1]["sources"].size(), 1u);
  EXPECT_EQ(out["cn"].size(), 1u);
}

}  // namespace
}  // namespace fennix::web_cards
