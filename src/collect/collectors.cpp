/*
 * Holds the table of scan sources and the machinery their collectors share: dispatch, text
 * heuristics, record building, HTTP and feed reading. collect finds the source's row and calls its
 * function, which fetches through the HTTP helpers or read_feeds, passes each text to make_signal
 * and ends in _finish. make_signal cleans the text, may reject it, and fills the record from the
 * detect functions before computing key and score. Failures travel as error texts in the results
 * instead of stopping a scan.
 */
#include "collect/collectors.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "analysis/normalize.h"
#include "analysis/regions.h"
#include "collect/chinese.h"
#include "collect/feed.h"
#include "collect/international.h"
#include "util/clock.h"
#include "util/hash.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::collectors {

// Row order is the order in which source_meta and default_source_ids list the sources. The array
// size must match the number of rows: a larger one would add a blank row with no collector
// function to call.
const std::array<Source, 13> SOURCES = {{
    {"hn", "Hacker News", "Ask HN / 评论里的真实抱怨、愿望、替代需求", collect_hn, true, "intl"},
    {"reddit", "Reddit 垂直社区", "12 个高价值社区（经 Arctic Shift 归档检索，限流较严）",
     collect_reddit, true, "intl"},
    {"appstore", "App Store 差评（国外）", "18 个头部 SaaS 的 1-2 星评论：需求缺口最直接的证据",
     collect_appstore, true, "intl"},
    {"github", "GitHub Issues", "开源工具的功能请求与痛点", collect_github, false, "intl"},
    {"rss", "RSS 媒体源（国外）", "Product Hunt 等（信号较弱，默认关闭）", collect_rss, false,
     "intl"},
    {"bilibili", "B站搜索", "国内用户吐槽/求工具/找替代的视频（标题+简介）", collect_bilibili, true,
     "cn"},
    {"juejin", "掘金社区", "国内开发者的真实吐槽/踩坑/需求（文章标题+摘要）", collect_juejin, true,
     "cn"},
    {"v2ex", "V2EX 社区", "国内技术/创业/职场社区（部分网络可能被拦截，默认关闭）", collect_v2ex,
     false, "cn"},
    {"rss_cn", "RSS 媒体源（国内）", "少数派 / 36 氪（信号较弱，默认关闭）", collect_rss_cn, false,
     "cn"},
    {"weibo", "微博热搜", "国内实时热搜趋势（低置信，需原帖验证）", collect_weibo, true, "cn"},
    {"douyin", "抖音热榜", "国内短视频热点趋势（低置信，需二次验证）", collect_douyin, true, "cn"},
    {"xiaohongshu", "小红书（公开搜索）", "求推荐/踩坑/平替线索（可能被限流，默认关闭）",
     collect_xiaohongshu, false, "cn"},
    {"rsshub_cn", "国内扩展源（知乎/微博）", "需自建 RSSHub 并设置 RSSHUB_BASE（默认关闭）",
     collect_rsshub_cn, false, "cn"},
}};

