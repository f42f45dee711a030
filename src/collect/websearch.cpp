/*
 * Turns a query into result records, either by fetching public result pages and cutting them up
 * with regular expressions or by calling a keyed provider and reading its JSON. For a page search,
 * ask_engine builds the address and read_page extracts the records (read_hn does so for JSON). The
 * search function then interleaves two groups of engines, drops repeats and noise, and hands the
 * rest to the quality filter through ranked. The research function wraps that path, and the two
 * Markdown answers are built on it. Engine descriptions are built once and then only read, while
 * the quick-answer cache changes at run time under its own mutex.
 */
#include "collect/websearch.h"

#include <algorithm>
#include <array>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "analysis/quality.h"
#include "util/clock.h"
#include "util/endpoints.h"
#include "util/http_client.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::websearch {

namespace {

// Built on the first call, which the language makes thread-safe for a local static. Callers get a
// reference to the shared list, so a request takes a copy before anything is changed.
const http::Headers& ua_headers() {
  static const http::Headers headers{
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0 Safari/537.36"},
      {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.7"},
      {"Accept", "text/html,application/xhtml+xml,application/json;q=0.9,*/*;q=0.8"},
  };
  return headers;
}

// The module's headers with `extra` added, an extra header replacing one of the same name.
http::Headers with_headers(const http::Headers& extra) {
  // Names are compared without regard to case. For Brave, the extra list holds its token and an
  // Accept of application/json, so the default Accept is left out and the result is User-Agent,
  // Accept-Language, the token and the JSON Accept, with no header sent twice.
  http::Headers out;
  for (const auto& header : ua_headers()) {
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& h) {
      return text::ascii_iequals(h.first, header.first);
    });
    if (!replaced) out.push_back(header);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// The body of a successful answer as UTF-8, or nothing.
std::optional<std::string> fetch_text(http::Request request) {
  // An unsuccessful response becomes nullopt, which lets callers tell it from a successful answer
  // whose body is empty.
  const http::Response response = http::fetch(request);
  if (!response.ok()) return std::nullopt;
  return text::valid_utf8(response.body);
}

// Engine requests leave public_only at false because their addresses come from the endpoints
// table; fetch_page, whose address comes from its caller, passes that caller's choice through.
std::optional<std::string> get_text(const std::string& url, double timeout = 10.0,
                                    bool public_only = false) {
  http::Request request;
  request.url = url;
  request.headers = ua_headers();
  request.timeout = timeout;
  request.public_only = public_only;
  return fetch_text(std::move(request));
}

// A template so that it takes both a braced list and the trigger vector of an IdeaRule. Matching
// is by plain substring, with case significant and no word boundaries ("how" is found in "show"),
// so callers that want to ignore case must lower the text first.
template <typename Words>
bool contains_any_of(std::string_view hay, const Words& needles) {
  return std::any_of(std::begin(needles), std::end(needles),
                     [&](std::string_view n) { return hay.find(n) != std::string_view::npos; });
}
bool contains_any(std::string_view hay, std::initializer_list<std::string_view> needles) {
  return contains_any_of(hay, needles);
}

// Covers http and https through their shared first four letters; the comparison is case-sensitive.
bool starts_with_http(std::string_view url) { return url.starts_with("http"); }

// The order matters. Tags go first, each leaving a space so that words of neighbouring elements do
// not run together; entities are decoded afterwards, so an escaped angle bracket in the text is
// kept as text and not taken for a tag. The cut comes last, so the limit applies to the final text
// and not to markup.
std::string _clean(std::string_view html, size_t max_chars = 220) {
  static const Regex tag("<[^>]+>", Regex::kNone);
  return text::cut(text::clean(text::html_unescape(tag.replace(html, " "))), max_chars);
}

// ---- Engine readers ----------------------------------------------------------------------

constexpr unsigned kElement = Regex::kCaseless | Regex::kDotAll;

// One result-page engine: where its page is, how a result block and its parts are marked, and
// which addresses it accepts.
struct PageEngine {
  // A name to be resolved by endpoints::url and endpoints::base, not an address itself.
  std::string_view endpoint;
  std::string_view path_prefix;  // the query text follows, then path_suffix
  std::string_view path_suffix;
  Regex block;
  Regex title;                  // group 1 the address, group 2 the anchor's content
  std::vector<Regex> snippets;  // tried in order, group 1 the content
  std::string_view source;
  std::string_view region;
  bool absolute_from_site;  // an address starting with "/" is made absolute on the engine's site
  // When set, read_page drops a result whose final address does not start with "http".
  bool require_http;
  // Group 1 the result's own address, read from the block's opening tag; preferred over the
  // title link (an engine redirect) when it is an http(s) address.
  std::optional<Regex> target = std::nullopt;
};

// The regular expressions are compiled once, on first use. The block pattern is non-greedy and
// lets the dot cross lines, so a block runs from its opening list item to the nearest closing one.
const PageEngine& bing_engine() {
  static const PageEngine engine{
      "bing",
      "/search?q=",
      "&setlang=zh-CN",
      Regex(R"(<li class="b_algo".*?</li>)", Regex::kDotAll),
      Regex(R"(<h2\b[^>]*>\s*<a\b[^>]*?\bhref\s*=\s*["']([^"']*)["'][^>]*>(.*?)</a>)", kElement),
      [] {
        // The lambda is called on the spot and constructs the Regex directly inside the vector; a
        // braced initializer list would have to copy it.
        std::vector<Regex> v;
        v.emplace_back(R"(<p[^>]*>(.*?)</p>)", kElement);
        return v;
      }(),
      "Bing",
      "intl",
      false,
      true,
  };
  return engine;
}

// A block needs "result" and, later in the same class attribute, "c-container", and it ends at the
// first two closing div tags that follow one another. The mu attribute of its opening tag supplies
// the address when it holds a web link; otherwise the title's link stays.
const PageEngine& baidu_engine() {
  static const PageEngine engine{
      "baidu",
      "/s?wd=",
      "&rn=10",
      Regex(R"(<div\b[^>]*?\bclass\s*=\s*["'][^"']*?result[^"']*?c-container[^"']*["'][^>]*>)"
            R"(.*?</div>\s*</div>)",
            kElement),
      Regex(R"(<h3\b[^>]*>.*?<a\b[^>]*?\bhref\s*=\s*["']([^"']*)["'][^>]*>(.*?)</a>)", kElement),
      [] {
        // Order is preference: the content-right span is tried before the c-abstract block. The
        // first pattern that matches settles the snippet, even when its cleaned text is empty.
        std::vector<Regex> v;
        v.emplace_back(R"(<span\b[^>]*?\bclass\s*=\s*["'][^"']*content-right[^"']*["'][^>]*>)"
                       R"((.*?)</span>)",
                       kElement);
        v.emplace_back(
            R"(<div\b[^>]*?\bclass\s*=\s*["'][^"']*c-abstract[^"']*["'][^>]*>(.*?)</div>)",
            kElement);
        return v;
      }(),
      "百度",
      "cn",
      false,
      false,
      Regex(R"(^<div\b[^>]*?\smu\s*=\s*["']([^"']*)["'])", Regex::kCaseless),
  };
  return engine;
}

