/*
 * Queries Chinese sites and turns their answers into signal records through make_signal, then
 * hands the list to _finish, which removes duplicates and applies the limit. Collectors that send
 * several requests turn a failed one into an error text and go on, so one failure does not cost
 * the rest. The two hot lists share walk_hot_list and differ in how they fetch, detect a refusal
 * and read an entry, while the feed collectors just describe their feeds to read_feeds. App Store
 * ids are kept in an AppIdCache, so later calls skip the lookup.
 */
#include "collect/chinese.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "collect/appstore_reviews.h"
#include "util/endpoints.h"
#include "util/hash.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::collectors {

// One call sends three of these phrases, each as one request, so a longer list takes more
// rotations to come round but does not add requests per call.
const std::vector<std::string> BILI_QUERIES = {
    "这个APP太难用了", "软件 太难用 吐槽", "有没有好用的工具 求推荐",
    "手动整理 太麻烦", "被这个软件气死",   "效率工具 踩坑",
};

// The match respects case, so a Latin word needs an entry for each spelling that should count, as
// with "AI" and "ai".
const std::vector<std::string> BILI_PRODUCT_HINTS = {
    "软件", "APP",  "app",  "工具", "系统", "小程序", "平台", "会员", "付费",   "订阅", "效率",
    "办公", "电商", "卖家", "剪辑", "记账", "发票",   "对账", "流程", "自动化", "AI",   "ai",
};

// One word can pass both this test and the product test: "付费" stands in both lists, and "订阅费"
// contains the product word "订阅".
const std::vector<std::string> BILI_COMPLAINT_HINTS = {
    "太难用", "难用", "崩溃",   "吐槽",   "气死", "麻烦", "手动", "效率低", "不好用", "求推荐",
    "替代",   "踩坑", "订阅费", "会员费", "付费", "坑",   "鸡肋", "反人类", "卡顿",
};

// collect_juejin takes the first entry after rotation without checking for one, so this list must
// not become empty.
const std::vector<std::string> JUEJIN_CURSORS = {"0", "10", "20"};

// A hot word becomes a signal only if it contains one of these. A longer list lets more of a board
// through, still within the cap of 10 in walk_hot_list.
const std::vector<std::string> HOT_PLATFORM_WORDS = {
    "赚钱", "副业", "创业", "AI",   "工具", "职场", "工作", "消费", "价格", "退款", "客服", "商家",
    "公司", "行业", "裁员", "招聘", "生意", "经济", "教育", "旅游", "健康", "宠物", "家居", "手机",
    "汽车", "效率", "设计", "内容", "视频", "电商", "外卖", "快递", "房东", "租房",
};

// Each name is both the search term sent to the store and the key in AppIdCache. With 12 names and
// 6 per call, two consecutive rotations cover the list.
const std::vector<std::string> APPSTORE_CN_APPS = {
    "钉钉",     "飞书",   "企业微信", "有赞",       "微店",     "店小秘",
    "芒果店长", "金蝶云", "用友",     "WPS Office", "石墨文档", "语雀",
};

namespace {

// Plain substring test, so a word also counts inside a longer one. An empty word list gives false.
bool contains_any(std::string_view hay, const std::vector<std::string>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](const std::string& w) { return text::contains(hay, w); });
}

// The local calendar date of a Unix time sent as a number or as digits; "" when unreadable.
std::string local_date(const Json& obj, std::string_view key) {
  const Json& value = json::member(obj, key);
  // A missing field, null or any other type ends here. The empty date that results is not treated
  // as older than `since`, and make_signal later replaces it with today.
  if (!value.is_number() && !value.is_string()) return "";
  // LLONG_MIN marks an unreadable value because 0 and negative numbers are themselves valid Unix
  // times.
  const long long seconds = json::integer(obj, key, LLONG_MIN);
  if (seconds == LLONG_MIN) return "";
  return timefmt::local(static_cast<std::time_t>(seconds), timefmt::kDate);
}

// Takes make_signal's result as it comes: a rejected text arrives as nothing and is dropped here.
// The region is overwritten, whatever make_signal derived from source and platform.
void keep_cn(std::vector<Json>& signals, std::optional<Json> signal) {
  if (!signal) return;
  (*signal)["region"] = "cn";
  signals.push_back(std::move(*signal));
}

