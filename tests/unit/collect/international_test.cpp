/*
 * Drives the international collectors (Hacker News, Reddit, App Store, GitHub and the Product Hunt
 * feed) against one local fake and checks both ends: the requests sent, and the signals, error
 * messages and pauses that result. Each test registers its routes before it calls a collector,
 * because the call does all its work before returning, and then reads the fake's request log and
 * the CollectResult. The recording clock fixes today's date and lists every sleep, so pauses are
 * compared as exact numbers and in order.
 */
#include "collect/international.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "unit/collect/fake_services.h"

namespace fennix::collectors {
namespace {

using testing::Answer;
using testing::FakeUpstream;
using testing::ReceivedRequest;

constexpr testing::FixtureFolder kFixtures{"international"};

// Takes one parameter from each request in the order of the log, so comparing the list checks the
// number and the order of the queries together.
std::vector<std::string> param(const std::vector<ReceivedRequest>& requests,
                               const std::string& key) {
  std::vector<std::string> out;
  for (const ReceivedRequest& r : requests) out.push_back(r.param(key));
  return out;
}

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class InternationalTest : public testing::FakeServicesTest {};

// ---- Hacker News ------------------------------------------------------------------------

TEST_F(InternationalTest, HnRotatesItsQueriesAndUsesRelevanceSearchWithoutSince) {
  fake_.on("GET", "/api/v1/search", FakeUpstream::json({{"hits", Json::array()}}));
  // No keywords are given, so the built-in queries are used, and round 5 decides which four of
  // them.
  const CollectResult result = collect_hn(40, {}, "", 5);

  EXPECT_TRUE(result.errors.empty());
  const auto requests = fake_.requests("/api/v1/search");
  EXPECT_EQ(param(requests, "query"),
            (std::vector<std::string>{"alternative to", "wish there was a tool",
                                      "is there a tool for", "I hate doing manually"}));
  EXPECT_EQ(requests[0].param("tags"), "comment");
  EXPECT_EQ(requests[0].param("hitsPerPage"), "20");
  // Without `since` no time filter is sent, and the date-ordered search must stay untouched.
  EXPECT_EQ(requests[0].param("numericFilters"), "");
  EXPECT_EQ(requests[0].header("User-Agent"), UA);
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
  EXPECT_EQ(fake_.count("/api/v1/search_by_date"), 0u);
  // One pause follows each of the four queries, the last included. The parentheses matter: (4,
  // 0.4) is four equal values, while braces would make a list of the two numbers.
  EXPECT_EQ(clock_.sleeps(), std::vector<double>(4, 0.4));
}

TEST_F(InternationalTest, HnWithSinceSearchesByDateAndDropsOlderHits) {
  // Only the date-ordered route is registered, so a collector that used the relevance search here
  // would find no hits.
  fake_.on("GET", "/api/v1/search_by_date", kFixtures.json("hn_hits.json"));
  const CollectResult result = collect_hn(40, {"invoice"}, "2024-09-01");

  const auto requests = fake_.requests("/api/v1/search_by_date");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].param("query"), "invoice");
  // `since` is a calendar day, and the filter carries it as epoch seconds of that day in local
  // time, so the expected number is computed rather than written down.
  EXPECT_EQ(requests[0].param("numericFilters"),
            "created_at_i>" + std::to_string(testing::local_time(2024, 9, 1)));

  // Moderated titles, empty texts and the August hit are left out.
  ASSERT_EQ(result.signals.size(), 2u);
  const Json& first = result.signals[0];
  // The link is built from the hit's id on the overridden site host, as the discussion page and
  // not an outside address.
  EXPECT_EQ(first["url"], fake_.base() + "/item?id=41000001");
  EXPECT_EQ(first["platform"], "Hacker News");
  EXPECT_EQ(first["persona"], "HN 技术/创业读者");
  EXPECT_EQ(first["date"], "2024-09-12");
  EXPECT_EQ(first["title"], "Ask HN: What do you do by hand?");
  EXPECT_EQ(first["quote"], "I still reconcile every invoice manually , I wish there was a tool.");
  // The word "removed" inside an ordinary title does not make it a moderated one, so the hit
  // stays.
  EXPECT_EQ(result.signals[1]["title"], "Show HN: removed the pain from spreadsheets");
  EXPECT_EQ(result.signals[1]["quote"], "Is there a tool for merging spreadsheets without pain?");
}

