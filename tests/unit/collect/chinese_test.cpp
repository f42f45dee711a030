/*
 * Runs each collector for Chinese sites and checks three things: the requests it sends, the
 * signals it returns and the error texts it leaves beside them. A test registers an answer for a
 * method and path on a fake upstream, calls the collector with a limit, a query list, a `since`
 * date and a rotation, then compares the result with fixture data. Registering the same path again
 * replaces the earlier answer. Recorded requests and sleeps pile up within a test, so exact counts
 * depend on when they are cleared. Xiaohongshu and the App Store also have an inner function that
 * takes its search function or id cache as an argument, which lets a test control that state
 * directly.
 */
#include "collect/chinese.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "unit/collect/web_fakes.h"
#include "util/endpoints.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::collectors {
namespace {

using testing::Answer;
using testing::FakeUpstream;
using testing::ReceivedRequest;
using testing::search_result;

constexpr testing::FixtureFolder kFixtures{"cn"};

// Takes its argument by value, so the flag is set on a copy and an answer passed in as an lvalue
// stays uncompressed.
Answer gzipped(Answer answer) {
  answer.gzip = true;
  return answer;
}

// An HTML page where the collectors expect JSON: the body starts with "<", so parsing fails
// although the service did answer.
const Answer kNotJson = FakeUpstream::text("<html>稍后再试</html>", "text/html");

// Keeps order and duplicates, so comparing the result also checks the order of the signals.
std::vector<std::string> field_of(const std::vector<Json>& signals, const std::string& key) {
  std::vector<std::string> values;
  for (const Json& s : signals) values.push_back(json::str(s, key));
  return values;
}

// The local date of a Unix time, as the services' timestamps read in this time zone.
std::string local_day(std::time_t t) { return timefmt::local(t, timefmt::kDate); }

// Sets or unsets one environment variable for the length of a scope, then puts the former state
// back. The environment belongs to the whole process, so without this a test would change what
// later tests read.
class ScopedEnv {
 public:
  // A null `value` means the variable is to be absent, which differs from setting it to an empty
  // string.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before the change, because the pointer from getenv may
    // no longer be valid after setenv or unsetenv.
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // An empty `previous_` means the variable did not exist before, so it is removed again rather
  // than left as an empty string.
  ~ScopedEnv() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept and the destructor uses it again, so the name must outlive this
  // object; string literals do.
  const char* name_;
  std::optional<std::string> previous_;
};

// Adds nothing to the base fixture, which supplies `fake_` and `clock_`; the name groups these
// tests. Exact comparisons of `clock_.sleeps()` rely on the list being empty when a test starts.
class ChineseSources : public testing::FakeServicesTest {};

// ---- bilibili ----------------------------------------------------------------------------

constexpr const char* kBiliSearch = "/x/web-interface/search/type";

TEST_F(ChineseSources, BilibiliRotatesItsQueriesAndSendsABrowserIdentity) {
  // An empty result list still counts as a usable answer, so no query fails and each one is
  // followed by its pause.
  fake_.on("GET", kBiliSearch,
           FakeUpstream::json({{"code", 0}, {"data", {{"result", Json::array()}}}}));
  // The rotation moves the start of a window of three queries. Rotations 3 and 4 share two
  // queries, so one step moves the start by one entry, and rotation 4 wraps round to the query
  // that opens rotation 0.
  const std::map<int, std::vector<std::string>> cases = {
      {0, {"这个APP太难用了", "软件 太难用 吐槽", "有没有好用的工具 求推荐"}},
      {3, {"手动整理 太麻烦", "被这个软件气死", "效率工具 踩坑"}},
      {4, {"被这个软件气死", "效率工具 踩坑", "这个APP太难用了"}},
  };
  for (const auto& [rotation, queries] : cases) {
    // Drops the requests of the previous rotation; otherwise the second pass would count six
    // instead of three.
    fake_.clear_requests();
    collect_bilibili(30, {}, "", rotation);
    const std::vector<ReceivedRequest> sent = fake_.requests(kBiliSearch);
    ASSERT_EQ(sent.size(), 3u) << rotation;
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].param("keyword"), queries[i]) << rotation;
      EXPECT_EQ(sent[i].param("search_type"), "video");
      EXPECT_EQ(sent[i].param("page"), "1");
      EXPECT_EQ(sent[i].header("User-Agent"), UA);
      EXPECT_EQ(sent[i].header("Referer"), fake_.base() + "/");
      // The hexadecimal part differs from run to run, so only its shape is checked: the fixed
      // prefix and exactly twelve lower-case digits, with nothing before or after.
      EXPECT_TRUE(
          Regex("^buvid3=fennix-[0-9a-f]{12}$", Regex::kNone).search(sent[i].header("Cookie")));
      // The identity is chosen once per call: all three queries of a rotation carry the same
      // cookie, as one browser would.
      EXPECT_EQ(sent[i].header("Cookie"), sent[0].header("Cookie"));
    }
  }
  // Clearing the requests does not clear the clock, so the pauses of all rotations add up: 3
  // rotations times 3 queries gives 9 pauses of 0.4.
  EXPECT_EQ(clock_.sleeps(), std::vector<double>(9, 0.4));
}

