/*
 * Asks public search and feed services for complaints and wishes and turns the usable entries into
 * signals. Four of the collectors run their own loop: they take a slice of a query or app list,
 * send a request for each, filter the entries and offer the rest to make_signal, which may decline
 * one. A failed request leaves a line in the error list and the loop goes on, so partial results
 * survive. Signals, errors and the count of entries read end in _finish; the feed collector hands
 * all this to _collect_feeds.
 */
#include "collect/international.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "collect/appstore_reviews.h"
#include "util/clock.h"
#include "util/endpoints.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::collectors {

const std::vector<std::string> HN_QUERIES = {
    "wish there was a tool", "is there a tool for",  "I hate doing manually",
    "what manual task",      "would pay for a tool", "alternative to",
};

// Order and length matter: reddit_targets takes the first six entries by index and pairs those
// subreddits with the user's keywords, so the list must not shrink below six.
const std::vector<RedditTarget> REDDIT_TARGETS = {
    {"smallbusiness", "wish there was"},
    {"Entrepreneur", "wish there was a tool"},
    {"SaaS", "manually"},
    {"selfhosted", "alternative to"},
    {"Bookkeeping", "manually"},
    {"Accounting", "automate"},
    {"LawFirm", "manually"},
    {"PropertyManagement", "manually"},
    {"freelance", "wish there was"},
    {"EtsySellers", "wish there was"},
    {"consulting", "manually"},
    {"ProductManagement", "manually"},
};

// A call takes nine of these eighteen apps, so two successive rotation values cover the list. The
// id goes into the request paths, the name into the source and audience texts.
const std::vector<App> APPSTORE_APPS = {
    {"Notion", "1232780281"},     {"monday.com", "1290128888"}, {"HubSpot", "1107711722"},
    {"FreshBooks", "1052884030"}, {"Invoice2go", "540236748"},  {"Etsy Seller", "1534619962"},
    {"CapCut", "1500855883"},     {"Fireflies", "6463164203"},  {"Later", "784907999"},
    {"Hootsuite", "341249709"},   {"Shopify", "371294472"},     {"Tidio", "916822567"},
    {"Intercom", "739927601"},    {"ChatGPT", "6448311069"},    {"Claude", "6473753684"},
    {"QuickBooks", "584606479"},  {"Canva", "897446215"},       {"Airtable", "914765399"},
};

// The inner quotes are part of the query and ask for the exact phrase. A call sends at most three
// queries without rotation, so a fourth entry would never be used.
const std::vector<std::string> GITHUB_QUERIES = {
    R"("would be great" feature request manually)",
    R"("wish there was" tool)",
    R"("feature request" automate workflow)",
};

namespace {

// Formats the UTC day. A NaN fails both comparisons and, like other unusable values, becomes
// second 0, which prints as "1970-01-01".
std::string utc_date(double unix_seconds) {
  // Garbage beyond year 9999 counts as missing rather than overflowing time_t.
  const bool usable = unix_seconds > -62135596800.0 && unix_seconds < 253402300800.0;
  const std::time_t t = usable ? static_cast<std::time_t>(unix_seconds) : 0;
  std::tm tm{};
  // The _r variant fills the caller's own struct; plain gmtime shares one buffer that collectors
  // running side by side could overwrite.
  gmtime_r(&t, &tm);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &tm);
  return out;
}

// Lets mktime normalise the date: day 5 minus 730 is a negative day of the month, which it carries
// back across months and years.
std::string local_date_days_ago(int days) {
  const std::time_t now = fennix::clock().now();
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_mday -= days;
  // Makes mktime work out daylight saving for the target day. Keeping today's flag could shift the
  // time by an hour and, near midnight, change the date.
  tm.tm_isdst = -1;
  return timefmt::local(std::mktime(&tm), timefmt::kDate);
}

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass the
// comparison.
bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A permalink that does not start with "/" would put its own text into the address's host
// part ("...reddit.com@elsewhere/").
std::string reddit_link(const std::string& permalink) {
  return endpoints::base("reddit_site") + (permalink.starts_with("/") ? "" : "/") + permalink;
}

// Threads that moderators closed: "[flagged] ...", "[dupe] ...".
bool is_moderated(std::string_view title) {
  // The marks count only when the trimmed title opens with a bracket, so an ordinary title that
  // mentions "deleted" is kept.
  static constexpr std::array<std::string_view, 6> kMarks = {"removed", "deleted", "dead",
                                                             "flagged", "merged",  "dupe"};
  const std::string head = text::lower(text::trim(title));
  return head.starts_with("[") && std::any_of(kMarks.begin(), kMarks.end(), [&](auto mark) {
           return text::contains(head, mark);
         });
}

}  // namespace