TEST_F(InternationalTest, HnWithoutSinceKeepsOldHits) {
  fake_.on("GET", "/api/v1/search", kFixtures.json("hn_hits.json"));
  // The same fixture gives two signals with `since` and three without, the August hit being the
  // third. The first argument caps the signals: with 2 only two of the three are returned.
  EXPECT_EQ(collect_hn(40, {"invoice"}).signals.size(), 3u);
  EXPECT_EQ(collect_hn(2, {"invoice"}).signals.size(), 2u);
}

TEST_F(InternationalTest, HnCharacterReferencesAreDecodedBeforeTheTextIsGraded) {
  fake_.on("GET", "/api/v1/search", kFixtures.json("hn_escaped.json"));
  const CollectResult result = collect_hn(40, {"invoice"});

  // "I&#x27;d pay" is the only complaint phrase: undecoded, the comment would not count.
  ASSERT_EQ(result.signals.size(), 1u);
  const Json& signal = result.signals[0];
  EXPECT_EQ(signal["quote"],
            "I'd pay for something that reconciles Stripe & QuickBooks. Right now it's a \"copy "
            "the CSV\" job / every month.");
  EXPECT_EQ(signal["money_level"], "L2_explicit_wtp");
  EXPECT_EQ(signal["frequency"], "monthly");
}

TEST_F(InternationalTest, HnFailingQueriesBecomeMessagesAndTheOthersStillCount) {
  // Query a fails at the HTTP level, b answers 200 with JSON that breaks off, and c sends good
  // hits in a compressed body. Neither failure may stop the queries after it.
  fake_.on("GET", "/api/v1/search", [](const ReceivedRequest& r) {
    if (r.param("query") == "a") return FakeUpstream::status(500);
    if (r.param("query") == "b") return FakeUpstream::text("{\"hits\": [", "application/json");
    Answer answer = kFixtures.json("hn_hits.json");
    answer.gzip = true;
    return answer;
  });
  const CollectResult result = collect_hn(40, {"a", "b", "c"});

  EXPECT_EQ(result.errors,
            (std::vector<std::string>{"HN「a」失败: HTTP Error 500: Internal Server Error",
                                      "HN「b」失败: 应答不是有效的 JSON"}));
  EXPECT_EQ(result.signals.size(), 3u);  // from the gzip answer
  // A failed query goes on without a pause, so three queries leave only the one after c.
  EXPECT_EQ(clock_.sleeps(), std::vector<double>{0.4});
}

// ---- Reddit ------------------------------------------------------------------------------

TEST_F(InternationalTest, RedditAsciiKeywordsAddTargetsAndRotationMovesBySix) {
  fake_.on("GET", "/api/posts/search", FakeUpstream::json({{"data", Json::array()}}));
  // Two ASCII keywords over three subreddits make the six requests. 发票 is not sent to Reddit at
  // all.
  const CollectResult result = collect_reddit(40, {"发票", "invoice tool", "crm"}, "", 1);

  EXPECT_TRUE(result.errors.empty());
  const auto requests = fake_.requests("/api/posts/search");
  EXPECT_EQ(param(requests, "subreddit"),
            (std::vector<std::string>{"smallbusiness", "smallbusiness", "Entrepreneur",
                                      "Entrepreneur", "SaaS", "SaaS"}));
  EXPECT_EQ(param(requests, "query"),
            (std::vector<std::string>{"invoice tool", "crm", "invoice tool", "crm", "invoice tool",
                                      "crm"}));
  EXPECT_EQ(requests[0].param("limit"), "20");
  EXPECT_EQ(requests[0].param("sort"), "desc");
  // The span contains 29 February 2024, so 730 days before 2024-09-15 is one day short of two
  // calendar years: 2022-09-16, not the 15th.
  EXPECT_EQ(requests[0].param("after"), "2022-09-16");  // 730 days before today
  EXPECT_EQ(clock_.sleeps(), std::vector<double>(6, 2.2));
}