TEST_F(ChineseSources, BilibiliKeepsVideosThatNameAProductAndAComplaint) {
  fake_.on("GET", kBiliSearch, kFixtures.json("bili_videos.json"));

  const CollectResult recent = collect_bilibili(30, {}, "2024-09-01", 0);
  EXPECT_TRUE(recent.errors.empty());
  // Three queries got the same answer; each video is kept once.
  ASSERT_EQ(recent.signals.size(), 2u);
  const Json& first = recent.signals[0];
  EXPECT_EQ(first["title"], "这个 软件 太难用了");
  EXPECT_EQ(first["platform"], "B站 · 效率君");
  EXPECT_EQ(first["url"], fake_.base() + "/video/BV1aa411");
  // 1725955200 is 08:00 UTC on 10 September 2024. The expected day is computed rather than written
  // out, because far enough west of UTC it is still the 9th.
  EXPECT_EQ(first["date"], local_day(1725955200));
  EXPECT_EQ(first["quote"], "这个 软件 太难用了. 每次导出都要手动改格式");
  EXPECT_EQ(first["persona"], "B站用户（内容/工具/效率关注者）");
  EXPECT_EQ(first["confidence"], "medium");
  EXPECT_EQ(first["source"], "bilibili");
  EXPECT_EQ(first["region"], "cn");
  // No usable upload time: the video passes the date filter and is dated today.
  EXPECT_EQ(recent.signals[1]["platform"], "B站 · UP主");
  EXPECT_EQ(recent.signals[1]["date"], "2024-09-15");

  // An empty `since` turns the date filter off, so a third video from the same answer joins the
  // two above.
  const CollectResult all = collect_bilibili(30, {}, "", 0);
  EXPECT_EQ(
      field_of(all.signals, "url"),
      (std::vector<std::string>{fake_.base() + "/video/BV1aa411", fake_.base() + "/video/BV1dd411",
                                fake_.base() + "/video/BV1ee411"}));
  // Three videos would qualify, so a limit of 2 has to cut the list.
  EXPECT_EQ(collect_bilibili(2, {}, "", 0).signals.size(), 2u);
}

TEST_F(ChineseSources, BilibiliFailuresLeaveOneMessagePerQuery) {
  // Each of the three queries of rotation 0 fails in its own way: an HTTP status, an error
  // reported inside valid JSON, and a body that is not JSON. Three messages in the end show that
  // one failure does not stop the next query.
  fake_.on("GET", kBiliSearch, [](const ReceivedRequest& r) {
    if (r.param("keyword") == "这个APP太难用了") return FakeUpstream::status(500);
    if (r.param("keyword") == "软件 太难用 吐槽") return kFixtures.json("bili_blocked.json");
    return kNotJson;
  });
  const CollectResult result = collect_bilibili(30, {}, "", 0);
  EXPECT_TRUE(result.signals.empty());
  ASSERT_EQ(result.errors.size(), 3u);
  EXPECT_EQ(result.errors[0], "B站「这个APP太难用了」失败: HTTP Error 500: Internal Server Error");
  EXPECT_EQ(result.errors[1], "B站「软件 太难用 吐槽」返回错误: 请求被拦截");
  // The rest of this message comes from the JSON parser, so the test pins only the prefix and then
  // checks that some text follows it.
  EXPECT_TRUE(result.errors[2].starts_with("B站「有没有好用的工具 求推荐」失败: "))
      << result.errors[2];
  EXPECT_GT(result.errors[2].size(), std::string("B站「有没有好用的工具 求推荐」失败: ").size());
  // Only answers that were used are followed by a pause.
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(ChineseSources, BilibiliReadsAGzipBodyWithASingleResultObject) {
  // This covers two things at once: the body must be unpacked before parsing, and a `result` that
  // is one object instead of an array is read as a list of one. All three queries get it, yet one
  // signal remains.
  fake_.on("GET", kBiliSearch, gzipped(kFixtures.json("bili_single.json")));
  const CollectResult result = collect_bilibili(30, {}, "", 0);
  EXPECT_TRUE(result.errors.empty());
  ASSERT_EQ(result.signals.size(), 1u);
  EXPECT_EQ(result.signals[0]["title"], "记账工具太难用");
}

// ---- Juejin ------------------------------------------------------------------------------

constexpr const char* kJuejinFeed = "/recommend_api/v1/article/recommend_all_feed";

TEST_F(ChineseSources, JuejinPostsTheCursorThatTheRotationPicks) {
  fake_.on("POST", kJuejinFeed, FakeUpstream::json({{"err_no", 0}, {"data", Json::array()}}));
  // The cases fit a cycle of three pages with ten entries each: rotation 5 leaves remainder 2 when
  // divided by 3, so it sends cursor 20 just as rotation 2 does.
  const std::map<int, std::string> cursors = {{0, "0"}, {1, "10"}, {2, "20"}, {5, "20"}};
  for (const auto& [rotation, cursor] : cursors) {
    fake_.clear_requests();
    collect_juejin(20, {}, "", rotation);
    const std::vector<ReceivedRequest> sent = fake_.requests(kJuejinFeed);
    ASSERT_EQ(sent.size(), 1u);
    // The body is compared as text, so the order of the keys matters too, and the cursor must be a
    // quoted string while the other values are numbers.
    EXPECT_EQ(sent[0].body, R"({"id_type":2,"client_type":2608,"sort_type":200,"cursor":")" +
                                cursor + R"(","limit":20})");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("User-Agent"), UA);
  }
}