// The only engine here with absolute_from_site set: a link starting with "/" is completed before
// the http requirement is checked, so site-relative results are not lost to that check.
const PageEngine& sogou_engine() {
  static const PageEngine engine{
      "sogou",
      "/web?query=",
      "",
      Regex(R"(<div class="vrwrap".*?</div>\s*</div>)", Regex::kDotAll),
      Regex(R"(<h3\b[^>]*?\bclass\s*=\s*["'][^"']*vr-title[^"']*["'][^>]*>.*?)"
            R"(<a\b[^>]*?\bhref\s*=\s*["']([^"']*)["'][^>]*>(.*?)</a>)",
            kElement),
      [] {
        std::vector<Regex> v;
        v.emplace_back(
            R"(<div\b[^>]*?\bclass\s*=\s*["'][^"']*text-layout[^"']*["'][^>]*>(.*?)</div>)",
            kElement);
        return v;
      }(),
      "搜狗",
      "cn",
      true,
      true,
  };
  return engine;
}

// Walks the page block by block and takes the title, address and snippet from inside one block at
// a time, so a snippet cannot be paired with another result's title. Blocks that are skipped do
// not count towards `count`.
std::vector<SearchResult> read_page(const PageEngine& engine, std::string_view page, size_t count) {
  std::vector<SearchResult> out;
  try {
    size_t pos = 0;
    while (out.size() < count) {
      const auto block = engine.block.find(page, pos);
      if (!block) break;
      // Moved on before the block is examined, so that each `continue` below resumes after this
      // block; otherwise a block without a title would be found again without end.
      pos = block->end;
      const std::string_view html = page.substr(block->start, block->end - block->start);
      const auto head = engine.title.find(html);
      if (!head) continue;
      SearchResult r;
      r.url = text::html_unescape(head->group(1));
      if (engine.target) {
        // The search runs on the block's own text, so the leading ^ of the target pattern ties it
        // to the block's opening tag and an attribute of a nested element is not picked up.
        if (const auto own = engine.target->find(html)) {
          std::string url = text::html_unescape(own->group(1));
          if (text::is_web_link(url)) r.url = std::move(url);
        }
      }
      // Must come before the require_http check. An address such as "/link?x=1" becomes the
      // engine's base followed by "/link?x=1".
      if (engine.absolute_from_site && r.url.starts_with("/")) {
        r.url = endpoints::base(engine.endpoint) + r.url;
      }
      r.title = _clean(head->group(2));
      for (const Regex& snippet : engine.snippets) {
        if (const auto m = snippet.find(html)) {
          r.snippet = _clean(m->group(1));
          break;
        }
      }
      // Tested after cleaning, so a link whose content is nothing but markup, such as an image,
      // counts as having no title.
      if (r.title.empty() || r.url.empty()) continue;
      if (engine.require_http && !starts_with_http(r.url)) continue;
      r.source = engine.source;
      r.region = engine.region;
      out.push_back(std::move(r));
    }
  } catch (const std::exception&) {
    // A page that cannot be read further contributes what was read.
  }
  return out;
}