TEST_F(InternationalTest, RedditWaitsOutRateLimitsButRecordsEveryOtherFailedAttempt) {
  // Atomic because the fake may call the handler from a thread other than the test's.
  std::atomic<int> selfhosted_calls{0};
  fake_.on("GET", "/api/posts/search", [&](const ReceivedRequest& r) {
    const std::string sub = r.param("subreddit");
    if (sub == "smallbusiness") return FakeUpstream::status(429);
    if (sub == "Entrepreneur") return FakeUpstream::status(500);
    if (sub == "SaaS") return FakeUpstream::text("<html>busy</html>", "text/html");
    // The && stops at the name, so only selfhosted requests are counted: the first is answered
    // with 422, later ones normally.
    if (sub == "selfhosted" && selfhosted_calls++ == 0) return FakeUpstream::status(422);
    return FakeUpstream::json({{"data", Json::array()}});
  });
  const CollectResult result = collect_reddit();

  std::map<std::string, int> attempts;
  for (const auto& r : fake_.requests("/api/posts/search")) ++attempts[r.param("subreddit")];
  // A target is tried three times at most. selfhosted stops after its second try because that one
  // is answered.
  EXPECT_EQ(attempts["smallbusiness"], 3);
  EXPECT_EQ(attempts["Entrepreneur"], 3);
  EXPECT_EQ(attempts["SaaS"], 3);
  EXPECT_EQ(attempts["selfhosted"], 2);
  EXPECT_EQ(attempts["Bookkeeping"], 1);
  // Repeated 429 answers end in one message, and so do the unreadable ones from SaaS, while each
  // 500 adds its own. The 422 that selfhosted recovered from leaves none.
  EXPECT_EQ(result.errors, (std::vector<std::string>{
                               "Reddit r/smallbusiness 失败: HTTP Error 429: Too Many Requests",
                               "Reddit r/Entrepreneur 失败: HTTP Error 500: Internal Server Error",
                               "Reddit r/Entrepreneur 失败: HTTP Error 500: Internal Server Error",
                               "Reddit r/Entrepreneur 失败: HTTP Error 500: Internal Server Error",
                               "Reddit r/SaaS 失败: 应答不是有效的 JSON",
                           }));
  // The wait before a retry grows from 3 to 6 seconds, and 2.2 follows each target whether it
  // succeeded or not. After a 500 the next try comes at once, so Entrepreneur shows only the
  // closing 2.2.
  EXPECT_EQ(clock_.sleeps(), (std::vector<double>{3, 6, 2.2,  // smallbusiness
                                                  2.2,        // Entrepreneur: no waiting
                                                  3, 6, 2.2,  // SaaS: unreadable answer
                                                  3, 2.2,     // selfhosted: second try answers
                                                  2.2, 2.2}));
}

TEST_F(InternationalTest, RedditPostsBecomeSignalsJudgedOnWhatIsLeftOfThem) {
  // A single target returns posts, so each signal below comes from one answer and not from repeats
  // across subreddits.
  fake_.on("GET", "/api/posts/search", [](const ReceivedRequest& r) {
    if (r.param("subreddit") == "smallbusiness") return kFixtures.json("reddit_posts.json");
    return FakeUpstream::json({{"data", Json::array()}});
  });
  const CollectResult result = collect_reddit(40, {}, "2024-09-01");

  // A given `since` takes the place of the 730-day window.
  EXPECT_EQ(fake_.requests("/api/posts/search")[0].param("after"), "2024-09-01");
  ASSERT_EQ(result.signals.size(), 2u);  // the 2023 post is before `since`
  const Json& removed = result.signals[0];
  // The quote is the title, a full stop and the body, as in "Month end close. We spend hours…".
  // With the body gone the joining stop remains, hence "?.".
  EXPECT_EQ(removed["quote"], "Is there a tool that reconciles bank feeds?.");
  // The post's own subreddit wins over the one searched, which was smallbusiness.
  EXPECT_EQ(removed["platform"], "r/Bookkeeping");
  EXPECT_EQ(removed["persona"], "r/Bookkeeping 社区成员");
  EXPECT_EQ(removed["url"], fake_.base() + "/r/Bookkeeping/comments/1a/is_there_a_tool/");
  EXPECT_EQ(removed["date"], "2024-09-12");
  EXPECT_EQ(removed["audience_hint"], "score 12 / 评论 3");

  const Json& bare = result.signals[1];  // no subreddit, time as text, no counts, odd permalink
  // Without a subreddit in the post, the searched one is named instead.
  EXPECT_EQ(bare["platform"], "r/smallbusiness");
  EXPECT_EQ(bare["date"], "2024-09-13");
  EXPECT_EQ(bare["audience_hint"], "score 0 / 评论 0");
  EXPECT_EQ(bare["quote"], "Month end close. We spend hours every week copying numbers manually.");
  // A permalink that lacks its leading slash gets one. Joined directly to the host, "@example.com"
  // would turn the host into user information, and the link would lead to example.com.
  EXPECT_EQ(bare["url"], fake_.base() + "/@example.com/r/Bookkeeping/comments/1b/month_end/");
}