const Source* find_source(std::string_view id) {
  for (const Source& row : SOURCES) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

Json source_meta() {
  Json rows = Json::array();
  for (const Source& row : SOURCES) {
    rows.push_back({{"id", row.id},
                    {"name", row.name},
                    {"desc", row.desc},
                    {"default", row.on_by_default},
                    {"region", row.region}});
  }
  return rows;
}

std::vector<std::string> default_source_ids() {
  std::vector<std::string> ids;
  for (const Source& row : SOURCES)
    if (row.on_by_default) ids.emplace_back(row.id);
  return ids;
}

CollectResult collect(std::string_view source_id, int limit,
                      const std::vector<std::string>& keywords, const std::string& since,
                      int rotation) {
  const Source* row = find_source(source_id);
  // An unknown id is answered with an error text and no signals, in the same form as a failed
  // request.
  if (row == nullptr) return {{}, {fmt::format("未知数据源: {}", source_id)}};
  CollectResult result = row->fn(limit, keywords, since, rotation);
  for (Json& signal : result.signals) {
    // Fills in the row's region only where the collector left it empty; a region already set on
    // the signal wins.
    if (json::str(signal, "region").empty()) signal["region"] = row->region;
  }
  return result;
}

// ---- Heuristics -------------------------------------------------------------------------

namespace {

// The size must equal the number of words. A spare slot would be an empty word, and an empty
// alternative in the joined pattern matches any text, so every long enough text would pass as a
// complaint.
constexpr std::array<std::string_view, 27> EN_KEYWORDS = {
    "wish there was",
    "wish there were",
    "is there a tool",
    "is there an app",
    "any tool that",
    "recommend a tool",
    "recommend a software",
    "alternative to",
    "i hate doing",
    "hate that i have to",
    "manually",
    "manual process",
    "takes hours",
    "spend hours",
    "spent hours",
    "so tedious",
    "automate this",
    "would pay for",
    "would happily pay",
    "willing to pay",
    "worth paying",
    "i'd pay",
    "no good tool",
    "nothing exists",
    "why is there no",
    "frustrating",
    "painful",
};

constexpr std::array<std::string_view, 24> ZH_KEYWORDS = {
    "有没有", "求推荐", "太麻烦", "手动",   "手工",     "自动化",   "重复劳动", "浪费时间",
    "太难用", "求一个", "求个",   "付费",   "愿意出",   "预算",     "代做",     "外包",
    "不好用", "崩溃",   "效率低", "求工具", "什么工具", "如何自动", "批量处理", "整理表格",
};

std::string literal_alternation() {
  std::vector<std::string> parts;
  // \Q and \E make the regex take each word literally, so a word may contain special characters
  // but not \E itself.
  for (std::string_view word : EN_KEYWORDS) parts.push_back(fmt::format("\\Q{}\\E", word));
  for (std::string_view word : ZH_KEYWORDS) parts.push_back(fmt::format("\\Q{}\\E", word));
  return "(?:" + text::join(parts, "|") + ")";
}

const Regex& complaint_re() {
  static const Regex re(literal_alternation());
  return re;
}

// Signs that money is already being spent, by subscription, hiring or outsourcing. This is the
// strongest level, so detect_money tries it first.
const Regex& paying_re() {
  static const Regex re(
      R"((i (already )?pay|i'?m paying|our (team|company) pays|subscri\w+ (to|for)|hire[sd]? (a|an|someone)|hired (a|an)|freelancer|成本|已经付费|订阅了|外包了|雇了|请了|买了))");
  return re;
}

// Stated willingness to pay, without proof of payment. "i would pay" matches here but not in
// paying_re, which needs "i pay" or "i already pay".
const Regex& wtp_re() {
  static const Regex re(
      "(would (happily )?pay|willing to pay|worth paying|i'?d pay|愿意付|愿意出|付费求)");
  return re;
}

const Regex& time_re() {
  static const Regex re(
      "(hours?|days?|weekly|every week|manually|manual|repetitive|每次|每天|每周|小时|手动|重复)");
  return re;
}

const Regex& risky_re() {
  static const Regex re(
      "(diagnos|legal advice|prescri|investment advice|诊断|法律意见|处方|投资建议)");
  return re;
}

// Word stems are used on purpose as open endings: "integrat" covers integrate and integration,
// "automat" covers automate and automation.
const Regex& ai_integration_re() {
  static const Regex re(
      "(integrat|sync|api|scrap|browser|extension|plugin|workflow|automat|对接|集成|爬|插件|批量|"
      "流程)");
  return re;
}

const Regex& ai_text_re() {
  static const Regex re(
      "(writ|summar|classif|extract|translat|draft|report|review|analy|文案|总结|提取|翻译|整理|"
      "改写|写)");
  return re;
}

// Covers this one block of ideographs; Chinese punctuation, kana and full-width letters do not
// count towards is_zh.
bool is_cjk_ideograph(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

}  // namespace

std::string strip_html(std::string_view html, bool tag_space) {
  // Scripts and styles go first, content included; if the tags were removed first, their code
  // would stay behind as text. The back-reference pairs each opening tag with a closing tag of the
  // same name, and kDotAll lets the content span lines.
  static const Regex script_style(R"(<(script|style)\b.*?</\1\s*>)",
                                  Regex::kCaseless | Regex::kDotAll);
  static const Regex tag("<[^>]*>", Regex::kNone);
  // With tag_space, words parted only by a tag stay apart: "a" and "b" around a line-break tag
  // give "a b" instead of "ab".
  const char* gap = tag_space ? " " : "";
  // References are decoded only once the tags are gone, so an escaped "&lt;b&gt;" stays text.
  return text::clean(text::html_unescape(tag.replace(script_style.replace(html, gap), gap)));
}

bool is_zh(std::string_view text) {
  const std::u32string chars = text::to_u32(text);
  if (chars.empty()) return false;
  const auto cjk = std::count_if(chars.begin(), chars.end(), is_cjk_ideograph);
  // Needs at least 4 ideographs and at least 12% of all characters. In a text of 40 characters the
  // share is 4.8, so 5 are enough and 4 are not; in one of 20 the share is 2.4 and the minimum of
  // 4 decides. Counting code points instead of bytes keeps the share correct.
  return cjk >= 4 && static_cast<double>(cjk) >= 0.12 * static_cast<double>(chars.size());
}

bool looks_like_signal(std::string_view text) {
  // Both conditions must hold, and the cheaper length test runs first. The length is that of the
  // text as given, which in make_signal is title and body joined.
  return text::length(text) >= 25 && complaint_re().search(text);
}

// Returns the strongest level that matches, so the order of the tests matters: "i'd pay to stop
// doing this every week" is L2, although it also names a time cost. The evidence is the start of
// the cleaned text, not the words that matched.
Money detect_money(std::string_view text) {
  if (text.empty()) return {"none", "无"};
  const std::string snippet = text::cut(text::clean(text), 120);
  if (paying_re().search(text)) return {"L3_paying", snippet};
  if (wtp_re().search(text)) return {"L2_explicit_wtp", snippet};
  if (time_re().search(text)) return {"L1_time_cost", snippet};
  return {"L0_rant", "无"};
}

std::string detect_ai_fit(std::string_view text) {
  // The risk test comes first and overrides the rest: "summarize legal advice" is C, though
  // "summar" alone would give A. Integration is next, so a "translation plugin" is B. Text that
  // matches nothing is B as well.
  if (risky_re().search(text)) return "C";
  if (ai_integration_re().search(text)) return "B";
  if (ai_text_re().search(text)) return "A";
  return "B";
}

std::string detect_frequency(std::string_view text) {
  static const Regex daily("(every day|daily|每天|每日)");
  static const Regex weekly("(every week|weekly|每周|每星期)");
  static const Regex monthly("(every month|monthly|每月)");
  const std::string lowered = text::lower(text);
  // The most frequent rhythm wins: a text naming both "daily" and "monthly" is "daily". Lowering
  // the text first lets the lower-case patterns match "Every day" too.
  if (daily.search(lowered)) return "daily";
  if (weekly.search(lowered)) return "weekly";
  if (monthly.search(lowered)) return "monthly";
  return "unknown";
}

// ---- Records -----------------------------------------------------------------------------

namespace {

// Empty text, zero, false, null or an empty container: what an extra may neither be nor fill
// over.
bool is_blank(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0.0;
  return value.empty();
}

}  // namespace

// Builds one complete record, or nothing if the text is unfit. Normally the joined title and body
// must pass looks_like_signal; with `force` just a minimum of 10 characters is asked, for callers
// that have judged the content themselves. Every field is created here, which the merging of
// `extra` below relies on.
std::optional<Json> make_signal(std::string_view source, std::string_view platform,
                                std::string_view url, std::string_view date, std::string_view title,
                                std::string_view text, std::string_view persona,
                                std::string_view confidence, const Json& extra, bool force) {
  const std::string body = text::clean(text);
  const std::string head = text::clean(title);
  const std::string merged = head + " " + body;
  if (force ? text::length(merged) < 10 : !looks_like_signal(merged)) return std::nullopt;

  const std::string lang = is_zh(merged) ? "zh" : "en";
  const Money money = detect_money(merged);
  // A record without body text quotes its title. `pain` is cut from the quote, so it holds no text
  // that the quote lacks.
  const std::string quote = text::cut(body.empty() ? head : body, 240);
  const std::string pain = text::cut(quote, 200);
  const std::string today = timefmt::today();
  // The id depends on address and text alone, so the same post read again gets the same id, while
  // an edited text gets a new one.
  const std::string id_seed = std::string(url) + (body.empty() ? head : body);

  Json sig = Json::object();
  sig["id"] = "sig-live-" + hash::md5_hex(id_seed).substr(0, 10);
  sig["cluster"] = "live";
  sig["source"] = source;
  sig["region"] = regions::region_of(source, platform);
  sig["platform"] = platform;
  sig["url"] = url;
  sig["date"] = date.empty() ? today : std::string(date);
  sig["lang"] = lang;
  sig["title"] = text::cut(head, 200);
  sig["quote"] = quote;
  sig["quote_zh"] = "";
  sig["persona"] = persona.empty() ? std::string("自动采集") : std::string(persona);
  sig["pain"] = pain;
  sig["pain_zh"] = lang == "zh" ? pain : "";
  sig["workaround"] = "";
  sig["money_signal"] = money.evidence;
  sig["money_level"] = money.level;
  sig["frequency"] = detect_frequency(merged);
  sig["audience_hint"] = "";
  sig["ai_fit"] = detect_ai_fit(merged);
  sig["confidence"] = confidence;
  sig["notes"] = "实时扫描采集";
  sig["collected_at"] = today;
  sig["status"] = "new";
  sig["dedupe_key"] = "";
  sig["signal_score"] = 0;

  // `extra` can fill fields that are still blank, such as `workaround`, but cannot add keys or
  // replace what was derived. `persona` already holds a default at this point, so an extra persona
  // has no effect.
  if (extra.is_object()) {
    for (const auto& [key, value] : extra.items()) {
      auto field = sig.find(key);
      if (field != sig.end() && !is_blank(value) && is_blank(*field)) *field = value;
    }
  }
  // Key and score are computed last, from the finished record, and overwrite any value that came
  // in through `extra`. Callers that change the record afterwards keep this key and score unless
  // they set them.
  sig["dedupe_key"] = normalize::dedupe_key(sig);
  sig["signal_score"] = normalize::signal_score(sig);
  return sig;
}

// Keeps the first signal of each key in the original order. The id stands in when the key is
// empty.
std::vector<Json> _dedupe(const std::vector<Json>& signals) {
  std::set<std::string> seen;
  std::vector<Json> kept;
  for (const Json& signal : signals) {
    std::string key = json::str(signal, "dedupe_key");
    if (key.empty()) key = json::str(signal, "id");
    if (seen.insert(key).second) kept.push_back(signal);
  }
  return kept;
}

CollectResult _finish(std::vector<Json> signals, std::vector<std::string> errors, int limit,
                      size_t read) {
  // Duplicates are removed before the cut so that they do not use up the limit: A, A, B, C with
  // limit 3 gives A, B, C. A negative limit counts as 0.
  std::vector<Json> kept = _dedupe(signals);
  kept.resize(std::min(kept.size(), static_cast<size_t>(std::max(limit, 0))));
  return {std::move(kept), std::move(errors), read};
}

// ---- Shared collector helpers ------------------------------------------------------------

std::optional<long long> since_moment(const std::string& since) {
  // Nothing is returned both for an empty `since` and for one that cannot be parsed, so callers
  // treat either as no lower bound.
  if (since.empty()) return std::nullopt;
  const auto midnight = timefmt::parse_local(text::cut(since, 10));
  if (!midnight) return std::nullopt;
  return static_cast<long long>(*midnight);
}

bool earlier_than_since(std::string_view date, const std::string& since) {
  // Compares the first 10 characters as text, which equals date order only for zero-padded
  // year-month-day: day "09" sorts before "10". The day of `since` itself is not earlier, and an
  // empty value on either side gives false.
  return !since.empty() && !date.empty() && text::cut(date, 10) < text::cut(since, 10);
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<std::string> parts;
  for (const auto& [key, value] : fields) {
    // Form encoding writes a space as a plus sign, so the encoder's %20 is replaced: "WPS Office"
    // is sent as "WPS+Office".
    parts.push_back(text::replace_all(text::url_encode(key), "%20", "+") + "=" +
                    text::replace_all(text::url_encode(value), "%20", "+"));
  }
  return text::join(parts, "&");
}

std::vector<Json> list_field(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return {};
  const auto it = obj.find(key);
  if (it == obj.end()) return {};
  if (it->is_array()) return {it->begin(), it->end()};
  // A lone object is treated as a list of one, so a field that holds either a list or a single
  // item can be looped over alike. Null, text and numbers give an empty list.
  if (it->is_object()) return {*it};
  return {};
}

void pause(double seconds) {
  // Does not wait while a probe scope is active. The wait goes through the program's clock, not a
  // direct system sleep.
  if (!http::ProbeScope::active()) fennix::clock().sleep(seconds);
}

// ---- HTTP ---------------------------------------------------------------------------------

namespace {

http::Headers with_defaults(const http::Headers& overrides) {
  http::Headers headers = {{"User-Agent", std::string(UA)}, {"Accept", "*/*"}};
  for (const auto& header : overrides) {
    // Header names are compared without regard to case, so a caller's "accept" replaces the
    // default instead of being sent beside it.
    auto same = std::find_if(headers.begin(), headers.end(), [&](const auto& h) {
      return text::ascii_iequals(h.first, header.first);
    });
    if (same != headers.end()) {
      same->second = header.second;
    } else {
      headers.push_back(header);
    }
  }
  return headers;
}

JsonReply as_json(const http::Response& response) {
  // A status below 400 is reported as 0 on failure, so a non-zero status with an error means that
  // the server itself refused.
  if (!response.ok()) return {Json(), response.error, response.status >= 400 ? response.status : 0};
  // The body is made valid UTF-8 before parsing, so stray bytes in one text need not cost the
  // whole answer.
  auto value = json::parse(text::valid_utf8(response.body));
  if (!value) {
    // Tells an answer the parser refuses for its bounds from one that is not JSON at all, so the
    // message names the right cause.
    if (json::beyond_bounds(response.body))
      return {Json(), "应答的 " + json::refusal(response.body), 0};
    return {Json(), "应答不是有效的 JSON", 0};
  }
  return {std::move(*value), "", response.status};
}

}  // namespace

http::Response _http_get(const std::string& url, double timeout, const http::Headers& headers) {
  http::Request request;
  request.url = url;
  request.headers = with_defaults(headers);
  request.timeout = timeout;
  return http::fetch(request);
}

JsonReply _http_json(const std::string& url, double timeout, const http::Headers& headers) {
  return as_json(_http_get(url, timeout, headers));
}

JsonReply _http_post_json(const std::string& url, const Json& body, double timeout,
                          const http::Headers& headers) {
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = with_defaults(headers);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = json::dump(body);
  request.timeout = timeout;
  return as_json(http::fetch(request));
}

// ---- Feeds ---------------------------------------------------------------------------------

CollectResult read_feeds(const std::vector<Feed>& feeds, const FeedStyle& style,
                         const std::string& since, int limit) {
  std::vector<Json> signals;
  std::vector<std::string> errors;
  size_t read_entries = 0;
  for (const Feed& feed : feeds) {
    const http::Response response = _http_get(feed.url, 20.0);
    // A failed request is wrapped as a failed read, so transport and parsing errors share the one
    // branch below.
    const FeedRead read =
        response.ok() ? _parse_rss_entries(response.body) : FeedRead{{}, response.error};
    if (!read.ok()) {
      errors.push_back(fmt::format("{} {} 失败: {}", style.label, feed.name, read.error));
      continue;
    }
    // "{name}" is replaced as plain text, not by fmt, so other braces in a format or feed name do
    // no harm.
    const std::string platform = text::replace_all(style.platform_fmt, "{name}", feed.name);
    const std::string persona = text::replace_all(style.persona_fmt, "{name}", feed.name);
    // Counts all entries of the feed, including those that are too old or rejected below.
    read_entries += read.entries.size();
    for (const FeedEntry& entry : read.entries) {
      // One entry that cannot be read costs that entry alone, never the feed or the source.
      try {
        if (!_keep_by_since(entry, since)) continue;
        auto signal = make_signal(style.source, platform, entry.link, entry.date, entry.title,
                                  entry.title + ". " + entry.desc, persona, style.confidence);
        if (!signal) continue;
        (*signal)["region"] = style.region;
        signals.push_back(std::move(*signal));
      } catch (const std::exception&) {
      }
    }
    // Reached after a feed that was read; a failed one moves straight on to the next.
    pause(style.pause);
  }
  return _finish(std::move(signals), std::move(errors), limit, read_entries);
}

// Shorthand for read_feeds with the platform set to the feed's own name and error texts labelled
// "RSS"; the pause is left at the default of FeedStyle.
CollectResult _collect_feeds(const std::vector<Feed>& feeds, std::string_view source,
                             std::string_view persona_fmt, std::string_view confidence,
                             const std::string& since, int limit, std::string_view default_region) {
  return read_feeds(feeds,
                    {.source = source,
                     .label = "RSS",
                     .platform_fmt = "{name}",
                     .persona_fmt = persona_fmt,
                     .confidence = confidence,
                     .region = default_region},
                    since, limit);
}

}  // namespace fennix::collectors