TEST_F(ChineseSources, JuejinReadsArticlesAndTheirCategoryBesideThem) {
  fake_.on("POST", kJuejinFeed, kFixtures.json("juejin_feed.json"));
  const CollectResult recent = collect_juejin(20, {}, "2024-09-01", 0);
  EXPECT_TRUE(recent.errors.empty());
  ASSERT_EQ(recent.signals.size(), 2u);
  const Json& first = recent.signals[0];
  EXPECT_EQ(first["title"], "前端 打包太麻烦，有没有自动化的工具");
  EXPECT_EQ(first["platform"], "掘金 · 前端");
  EXPECT_EQ(first["url"], fake_.base() + "/post/7401");
  EXPECT_EQ(first["date"], local_day(1725955200));
  EXPECT_EQ(first["persona"], "国内开发者 / 技术从业者");
  EXPECT_EQ(first["confidence"], "low");
  EXPECT_EQ(first["region"], "cn");
  EXPECT_EQ(recent.signals[1]["platform"], "掘金 · 开发者社区");
  EXPECT_EQ(recent.signals[1]["date"], local_day(1725955200));

  // Without `since` the same feed gives one more article, which shows that the date filter was
  // what removed it above.
  EXPECT_EQ(collect_juejin(20, {}, "", 0).signals.size(), 3u);
}

TEST_F(ChineseSources, JuejinFailuresEndTheCallWithOneMessage) {
  // The wording tells the two kinds of failure apart: an HTTP error status gives 失败 with the
  // status text, while an error reported inside a JSON body gives 返回错误 with the service's own
  // message.
  const std::vector<std::pair<Answer, std::string>> cases = {
      {FakeUpstream::status(500), "掘金失败: HTTP Error 500: Internal Server Error"},
      {FakeUpstream::status(429), "掘金失败: HTTP Error 429: Too Many Requests"},
      {kFixtures.json("juejin_error.json"), "掘金返回错误: 访问过于频繁"},
  };
  for (const auto& [answer, message] : cases) {
    fake_.on("POST", kJuejinFeed, answer);
    const CollectResult result = collect_juejin(20, {}, "", 0);
    EXPECT_TRUE(result.signals.empty());
    EXPECT_EQ(result.errors, (std::vector<std::string>{message}));
  }
  // Kept out of the table above because the end of the message is the parser's text, so it can't
  // be compared as a whole.
  fake_.on("POST", kJuejinFeed, kNotJson);
  const CollectResult garbage = collect_juejin(20, {}, "", 0);
  ASSERT_EQ(garbage.errors.size(), 1u);
  EXPECT_TRUE(garbage.errors[0].starts_with("掘金失败: ")) << garbage.errors[0];
}

// ---- Feeds -------------------------------------------------------------------------------

TEST_F(ChineseSources, V2exReadsItsAtomFeed) {
  fake_.on("GET", "/index.xml", kFixtures.xml("v2ex_index.xml"));
  // The Atom time is no RFC 2822 date, so `since` lets the entry pass.
  const CollectResult result = collect_v2ex(30, {}, "2024-09-11", 0);
  EXPECT_TRUE(result.errors.empty());
  ASSERT_EQ(result.signals.size(), 1u);
  const Json& signal = result.signals[0];
  EXPECT_EQ(signal["platform"], "V2EX · 最新主题");
  EXPECT_EQ(signal["url"], "https://www.v2ex.com/t/1001#reply3");
  // The time is passed on as the feed wrote it, not shortened to a day as for the sources that
  // send Unix times.
  EXPECT_EQ(signal["date"], "2024-09-10T08:00:00Z");
  EXPECT_EQ(signal["persona"], "V2EX 用户（技术/创业/职场）");
  EXPECT_EQ(signal["confidence"], "medium");
  EXPECT_EQ(signal["region"], "cn");
  EXPECT_EQ(clock_.sleeps(), std::vector<double>{0.4});
}

TEST_F(ChineseSources, V2exReportsAFeedThatIsNotXml) {
  // The feed breaks off inside an open title element, so the XML parser has to reject it; the part
  // already read gives no signal.
  fake_.on("GET", "/index.xml", FakeUpstream::text("<feed><entry><title>断了", "application/xml"));
  const CollectResult result = collect_v2ex(30, {}, "", 0);
  EXPECT_TRUE(result.signals.empty());
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_TRUE(result.errors[0].starts_with("V2EX 最新主题 失败: ")) << result.errors[0];
  EXPECT_TRUE(clock_.sleeps().empty());

  fake_.on("GET", "/index.xml", FakeUpstream::status(500));
  EXPECT_EQ(
      collect_v2ex(30, {}, "", 0).errors,
      (std::vector<std::string>{"V2EX 最新主题 失败: HTTP Error 500: Internal Server Error"}));
}