// ---- App Store ---------------------------------------------------------------------------

const std::string kReviewsPattern =
    "/us/rss/customerreviews/page=1/id=(\\d+)/sortby=mostrecent/json";

// The exact path of one app's feed. Tests use it to give single apps their own answer while the
// pattern route serves the rest.
std::string reviews_path(const std::string& id) {
  return "/us/rss/customerreviews/page=1/id=" + id + "/sortby=mostrecent/json";
}

TEST_F(InternationalTest, AppStoreRotationAlternatesBetweenHalvesOfTheAppList) {
  fake_.on_regex("GET", kReviewsPattern, FakeUpstream::json({{"feed", Json::object()}}));
  // Round 1 asks for entries 9 to 17 of the list, nine feeds in list order with a pause after
  // each. The ids are read from APPSTORE_APPS, so replacing an app does not break the test.
  collect_appstore(40, {}, "", 1);

  std::vector<std::string> paths;
  for (const auto& r : fake_.requests()) paths.push_back(r.path);
  std::vector<std::string> expected;
  for (size_t i = 9; i < 18; ++i) expected.push_back(reviews_path(APPSTORE_APPS[i].id));
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(clock_.sleeps(), std::vector<double>(9, 0.3));
}

TEST_F(InternationalTest, AppStoreKeepsLowRatedReviewsOnly) {
  // A feed object without "entry" is an app that has no reviews, so the other apps add nothing to
  // the result.
  fake_.on_regex("GET", kReviewsPattern, FakeUpstream::json({{"feed", {{"author", "x"}}}}));
  fake_.on("GET", reviews_path("1232780281"), kFixtures.json("appstore_reviews.json"));
  const CollectResult result = collect_appstore(40, {}, "2024-09-01");

  // Left out: the app's own description entry, the 3-star review and the 2023 review.
  ASSERT_EQ(result.signals.size(), 2u);
  const std::string review_page = fake_.base() + "/us/review?id=1232780281&type=Purple%20Software";

  const Json& rant = result.signals[0];
  EXPECT_EQ(rant["platform"], "App Store · Notion");
  EXPECT_EQ(rant["persona"], "Notion 付费/活跃用户（1 星评论）");
  EXPECT_EQ(rant["confidence"], "high");
  EXPECT_EQ(rant["date"], "2024-09-12");
  // This review brings its own review link, which is kept as it is, on Apple's host instead of the
  // fake's.
  EXPECT_EQ(rant["url"], "https://itunes.apple.com/us/review?id=1232780281&type=Purple%20Software");
  // The text names no price or lost time, so the money signal falls back to a fixed label and the
  // level stays at the lowest.
  EXPECT_EQ(rant["money_signal"], "付费用户差评");
  EXPECT_EQ(rant["money_level"], "L0_rant");

  const Json& unrated = result.signals[1];
  // A missing rating counts as 0 stars and therefore falls among the low ratings that are kept.
  EXPECT_EQ(unrated["persona"], "Notion 付费/活跃用户（0 星评论）");
  EXPECT_EQ(unrated["url"], review_page);  // the feed's own address is no review link
  EXPECT_EQ(unrated["money_level"], "L1_time_cost");
  // The title "Exports" and the review text are joined by a space before the phrase is picked out,
  // which is why the word appears twice.
  EXPECT_EQ(unrated["money_signal"],
            "Exports Exports take hours and I redo them manually each time");
}