std::string bili_cookie() {
  // The hash is taken from a fixed word, so each call yields the same value, and the static is
  // built once, on the first call, even with several threads.
  static const std::string cookie = "buvid3=fennix-" + hash::md5_hex("fennix").substr(0, 12);
  return cookie;
}

std::string rsshub_base() {
  const char* env = std::getenv("RSSHUB_BASE");
  // An unset variable is read as empty text, which the caller takes as "not enabled". Trailing
  // slashes are dropped next because the feed paths bring their own leading slash.
  std::string base = text::trim(env ? env : "");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// ---- Hot lists -----------------------------------------------------------------------------

struct HotEntry {
  // Must be cleaned by the reader that fills the entry; an empty word makes _hot_signal drop it.
  std::string word;
  std::string url;
  std::string heat;
};

// Builds the record for one hot word, or nothing if the word is empty or touches no business
// topic. The sentence made here serves as the quote, and `force` is set because a hot word rarely
// holds a complaint phrase. Region, score and notes are changed after make_signal, which has
// already computed them: a score of 40 becomes 25, while 12 stays 12.
std::optional<Json> _hot_signal(std::string_view source, std::string_view platform,
                                const HotEntry& entry, size_t rank) {
  const bool on_topic =
      std::any_of(HOT_PLATFORM_WORDS.begin(), HOT_PLATFORM_WORDS.end(),
                  [&](const std::string& w) { return text::icontains(entry.word, w); });
  if (entry.word.empty() || !on_topic) return std::nullopt;
  const std::string line =
      fmt::format("{}热榜第 {}：{}；热度 {}。这是趋势线索，不等于需求证据，需结合原帖/评论验证。",
                  platform, rank + 1, entry.word, entry.heat.empty() ? "—" : entry.heat);
  auto signal = make_signal(source, platform, entry.url, timefmt::today(), entry.word, line,
                            fmt::format("{}热点用户", platform), "low", Json(), true);
  if (!signal) return std::nullopt;
  (*signal)["region"] = "cn";
  (*signal)["signal_score"] = std::min<long long>(json::integer(*signal, "signal_score"), 25);
  (*signal)["notes"] = "热榜趋势线索，低置信，不能直接作为需求证据";
  return signal;
}

// Walks the head of the list; the rank is the position in the list, skipped entries included.
template <typename ReadEntry>
CollectResult walk_hot_list(std::string_view source, std::string_view platform,
                            const std::vector<Json>& items, int limit, ReadEntry read_entry) {
  // At most 10 signals come out, but at least 5 entries are looked at, since off-topic words are
  // skipped. Limit 30 reads up to 30 entries for 10 signals; limit 3 reads 5 for 3; a negative
  // limit wants 0, so the loop never starts.
  const size_t wanted = static_cast<size_t>(std::clamp(limit, 0, 10));
  const std::vector<Json> head = first_n(items, static_cast<size_t>(std::max(5, limit)));
  std::vector<Json> signals;
  for (size_t rank = 0; rank < head.size() && signals.size() < wanted; ++rank) {
    if (auto signal = _hot_signal(source, platform, read_entry(head[rank]), rank)) {
      signals.push_back(std::move(*signal));
    }
  }
  // The read count is the whole list the platform sent, not just the head that was walked.
  return _finish(std::move(signals), {}, limit, items.size());
}

// A hot list that answers with a refusal instead of its list; said so, or the scan log would
// read as if the platform had nothing hot.
std::string refused(std::string_view platform, std::string_view detail) {
  return fmt::format("{}拒绝了请求（{}），本次没有拿到内容", platform, detail);
}

// Weibo sends `ok` 1 with its list; -100 asks for a logged-in visitor.
std::optional<std::string> weibo_refusal(const Json& answer) {
  const std::string ok = json::str(answer, "ok");
  // An answer without `ok` is not taken as a refusal; it goes on to the list reading, where a
  // missing list simply gives no entries.
  if (ok.empty() || ok == "1") return std::nullopt;
  if (ok == "-100") return "微博热搜需要登录，本次没有拿到内容";
  const std::string msg = json::str(answer, "msg");
  return refused("微博热搜", msg.empty() ? "ok=" + ok : msg);
}

// Douyin sends `status_code` 0 with its list.
std::optional<std::string> douyin_refusal(const Json& answer) {
  const std::string code = json::str(answer, "status_code");
  // The status is compared as text, and an answer without one counts as accepted. For any other
  // code the platform's own message is preferred, with the bare code as fallback.
  if (code.empty() || code == "0") return std::nullopt;
  const std::string msg = json::str(answer, "status_msg");
  return refused("抖音热榜", msg.empty() ? "status_code=" + code : msg);
}

// Removes the topic marks around a word but keeps those inside it. "# AI #" loses its outer marks
// to become " AI ", which is why the text is trimmed a second time; a word of nothing but marks
// gives empty text.
std::string strip_hashes(std::string word) {
  word = text::trim(word);
  const size_t from = word.find_first_not_of('#');
  if (from == std::string::npos) return "";
  word = word.substr(from, word.find_last_not_of('#') - from + 1);
  return text::trim(word);
}

// ---- China App Store -----------------------------------------------------------------------

std::optional<std::string> lookup_app_id(const std::string& name) {
  const std::string query =
      form_encode({{"term", name}, {"country", "cn"}, {"entity", "software"}, {"limit", "3"}});
  // Asks the store search for up to three apps and takes the first with a positive trackId. A
  // missing id reads as 0 and is passed over.
  const JsonReply reply = _http_json(endpoints::url("itunes", "/search?" + query));
  if (!reply.ok()) return std::nullopt;
  for (const Json& result : list_field(reply.value, "results")) {
    const long long id = json::integer(result, "trackId", 0);
    if (id > 0) return std::to_string(id);
  }
  return std::nullopt;
}

// Looks a name up at most once per caller and stores the result even if it is "no id", so that
// name is not asked for again. The request runs outside the cache's lock, so two threads may both
// look up the same name; remember keeps the first answer, and reading it back makes both return
// the same one.
std::optional<std::string> resolve_app_id(AppIdCache& ids, const std::string& name) {
  if (auto known = ids.find(name)) return *known;
  ids.remember(name, lookup_app_id(name));
  // The dereference relies on remember having just stored an entry for the name and on entries
  // never being removed.
  return *ids.find(name);
}

// The reviews of one app's feed answer that become signals; how many reviews it held.
size_t read_reviews(const Json& answer, const std::string& name, const std::string& id,
                    const std::string& since, std::vector<Json>& signals) {
  const std::string store_page = endpoints::url("appstore_web", "/cn/app/id" + id);
  const std::vector<AppStoreReview> reviews = appstore_reviews(answer, store_page);
  for (const AppStoreReview& review : reviews) {
    // Reviews of 3 stars and more are left out, as are those dated before `since`. What remains
    // must still pass make_signal's length and complaint-word test, because `force` is not set.
    if (review.rating >= 3 || earlier_than_since(review.updated, since)) continue;
    keep_cn(signals,
            make_signal("appstore_cn", fmt::format("App Store 中国 · {}", name), review.link,
                        text::cut(review.updated, 10), review.title, review.content,
                        fmt::format("{} 用户（{} 星评论）", name, review.rating), "high"));
  }
  // Counts the skipped reviews too, so the caller can tell an empty feed from one without usable
  // complaints.
  return reviews.size();
}

}  // namespace

