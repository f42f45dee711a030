// Hot topics: the business test, the idea templates and their interleaving, and a whole
// gathering against one local fake per service (a GBK feed, a feed that is not well-formed,
// failing feeds), with the six-hour cache.
#include "collect/hotspots.h"

#include <gtest/gtest.h>

#include "store/store.h"
#include "support/endpoints_override.h"
#include "support/fake_upstream.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace fennix::testing {
namespace {

// These fixtures sit in the daily folder, outside the collect folder that FixtureFolder reads.
std::string fixture(std::string_view name) {
  return read_file(std::string(FENNIX_TEST_DATA) + "/daily/" + std::string(name));
}

// The first two titles both contain 游戏, yet the one that also speaks of 公司 and 创业 passes while the
// ranking news is refused. The last title has nothing about business and is refused without any
// excluded word. The second argument stays empty throughout, so the title alone decides.
TEST(HotBusinessTest, ExcludedWordsNeedStrongMoney) {
  struct Case {
    const char* title;
    bool ok;
  } cases[] = {
      {"游戏公司创业新故事", true}, {"游戏排行榜更新", false},    {"手机行业最新消息", false},
      {"老板们都在看的新规", true}, {"公司年会节目单出炉", true}, {"今天天气不错啊", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hotspots::_business_ok(c.title, ""), c.ok) << c.title;
}

// Builds the shape build_ideas reads. Both region arrays exist even when one is empty, and the
// hosts differ, so a title given to both regions still has two different urls.
Json hot(std::vector<std::string> cn, std::vector<std::string> intl) {
  Json data = {{"cn", Json::array()}, {"intl", Json::array()}};
  for (const auto& t : cn) data["cn"].push_back({{"title", t}, {"url", "https://a/" + t}});
  for (const auto& t : intl) data["intl"].push_back({{"title", t}, {"url", "https://b/" + t}});
  return data;
}

TEST(HotIdeasTest, TemplatesHooksAndSubIntents) {
  // Both titles fall into the same category but get different projects: the second mentions 涨价 and
  // takes the cost comparison template, the first takes the general automation one. The hook is
  // the title with its brackets turned into single spaces, trimmed at the ends.
  Json ideas =
      hotspots::build_ideas(hot({"ChatGPT 用户突破十亿", "【重磅】AI 芯片(最新)涨价"}, {}));
  ASSERT_EQ(ideas.size(), 2u);
  EXPECT_EQ(ideas[0]["category"], "AI 工具");
  EXPECT_EQ(ideas[0]["project"],
            "「ChatGPT 用户突破十亿」→ 给「被重复劳动困住的小团队/个人」做 AI 自动化小工具");
  EXPECT_EQ(ideas[1]["hook"], "重磅 AI 芯片 最新 涨价");
  EXPECT_EQ(ideas[1]["category"], "AI 工具");
  EXPECT_EQ(ideas[1]["project"],
            "「重磅 AI 芯片 最新 涨价」→ 做「成本对比 + 替代方案 + 迁移」小服务");
  EXPECT_EQ(ideas[1]["pricing"], "诊断 ¥99/次，迁移服务 ¥499–1999/次");
}

TEST(HotIdeasTest, RegionsInterleaveAndRepeatedTitlesCountOnce) {
  // Regions take turns, cn first: cn 1, intl 1, cn 2, intl 2 and so on, each keeping its own
  // order.
  Json ideas = hotspots::build_ideas(hot({"AI 一", "AI 二", "AI 三"}, {"AI 四", "AI 五", "AI 六"}));
  std::vector<std::string> titles;
  for (const auto& i : ideas) titles.push_back(i["title"]);
  EXPECT_EQ(titles,
            (std::vector<std::string>{"AI 一", "AI 四", "AI 二", "AI 五", "AI 三", "AI 六"}));

  // The urls differ here, so it is the title that makes the two items one.
  Json same = hotspots::build_ideas(hot({"AI 同题"}, {"AI 同题"}));
  EXPECT_EQ(same.size(), 1u);
  // An empty region gives its turns to the other, up to six ideas in total: of seven titles the
  // last, AI 7, is dropped.
  Json intl_only =
      hotspots::build_ideas(hot({}, {"AI 1", "AI 2", "AI 3", "AI 4", "AI 5", "AI 6", "AI 7"}));
  ASSERT_EQ(intl_only.size(), 6u);
  EXPECT_EQ(intl_only[5]["title"], "AI 6");
}

// Chinese runs are cut into pieces of four characters: 芯片涨价潮来了 gives 芯片涨价 and the three left over,
// 潮来了. From 发布新模型 only 发布新模 remains, as the single character left over is too short to count. The
// two-letter AI is dropped as well, while OpenAI stays.
TEST(HotIdeasTest, WordsThatRelateAnIdeaToSignals) {
  EXPECT_EQ(hotspots::idea_words("AI 芯片涨价潮来了"),
            (std::vector<std::string>{"芯片涨价", "潮来了"}));
  EXPECT_EQ(hotspots::idea_words("OpenAI 发布新模型"),
            (std::vector<std::string>{"OpenAI", "发布新模"}));
}

// One fake per outside service, as the real hosts are separate.
struct HotServices {
  // The fakes must be declared before endpoints, whose initialiser calls base() on them; members
  // are built in declaration order. The three search engines share `web`. hn_site is a fixed host
  // because it is only expected inside links, which lets the test compare them with a literal.
  FakeUpstream baidu_top, hn, cyzone, sspai, techcrunch, entrepreneur, producthunt, web;
  EndpointsOverride endpoints{{{"baidu_top", baidu_top.base()},
                               {"baidu", web.base()},
                               {"bing", web.base()},
                               {"sogou", web.base()},
                               {"hn_api", hn.base()},
                               {"hn_site", "https://news.example"},
                               {"cyzone", cyzone.base()},
                               {"sspai", sspai.base()},
                               {"techcrunch", techcrunch.base()},
                               {"entrepreneur", entrepreneur.base()},
                               {"producthunt", producthunt.base()}}};

  // The two failing feeds account for the two errors the listing test expects. The malformed sspai
  // feed is not among them: its item still has to appear in the cn list.
  HotServices() {
    baidu_top.on("GET", "/api/board",
                 FakeUpstream::text(fixture("baidu_board.json"), "application/json"));
    hn.on("GET", "/api/v1/search",
          FakeUpstream::text(fixture("hn_front.json"), "application/json"));
    cyzone.on("GET", "/rss/", FakeUpstream::text(fixture("cyzone_gbk.xml"), "application/xml"));
    sspai.on("GET", "/feed", FakeUpstream::text(fixture("sspai_malformed.xml"), "application/xml"));
    techcrunch.on("GET", "/feed/",
                  FakeUpstream::text(fixture("techcrunch.xml"), "application/xml"));
    entrepreneur.on("GET", "/latest.rss", FakeUpstream::status(500));
    producthunt.on("GET", "/feed", FakeUpstream::status(503));
  }
  // Sums over all the fakes, so an unchanged total proves that no service at all was asked again.
  size_t requests() const {
    size_t n = 0;
    for (const FakeUpstream* f :
         {&baidu_top, &hn, &cyzone, &sspai, &techcrunch, &entrepreneur, &producthunt, &web})
      n += f->requests().size();
    return n;
  }
};

class HotGatheringTest : public ::testing::Test {
 protected:
  // The cache belongs to the hotspots code and outlives a test object. Clearing it before and
  // after keeps a gathering from one test out of the next, whatever the order they run in.
  HotGatheringTest() { hotspots::clear_cache(); }
  ~HotGatheringTest() override { hotspots::clear_cache(); }
  ManualClock clock_;
  // Must stay above store_, whose path is taken from it; the store is also destroyed first, before
  // the directory object.
  TempDir dir_;
  Store store_{(dir_.path() / "fennix.db").string()};
};

std::vector<std::string> titles(const Json& list) {
  std::vector<std::string> out;
  for (const auto& i : list) out.push_back(i["title"]);
  return out;
}

TEST_F(HotGatheringTest, ListsIdeasAndTheSixHourCache) {
  HotServices s;
  Json brief = hotspots::build_hot_brief(store_, store_.get_settings());
  EXPECT_EQ(titles(brief["cn"]),
            (std::vector<std::string>{"外贸工厂老板订单减少", "AI 芯片涨价潮来了",
                                      "创业公司如何用工具降低获客成本", "副业赚钱的效率工具清单"}));
  // This item links to a search for its own title on the overridden Baidu host, with the title
  // percent-encoded.
  EXPECT_EQ(brief["cn"][1]["url"], s.web.base() + "/s?wd=" + text::url_encode("AI 芯片涨价潮来了"));
  EXPECT_EQ(brief["cn"][2]["summary"], "小团队的客户需求");
  EXPECT_EQ(brief["cn"][3]["url"], "https://sspai.com/post/1");
  EXPECT_EQ(titles(brief["intl"]),
            (std::vector<std::string>{"Ask HN: startup pricing for a small SaaS?",
                                      "Show HN: a tool for invoices",
                                      "Startup raises money for customer support agents"}));
  EXPECT_EQ(brief["intl"][0]["url"], "https://news.example/item?id=103");
  // Tags go without leaving a space.
  EXPECT_EQ(brief["intl"][1]["summary"], "I'd pay for this!");
  EXPECT_EQ(brief["intl"][2]["summary"], "It's a big, round");
  ASSERT_EQ(brief["errors"].size(), 2u);
  // rfind with position 0 can only match at the start, so this is a prefix test; the reason after
  // the colon is left open.
  EXPECT_EQ(brief["errors"][0].get<std::string>().rfind("Entrepreneur 失败: ", 0), 0u);

  std::vector<std::pair<std::string, std::string>> ideas;
  for (const auto& i : brief["ideas"]) ideas.emplace_back(i["category"], i["title"]);
  // Seven titles give six ideas: "Show HN: a tool for invoices" gets none, so the second intl turn
  // goes to the Startup title. With intl used up, the last two places both go to cn.
  EXPECT_EQ(ideas, (std::vector<std::pair<std::string, std::string>>{
                       {"电商 / 跨境", "外贸工厂老板订单减少"},
                       {"出海 / 独立开发", "Ask HN: startup pricing for a small SaaS?"},
                       {"AI 工具", "AI 芯片涨价潮来了"},
                       {"AI 工具", "Startup raises money for customer support agents"},
                       {"财务 / 经营", "创业公司如何用工具降低获客成本"},
                       {"效率 / 办公", "副业赚钱的效率工具清单"}}));
  // The project quotes only the first 20 characters of a long title, followed by an ellipsis:
  // "Startup raises money" is exactly 20.
  EXPECT_EQ(brief["ideas"][3]["project"],
            "「Startup raises money…」→ 做「新工具上手 / 场景落地 / 迁移」服务");
  EXPECT_EQ(s.baidu_top.count("/api/board"), 1u);

  // Within the cache time a second brief sends nothing. One second past kCacheSeconds the next
  // call gathers again, and since the clock is manual the test does not wait for it.
  size_t before = s.requests();
  hotspots::build_hot_brief(store_, store_.get_settings());
  EXPECT_EQ(s.requests(), before);
  clock_.advance(hotspots::kCacheSeconds + 1);
  hotspots::build_hot_brief(store_, store_.get_settings());
  EXPECT_GT(s.requests(), before);
}

TEST_F(HotGatheringTest, AGatheringWhereEveryReaderFailedIsNotCached) {
  // No route is registered, so each of the seven readers fails and leaves one error. Had this
  // result been cached, the second collect() would send no request and an outage would last for
  // the whole cache time.
  FakeUpstream down;
  EndpointsOverride endpoints = EndpointsOverride::all(down.base());
  Json first = hotspots::collect();
  EXPECT_TRUE(first["cn"].empty());
  EXPECT_EQ(first["errors"].size(), 7u);
  size_t before = down.requests().size();
  hotspots::collect();
  EXPECT_GT(down.requests().size(), before);
}

TEST_F(HotGatheringTest, IdeasCountRelatedSignals) {
  HotServices s;
  // Only s1 shares a word with an idea: its title contains 芯片涨价, one of the words cut from "AI
  // 芯片涨价潮来了".
  store_.add_signals(
      Json::array({{{"id", "s1"}, {"title", "芯片涨价让我们很难受"}, {"pain_zh", "芯片成本太高"}},
                   {{"id", "s2"}, {"title", "no relation"}, {"pain", "nothing"}}}));
  Json brief = hotspots::build_hot_brief(store_, store_.get_settings());
  // Index 2 is that idea's place in the interleaved order, so it moves if the fixtures or the
  // order change. The sample shows the signal's pain_zh rather than its title.
  EXPECT_EQ(brief["ideas"][2]["related_signals"], 1);
  EXPECT_EQ(brief["ideas"][2]["related_sample"], "芯片成本太高");
  EXPECT_EQ(brief["related_count"], 1);
}

}  // namespace
}  // namespace fennix::testing