TEST_F(InternationalTest, AppStoreReviewsSharingTheReviewPageAreAllKept) {
  fake_.on_regex("GET", kReviewsPattern, FakeUpstream::json({{"feed", Json::object()}}));
  // These entries carry no link, so both fall back to the app's review page. Dropping duplicates
  // by url alone would lose the second complaint.
  Json entries = Json::array();
  for (const char* text : {"So frustrating, exports fail every time I try",
                           "Painful sync, I redo my notes manually"}) {
    entries.push_back({{"im:rating", {{"label", "1"}}},
                       {"content", {{"label", text}}},
                       {"title", {{"label", "Bad"}}},
                       {"updated", {{"label", "2024-09-12"}}}});
  }
  fake_.on("GET", reviews_path("1232780281"), FakeUpstream::json({{"feed", {{"entry", entries}}}}));
  EXPECT_EQ(collect_appstore().signals.size(), 2u);
}

TEST_F(InternationalTest, AppStoreReadsASingleEntryObject) {
  fake_.on_regex("GET", kReviewsPattern, FakeUpstream::json({{"feed", Json::object()}}));
  // With a single review the feed gives "entry" as an object and not as an array. Looping over it
  // directly would visit its fields, so it has to be treated as a list of one.
  fake_.on("GET", reviews_path("1232780281"), kFixtures.json("appstore_single.json"));
  const CollectResult result = collect_appstore();
  ASSERT_EQ(result.signals.size(), 1u);
  EXPECT_EQ(result.signals[0]["persona"], "Notion 付费/活跃用户（2 星评论）");
}

TEST_F(InternationalTest, AppStoreFailingFeedsBecomeMessages) {
  fake_.on_regex("GET", kReviewsPattern, FakeUpstream::json({{"feed", Json::object()}}));
  fake_.on("GET", reviews_path("1232780281"), FakeUpstream::status(500));
  // Valid JSON of the wrong shape: an array where an object is expected. It counts as a feed
  // without reviews and adds no message, so four odd answers give three errors.
  fake_.on("GET", reviews_path("1290128888"), FakeUpstream::json(Json::array()));
  fake_.on("GET", reviews_path("1107711722"), FakeUpstream::text("<html>", "text/html"));
  // The header is set by hand and the body stays plain, so the client is told to unpack something
  // that is not gzip. Setting the answer's gzip flag would compress the body and make it valid.
  Answer bad_gzip = FakeUpstream::text("plainly not gzip", "application/json");
  bad_gzip.headers = {{"Content-Encoding", "gzip"}};
  fake_.on("GET", reviews_path("784907999"), bad_gzip);
  const CollectResult result = collect_appstore();

  ASSERT_EQ(result.errors.size(), 3u);
  EXPECT_EQ(result.errors[0], "App Store Notion 失败: HTTP Error 500: Internal Server Error");
  EXPECT_EQ(result.errors[1], "App Store HubSpot 失败: 应答不是有效的 JSON");
  // The reason comes from the unpacking step and its wording is left open; the test only asks that
  // the prefix is followed by some text.
  EXPECT_TRUE(result.errors[2].starts_with("App Store Later 失败: ")) << result.errors[2];
  EXPECT_GT(result.errors[2].size(), std::string("App Store Later 失败: ").size());
  // Nine feeds are read and the three that failed skip their pause, which leaves six. The array
  // answer pauses like any good one.
  EXPECT_EQ(clock_.sleeps(), std::vector<double>(6, 0.3));
}

// ---- GitHub ------------------------------------------------------------------------------