// Text that is not JSON, or has no "hits" array, gives an empty list. A hit that is not an object
// or has no title is skipped and reading goes on, unlike append_items, which stops at the first
// non-object.
std::vector<SearchResult> read_hn(std::string_view body, size_t count) {
  std::vector<SearchResult> out;
  try {
    const auto parsed = json::parse(body);
    if (!parsed) return out;
    const Json& hits = json::member(*parsed, "hits");
    if (!hits.is_array()) return out;
    for (const Json& hit : hits) {
      if (out.size() >= count) break;
      if (!hit.is_object()) continue;
      SearchResult r;
      r.title = _clean(json::str(hit, "title"));
      if (r.title.empty()) continue;
      r.url = json::str(hit, "url");
      // A post without an outside link gets the address of its own discussion: objectID "123"
      // leads to "/item?id=123" on the hn_site endpoint.
      if (r.url.empty()) {
        r.url = endpoints::url("hn_site", "/item?id=" + json::str(hit, "objectID"));
      }
      r.snippet = _clean(json::str(hit, "story_text"));
      // Without story text the score stands in, for example "Hacker News · 57 points", so the
      // record still has something to show.
      if (r.snippet.empty()) {
        r.snippet = "Hacker News · " + std::to_string(json::integer(hit, "points")) + " points";
      }
      r.source = "Hacker News";
      r.region = "intl";
      out.push_back(std::move(r));
    }
  } catch (const std::exception&) {
    // As with the result pages: what was read stands.
  }
  return out;
}

// Only the query text is encoded; the prefix and suffix are already valid address text. For Bing
// the path is "/search?q=", the encoded query, then "&setlang=zh-CN". A failed fetch gives an
// empty list, the same as a page without results.
std::vector<SearchResult> ask_engine(const PageEngine& engine, std::string_view query,
                                     size_t count) {
  const std::string url =
      endpoints::url(engine.endpoint, std::string(engine.path_prefix) + text::url_encode(query) +
                                          std::string(engine.path_suffix));
  const auto page = get_text(url);
  return page ? read_page(engine, *page, count) : std::vector<SearchResult>{};
}

// The default counts of these wrappers set how many candidates search has to merge: 5 each from
// Bing and Baidu, 4 each from Sogou and Hacker News.
std::vector<SearchResult> _bing(std::string_view q, size_t n = 5) {
  return ask_engine(bing_engine(), q, n);
}
std::vector<SearchResult> _baidu(std::string_view q, size_t n = 5) {
  return ask_engine(baidu_engine(), q, n);
}
std::vector<SearchResult> _sogou(std::string_view q, size_t n = 4) {
  return ask_engine(sogou_engine(), q, n);
}

// The count is sent as hitsPerPage and applied again by read_hn, so a longer answer is still cut
// to it.
std::vector<SearchResult> _hn(std::string_view query, size_t count = 4) {
  const auto body =
      get_text(endpoints::url("hn_api", "/api/v1/search?query=" + text::url_encode(query) +
                                            "&tags=story&hitsPerPage=" + std::to_string(count)));
  return body ? read_hn(*body, count) : std::vector<SearchResult>{};
}

// ---- Merge and filters -------------------------------------------------------------------

constexpr std::array<std::string_view, 9> NOISE_DOMAINS = {
    "baike.baidu.com", "hanyu.baidu.com", "zdic.net",         "cidian",          "dict.youdao.com",
    "iciba.com",       "wenku.baidu.com", "zhidao.baidu.com", "baike.sogou.com",
};

// A true result switches is_noise off, so that dictionary pages, normally dropped, remain when the
// question is about a word.
bool asks_about_language(std::string_view query) {
  return contains_any(query, {"意思", "读音", "拼音", "汉字", "字义", "释义", "翻译", "怎么读",
                              "定义", "meaning", "pronounce"});
}