CollectResult collect_hn(int limit, const std::vector<std::string>& keywords,
                         const std::string& since, int rotation) {
  const auto queries = first_n(rotated(keywords.empty() ? HN_QUERIES : keywords, rotation), 4);
  const auto moment = since_moment(since);
  std::vector<Json> signals;
  std::vector<std::string> errors;
  // Counts entries as they arrive, before any filter, so it can exceed the number of signals.
  size_t read = 0;
  for (const std::string& query : queries) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {"query", query}, {"tags", "comment"}, {"hitsPerPage", "20"}};
    // With a start moment the service filters by time and the date-ordered search is used; without
    // one the relevance search runs. Hits are still checked against `since` below.
    if (moment) fields.emplace_back("numericFilters", fmt::format("created_at_i>{}", *moment));
    const std::string path = moment ? "/api/v1/search_by_date" : "/api/v1/search";
    const JsonReply reply = _http_json(endpoints::url("hn_api", path) + "?" + form_encode(fields));
    if (!reply.ok()) {
      errors.push_back(fmt::format("HN「{}」失败: {}", query, reply.error));
      continue;
    }
    const std::vector<Json> hits = list_field(reply.value, "hits");
    read += hits.size();
    for (const Json& hit : hits) {
      // Comment hits carry comment_text and story_title; the story fields are the fallback. A hit
      // without both a text and a title is dropped.
      std::string body = strip_html(json::str(hit, "comment_text"));
      if (body.empty()) body = strip_html(json::str(hit, "story_text"));
      std::string title = json::str(hit, "story_title");
      if (title.empty()) title = json::str(hit, "title");
      if (body.empty() || title.empty()) continue;

      if (is_moderated(title)) continue;

      // The first ten characters of an ISO timestamp are its day: "2024-05-01T12:00:00Z" gives
      // "2024-05-01".
      const std::string date = text::cut(json::str(hit, "created_at"), 10);
      if (earlier_than_since(date, since)) continue;
      const std::string url =
          endpoints::url("hn_site", "/item?" + form_encode({{"id", json::str(hit, "objectID")}}));
      if (auto signal = make_signal("hn", "Hacker News", url, date, title, body, "HN 技术/创业读者",
                                    "medium")) {
        signals.push_back(std::move(*signal));
      }
    }
    pause(0.4);
  }
  return _finish(std::move(signals), std::move(errors), limit, read);
}

namespace {

// Without keywords the whole built-in list is returned. Otherwise it is the first six targets plus
// one per subreddit and accepted keyword: two keywords give 6 + 12 = 18 targets, which takes three
// calls of six to go through. If no keyword is ASCII, just the six remain.
std::vector<RedditTarget> reddit_targets(const std::vector<std::string>& keywords) {
  if (keywords.empty()) return REDDIT_TARGETS;
  std::vector<std::string> extra;
  for (const std::string& keyword : keywords) {
    if (extra.size() < 2 && is_ascii(keyword)) extra.push_back(keyword);
  }
  std::vector<RedditTarget> targets(REDDIT_TARGETS.begin(), REDDIT_TARGETS.begin() + 6);
  for (size_t i = 0; i < 6; ++i) {
    for (const std::string& keyword : extra)
      targets.push_back({REDDIT_TARGETS[i].subreddit, keyword});
  }
  return targets;
}

// Up to three attempts; rate limits and missing answers are waited out, any other failure is
// recorded and tried again at once.
JsonReply reddit_fetch(const std::string& url, const std::string& subreddit,
                       std::vector<std::string>& errors) {
  JsonReply reply;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    reply = _http_json(url, 30.0);
    if (reply.ok()) return reply;
    // Status 0 stands for no answer at all. These cases wait 3 seconds after the first attempt and
    // 6 after the second.
    const bool waitable = reply.status == 0 || reply.status == 422 || reply.status == 429;
    if (attempt < 3 && waitable) {
      pause(3.0 * attempt);
      continue;
    }
    // Reached by other failures on each attempt and by waitable ones on the last. Three 429
    // replies thus leave one error, three 500 replies leave three, and an error stays listed even
    // if a later attempt succeeds.
    errors.push_back(fmt::format("Reddit r/{} 失败: {}", subreddit, reply.error));
  }
  return reply;
}

}  // namespace