TEST_F(InternationalTest, GitHubSearchesOpenIssuesCreatedAfterSince) {
  fake_.on("GET", "/search/issues", kFixtures.json("github_issues.json"));
  const CollectResult result = collect_github(30, {}, "2024-09-01");

  const auto requests = fake_.requests("/search/issues");
  // Each query gets the same two filters appended, the open state and the creation day, so GitHub
  // leaves out older issues itself.
  EXPECT_EQ(param(requests, "q"),
            (std::vector<std::string>{
                R"("would be great" feature request manually state:open created:>2024-09-01)",
                R"("wish there was" tool state:open created:>2024-09-01)",
                R"("feature request" automate workflow state:open created:>2024-09-01)"}));
  EXPECT_EQ(requests[0].param("sort"), "created");
  EXPECT_EQ(requests[0].param("order"), "desc");
  EXPECT_EQ(requests[0].param("per_page"), "15");

  ASSERT_EQ(result.signals.size(), 1u);  // the same issue from three queries, kept once
  const Json& issue = result.signals[0];
  // Only the repository's name is shown: acme/ledger becomes ledger, while the url keeps the
  // owner.
  EXPECT_EQ(issue["platform"], "GitHub · ledger");
  EXPECT_EQ(issue["url"], "https://github.com/acme/ledger/issues/12");
  EXPECT_EQ(issue["date"], "2024-09-05");
  EXPECT_EQ(issue["quote"], "Right now I do this manually every month.");
  EXPECT_EQ(issue["persona"], "开源项目用户/开发者");
  // The pause follows each successful query, the last included.
  EXPECT_EQ(clock_.sleeps(), std::vector<double>(3, 2.0));
}

TEST_F(InternationalTest, GitHubKeywordsReplaceTheQueriesAndFailuresAreReported) {
  // The failing query is the middle one, which shows that the round goes on after it.
  fake_.on("GET", "/search/issues", [](const ReceivedRequest& r) {
    if (r.param("q") == "b state:open") return FakeUpstream::status(422);
    return FakeUpstream::json({{"items", Json::array()}});
  });
  // Four keywords are passed but only the first three are searched, so "d" never appears.
  const CollectResult result = collect_github(30, {"a", "b", "c", "d"});
  EXPECT_EQ(param(fake_.requests("/search/issues"), "q"),
            (std::vector<std::string>{"a state:open", "b state:open", "c state:open"}));
  EXPECT_EQ(result.errors,
            std::vector<std::string>{"GitHub「b」失败: HTTP Error 422: Unprocessable Entity"});
  // Query b failed and skipped its pause, so three requests leave two.
  EXPECT_EQ(clock_.sleeps(), std::vector<double>(2, 2.0));
}

// ---- Product feeds -----------------------------------------------------------------------

TEST_F(InternationalTest, RssReadsTheProductHuntFeedThroughTheDispatcher) {
  fake_.on("GET", "/feed",
           FakeUpstream::text(kFixtures.text("producthunt.xml"), "application/atom+xml"));
  // An Atom time is no RFC 2822 date, so `since` lets it pass.
  const CollectResult result = collect("rss", 30, {}, "2030-01-01");

  EXPECT_TRUE(result.errors.empty());
  ASSERT_EQ(result.signals.size(), 1u);
  const Json& s = result.signals[0];
  EXPECT_EQ(s["platform"], "Product Hunt");
  EXPECT_EQ(s["persona"], "Product Hunt 读者");
  EXPECT_EQ(s["confidence"], "low");
  EXPECT_EQ(s["region"], "intl");
  EXPECT_EQ(s["url"], "https://www.producthunt.com/products/ledgerly");
  // The full time stays in the signal, not just the day, because an Atom time is not reduced to a
  // calendar date.
  EXPECT_EQ(s["date"], "2024-09-12T09:00:00-07:00");
  // Title and description are joined in the same way as a Reddit title and body.
  EXPECT_EQ(s["quote"], "Ledgerly. Stop reconciling receipts manually");
  EXPECT_EQ(clock_.sleeps(), std::vector<double>{0.4});
}