// The address is lowered and searched for each entry as a substring, so "cidian" matches anywhere
// in it and not just as a host name. The title is tested as well because a redirect address does
// not show which site it leads to.
bool is_noise(const SearchResult& r, bool language_query) {
  if (language_query) return false;
  const std::string url = text::lower(r.url);
  for (std::string_view site : NOISE_DOMAINS) {
    if (url.find(site) != std::string::npos) return true;
  }
  return contains_any(r.title, {"读音", "拼音", "汉字", "词语解释", "字义", "词典"});
}

// ---- Quick-answer cache ------------------------------------------------------------------

constexpr double kQuickAnswerTtl = 600.0;
constexpr size_t kQuickAnswerMaxEntries = 100;

// The mutex covers lookups and stores but is not held while searching. Two threads asking the same
// new question may therefore both search, and the later store replaces the earlier one.
struct QuickAnswerCache {
  std::mutex mu;
  std::unordered_map<std::string, std::pair<double, Json>> entries;  // question -> (stored, answer)
};

QuickAnswerCache& quick_cache() {
  static QuickAnswerCache cache;
  return cache;
}

// Returns a copy, so the caller holds nothing inside the map once the lock is released. Age is
// measured on the monotonic clock, which changes to the system time do not affect. An entry
// exactly 600 s old counts as expired; it stays in the map until it is overwritten or the map is
// cleared.
std::optional<Json> cached_answer(const std::string& question) {
  auto& cache = quick_cache();
  std::lock_guard lock(cache.mu);
  const auto it = cache.entries.find(question);
  if (it == cache.entries.end()) return std::nullopt;
  if (clock().monotonic() - it->second.first >= kQuickAnswerTtl) return std::nullopt;
  return it->second.second;
}

void store_answer(const std::string& question, const Json& answer) {
  auto& cache = quick_cache();
  std::lock_guard lock(cache.mu);
  // The size is checked before inserting: at 100 entries one more is added, making 101, and the
  // next store empties the map and starts again with one. Clearing everything keeps the size
  // bounded without tracking the age of entries.
  if (cache.entries.size() > kQuickAnswerMaxEntries) cache.entries.clear();
  cache.entries[question] = {clock().monotonic(), answer};
}

// ---- Answers -----------------------------------------------------------------------------

struct Idea {
  // These views own nothing, so they must refer to text that lives as long as the program, as the
  // string literals below do.
  std::string_view project, who, pricing, first;
};
struct IdeaRule {
  // Must be in lower case, because pick_idea lowers the text before comparing.
  std::vector<std::string_view> triggers;
  Idea idea;
};

// Order is priority, since the first rule with a matching trigger wins. A text with both "excel"
// and "记账" gets the bookkeeping idea of the first rule, not the office-tool idea of the last.
const std::array<IdeaRule, 8> IDEA_RULES = {{
    {{"发票", "invoice", "对账", "记账", "财务", "报税"},
     {"给小微公司做「记账/对账/开票」自动化或代运营", "财务/小微老板", "¥299–999/月",
      "先人工代做 3 家，收钱后再做工具"}},
    {{"客服", "support", "回复", "邮件"},
     {"客服话术 + 自动回复助手", "电商卖家/独立站", "¥99–399/月",
      "免费帮 5 家做一周回复，测响应速度"}},
    {{"剪辑", "视频", "创作者", "creator", "youtube", "tiktok"},
     {"创作者选题/剪辑/分发提效服务", "个人创作者", "¥99–299/月",
      "帮 3 个博主拆解 1 条爆款，收 1 个陪跑"}},
    {{"电商", "amazon", "etsy", "shopify", "卖家", "listing", "选品"},
     {"上架/库存/客服自动化服务", "1–5 人小卖家", "¥199–999/月",
      "在卖家群免费诊断 10 家，收 1 家试点"}},
    {{"ai", "模型", "agent", "智能体", "deepseek"},
     {"垂直场景 AI 助手/工作流", "被重复文字工作困住的小团队", "¥49–199/月",
      "做 1 个最窄场景 demo，找 20 人试用"}},
    {{"求职", "面试", "简历", "考公", "考研", "教育"},
     {"求职/备考陪练与批改服务", "求职/备考人群", "¥99–499/次 或 ¥999 训练营",
      "开 9.9 元体验营，收 10 人验证交付"}},
    {{"门店", "餐饮", "本地", "获客", "营销"},
     {"本地商家获客/评价/复购方案", "街边店/工作室", "¥999–2999/月",
      "选 3 家免费做 7 天，用到店数据谈付费"}},
    {{"效率", "表格", "excel", "会议", "文档", "自动化"},
     {"高频办公动作一键完成工具", "职场人/小团队", "¥29–99/月", "做最窄场景 demo，找 30 人试用"}},
}};