TEST_F(ChineseSources, MediaFeedSignalsAreChinese) {
  fake_.on("GET", "/feed", gzipped(kFixtures.xml("sspai_feed.xml")));
  const CollectResult result = collect_rss_cn(30, {}, "", 0);
  EXPECT_TRUE(result.errors.empty());
  ASSERT_EQ(result.signals.size(), 1u);
  EXPECT_EQ(result.signals[0]["platform"], "少数派");
  EXPECT_EQ(result.signals[0]["persona"], "少数派 读者");
  EXPECT_EQ(result.signals[0]["confidence"], "low");
  EXPECT_EQ(result.signals[0]["region"], "cn");
  EXPECT_EQ(result.signals[0]["source"], "rss_cn");

  // The same feed with a `since` of 11 September gives nothing: here the entry's date can be read,
  // unlike the Atom time in the V2EX test, so the filter applies.
  EXPECT_TRUE(collect_rss_cn(30, {}, "2024-09-11", 0).signals.empty());

  fake_.on("GET", "/feed", FakeUpstream::status(500));
  EXPECT_EQ(collect_rss_cn(30, {}, "", 0).errors,
            (std::vector<std::string>{"RSS 少数派 失败: HTTP Error 500: Internal Server Error"}));
}

TEST_F(ChineseSources, RsshubWithoutABaseOnlySaysHowToEnableIt) {
  // Removes the variable even if the machine running the tests has it set; otherwise the collector
  // would contact that address.
  ScopedEnv unset("RSSHUB_BASE", nullptr);
  const CollectResult result = collect_rsshub_cn(20, {}, "", 0);
  EXPECT_TRUE(result.signals.empty());
  EXPECT_EQ(result.errors,
            (std::vector<std::string>{
                "国内扩展源未启用：设置环境变量 RSSHUB_BASE（RSSHub 地址）后可补充知乎/微博"}));
  EXPECT_TRUE(fake_.requests().empty());

  // A value of spaces only counts as not set. This object is destroyed before `unset`, so the
  // variable is first removed again and then given back its original value.
  ScopedEnv blank("RSSHUB_BASE", "   ");
  EXPECT_EQ(collect_rsshub_cn(20, {}, "", 0).errors.size(), 1u);
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ChineseSources, RsshubReadsBothRoutesBelowTheTrimmedBase) {
  // Spaces on both sides and two trailing slashes must all go, or the request paths would not
  // match the routes registered below.
  const std::string base = "  " + fake_.base() + "//  ";
  ScopedEnv set("RSSHUB_BASE", base.c_str());
  fake_.on("GET", "/zhihu/hotlist", kFixtures.xml("rsshub_zhihu.xml"));
  fake_.on("GET", "/weibo/search/hot", FakeUpstream::status(429));

  const CollectResult result = collect_rsshub_cn(20, {}, "2024-09-11", 0);
  // The failing route leaves a message and does not cost the signals of the other one.
  EXPECT_EQ(result.errors,
            (std::vector<std::string>{"RSSHub 微博热搜 失败: HTTP Error 429: Too Many Requests"}));
  // The question dated before `since` is dropped.
  ASSERT_EQ(result.signals.size(), 1u);
  const Json& signal = result.signals[0];
  EXPECT_EQ(signal["url"], "https://www.zhihu.com/question/1");
  EXPECT_EQ(signal["platform"], "RSSHub · 知乎热榜");
  EXPECT_EQ(signal["persona"], "知乎热榜 用户");
  EXPECT_EQ(signal["confidence"], "low");
  EXPECT_EQ(signal["region"], "cn");
  EXPECT_EQ(fake_.count("/zhihu/hotlist"), 1u);
  EXPECT_EQ(fake_.count("/weibo/search/hot"), 1u);
  // Two routes were requested but there is one pause: it follows the route that was read, not the
  // one that failed.
  EXPECT_EQ(clock_.sleeps(), std::vector<double>{0.3});

  EXPECT_EQ(collect_rsshub_cn(20, {}, "", 0).signals.size(), 2u);
}

// ---- Hot lists ---------------------------------------------------------------------------

constexpr const char* kWeiboHot = "/ajax/side/hotSearch";
constexpr const char* kDouyinBoard = "/web/api/v2/hotsearch/billboard/word/";

// Builds a successful hot-list answer in which every entry has the same heat, so that only the
// words and their places differ.
Json weibo_answer(const std::vector<std::string>& words) {
  Json realtime = Json::array();
  for (const std::string& w : words) realtime.push_back({{"word", w}, {"num", 100}});
  return {{"ok", 1}, {"data", {{"realtime", realtime}}}};
}

// The range is half open: `words("明星", 0, 4)` gives 明星0 to 明星3.
std::vector<std::string> words(const std::string& stem, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(stem + std::to_string(i));
  return out;
}