// With Unicode matching \d also takes Arabic-Indic digits, which std::stoi refused by throwing:
// the whole source's round was lost ("采集异常: stoi"). One odd date costs nothing but its
// own date test now.
TEST_F(InternationalTest, AnEntryDatedInArabicIndicDigitsCostsTheOthersNothing) {
  // The three items differ in their dates: one has its day in Arabic-Indic digits (the escapes
  // spell 10), one is plain and after `since`, one is from 2020. All three complain clearly enough
  // that the texts are no reason to drop them.
  const std::string feed =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\"><channel><title>t</title>"
      "<item><title>Is there any tool for invoices, I would pay for it</title>"
      "<link>https://example.com/arabic</link>"
      "<pubDate>Tue, \u0661\u0660 Mar 2026 10:00:00 +0000</pubDate>"
      "<description>I waste hours every month doing invoices manually</description></item>"
      "<item><title>Wish there was a tool that reconciles my receipts</title>"
      "<link>https://example.com/ascii</link><pubDate>Tue, 10 Mar 2026 10:00:00 +0000</pubDate>"
      "<description>I do every receipt manually and it takes hours</description></item>"
      "<item><title>Wish there was an app for old receipts, I would pay</title>"
      "<link>https://example.com/old</link><pubDate>Tue, 10 Mar 2020 10:00:00 +0000</pubDate>"
      "<description>I do every receipt manually and it takes hours</description></item>"
      "</channel></rss>";
  fake_.on("GET", "/feed", FakeUpstream::text(feed, "application/rss+xml"));
  const CollectResult result = collect("rss", 30, {}, "2026-01-01");

  // The streamed errors[0] is evaluated only when the expectation fails, so an empty list is never
  // indexed.
  EXPECT_TRUE(result.errors.empty()) << result.errors[0];
  std::vector<std::string> urls;
  for (const Json& s : result.signals) urls.push_back(s["url"]);
  // Only the two plain dates are checked. Whether the oddly dated item itself is kept is left
  // open.
  EXPECT_NE(std::find(urls.begin(), urls.end(), "https://example.com/ascii"), urls.end());
  EXPECT_EQ(std::find(urls.begin(), urls.end(), "https://example.com/old"), urls.end());
  // Counts the entries read before the date test, so the dropped 2020 item is included.
  EXPECT_EQ(result.read, 3u);
}

// A 400 KB answer nested 200 000 deep used to be parsed whole and overflow the stack while the
// tree was copied: it is refused with a message, and the next answer reads as usual.
TEST_F(InternationalTest, AnAnswerNestedTooDeeplyIsRefusedWithAMessage) {
  // The brackets balance, so this is valid JSON and only its depth can be the reason for refusing
  // it.
  fake_.on("GET", "/api/v1/search",
           FakeUpstream::text(std::string(200000, '[') + std::string(200000, ']'),
                              "application/json"));
  const CollectResult deep = collect("hn", 5);
  ASSERT_FALSE(deep.errors.empty());
  EXPECT_NE(deep.errors[0].find("嵌套超过 64 层"), std::string::npos) << deep.errors[0];
  EXPECT_TRUE(deep.signals.empty());

  // Registering the route again replaces its answer, so the second call meets good hits and shows
  // that nothing of the refusal carries over.
  fake_.on("GET", "/api/v1/search", kFixtures.json("hn_hits.json"));
  const CollectResult after = collect("hn", 5);
  EXPECT_TRUE(after.errors.empty());
  EXPECT_FALSE(after.signals.empty());
}

TEST_F(InternationalTest, RssFailuresBecomeOneMessage) {
  fake_.on("GET", "/feed", FakeUpstream::status(503));
  EXPECT_EQ(collect_rss().errors,
            std::vector<std::string>{"RSS Product Hunt 失败: HTTP Error 503: Service Unavailable"});
  // The only feed failed, so no pause is due.
  EXPECT_TRUE(clock_.sleeps().empty());

  // The tags are never closed, so the body arrives with a good status and fails in the parser.
  // What follows the fixed prefix is the parser's own text and is not compared.
  fake_.on("GET", "/feed", FakeUpstream::text("<feed><entry>", "application/atom+xml"));
  const CollectResult garbage = collect_rss();
  ASSERT_EQ(garbage.errors.size(), 1u);
  EXPECT_TRUE(garbage.errors[0].starts_with("RSS Product Hunt 失败: 不是有效的 XML 文档"))
      << garbage.errors[0];
  EXPECT_TRUE(garbage.signals.empty());
}

}  // namespace
}  // namespace fennix::collectors