constexpr Idea kFallbackIdea{"把搜索到的新需求做成咨询/代做/小工具", "被这个问题直接影响的人",
                             "先 ¥99–499 试卖", "私信 20 个相关的人，先卖人工服务验证需求"};

// The returned reference points into the constant table or to the fallback, so it stays valid
// after the call, and there is a result for any text, including an empty one.
const Idea& pick_idea(std::string_view text) {
  const std::string lowered = text::lower(text);
  for (const IdeaRule& rule : IDEA_RULES) {
    if (contains_any_of(lowered, rule.triggers)) return rule.idea;
  }
  return kFallbackIdea;
}

// Shared by quick_answer and answer. It has no searched_at because no search was made.
Json empty_question_answer() {
  return Json{{"answer", "请先输入问题。"}, {"mode", "web"}, {"sources", Json::array()}};
}

}  // namespace

// ---- Records -----------------------------------------------------------------------------

void to_json(Json& j, const SearchResult& r) {
  // Replaces whatever j held. Optional fields are written only when set, and result_from_json
  // reads a missing one as empty, so the two functions agree on what an absent field means.
  j = Json::object();
  j["title"] = r.title;
  j["url"] = r.url;
  j["snippet"] = r.snippet;
  j["source"] = r.source;
  if (!r.region.empty()) j["region"] = r.region;
  if (!r.query.empty()) j["query"] = r.query;
  if (!r.page_text.empty()) j["page_text"] = r.page_text;
  if (r.quality) j["_quality"] = *r.quality;
}

SearchResult result_from_json(const Json& j) {
  SearchResult r;
  if (!j.is_object()) return r;
  r.title = json::str(j, "title");
  r.url = json::str(j, "url");
  r.snippet = json::str(j, "snippet");
  r.source = json::str(j, "source");
  r.region = json::str(j, "region");
  r.query = json::str(j, "query");
  r.page_text = json::str(j, "page_text");
  // Anything but a number leaves quality unset, which keeps "not scored" apart from a score of 0.
  if (j.contains("_quality") && j["_quality"].is_number()) r.quality = json::integer(j, "_quality");
  return r;
}

Json to_json_list(const std::vector<SearchResult>& results) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  Json list = Json::array();
  for (const SearchResult& r : results) list.push_back(r);
  return list;
}

void to_json(Json& j, const Research& r) {
  j = Json{{"ok", r.ok},
           {"searched_at", r.searched_at},
           {"query", r.query},
           {"results", to_json_list(r.results)}};
}

// ---- Search --------------------------------------------------------------------------------

std::vector<SearchResult> ranked(std::vector<SearchResult> results, bool strict) {
  // The filter works on the JSON record form, hence the conversion there and back; a field missing
  // from either conversion would be lost here. The input is only read inside the try, so the
  // handler can still return it whole.
  try {
    const Json cleaned = quality::clean_results(to_json_list(results), strict);
    std::vector<SearchResult> out;
    for (const Json& item : cleaned) out.push_back(result_from_json(item));
    return out;
  } catch (const std::exception&) {
    return results;
  }
}

std::vector<SearchResult> read_results(Engine engine, std::string_view answer, size_t count) {
  switch (engine) {
    case Engine::kBing:
      return read_page(bing_engine(), answer, count);
    case Engine::kBaidu:
      return read_page(baidu_engine(), answer, count);
    case Engine::kSogou:
      return read_page(sogou_engine(), answer, count);
    case Engine::kHackerNews:
      return read_hn(answer, count);
  }
  // Reached only for a value outside the enumerators, which a cast could produce.
  return {};
}

// Decodes to code points first, since single UTF-8 bytes cannot be compared with the range. "AI
// 工具" is true through 工 (U+5DE5); a text of Latin letters or Japanese kana alone is false.
bool has_cjk(std::string_view text) {
  for (char32_t c : text::to_u32(text)) {
    if (c >= 0x4E00 && c <= 0x9FFF) return true;
  }
  return false;
}

// Uses the wrappers' default counts, so Baidu is asked for 5 here, while search asks it for 3 when
// the query has no Chinese characters.
std::vector<SearchResult> engine_results(Engine engine, std::string_view query) {
  switch (engine) {
    case Engine::kBing:
      return _bing(query);
    case Engine::kBaidu:
      return _baidu(query);
    case Engine::kSogou:
      return _sogou(query);
    case Engine::kHackerNews:
      return _hn(query);
  }
  return {};
}