// ---- bilibili ------------------------------------------------------------------------------

CollectResult collect_bilibili(int limit, const std::vector<std::string>& keywords,
                               const std::string& since, int rotation) {
  const http::Headers headers = {{"Referer", endpoints::base("bilibili_site") + "/"},
                                 {"Cookie", bili_cookie()}};
  std::vector<Json> signals;
  std::vector<std::string> errors;
  size_t read = 0;
  for (const std::string& query : first_n(rotated(BILI_QUERIES, rotation), 3)) {
    const std::string path =
        "/x/web-interface/search/type?" +
        form_encode({{"search_type", "video"}, {"keyword", query}, {"page", "1"}});
    const JsonReply reply = _http_json(endpoints::url("bilibili_api", path), 25.0, headers);
    if (!reply.ok()) {
      errors.push_back(fmt::format("B站「{}」失败: {}", query, reply.error));
      continue;
    }
    // The site can report an error inside an answer that arrived well. A missing `code` is let
    // through; a present one must be 0, compared as text so that a number and a string read alike.
    if (!json::member(reply.value, "code").is_null() && json::str(reply.value, "code") != "0") {
      errors.push_back(
          fmt::format("B站「{}」返回错误: {}", query, json::str(reply.value, "message")));
      continue;
    }
    const auto videos = first_n(list_field(json::member(reply.value, "data"), "result"), 12);
    // Counted before the filters below, so the total shows what was looked at, not what was kept.
    read += videos.size();
    for (const Json& video : videos) {
      // Markup is removed before the hint words are searched; a tag in the middle of a word would
      // otherwise hide it.
      const std::string title = strip_html(json::str(video, "title"));
      const std::string desc = strip_html(json::str(video, "description"));
      const std::string bvid = json::str(video, "bvid");
      // The id is needed to build the video's link, so an entry without one is skipped.
      if (bvid.empty()) continue;
      const std::string date = local_date(video, "pubdate");
      if (earlier_than_since(date, since)) continue;
      const std::string merged = title + " " + desc;
      if (!contains_any(merged, BILI_PRODUCT_HINTS) ||
          !contains_any(merged, BILI_COMPLAINT_HINTS)) {
        continue;
      }
      const std::string author = json::str(video, "author");
      // `force` is set because the two hint lists have already decided. Without it make_signal
      // would ask for its own complaint words, and a video found by "卡顿", which that list lacks,
      // would be lost.
      keep_cn(signals,
              make_signal("bilibili", fmt::format("B站 · {}", author.empty() ? "UP主" : author),
                          endpoints::url("bilibili_site", "/video/" + bvid), date, title,
                          title + ". " + desc, "B站用户（内容/工具/效率关注者）", "medium", Json(),
                          true));
    }
    pause(0.4);
  }
  return _finish(std::move(signals), std::move(errors), limit, read);
}