TEST_F(ChineseSources, WeiboHotWordsBecomeCappedTrendHints) {
  fake_.on("GET", kWeiboHot, kFixtures.json("weibo_hot.json"));
  // Hot lists ignore `since`.
  const CollectResult result = collect_weibo(30, {}, "2030-01-01", 0);
  EXPECT_TRUE(result.errors.empty());
  ASSERT_EQ(result.signals.size(), 3u);

  const Json& side_job = result.signals[0];
  EXPECT_EQ(side_job["title"], "打工人副业");
  // The link searches for the word as a topic, between two # signs; %23 is the encoded # sign.
  EXPECT_EQ(side_job["url"],
            fake_.base() + "/weibo?q=%23" + text::url_encode("打工人副业") + "%23");
  // The rank counts the celebrity entry that gave no signal.
  EXPECT_EQ(side_job["quote"],
            "微博热搜热榜第 2：打工人副业；热度 1580000。这是趋势线索，不等于需求证据，需结合原帖/"
            "评论验证。");
  EXPECT_EQ(side_job["platform"], "微博热搜");
  EXPECT_EQ(side_job["persona"], "微博热搜热点用户");
  EXPECT_EQ(side_job["confidence"], "low");
  EXPECT_EQ(side_job["region"], "cn");
  EXPECT_EQ(side_job["date"], "2024-09-15");
  EXPECT_EQ(side_job["notes"], "热榜趋势线索，低置信，不能直接作为需求证据");

  EXPECT_EQ(result.signals[1]["title"], "AI 工具");
  // Where an entry offers no usable heat figure, a dash takes its place and the sentence stays
  // whole.
  EXPECT_TRUE(
      json::str(result.signals[1], "quote").starts_with("微博热搜热榜第 3：AI 工具；热度 —。"))
      << json::str(result.signals[1], "quote");
  // Paying, daily and an integration would score far above 25.
  EXPECT_EQ(result.signals[2]["signal_score"], 25);
  for (const Json& s : result.signals) EXPECT_LE(json::integer(s, "signal_score"), 25);

  // `at(0)` throws if no request was recorded, so a collector that sent nothing fails the test
  // instead of reading past the end.
  const ReceivedRequest sent = fake_.requests(kWeiboHot).at(0);
  EXPECT_EQ(sent.header("Referer"), fake_.base() + "/");
  EXPECT_EQ(sent.header("Accept"), "application/json, text/plain, */*");
  EXPECT_EQ(sent.header("User-Agent"), UA);
}

// The limit plays two parts: it bounds how many entries are read, never fewer than 5 and never
// more than 40, and how many signals are kept, never more than 10.
TEST_F(ChineseSources, HotListsReadAtLeastFiveEntriesAndKeepAtMostTen) {
  struct Case {
    std::vector<std::string> list;
    int limit;
    size_t signals;
  };
  // Four off-topic entries put the first topical one in fifth place. A limit of 3 or 1 finds it
  // only because at least five entries are read.
  std::vector<std::string> late_topic = words("明星", 0, 4);
  for (const std::string& w : words("AI 话题", 0, 10)) late_topic.push_back(w);
  // 39 off-topic entries put AI 话题0 in place 40 and AI 话题1 in place 41, counting from one. With a
  // limit of 40 only the first of them is read, hence one signal.
  std::vector<std::string> edge = words("明星", 0, 39);
  for (const std::string& w : words("AI 话题", 0, 2)) edge.push_back(w);
  // In the first two rows every entry is on topic, so only the caps decide: limit 3 keeps 3, and
  // limit 40 stops at 10.
  const Case cases[] = {
      {words("AI 话题", 0, 45), 3, 3},
      {words("AI 话题", 0, 45), 40, 10},
      {late_topic, 3, 1},  // only the fifth entry is read and on topic
      {late_topic, 1, 1},
      {edge, 40, 1},  // entry 40 lies outside the first 40
  };
  for (const Case& c : cases) {
    fake_.on("GET", kWeiboHot, FakeUpstream::json(weibo_answer(c.list)));
    EXPECT_EQ(collect_weibo(c.limit, {}, "", 0).signals.size(), c.signals)
        << c.list.size() << " entries, limit " << c.limit;
  }
}

TEST_F(ChineseSources, DouyinHotWordsLinkToTheSearchPage) {
  fake_.on("GET", kDouyinBoard, kFixtures.json("douyin_board.json"));
  const CollectResult result = collect_douyin(30, {}, "", 0);
  EXPECT_TRUE(result.errors.empty());
  ASSERT_EQ(result.signals.size(), 1u);
  const Json& signal = result.signals[0];
  EXPECT_EQ(signal["url"], fake_.base() + "/search/" + text::url_encode("外卖 退款难"));
  // The label 抖音热榜 is followed by the fixed word 热榜, so the doubled 热榜 in the expected text is
  // intended to match.
  EXPECT_TRUE(
      json::str(signal, "quote").starts_with("抖音热榜热榜第 1：外卖 退款难；热度 9876543。"))
      << json::str(signal, "quote");
  EXPECT_EQ(signal["platform"], "抖音热榜");
  EXPECT_EQ(signal["confidence"], "low");
  EXPECT_LE(json::integer(signal, "signal_score"), 25);

  // Newer answers wrap the list in `data`, and a list of one may come as one object.
  fake_.on("GET", kDouyinBoard, gzipped(kFixtures.json("douyin_wrapped.json")));
  EXPECT_EQ(field_of(collect_douyin(30, {}, "", 0).signals, "title"),
            (std::vector<std::string>{"租房 避坑"}));
}