std::vector<SearchResult> search(std::string_view query, int limit, bool strict) {
  const std::string q = text::trim(query);
  if (q.empty() || limit <= 0) return {};
  const bool zh = has_cjk(q);
  std::vector<SearchResult> group_a, group_b;
  // The group that suits the query's language goes first, and the engines are asked one after
  // another. A Chinese query has at most 5 + 4 candidates in each group; any other has 5 + 4 in
  // the first and 3 in the second.
  if (zh) {
    group_a = _baidu(q);
    for (auto& r : _sogou(q)) group_a.push_back(std::move(r));
    group_b = _bing(q);
    for (auto& r : _hn(q)) group_b.push_back(std::move(r));
  } else {
    group_a = _bing(q);
    for (auto& r : _hn(q)) group_a.push_back(std::move(r));
    group_b = _baidu(q, 3);
  }

  const bool language_query = asks_about_language(q);
  const auto want = static_cast<size_t>(limit);
  std::vector<SearchResult> merged;
  std::set<std::string> seen_titles;
  // Takes one result from each group per round, so neither can crowd out the other: with a0, a1
  // and b0 the order is a0, b0, a1. Skipped results do not use up the limit, and the loop runs on
  // until it is reached or both groups are exhausted.
  for (size_t i = 0; merged.size() < want && (i < group_a.size() || i < group_b.size()); ++i) {
    for (auto* group : {&group_a, &group_b}) {
      if (i >= group->size() || merged.size() >= want) continue;
      SearchResult& r = (*group)[i];
      // The first 40 characters of the title identify a story found by several engines. The copy
      // met first is kept, and a result without a title is dropped.
      const std::string head = text::cut(r.title, 40);
      if (head.empty() || seen_titles.count(head) || is_noise(r, language_query)) continue;
      seen_titles.insert(head);
      // For a Chinese query the title's language overrides the engine's region, so a Chinese page
      // found through Bing is shown as domestic by answer.
      if (zh && has_cjk(head)) r.region = "cn";
      merged.push_back(std::move(r));
    }
  }

  // Ranking comes after the merge has been cut to the limit, so the filter chooses among at most
  // `limit` results and what it removes is not refilled.
  std::vector<SearchResult> out = ranked(std::move(merged), strict);
  // Holds the limit whatever number of records the filter returns.
  if (out.size() > want) out.resize(want);
  return out;
}

// ---- Providers -----------------------------------------------------------------------------

namespace {

// Appends the records of `items` until one cannot be read.
void append_items(std::vector<SearchResult>& out, const Json& items,
                  std::initializer_list<std::string_view> snippet_keys, std::string_view source) {
  if (!items.is_array()) return;
  for (const Json& item : items) {
    // Ends the whole list and not just this item: an object, a number and another object give one
    // record.
    if (!item.is_object()) return;
    SearchResult r;
    r.title = _clean(json::str(item, "title"), 160);
    r.url = json::str(item, "url");
    // Keys are in order of preference, and the first that gives non-empty cleaned text is used.
    for (std::string_view key : snippet_keys) {
      r.snippet = _clean(json::str(item, key), 240);
      if (!r.snippet.empty()) break;
    }
    r.source = source;
    out.push_back(std::move(r));
  }
}

// Works in two steps that must agree on the name: the first builds the provider's request, the
// second picks the place of the result list in its answer. The name must already be trimmed and in
// lower case, as search_api makes it. An unknown name returns before anything is sent.
std::vector<SearchResult> call_provider(const std::string& provider, const std::string& key,
                                        const std::string& query, int n) {
  std::vector<SearchResult> out;
  http::Request request;
  request.timeout = 15.0;
  try {
    if (provider == "tavily") {
      request.method = "POST";
      request.url = endpoints::url("tavily", "/search");
      request.headers = with_headers({{"Content-Type", "application/json"}});
      // The key travels in the body here, while the other two providers take it in a header.
      request.body = json::dump(Json{{"api_key", key},
                                     {"query", query},
                                     {"max_results", n},
                                     {"include_answer", true},
                                     {"search_depth", "advanced"}});
    } else if (provider == "firecrawl") {
      request.method = "POST";
      request.url = endpoints::url("firecrawl", "/v1/search");
      request.headers =
          with_headers({{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key}});
      request.body = json::dump(Json{{"query", query}, {"limit", n}});
    } else if (provider == "brave" || provider == "brave search") {
      request.url = endpoints::url("brave", "/res/v1/web/search?q=" + text::url_encode(query) +
                                                "&count=" + std::to_string(n));
      request.headers =
          with_headers({{"X-Subscription-Token", key}, {"Accept", "application/json"}});
    } else {
      return out;
    }

    const auto body = fetch_text(std::move(request));
    if (!body) return out;
    const auto parsed = json::parse(*body);
    if (!parsed) return out;
    const Json& answer = *parsed;
    if (provider == "tavily") {
      // The provider's own summary is put first, as a record without an address. It takes up one
      // of the caller's places: with a limit of 3 and three results, search_api returns the
      // summary and two of them.
      const Json& summary = json::member(answer, "answer");
      if (summary.is_string() && !text::trim(summary.get<std::string>()).empty()) {
        SearchResult r;
        r.title = "Tavily 答案摘要";
        r.snippet = text::cut(summary.get<std::string>(), 400);
        r.source = "Tavily";
        out.push_back(std::move(r));
      }
      append_items(out, json::member(answer, "results"), {"content"}, "Tavily");
    } else if (provider == "firecrawl") {
      const Json& data = json::member(answer, "data");
      // Falls back to "results" when "data" is not an array.
      append_items(out, data.is_array() ? data : json::member(answer, "results"),
                   {"description", "content"}, "Firecrawl");
    } else {
      // Both spellings of the Brave name end up here, other names having returned above.
      append_items(out, json::member(json::member(answer, "web"), "results"), {"description"},
                   "Brave");
    }
  } catch (const std::exception&) {
    // What was read so far stands; the key never leaves this function.
  }
  return out;
}

}  // namespace

