/*
 * Pins down the shared building blocks of the collectors with exact values, from grading a text to
 * building, deduplicating and limiting the signal records made from it. The text heuristics are
 * tested first on their own, since grades such as the money level, frequency and AI fit reappear
 * as fields of the record that make_signal builds. _dedupe then drops repeats by key, and _finish
 * cuts the list to a limit and carries the error messages along. Tests that depend on today's date
 * or on pauses hold a RecordingClock during the call, and feeds come from a local FakeUpstream.
 */
#include "collect/collectors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/collect/fake_services.h"
#include "util/hash.h"
#include "util/text.h"

namespace fennix::collectors {
namespace {

// The piece may be one multi-byte UTF-8 character, so n counts repetitions and not bytes. That
// lets the tests below place a text exactly on either side of a limit counted in characters.
std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(Heuristics, DetectMoneyTestsPayingThenWillingnessThenTime) {
  struct Case {
    std::string text;
    std::string level;
  };
  // Several rows match more than one level and so fix the order of the checks. The first row has
  // both "pay for" and "hours" and gets L2, not L1. The second has both "already pay" and "would
  // pay" and gets L3, not L2. Text without a match is L0_rant, while empty text has a level of its
  // own, "none".
  const Case cases[] = {
      {"I would happily pay for this, I spend hours every week", "L2_explicit_wtp"},
      {"i already pay for two tools and would pay for a third", "L3_paying"},
      {"We hired a freelancer for it", "L3_paying"},
      {"我们订阅了三个工具", "L3_paying"},
      {"it takes me hours", "L1_time_cost"},
      {"每天手动做", "L1_time_cost"},
      {"nothing here at all", "L0_rant"},
      {"", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_money(c.text).level, c.level) << c.text;

  // Both levels without a match give the same placeholder as evidence, so evidence alone can't
  // tell empty text from an unpaid rant.
  EXPECT_EQ(detect_money("").evidence, "无");
  EXPECT_EQ(detect_money("nothing here at all").evidence, "无");
  // The evidence is the whole text collapsed and cut, not the matched words.
  const std::string long_text = "I spend  hours\n on " + repeat("x", 200);
  const Money money = detect_money(long_text);
  EXPECT_EQ(money.evidence, text::cut("I spend hours on " + repeat("x", 200), 120));
  EXPECT_EQ(text::length(money.evidence), 120u);
}

TEST(Heuristics, AiFitPrefersRiskThenIntegrationThenText) {
  EXPECT_EQ(detect_ai_fit("diagnose my report"), "C");
  EXPECT_EQ(detect_ai_fit("write a browser extension"), "B");
  EXPECT_EQ(detect_ai_fit("Summarize my meeting notes"), "A");
  EXPECT_EQ(detect_ai_fit("帮我翻译合同"), "A");
  EXPECT_EQ(detect_ai_fit("a rapid fix"), "B");  // "api" inside "rapid"
  // B is also the answer when no word matches, so B by itself doesn't show that an integration
  // word was found.
  EXPECT_EQ(detect_ai_fit("hello there"), "B");
}

TEST(Heuristics, FrequencyTakesTheMostFrequentMention) {
  EXPECT_EQ(detect_frequency("I do it DAILY"), "daily");
  // "weekly" stands first in the text, yet "daily" wins: the order of the checks decides, not the
  // position of the words.
  EXPECT_EQ(detect_frequency("weekly, and daily too"), "daily");
  EXPECT_EQ(detect_frequency("每周都要对账"), "weekly");
  EXPECT_EQ(detect_frequency("every month"), "monthly");
  EXPECT_EQ(detect_frequency("now and then"), "unknown");
}

TEST(Heuristics, IsZhNeedsFourIdeographsAndTwelvePercent) {
  // Both mixed texts are 60 characters long, so the twelve percent limit is 7.2 ideographs. Seven
  // ideographs satisfy the minimum of four but miss the share.
  EXPECT_TRUE(is_zh(repeat("中", 10) + repeat("a", 50)));  // 10 >= 7.2
  EXPECT_FALSE(is_zh(repeat("中", 7) + repeat("a", 53)));  // 7 < 7.2
  EXPECT_TRUE(is_zh("有没有用"));
  EXPECT_FALSE(is_zh("有没有"));                  // fewer than 4
  // Eleven full-width marks would pass both limits if they counted as Chinese characters.
  EXPECT_FALSE(is_zh("、。！？「」，：；（）"));  // punctuation is no ideograph
  EXPECT_FALSE(is_zh(""));
}

TEST(Heuristics, StripHtmlDropsScriptsStylesAndTags) {
  // A tag turns into a space, not into nothing, so the words around <br/> stay apart.
  EXPECT_EQ(strip_html("<p>Hello<br/>world</p>"), "Hello world");
  // For script and style the content goes along with the tags. The opening and closing tags differ
  // in case and the script body spans two lines, so the match has to ignore case and run across
  // line breaks.
  EXPECT_EQ(strip_html("a<SCRIPT type='x'>var x = 1;\nalert(x)</script>b<style>p{}</STYLE>c"),
            "a b c");
  // &nbsp; decodes to a space that is then trimmed with the rest of the ending, so trimming has to
  // come after decoding.
  EXPECT_EQ(strip_html("  fish &amp; chips&nbsp; "), "fish & chips");
  // Decoded after the tags are gone: an escaped tag is text, not markup.
  EXPECT_EQ(strip_html("<p>use &lt;b&gt; for bold</p>"), "use <b> for bold");
  // The space also appears between ideographs, where the source had none. A phrase broken up by a
  // tag therefore no longer matches as one piece.
  EXPECT_EQ(strip_html("<b>有没有</b>好用的工具"), "有没有 好用的工具");
  EXPECT_EQ(strip_html(""), "");
}

TEST(Heuristics, LooksLikeSignalNeedsLengthAndAComplaintKeyword) {
  EXPECT_TRUE(looks_like_signal("I still do this MANUALLY!!"));
  EXPECT_TRUE(looks_like_signal("这个软件真的太难用了，每次导出都要等很久很久很久很久很久"));
  EXPECT_TRUE(looks_like_signal("Honestly I'd pay for anything that works"));
  // The same keyword passes in the first row, where the text is 26 characters long. Here it is 8,
  // so length alone rejects it.
  EXPECT_FALSE(looks_like_signal("manually"));  // too short
  // At 39 characters this is long enough, and it fails for want of a complaint keyword.
  EXPECT_FALSE(looks_like_signal("A perfectly happy customer writing here"));
}

TEST(MakeSignal, GatesOnLengthOfTitleSpaceAndText) {
  struct Case {
    std::string title;
    std::string text;
    bool force;
    bool made;
  };
  // Length is measured on title, one space and text together. Without force the minimum is 25
  // characters and a complaint keyword is required. With force the minimum drops to 10 and the
  // keyword is not required: "abcd efghi" contains none and is still made.
  const Case cases[] = {
      {"", "I do all of it manually", false, false},                 // 1 + 23 = 24
      {"", "I do all of it manually.", false, true},                 // the joining space counts: 25
      {"A long enough title here", "nothing to see", false, false},  // no keyword
      {"abcd", "efghi", true, true},                                 // 4 + 1 + 5 = 10
      {"abcd", "efgh", true, false},                                 // 9
  };
  for (const Case& c : cases) {
    const auto signal = make_signal("hn", "Hacker News", "https://e.com/1", "2024-01-01", c.title,
                                    c.text, "", "medium", {}, c.force);
    EXPECT_EQ(signal.has_value(), c.made) << "[" << c.title << "] [" << c.text << "]";
  }
}

TEST(MakeSignal, BuildsTheRecordInFieldOrder) {
  // Has to exist before make_signal runs, because the missing date and collected_at are both taken
  // from the current day.
  testing::RecordingClock clock;
  const auto signal =
      make_signal("hn", "Hacker News", "https://Example.com/item/1/", "", " Title \n here ",
                  "I spend hours   doing this manually every day");
  ASSERT_TRUE(signal.has_value());
  const Json& s = *signal;

  std::vector<std::string> keys;
  // Comparing key order works only because Json iterates in insertion order. A new field has to be
  // added to the expected list at the place where make_signal inserts it.
  for (const auto& item : s.items()) keys.push_back(item.key());
  const std::vector<std::string> expected_keys = {
      "id",           "cluster",     "source",       "region",        "platform",
      "url",          "date",        "lang",         "title",         "quote",
      "quote_zh",     "persona",     "pain",         "pain_zh",       "workaround",
      "money_signal", "money_level", "frequency",    "audience_hint", "ai_fit",
      "confidence",   "notes",       "collected_at", "status",        "dedupe_key",
      "signal_score"};
  EXPECT_EQ(keys, expected_keys);

  const std::string text = "I spend hours doing this manually every day";
  // The id hashes the address exactly as given, with its capital E and closing slash, followed by
  // the collapsed text. The same post with edited text therefore gets a new id, while its
  // dedupe_key, built from the address, stays the same.
  EXPECT_EQ(s["id"],
            "sig-live-" + hash::md5_hex("https://Example.com/item/1/" + text).substr(0, 10));
  EXPECT_EQ(s["cluster"], "live");
  EXPECT_EQ(s["region"], "intl");
  EXPECT_EQ(s["date"], "2024-09-15");  // no date given: today
  EXPECT_EQ(s["collected_at"], "2024-09-15");
  EXPECT_EQ(s["lang"], "en");
  EXPECT_EQ(s["title"], "Title here");
  EXPECT_EQ(s["quote"], text);
  EXPECT_EQ(s["pain"], text);
  // Filled only for Chinese text, as the next test shows; an English record keeps the field but
  // leaves it empty.
  EXPECT_EQ(s["pain_zh"], "");
  EXPECT_EQ(s["persona"], "自动采集");
  EXPECT_EQ(s["money_level"], "L1_time_cost");
  // Money is judged on title and text joined by a space, so a price mentioned only in a title
  // counts too.
  EXPECT_EQ(s["money_signal"], "Title here " + text);
  EXPECT_EQ(s["frequency"], "daily");
  EXPECT_EQ(s["ai_fit"], "B");
  EXPECT_EQ(s["confidence"], "medium");
  EXPECT_EQ(s["notes"], "实时扫描采集");
  EXPECT_EQ(s["status"], "new");
  EXPECT_EQ(s["dedupe_key"], "https://example.com/item/1");
  EXPECT_EQ(s["signal_score"], 10 + 8 + 10 + 8);
}

TEST(MakeSignal, CutsInCharactersAndMarksChinese) {
  const std::string title = repeat("标", 250);
  const std::string body = repeat("每天手动整理发票太麻烦", 30);  // 330 characters
  // Each limit is counted in characters: the title of 250 is cut to 200, and the body of 330 gives
  // a quote of 240 and a pain of 200. A limit in bytes would keep about a third of that, since
  // these ideographs take three bytes each in UTF-8.
  const auto signal = make_signal("weibo", "微博热搜", "", "2024-09-01", title, body);
  ASSERT_TRUE(signal.has_value());
  EXPECT_EQ(text::length((*signal)["title"].get<std::string>()), 200u);
  EXPECT_EQ((*signal)["quote"], text::cut(body, 240));
  EXPECT_EQ((*signal)["pain"], text::cut(body, 200));
  EXPECT_EQ((*signal)["pain_zh"], text::cut(body, 200));
  EXPECT_EQ((*signal)["lang"], "zh");
  EXPECT_EQ((*signal)["region"], "cn");  // the Chinese platform label decides

  // With no text, the title takes its place both in the quote and in the hash, so the id is made
  // from "u" plus the title. Force is needed because the call should not depend on the keyword
  // check.
  const auto title_only = make_signal("hn", "Hacker News", "u", "", "Is there a tool for invoices?",
                                      "", "", "medium", {}, true);
  ASSERT_TRUE(title_only.has_value());
  EXPECT_EQ((*title_only)["quote"], "Is there a tool for invoices?");
  EXPECT_EQ((*title_only)["id"],
            "sig-live-" + hash::md5_hex("uIs there a tool for invoices?").substr(0, 10));
}

TEST(MakeSignal, ExtrasFillOnlyEmptyKnownFieldsAndCountInTheKey) {
  const Json extra = {{"audience_hint", "score 5 / 评论 2"},
                      {"region", "cn"},
                      {"not_a_field", "x"},
                      {"workaround", ""},
                      {"url", "https://E.com/A/"}};
  // The address argument is empty, which leaves that field open for the extra one. Region is
  // already "intl" by the time extras are applied, so the extra "cn" has no effect, and a key
  // outside the record is dropped instead of added.
  const auto signal = make_signal("hn", "Hacker News", "", "2024-09-01", "title",
                                  "I do my invoices manually every week", "", "medium", extra);
  ASSERT_TRUE(signal.has_value());
  EXPECT_EQ((*signal)["audience_hint"], "score 5 / 评论 2");
  EXPECT_EQ((*signal)["region"], "intl");
  EXPECT_FALSE(signal->contains("not_a_field"));
  EXPECT_EQ((*signal)["workaround"], "");
  EXPECT_EQ((*signal)["url"], "https://E.com/A/");
  // Computed after the extras are in, or it would miss the address they supplied. The key
  // lowercases the path as well as the host and drops the closing slash, while the url field keeps
  // its spelling.
  EXPECT_EQ((*signal)["dedupe_key"], "https://e.com/a");
}

TEST(Dedupe, KeepsTheFirstOfEachKeyFallingBackOnTheId) {
  const std::vector<Json> signals = {
      {{"id", "1"}, {"dedupe_key", "k"}}, {{"id", "2"}, {"dedupe_key", "k"}},
      {{"id", "3"}, {"dedupe_key", ""}},  {{"id", "3"}, {"dedupe_key", ""}},
      {{"id", "4"}, {"dedupe_key", "3"}},
  };
  std::vector<std::string> ids;
  // Signal 2 repeats key "k". The first 3 has an empty key and is remembered by its id, so the
  // second 3 is a repeat. Signal 4 goes too, because its key "3" equals that id: keys and fallback
  // ids share one set of seen values.
  for (const Json& s : _dedupe(signals)) ids.push_back(s["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "3"}));

  // Two signals remain after deduplication and the limit of 1 leaves one. A limit of 0 means no
  // signals, not unlimited, and the errors are passed on whatever the limit is.
  EXPECT_EQ(_finish(signals, {"e"}, 1).signals.size(), 1u);
  EXPECT_TRUE(_finish(signals, {}, 0).signals.empty());
  EXPECT_EQ(_finish(signals, {"e"}, 1).errors, std::vector<std::string>{"e"});
}

TEST(Sources, TableOrderDefaultsAndMeta) {
  const Json meta = source_meta();
  // Has to stop the test on failure, since rows 1 and 5 are read by index further down.
  ASSERT_EQ(meta.size(), 13u);
  std::vector<std::string> ids, defaults;
  for (const Json& row : meta) {
    ids.push_back(row["id"]);
    // Defaults are gathered in table order, so moving a row in the table changes this list as well
    // as ids.
    if (row["default"].get<bool>()) defaults.push_back(row["id"]);
    std::vector<std::string> fields;
    for (const auto& item : row.items()) fields.push_back(item.key());
    EXPECT_EQ(fields, (std::vector<std::string>{"id", "name", "desc", "default", "region"}));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"hn", "reddit", "appstore", "github", "rss", "bilibili",
                                           "juejin", "v2ex", "rss_cn", "weibo", "douyin",
                                           "xiaohongshu", "rsshub_cn"}));
  EXPECT_EQ(defaults, (std::vector<std::string>{"hn", "reddit", "appstore", "bilibili", "juejin",
                                                "weibo", "douyin"}));
  EXPECT_EQ(meta[1]["name"], "Reddit 垂直社区");
  EXPECT_EQ(meta[5]["region"], "cn");
}

TEST(Collect, UnknownSourceGivesOneMessage) {
  // An unknown id is reported through errors like a failed request, so a caller needs no separate
  // handling for it.
  const CollectResult result = collect("nope");
  EXPECT_TRUE(result.signals.empty());
  EXPECT_EQ(result.errors, std::vector<std::string>{"未知数据源: nope"});
}

TEST(Helpers, RotationSinceMomentAndFormEncoding) {
  const std::vector<int> list = {1, 2, 3, 4, 5};
  EXPECT_EQ(rotated(list, 0), list);
  // The offset wraps around the size: 7 modulo 5 is 2, so the list starts at its third element. An
  // empty list has no size to wrap by and comes back empty.
  EXPECT_EQ(rotated(list, 7), (std::vector<int>{3, 4, 5, 1, 2}));
  EXPECT_TRUE(rotated(std::vector<int>{}, 3).empty());

  const long long midnight = testing::local_time(2024, 9, 11);
  // Only the calendar date counts and it stands for local midnight, so a time of day after it
  // changes nothing. Text that is not a date gives no moment, not zero.
  EXPECT_EQ(since_moment("2024-09-11"), midnight);
  EXPECT_EQ(since_moment("2024-09-11 10:30:00"), midnight);
  EXPECT_EQ(since_moment("yesterday"), std::nullopt);
  EXPECT_EQ(since_moment(""), std::nullopt);

  EXPECT_TRUE(earlier_than_since("2024-09-10T23:00:00Z", "2024-09-11"));
  // The same day is not earlier, even though `since` names a later hour. If either side is empty
  // the answer is false, so an item without a date is kept.
  EXPECT_FALSE(earlier_than_since("2024-09-11", "2024-09-11 08:00"));
  EXPECT_FALSE(earlier_than_since("", "2024-09-11"));
  EXPECT_FALSE(earlier_than_since("2000-01-01", ""));

  // Pairs keep their order and a space becomes "+". The ideograph is escaped as its three UTF-8
  // bytes, E5 8F 91.
  EXPECT_EQ(form_encode({{"query", "wish there was"}, {"f", "a>1&b=\"c\"/发"}}),
            "query=wish+there+was&f=a%3E1%26b%3D%22c%22%2F%E5%8F%91");
}

TEST(CollectFeeds, ReadsEachFeedAndReportsTheFailedOnes) {
  testing::FakeUpstream fake;
  testing::RecordingClock clock;
  fake.on("GET", "/ok.xml",
          testing::FakeUpstream::text(testing::FixtureFolder{"toolkit"}.text("rss2.xml"),
                                      "application/rss+xml"));
  fake.on("GET", "/broken.xml", testing::FakeUpstream::text("<rss><channel>", "text/xml"));
  // The two failing feeds come first, so the signal from the last one shows that a failure doesn't
  // end the run. No answer is registered for /missing.xml, which makes the fake reply 404.
  const std::vector<Feed> feeds = {{"坏源", fake.base() + "/missing.xml"},
                                   {"Broken", fake.base() + "/broken.xml"},
                                   {"Launches", fake.base() + "/ok.xml"}};

  // "{name}" in the persona is replaced by the feed's name, giving "Launches 读者" for the third
  // feed.
  const CollectResult result =
      _collect_feeds(feeds, "rss_cn", "{name} 读者", "low", "2024-09-01", 30, "cn");
  ASSERT_EQ(result.errors.size(), 2u);
  EXPECT_EQ(result.errors[0], "RSS 坏源 失败: HTTP Error 404: Not Found");
  // Only the start is compared, because the rest is the XML parser's own wording.
  EXPECT_TRUE(result.errors[1].starts_with("RSS Broken 失败: ")) << result.errors[1];
  ASSERT_EQ(result.signals.size(), 1u);  // the second item has no complaint in it
  const Json& s = result.signals[0];
  EXPECT_EQ(s["source"], "rss_cn");
  EXPECT_EQ(s["platform"], "Launches");
  EXPECT_EQ(s["persona"], "Launches 读者");
  EXPECT_EQ(s["region"], "cn");
  EXPECT_EQ(s["url"], "https://example.com/posts/1");
  // The feed date is stored as the parser cut it, without its zone, and is not rewritten to
  // year-month-day.
  EXPECT_EQ(s["date"], "Tue, 10 Sep 2024 08:00:00");
  EXPECT_EQ(s["quote"], "Invoice helper. I do every invoice manually");
  // One pause for three feeds: a feed that fails is left without pausing.
  EXPECT_EQ(clock.sleeps(), std::vector<double>{0.4});

  // The item of 10 September is older than this `since`.
  EXPECT_TRUE(
      _collect_feeds(feeds, "rss_cn", "{name}", "low", "2024-09-11", 30, "cn").signals.empty());
}

}  // namespace
}  // namespace fennix::collectors