TEST_F(ChineseSources, HotListFailuresEndTheCallWithOneMessage) {
  // Both services live on the same fake and are told apart by path alone, so their answers can be
  // registered together.
  fake_.on("GET", kWeiboHot, FakeUpstream::status(500));
  fake_.on("GET", kDouyinBoard, FakeUpstream::status(429));
  const CollectResult weibo = collect_weibo(30, {}, "", 0);
  EXPECT_TRUE(weibo.signals.empty());
  EXPECT_EQ(weibo.errors,
            (std::vector<std::string>{"微博热搜失败: HTTP Error 500: Internal Server Error"}));
  EXPECT_EQ(collect_douyin(30, {}, "", 0).errors,
            (std::vector<std::string>{"抖音热榜失败: HTTP Error 429: Too Many Requests"}));

  fake_.on("GET", kWeiboHot, kNotJson);
  fake_.on("GET", kDouyinBoard, kNotJson);
  const CollectResult weibo_garbage = collect_weibo(30, {}, "", 0);
  ASSERT_EQ(weibo_garbage.errors.size(), 1u);
  EXPECT_TRUE(weibo_garbage.errors[0].starts_with("微博热搜失败: ")) << weibo_garbage.errors[0];
  const CollectResult douyin_garbage = collect_douyin(30, {}, "", 0);
  ASSERT_EQ(douyin_garbage.errors.size(), 1u);
  EXPECT_TRUE(douyin_garbage.errors[0].starts_with("抖音热榜失败: ")) << douyin_garbage.errors[0];
}

TEST_F(ChineseSources, HotListsThatRefuseUsSaySoInsteadOfLookingEmpty) {
  struct Case {
    const char* path;
    Answer answer;
    Collector collector;
    const char* error;
  };
  // These answers arrive without an HTTP error, so the collector has to look inside the body. A
  // login demand has its own message; otherwise the service's text goes into the brackets, and if
  // there is none, the field that signalled the refusal and its value, such as ok=0 or
  // status_code=8.
  const Case cases[] = {
      {kWeiboHot, kFixtures.json("weibo_login.json"), collect_weibo,
       "微博热搜需要登录，本次没有拿到内容"},
      {kWeiboHot, FakeUpstream::json({{"ok", 0}, {"msg", "请求过于频繁"}}), collect_weibo,
       "微博热搜拒绝了请求（请求过于频繁），本次没有拿到内容"},
      {kWeiboHot, FakeUpstream::json({{"ok", 0}}), collect_weibo,
       "微博热搜拒绝了请求（ok=0），本次没有拿到内容"},
      {kDouyinBoard, FakeUpstream::json({{"status_code", 2154}, {"status_msg", "访问太频繁"}}),
       collect_douyin, "抖音热榜拒绝了请求（访问太频繁），本次没有拿到内容"},
      {kDouyinBoard, FakeUpstream::json({{"status_code", 8}, {"word_list", Json::array()}}),
       collect_douyin, "抖音热榜拒绝了请求（status_code=8），本次没有拿到内容"},
  };
  for (const Case& c : cases) {
    fake_.on("GET", c.path, c.answer);
    // One call form fits both sources because the collectors share a signature: limit, queries,
    // `since` and rotation.
    const CollectResult result = c.collector(30, {}, "", 0);
    EXPECT_TRUE(result.signals.empty()) << c.error;
    EXPECT_EQ(result.errors, (std::vector<std::string>{c.error}));
  }
}

// ---- Xiaohongshu -------------------------------------------------------------------------