std::vector<SearchResult> search_api(std::string_view provider, std::string_view api_key,
                                     std::string_view query, int limit) {
  const std::string name = text::lower(text::trim(provider));
  const std::string key = text::trim(api_key);
  const std::string q = text::trim(query);
  if (name.empty() || key.empty() || q.empty()) return {};
  // A limit of 0 or less becomes 1 and one of 50 becomes 10, whereas search returns nothing for a
  // limit of 0 or less.
  const int n = std::clamp(limit, 1, 10);

  std::vector<SearchResult> out;
  std::set<std::string> seen;
  for (SearchResult& r : call_provider(name, key, q, n)) {
    // Title and address are combined, so equal titles at different addresses are both kept, unlike
    // in search, which compares titles alone. The key is empty only when both parts are, and such
    // a record is dropped.
    const std::string dedupe_key = text::cut(r.title, 40) + text::cut(r.url, 40);
    if (dedupe_key.empty() || !seen.insert(dedupe_key).second) continue;
    out.push_back(std::move(r));
    // Needed even though the provider was asked for n, because the Tavily summary comes on top of
    // its results.
    if (out.size() >= static_cast<size_t>(n)) break;
  }
  return out;
}

// ---- Pages ---------------------------------------------------------------------------------

std::string fetch_page(std::string_view url, int max_chars, double timeout, bool public_only) {
  if (!starts_with_http(url) || max_chars <= 0) return "";
  try {
    const auto page = get_text(std::string(url), timeout, public_only);
    if (!page) return "";
    // Scripts and styles must go together with their content before _clean runs, since _clean
    // removes only the tags and would leave the code as visible text. The back-reference makes a
    // script end at a closing script tag and not at a closing style tag.
    static const Regex hidden(R"(<(script|style)\b.*?</\1\s*>)", kElement);
    return _clean(hidden.replace(*page, " "), static_cast<size_t>(max_chars));
  } catch (const std::exception&) {
    return "";
  }
}

// ---- Research and answers ------------------------------------------------------------------

Research research(std::string_view question, bool strict) {
  // The time is taken after the search, so it marks when the results were in. A blank question
  // gives ok = false and no results without a request.
  Research r;
  r.results = search(question, 8, strict);
  r.ok = !r.results.empty();
  r.searched_at = timefmt::now("%Y-%m-%d %H:%M");
  r.query = std::string(question);
  return r;
}