// ---- Juejin --------------------------------------------------------------------------------

CollectResult collect_juejin(int limit, const std::vector<std::string>& keywords,
                             const std::string& since, int rotation) {
  const Json body = {{"id_type", 2},
                     {"client_type", 2608},
                     {"sort_type", 200},
                     {"cursor", rotated(JUEJIN_CURSORS, rotation).front()},
                     {"limit", 20}};
  const JsonReply reply = _http_post_json(
      endpoints::url("juejin_api", "/recommend_api/v1/article/recommend_all_feed"), body);
  if (!reply.ok()) return {{}, {fmt::format("掘金失败: {}", reply.error)}};
  // As with bilibili, an error may come inside a successful answer, and a missing `err_no` counts
  // as success.
  if (!json::member(reply.value, "err_no").is_null() && json::str(reply.value, "err_no") != "0") {
    return {{}, {fmt::format("掘金返回错误: {}", json::str(reply.value, "err_msg"))}};
  }
  std::vector<Json> signals;
  const std::vector<Json> items = list_field(reply.value, "data");
  for (const Json& item : items) {
    const Json& item_info = json::member(item, "item_info");
    const Json& info = json::member(item_info, "article_info");
    const std::string title = strip_html(json::str(info, "title"));
    const std::string brief = strip_html(json::str(info, "brief_content"));
    // The id is read from the article first and from the enclosing item if the article has none.
    const std::string article_id =
        json::str(info, "article_id", json::str(item_info, "article_id"));
    if (title.empty() || article_id.empty()) continue;
    const std::string date = local_date(info, "ctime");
    if (earlier_than_since(date, since)) continue;
    // The feed names the category beside the article, not inside it.
    std::string category = json::str(info, "category_name");
    if (category.empty()) {
      category = json::str(json::member(item_info, "category"), "category_name");
    }
    // Not forced, so an article is kept only with a complaint word and enough text. The title is
    // repeated in the text because the quote is taken from there.
    keep_cn(
        signals,
        make_signal("juejin", fmt::format("掘金 · {}", category.empty() ? "开发者社区" : category),
                    endpoints::url("juejin_site", "/post/" + article_id), date, title,
                    title + ". " + brief, "国内开发者 / 技术从业者", "low"));
  }
  return _finish(std::move(signals), {}, limit, items.size());
}