TEST(Xiaohongshu, KeepsNotesOnItsOwnDomainOnly) {
  std::vector<std::string> asked;
  // Stands in for the web search: it records each query and checks the arguments the collector
  // passes, five results and no strict matching.
  const WebSearch search = [&](std::string_view query, int limit, bool strict) {
    asked.push_back(std::string(query));
    EXPECT_EQ(limit, 5);
    EXPECT_FALSE(strict);
    // The second query throws. Query c is still asked afterwards, so the exception is turned into
    // a message within the loop over the queries.
    if (query == "b") throw std::runtime_error("引擎不可用");
    // Of these four results two survive: the third is on another domain and the fourth has a title
    // of spaces only. The first title also has spaces around it, which the signal must not keep.
    return std::vector<websearch::SearchResult>{
        search_result("  平替推荐  ", "https://www.xiaohongshu.com/explore/1",
                      "这个记账软件太贵了"),
        search_result("没有摘要的笔记", "https://www.xiaohongshu.com/explore/2", ""),
        search_result("别处的结果", "https://www.zhihu.com/question/1", "不是小红书"),
        search_result("   ", "https://www.xiaohongshu.com/explore/3", "空标题"),
    };
  };
  const CollectResult got = _collect_xiaohongshu(search, 20, {"a", "b", "c", "d"});
  // Four queries are given but three are asked, so a single call does not search without bound.
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(got.errors, (std::vector<std::string>{"小红书搜索失败: 引擎不可用"}));
  ASSERT_EQ(got.signals.size(), 2u);  // queries a and c found the same two notes
  EXPECT_EQ(got.signals[0]["title"], "平替推荐");
  EXPECT_EQ(got.signals[0]["quote"], "这个记账软件太贵了");
  EXPECT_EQ(got.signals[0]["platform"], "小红书");
  EXPECT_EQ(got.signals[0]["persona"], "小红书用户");
  EXPECT_EQ(got.signals[0]["confidence"], "low");
  EXPECT_EQ(got.signals[0]["notes"], "公开搜索线索，需点原帖核实");
  EXPECT_EQ(got.signals[0]["region"], "cn");
  // With an empty snippet the title serves as the quote, so a signal does not end up without one.
  EXPECT_EQ(got.signals[1]["quote"], "没有摘要的笔记");

  // `asked` would otherwise still hold a, b and c from the first call.
  asked.clear();
  // An empty query list selects the built-in queries rather than searching for nothing.
  _collect_xiaohongshu(search, 20, {});
  EXPECT_EQ(asked,
            (std::vector<std::string>{"小红书 求推荐 好用的工具", "小红书 踩坑 避雷 效率工具",
                                      "小红书 平替 软件 推荐"}));
}

// The search engines at a local fake; the Xiaohongshu domain keeps its real name.
class XiaohongshuSearch : public ::testing::Test {
 protected:
  testing::RecordingClock clock_;
  FakeUpstream fake_;
  // Must stay below `fake_`: members are initialised in order of declaration and this one needs
  // the fake's address. They are destroyed in reverse, so the override ends while the fake still
  // exists.
  testing::EndpointsOverride endpoints_{{{"bing", fake_.base()},
                                         {"baidu", fake_.base()},
                                         {"sogou", fake_.base()},
                                         {"hn_api", fake_.base()},
                                         {"hn_site", fake_.base()}}};
};

TEST_F(XiaohongshuSearch, FindsNotesThroughTheWebSearch) {
  fake_.on("GET", "/search", kFixtures.html("bing_xiaohongshu.html"));
  const CollectResult found = collect_xiaohongshu(20, {"记账 工具"}, "", 0);
  EXPECT_TRUE(found.errors.empty());
  ASSERT_EQ(found.signals.size(), 1u);
  EXPECT_EQ(found.signals[0]["url"], "https://www.xiaohongshu.com/explore/66e0a1");
  EXPECT_EQ(found.signals[0]["source"], "xiaohongshu");
  // The query reaches the search engine exactly as the caller wrote it.
  EXPECT_EQ(fake_.requests("/search").at(0).param("q"), "记账 工具");

  // Results from other sites only: nothing found and nothing failed.
  fake_.on("GET", "/search", kFixtures.html("bing_elsewhere.html"));
  const CollectResult elsewhere = collect_xiaohongshu(20, {"记账 工具"}, "", 0);
  EXPECT_TRUE(elsewhere.signals.empty());
  EXPECT_TRUE(elsewhere.errors.empty());
}

// ---- China App Store ---------------------------------------------------------------------

std::string review_feed(const std::string& id) {
  // The path must match the collector's request character for character, including page 1 and the
  // sorting by most recent, or the fake's answer is not found.
  return "/cn/rss/customerreviews/page=1/id=" + id + "/sortby=mostrecent/json";
}

// The outer optional says whether a name was looked up, the inner one holds the id.
// `std::in_place` builds an outer value whose inner one is empty: looked up, no id. A plain
// `std::nullopt` would instead mean that the name was never looked up.
const std::optional<std::optional<std::string>> kLookedUpWithoutId{std::in_place};

class AppStoreChina : public ChineseSources {
 protected:
  // Gives each of the six apps its own course. Three lookups yield no id, WPS Office gets an id
  // whose review feed fails, and 石墨文档 and 语雀 get as far as their reviews.
  void SetUp() override {
    // Rotation 1 reads the second six apps of the list.
    fake_.on("GET", "/search", [](const ReceivedRequest& r) {
      const std::string term = r.param("term");
      if (term == "芒果店长") return FakeUpstream::status(500);
      if (term == "金蝶云") return kFixtures.json("appstore_search_none.json");
      if (term == "用友") return kNotJson;
      // The extra pair of braces makes `results` a list holding one object. The next line leaves
      // it out, so `results` is the object itself, and the collector has to accept both forms.
      if (term == "WPS Office") return FakeUpstream::json({{"results", {{{"trackId", 111}}}}});
      if (term == "石墨文档") return FakeUpstream::json({{"results", {{"trackId", 222}}}});
      return kFixtures.json("appstore_search_found.json");
    });
    fake_.on("GET", review_feed("111"), FakeUpstream::status(500));
    fake_.on("GET", review_feed("222"), gzipped(kFixtures.json("appstore_review_single.json")));
    fake_.on("GET", review_feed("1454123456"), kFixtures.json("appstore_reviews.json"));
  }
};