Json quick_answer(std::string_view question) {
  const std::string q = text::trim(question);
  if (q.empty()) return empty_question_answer();
  // The untrimmed text is the key for both the lookup and the store, so the same words with an
  // extra space are a separate entry.
  const std::string cache_key(question);
  if (auto hit = cached_answer(cache_key)) return *hit;

  // A factual question turns strict off, because the business filter could push out the very pages
  // that answer it.
  const bool factual = contains_any(
      q, {"是什么", "为什么", "怎么", "如何", "多少", "哪里", "区别", "是谁", "什么时候", "介绍",
          "意思", "定义", "what", "how", "why", "who", "when", "where"});
  const Research found = research(q, !factual);
  // Returns without storing, so a failed search is tried again on the next call and not repeated
  // from the cache for 600 s.
  if (found.results.empty()) {
    return Json{{"answer", "这次联网搜索没有拿到可靠结果；换个更具体的关键词，或稍后再试。"},
                {"mode", "web"},
                {"sources", Json::array()},
                {"searched_at", found.searched_at}};
  }

  // Affects only the closing note, not which results are shown.
  const bool business =
      contains_any(q, {"赚钱", "副业", "创业", "机会", "项目", "客户", "需求", "定价", "市场",
                       "电商", "卖家", "跨境", "痛点", "生意", "获客", "变现"});
  std::vector<std::string> lines{"快速搜索（未使用 AI Key）· " + found.searched_at, ""};
  // Three results are written out, while "sources" below carries all that were found, up to 8.
  for (size_t i = 0; i < found.results.size() && i < 3; ++i) {
    const SearchResult& r = found.results[i];
    lines.push_back(std::to_string(i + 1) + ". " + text::cut(text::trim(r.title), 100));
    const std::string snippet = text::cut(text::trim(r.snippet), 220);
    if (!snippet.empty()) lines.push_back("   " + snippet);
    lines.push_back("   来源：" + r.url);
  }
  lines.emplace_back("");
  if (business) {
    lines.emplace_back(
        "提示：以上只是公开信息摘录，不能保证需求真实或可赚钱；请点开来源核对原帖后再判断。");
  } else {
    lines.emplace_back(
        "⚠️ "
        "这是免费快速搜索：只列出公开搜索结果，不能保证答案正确，也没有使用 "
        "AI "
        "推理。");
    lines.emplace_back(
        "需要准确回答，请在「设置 → AI 模型连接」填写你自己的 DeepSeek/OpenAI Key。");
  }
  lines.emplace_back("");
  lines.emplace_back("> 以上为公开搜索结果摘录，不是 AI 生成的结论。");

  Json result{{"answer", text::join(lines, "\n")},
              {"mode", "web"},
              {"sources", to_json_list(found.results)},
              {"searched_at", found.searched_at}};
  store_answer(cache_key, result);
  return result;
}

// Searches in strict mode whatever the question, and on each call, since it does not use the
// cache.
Json answer(std::string_view question) {
  const std::string q = text::trim(question);
  if (q.empty()) return empty_question_answer();
  const Research found = research(q, true);
  if (found.results.empty()) {
    return Json{
        {"answer",
         "我尝试联网搜索了，但当前网络没有拿到结果。可以换一个更具体的关键词（例如「发票 对账 "
         "工具」），或稍后再试。"},
        {"mode", "web"},
        {"sources", Json::array()}};
  }

  std::vector<std::string> lines{"我刚刚联网搜索了「" + q + "」，拿到 " +
                                     std::to_string(found.results.size()) + " 条真实结果（" +
                                     found.searched_at + "）：",
                                 ""};
  // The heading gives the full number found, but at most five are listed: with 8 results it says 8
  // and shows 5.
  for (size_t i = 0; i < found.results.size() && i < 5; ++i) {
    const SearchResult& r = found.results[i];
    lines.push_back(std::to_string(i + 1) + ". [" + r.title + "](" + r.url + ")");
    if (!r.snippet.empty()) lines.push_back("   - " + text::cut(r.snippet, 160));
    // A region other than "cn", including an empty one, is labelled as foreign.
    lines.push_back("   - 来源：" + r.source + " · " + (r.region == "cn" ? "国内" : "国外"));
  }

  // Wider than the list in quick_answer: single characters such as 做 and 卖 are enough to add the
  // idea section.
  const bool business = contains_any(q, {"赚钱", "副业", "创业", "机会", "项目", "做", "卖", "产品",
                                         "定价", "市场", "客户", "需求"});
  if (business) {
    // The first four results join the question, so a trigger word can come from what was found as
    // well as from what was asked. They only steer the choice; the idea's text comes whole from
    // the table or the fallback.
    std::string context = q;
    for (size_t i = 0; i < found.results.size() && i < 4; ++i) {
      context += " " + found.results[i].title + " " + found.results[i].snippet;
    }
    const Idea& idea = pick_idea(context);
    // Two string views cannot be joined with +, so both are turned into strings first.
    const auto label = [](std::string_view name, std::string_view value) {
      return std::string(name) + std::string(value);
    };
    lines.insert(lines.end(),
                 {"", "**从这些真实结果里能看出的机会：**", "", label("- 项目：", idea.project),
                  label("- 给谁：", idea.who), label("- 定价：", idea.pricing),
                  label("- 第一步：", idea.first), "", "**建议下一步：**",
                  "- 点开上面 1–2 个链接核对原帖/新闻，把真实原话和链接保存下来；",
                  "- 48 小时内找 10–20 个同类用户私信或发帖，收到 1 个预付/明确意向再动手。"});
  }
  lines.emplace_back("");
  lines.emplace_back("> 以上回答基于刚刚联网搜索到的公开结果，不是引用软件里的旧机会库。");

  return Json{{"answer", text::join(lines, "\n")},
              {"mode", "web"},
              {"searched_at", found.searched_at},
              {"sources", to_json_list(found.results)}};
}

}  // namespace fennix::websearch