CollectResult collect_reddit(int limit, const std::vector<std::string>& keywords,
                             const std::string& since, int rotation) {
  // Without `since` the search still gets a lower bound, 730 days back, in local time.
  const std::string after = since.empty() ? local_date_days_ago(730) : text::cut(since, 10);
  // The LL suffix does the multiplication in 64 bits, so a large rotation cannot overflow int.
  const auto targets = first_n(rotated(reddit_targets(keywords), 6LL * rotation), 6);
  std::vector<Json> signals;
  std::vector<std::string> errors;
  size_t read = 0;
  for (const RedditTarget& target : targets) {
    const std::string url = endpoints::url("arctic_shift", "/api/posts/search") + "?" +
                            form_encode({{"subreddit", target.subreddit},
                                         {"query", target.query},
                                         {"limit", "20"},
                                         {"sort", "desc"},
                                         {"after", after}});
    const JsonReply reply = reddit_fetch(url, target.subreddit, errors);
    // Stands before the success check so that a failed target is also followed by a pause. Its
    // errors were already recorded by reddit_fetch.
    pause(2.2);
    if (!reply.ok()) continue;
    const std::vector<Json> posts = list_field(reply.value, "data");
    read += posts.size();
    for (const Json& post : posts) {
      const std::string title = json::str(post, "title");
      std::string body = json::str(post, "selftext");
      // These placeholders replace the text of removed posts; clearing them keeps them out of the
      // signal, and the title alone can still make one.
      if (body == "[removed]" || body == "[deleted]") body.clear();
      const std::string date = utc_date(json::number(post, "created_utc"));
      if (earlier_than_since(date, since)) continue;
      std::string sub = json::str(post, "subreddit");
      if (sub.empty()) sub = target.subreddit;
      const Json extra = {
          {"audience_hint", fmt::format("score {} / 评论 {}", json::integer(post, "score"),
                                        json::integer(post, "num_comments"))}};
      // The title is repeated in the body text, so a link post without text of its own still has
      // something to judge.
      if (auto signal = make_signal("reddit", "r/" + sub, reddit_link(json::str(post, "permalink")),
                                    date, title, title + ". " + body,
                                    fmt::format("r/{} 社区成员", sub), "medium", extra)) {
        signals.push_back(std::move(*signal));
      }
    }
  }
  return _finish(std::move(signals), std::move(errors), limit, read);
}

// Keeps reviews below three stars, dated by their last update, and rates their evidence "high"
// where the other loops here say "medium".
CollectResult collect_appstore(int limit, const std::vector<std::string>& keywords,
                               const std::string& since, int rotation) {
  const auto apps = first_n(rotated(APPSTORE_APPS, 9LL * rotation), 9);
  std::vector<Json> signals;
  std::vector<std::string> errors;
  size_t read = 0;
  for (const App& app : apps) {
    const JsonReply reply =
        _http_json(endpoints::url("itunes", appstore_reviews_path("us", app.id)));
    if (!reply.ok()) {
      errors.push_back(fmt::format("App Store {} 失败: {}", app.name, reply.error));
      continue;
    }
    const std::string review_page =
        endpoints::url("itunes", fmt::format("/us/review?id={}&type=Purple%20Software", app.id));
    const std::vector<AppStoreReview> reviews = appstore_reviews(reply.value, review_page);
    read += reviews.size();
    for (const AppStoreReview& review : reviews) {
      if (review.rating >= 3 || earlier_than_since(review.updated, since)) continue;
      auto signal = make_signal(
          "appstore", "App Store · " + app.name, review.link, text::cut(review.updated, 10),
          review.title, review.content,
          fmt::format("{} 付费/活跃用户（{} 星评论）", app.name, review.rating), "high");
      if (!signal) continue;
      // "无" means no money signal was found. It is replaced by a note that a paying user
      // complained; a more specific signal is left alone.
      if (json::str(*signal, "money_signal") == "无") (*signal)["money_signal"] = "付费用户差评";
      signals.push_back(std::move(*signal));
    }
    pause(0.3);
  }
  return _finish(std::move(signals), std::move(errors), limit, read);
}

CollectResult collect_github(int limit, const std::vector<std::string>& keywords,
                             const std::string& since, int rotation) {
  const auto queries = first_n(keywords.empty() ? GITHUB_QUERIES : keywords, 3);
  std::vector<Json> signals;
  std::vector<std::string> errors;
  size_t read = 0;
  for (const std::string& query : queries) {
    std::string q = query + " state:open";
    // The date limit is part of the search itself; the loop below does not check dates again.
    if (!since.empty()) q += " created:>" + text::cut(since, 10);
    const std::string url = endpoints::url("github_api", "/search/issues") +
                            "?q=" + text::replace_all(text::url_encode(q), "%2F", "/") +
                            "&sort=created&order=desc&per_page=15";
    const JsonReply reply = _http_json(url);
    if (!reply.ok()) {
      errors.push_back(fmt::format("GitHub「{}」失败: {}", query, reply.error));
      continue;
    }
    const std::vector<Json> items = list_field(reply.value, "items");
    read += items.size();
    for (const Json& item : items) {
      const std::string repository = json::str(item, "repository_url");
      // Takes the part after the last slash: ".../repos/owner/tool" gives "tool". Without a slash,
      // rfind returns npos, npos + 1 wraps to 0 and the whole string is kept.
      const std::string name = repository.substr(repository.rfind('/') + 1);
      if (auto signal =
              make_signal("github", "GitHub · " + name, json::str(item, "html_url"),
                          text::cut(json::str(item, "created_at"), 10), json::str(item, "title"),
                          strip_html(json::str(item, "body")), "开源项目用户/开发者", "medium")) {
        signals.push_back(std::move(*signal));
      }
    }
    pause(2.0);
  }
  return _finish(std::move(signals), std::move(errors), limit, read);
}

CollectResult collect_rss(int limit, const std::vector<std::string>& keywords,
                          const std::string& since, int rotation) {
  // "{name}" is passed on as literal text; nothing is formatted here.
  return _collect_feeds({{"Product Hunt", endpoints::url("producthunt", "/feed")}}, "rss",
                        "{name} 读者", "low", since, limit, "intl");
}

}  // namespace fennix::collectors