// ---- Feeds ---------------------------------------------------------------------------------

CollectResult collect_v2ex(int limit, const std::vector<std::string>& keywords,
                           const std::string& since, int rotation) {
  const std::vector<Feed> feeds = {{"最新主题", endpoints::url("v2ex", "/index.xml")}};
  return read_feeds(feeds,
                    {.source = "v2ex",
                     .label = "V2EX",
                     .platform_fmt = "V2EX · {name}",
                     .persona_fmt = "V2EX 用户（技术/创业/职场）",
                     .confidence = "medium",
                     .region = "cn"},
                    since, limit);
}

CollectResult collect_rss_cn(int limit, const std::vector<std::string>& keywords,
                             const std::string& since, int rotation) {
  const std::vector<Feed> feeds = {{"少数派", endpoints::url("sspai", "/feed")}};
  // The platform of these signals is the feed's own name, and "{name}" in the persona is replaced
  // by it as well.
  return _collect_feeds(feeds, "rss_cn", "{name} 读者", "low", since, limit, "cn");
}

CollectResult collect_rsshub_cn(int limit, const std::vector<std::string>& keywords,
                                const std::string& since, int rotation) {
  const std::string base = rsshub_base();
  // Without a base address no request is made; the caller gets the hint as a message and a read
  // count of 0.
  if (base.empty()) {
    return {{},
            {"国内扩展源未启用：设置环境变量 RSSHUB_BASE（RSSHub 地址）后可补充知乎/微博"},
            0,
            true};
  }
  const std::vector<Feed> feeds = {{"知乎热榜", base + "/zhihu/hotlist"},
                                   {"微博热搜", base + "/weibo/search/hot"}};
  return read_feeds(feeds,
                    {.source = "rsshub_cn",
                     .label = "RSSHub",
                     .platform_fmt = "RSSHub · {name}",
                     .persona_fmt = "{name} 用户",
                     .confidence = "low",
                     .region = "cn",
                     .pause = 0.3},
                    since, limit);
}

// ---- Hot lists -----------------------------------------------------------------------------

CollectResult collect_weibo(int limit, const std::vector<std::string>& keywords,
                            const std::string& since, int rotation) {
  const http::Headers headers = {{"Referer", endpoints::base("weibo") + "/"},
                                 {"Accept", "application/json, text/plain, */*"}};
  const JsonReply reply =
      _http_json(endpoints::url("weibo", "/ajax/side/hotSearch"), 18.0, headers);
  if (!reply.ok()) return {{}, {fmt::format("微博热搜失败: {}", reply.error)}};
  if (auto refusal = weibo_refusal(reply.value)) return {{}, {*refusal}};
  const std::vector<Json> items = list_field(json::member(reply.value, "data"), "realtime");
  return walk_hot_list("weibo", "微博热搜", items, limit, [](const Json& item) {
    std::string word = json::str(item, "word");
    // `note` stands in when `word` is blank. If both are, the entry stays empty and _hot_signal
    // drops it.
    if (text::trim(word).empty()) word = json::str(item, "note");
    word = strip_hashes(word);
    return HotEntry{
        word, endpoints::url("weibo_search", "/weibo?q=" + text::url_encode("#" + word + "#")),
        json::str(item, "num")};
  });
}

CollectResult collect_douyin(int limit, const std::vector<std::string>& keywords,
                             const std::string& since, int rotation) {
  const JsonReply reply =
      _http_json(endpoints::url("douyin_api", "/web/api/v2/hotsearch/billboard/word/"), 18.0);
  if (!reply.ok()) return {{}, {fmt::format("抖音热榜失败: {}", reply.error)}};
  if (auto refusal = douyin_refusal(reply.value)) return {{}, {*refusal}};
  // The board sends its list at the top level; newer answers wrap it in `data`.
  std::vector<Json> items = list_field(reply.value, "word_list");
  if (items.empty()) items = list_field(json::member(reply.value, "data"), "word_list");
  return walk_hot_list("douyin", "抖音热榜", items, limit, [](const Json& item) {
    const std::string word = text::trim(json::str(item, "word"));
    return HotEntry{word, endpoints::url("douyin_site", "/search/" + text::url_encode(word)),
                    json::str(item, "hot_value")};
  });
}