TEST_F(AppStoreChina, ReadsLowRatedReviewsOfTheRotatedApps) {
  AppIdCache ids;
  const CollectResult result = _collect_appstore_cn(ids, 40, "2024-09-01", 1);
  // The three failed lookups end in the same text, whether the cause was a status, an empty result
  // or a body that is not JSON. Only a failing review feed passes its cause on.
  EXPECT_EQ(result.errors,
            (std::vector<std::string>{"App Store 中国 芒果店长：没解析到 App ID",
                                      "App Store 中国 金蝶云：没解析到 App ID",
                                      "App Store 中国 用友：没解析到 App ID",
                                      "App Store 中国 WPS Office 失败: HTTP Error 500: "
                                      "Internal Server Error"}));
  const std::vector<ReceivedRequest> lookups = fake_.requests("/search");
  // One lookup per app, including those after a failure; the last belongs to 语雀, the sixth app.
  ASSERT_EQ(lookups.size(), 6u);
  EXPECT_EQ(lookups[5].param("term"), "语雀");
  EXPECT_EQ(lookups[5].param("country"), "cn");
  EXPECT_EQ(lookups[5].param("entity"), "software");
  EXPECT_EQ(lookups[5].param("limit"), "3");

  // Not the app's own description, not the 3-star or the old review.
  ASSERT_EQ(result.signals.size(), 3u);
  const Json& single = result.signals[0];
  EXPECT_EQ(single["platform"], "App Store 中国 · 石墨文档");
  EXPECT_EQ(single["persona"], "石墨文档 用户（2 星评论）");
  EXPECT_EQ(single["url"], fake_.base() + "/cn/app/id222");
  EXPECT_EQ(single["date"], "2024-09-12");
  EXPECT_EQ(single["confidence"], "high");
  EXPECT_EQ(single["region"], "cn");
  EXPECT_EQ(single["source"], "appstore_cn");

  EXPECT_EQ(result.signals[1]["url"],
            "https://itunes.apple.com/cn/review?id=1454123456&type=Purple%20Software");
  EXPECT_EQ(result.signals[1]["persona"], "语雀 用户（1 星评论）");
  // No rating passes as 0 stars; a link back into the feed gives way to the store page.
  EXPECT_EQ(result.signals[2]["persona"], "语雀 用户（0 星评论）");
  EXPECT_EQ(result.signals[2]["url"], fake_.base() + "/cn/app/id1454123456");
  // An unrated review counts as 0 stars, below any real low rating, yet it must not be taken for a
  // paying user's bad review.
  EXPECT_NE(result.signals[2]["money_signal"], "付费用户差评");

  // Six lookups and three feed requests lead to two pauses, one for each review feed that could be
  // read.
  EXPECT_EQ(clock_.sleeps(), (std::vector<double>{0.3, 0.3}));
  // Without `since` the old review is kept as well, which makes four. The ids come from the cache
  // filled by the first call.
  EXPECT_EQ(_collect_appstore_cn(ids, 40, "", 1).signals.size(), 4u);
}

TEST_F(AppStoreChina, ResolvesEachNameOnlyOnce) {
  AppIdCache ids;
  const CollectResult first = _collect_appstore_cn(ids, 40, "", 1);
  // From here only requests of the second call count, so a zero below means that every name was
  // answered from the cache, including those without an id.
  fake_.clear_requests();
  const CollectResult second = _collect_appstore_cn(ids, 40, "", 1);
  EXPECT_EQ(fake_.count("/search"), 0u);
  // Names without an id are reported again on each call although nobody is asked again; the cached
  // absence is enough to repeat the message.
  EXPECT_EQ(second.errors, first.errors);
  EXPECT_EQ(field_of(second.signals, "id"), field_of(first.signals, "id"));
  // The next three checks cover the three states of the cache: looked up without an id, looked up
  // with an id, and never looked up, as for 钉钉, which is not among the six apps of rotation 1.
  EXPECT_EQ(ids.find("金蝶云"), kLookedUpWithoutId);
  EXPECT_EQ(ids.find("语雀"), std::optional<std::optional<std::string>>("1454123456"));
  EXPECT_EQ(ids.find("钉钉"), std::nullopt);

  // The program-wide cache behaves the same across calls of the collector itself.
  collect_appstore_cn(40, {}, "", 1);
  fake_.clear_requests();
  collect_appstore_cn(40, {}, "", 1);
  EXPECT_EQ(fake_.count("/search"), 0u);
}

TEST(AppIdCacheTest, KeepsTheFirstAnswerForAName) {
  AppIdCache ids;
  ids.remember("飞书", std::nullopt);
  // The later id is ignored: once a name is stored without an id, it stays so for as long as this
  // cache exists.
  ids.remember("飞书", "42");
  EXPECT_EQ(ids.find("飞书"), kLookedUpWithoutId);
}

}  // namespace
}  // namespace fennix::collectors