// ---- Xiaohongshu ---------------------------------------------------------------------------

CollectResult _collect_xiaohongshu(const WebSearch& search, int limit,
                                   const std::vector<std::string>& keywords) {
  static const std::vector<std::string> kQueries = {
      "小红书 求推荐 好用的工具", "小红书 踩坑 避雷 效率工具", "小红书 平替 软件 推荐"};
  std::string domain = endpoints::host("xiaohongshu");
  if (domain.rfind("www.", 0) == 0) domain.erase(0, 4);
  std::vector<Json> signals;
  std::vector<std::string> errors;
  size_t read = 0;
  // Caller keywords replace the built-in queries entirely, and at most the first three are
  // searched.
  for (const std::string& query : first_n(keywords.empty() ? kQueries : keywords, 3)) {
    std::vector<websearch::SearchResult> results;
    try {
      // The search reports failure by throwing. Catching it per query turns it into an error text
      // and lets the other queries run.
      results = search(query, 5, false);
    } catch (const std::exception& e) {
      errors.push_back(fmt::format("小红书搜索失败: {}", e.what()));
      continue;
    }
    read += results.size();
    for (const websearch::SearchResult& result : results) {
      const std::string title = text::trim(result.title);
      if (title.empty() || !text::icontains(result.url, domain)) continue;
      // No publication date is read from a result, so the record carries today's. The title also
      // serves as the quote when there is no snippet.
      auto signal = make_signal("xiaohongshu", "小红书", result.url, timefmt::today(), title,
                                result.snippet.empty() ? title : result.snippet, "小红书用户",
                                "low", Json(), true);
      if (!signal) continue;
      (*signal)["notes"] = "公开搜索线索，需点原帖核实";
      keep_cn(signals, std::move(signal));
    }
  }
  return _finish(std::move(signals), std::move(errors), limit, read);
}

CollectResult collect_xiaohongshu(int limit, const std::vector<std::string>& keywords,
                                  const std::string& since, int rotation) {
  return _collect_xiaohongshu([](std::string_view query, int n,
                                 bool strict) { return websearch::search(query, n, strict); },
                              limit, keywords);
}

// ---- China App Store -----------------------------------------------------------------------

std::optional<std::optional<std::string>> AppIdCache::find(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = ids_.find(name);
  if (it == ids_.end()) return std::nullopt;
  // Wraps the stored value in an outer optional that is set even if the inner one is empty; that
  // is how "looked up, no id" differs from "never looked up".
  return it->second;
}

void AppIdCache::remember(const std::string& name, std::optional<std::string> id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // emplace leaves an existing entry alone, which resolve_app_id needs when two threads store the
  // same name.
  ids_.emplace(name, std::move(id));
}

AppIdCache& appstore_cn_ids() {
  static AppIdCache ids;
  return ids;
}

CollectResult _collect_appstore_cn(AppIdCache& ids, int limit, const std::string& since,
                                   int rotation) {
  std::vector<Json> signals;
  std::vector<std::string> errors;
  size_t read = 0;
  // The product is computed in 64 bits so that a large rotation does not overflow an int. Rotation
  // 0 asks for offset 0, rotation 1 for offset 6.
  for (const std::string& name : first_n(rotated(APPSTORE_CN_APPS, 6LL * rotation), 6)) {
    const std::optional<std::string> id = resolve_app_id(ids, name);
    if (!id) {
      errors.push_back(fmt::format("App Store 中国 {}：没解析到 App ID", name));
      continue;
    }
    const JsonReply reply = _http_json(endpoints::url("itunes", appstore_reviews_path("cn", *id)));
    if (!reply.ok()) {
      errors.push_back(fmt::format("App Store 中国 {} 失败: {}", name, reply.error));
      continue;
    }
    read += read_reviews(reply.value, name, *id, since, signals);
    pause(0.3);
  }
  return _finish(std::move(signals), std::move(errors), limit, read);
}

CollectResult collect_appstore_cn(int limit, const std::vector<std::string>& keywords,
                                  const std::string& since, int rotation) {
  return _collect_appstore_cn(appstore_cn_ids(), limit, since, rotation);
}

}  // namespace fennix::collectors
