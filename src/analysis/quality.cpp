/*
 * Filters and ranks search results, gauges news items and vets the links in model answers, using
 * fixed word lists and a tally of user votes. On the main path, clean_results passes each record
 * through is_blacklisted, deduplication and business_score, whose value feeds source_score_with
 * along with domain and vote adjustments, before sorting and trimming. The tally is the only
 * mutable shared state: load_feedback swaps it in and feedback_boost reads it, giving no shift
 * until a first load. Citation checks run separately, with allowed_urls building the set against
 * which enforce_citations compares each Markdown link.
 */
#include "analysis/quality.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/regex.h"
#include "util/text.h"

namespace fennix::quality {
namespace {

// An entry hits anywhere in the lower-cased URL, so its form sets how much it blocks: one with a
// path covers only those pages of its host, while a bare stem such as `cidian` catches every
// address containing it.
constexpr std::array<std::string_view, 24> kBlacklist = {
    // dictionaries, document and Q&A sites, a hot list, a directory, a flash-game site
    "hanyu.baidu.com", "zdic.net", "dict.youdao.com", "iciba.com", "wenku.baidu.com",
    "zhidao.baidu.com", "top.baidu.com", "hao123.com", "minigame.qq.com",
    // download sites
    "pc6.com", "duote.com",
    // encyclopedia entries, search-engine redirects and result pages
    "baike.baidu.com/item", "baidu.com/link", "so.com/s?",
    // name stems of download sites and pinyin for dictionary / download
    "downza", "cr173", "cidian", "xiazai",
    // almanac, directory and download-bait words
    "黄历", "日历网", "导航", "网址大全", "app下载", "免费领取"};

constexpr std::array<std::string_view, 16> kWhitelist = {
    "36kr.com",   "cyzone.cn",      "huxiu.com",        "sspai.com",       "ithome.com",
    "juejin.cn",  "techcrunch.com", "entrepreneur.com", "producthunt.com", "news.ycombinator.com",
    "reddit.com", "github.com",     "apps.apple.com",   "zhihu.com",       "freelancer.com",
    "upwork.com"};

constexpr std::array<std::string_view, 6> kModTitles = {"[removed", "[dead",   "[deleted",
                                                        "[flagged", "[merged", "[dupe"};

constexpr std::array<std::string_view, 14> kNoiseWords = {
    "黄历", "日历",   "星座", "小说", "游戏攻略", "影视大全", "彩票",
    "澳门", "下载站", "破解", "私服", "SEO",      "刷单",     "网赚"};

constexpr std::array<std::string_view, 60> kBusinessWords = {
    "赚钱",       "副业",           "创业",        "电商",     "卖家", "跨境",    "裁员",
    "招聘",       "求职",           "涨价",        "成本",     "客户", "需求",    "痛点",
    "生意",       "获客",           "利润",        "变现",     "工具", "效率",    "行业",
    "公司",       "融资",           "产品",        "市场",     "收入", "收费",    "订阅",
    "saas",       "推荐",           "方法",        "平台",     "服务", "代做",    "兼职",
    "外包",       "商家",           "运营",        "营销",     "推广", "报价",    "费用",
    "价格",       "教程",           "方案",        "案例",     "项目", "接单",    "business",
    "startup",    "founder",        "revenue",     "customer", "pain", "pricing", "subscription",
    "freelancer", "small business", "opportunity", "market"};

constexpr std::array<std::string_view, 7> kAudienceWords = {"用户",     "卖家",   "老板",  "客户",
                                                            "自由职业", "小企业", "创作者"};

constexpr std::array<std::string_view, 42> kPainWords = {
    "太麻烦", "麻烦",   "难用",       "不会用",      "求推荐", "有没有",   "替代",
    "抱怨",   "痛点",   "手动",       "效率低",      "成本高", "太贵",     "缺",
    "需要",   "希望有", "怎么办",     "求助",        "找工具", "找服务",   "客户流失",
    "获客难", "对账",   "发票",       "库存",        "退款",   "客服",     "加班",
    "重复",   "整理",   "录入",       "剪辑",        "选题",   "简历",     "报税",
    "pain",   "manual", "workaround", "alternative", "wish",   "frustrat", "expensive"};

constexpr std::array<std::string_view, 17> kCompanyNews = {
    "融资", "收购", "上市",     "出售", "财报", "股价",     "发布会", "芯片", "车型",
    "火箭", "法案", "安全漏洞", "cve",  "市值", "裁员计划", "破产",   "ipo"};

// Lists matched against lower-cased text must be lower case themselves (CJK has no case).
constexpr bool ascii_lower_case(std::span<const std::string_view> words) {
  for (std::string_view word : words) {
    for (char c : word) {
      if (c >= 'A' && c <= 'Z') return false;
    }
  }
  return true;
}
// kNoiseWords is absent because is_blacklisted searches it in the title as written, which lets it
// hold the upper-case `SEO`. An upper-case letter in one of the checked lists could never match,
// so it stops the build instead.
static_assert(ascii_lower_case(kBlacklist) && ascii_lower_case(kWhitelist) &&
              ascii_lower_case(kModTitles) && ascii_lower_case(kBusinessWords) &&
              ascii_lower_case(kAudienceWords) && ascii_lower_case(kPainWords) &&
              ascii_lower_case(kCompanyNews));

constexpr std::string_view kLinkRemovedNote = "（来源未提供，已移除链接）";

bool contains_any(std::string_view hay, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return hay.find(w) != std::string_view::npos; });
}

// Counts how many list words occur, not how often: a word repeated three times adds one, while the
// overlapping `small business` and `business` each add one.
int count_found(std::string_view hay, std::span<const std::string_view> words) {
  return static_cast<int>(std::count_if(words.begin(), words.end(), [&](std::string_view w) {
    return hay.find(w) != std::string_view::npos;
  }));
}

struct TallyEntry {
  std::string key;
  std::string head;  // first 20 characters of key, for the containment fallback
  long long sum = 0;
};

// Two views of the same votes: `index` maps a full key to its position in `entries` for the exact
// lookup, and `entries` keeps a fixed order for the fallback scan. Positions stay valid when the
// vector grows, which pointers would not.
struct Tally {
  std::vector<TallyEntry> entries;  // in the order keys were first met
  std::unordered_map<std::string, size_t> index;
};

// Null until the first load; treated as empty. Replaced as a whole under the mutex, so a reader
// keeps the tally it copied while a new one is loaded.
std::mutex g_tally_mu;
std::shared_ptr<const Tally> g_tally;

std::shared_ptr<const Tally> current_tally() {
  std::lock_guard<std::mutex> lock(g_tally_mu);
  return g_tally;
}

// The title takes precedence, so votes on one headline add up across different URLs. Both
// load_feedback and feedback_boost must build keys here, or exact lookups would miss.
std::string vote_key(std::string_view title, std::string_view url) {
  return title.empty() ? text::cut(url, 120) : text::cut(title, 80);
}

int clamp_sum(long long sum, int limit) {
  return static_cast<int>(std::clamp<long long>(sum, -limit, limit));
}

std::string_view without_fragment(std::string_view url) { return url.substr(0, url.find('#')); }

// scheme://host/path of a URL that names a host, the scheme defaulting to https.
std::optional<std::string> scheme_host_path(std::string_view url) {
  std::string scheme = "https";
  std::string_view rest = url;
  // A colon does not prove a scheme: in `host:8080/x` the part before it passes the character
  // test, but the remainder `8080/x` lacks `//` and the function returns nothing. `//host/a?b` has
  // no colon and becomes https with `host/a`.
  if (size_t colon = url.find(':'); colon != std::string_view::npos && colon > 0) {
    std::string_view candidate = url.substr(0, colon);
    const bool valid =
        std::isalpha(static_cast<unsigned char>(candidate[0])) &&
        std::all_of(candidate.begin(), candidate.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    if (valid) {
      scheme = text::ascii_lower(candidate);
      rest = url.substr(colon + 1);
    }
  }
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  const size_t host_end = rest.find_first_of("/?#");
  std::string_view host = rest.substr(0, host_end);
  if (host.empty()) return std::nullopt;
  std::string_view path =
      host_end == std::string_view::npos ? std::string_view{} : rest.substr(host_end);
  path = path.substr(0, path.find_first_of("?#"));
  return scheme + "://" + std::string(host) + std::string(path);
}

// Any Markdown link, whatever its target: a target that is not http(s) never survives.
const Regex& markdown_link() {
  static const Regex re(R"(\[([^\]]*)\]\(\s*([^)\s]*)[^)]*\))");
  return re;
}

bool is_http_url(std::string_view url) {
  std::string head = text::ascii_lower(url.substr(0, 8));
  return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

const Regex& bare_link() {
  static const Regex re(R"(https?://[^\s<>"'()\[\]{}（）【】「」，。；！？]+)");
  return re;
}

// Takes the business score as an argument so that clean_results, which also filters on it,
// computes it once. A whitelisted item with business score 4 and one upvote on its exact title
// gets 4 + 5 + 2 = 11.
int source_score_with(const Json& item, int business) {
  const std::string url = text::lower(json::str(item, "url"));
  const std::string title = json::str(item, "title");
  int score = business;
  if (contains_any(url, kWhitelist)) score += 5;
  if (is_blacklisted(url, title)) score -= 20;
  return score + feedback_boost(title, url);
}

// Addresses that name their item in the query string: search-engine redirects
// ("/link?url=…") and forum items ("/item?id=…"). Cutting their query would fold every
// result of an engine into one.
bool item_in_query(std::string_view without_query) {
  for (std::string_view path : {"/link", "/item", "/url"})
    if (without_query.size() >= path.size() &&
        without_query.substr(without_query.size() - path.size()) == path)
      return true;
  return false;
}

// On one host, `/x?a=1` and `/X#top` share a key because case, query and fragment go, while
// `/item?id=1` and `/item?id=2` stay apart. Records without a URL are compared by the start of
// their title.
std::string dedupe_key(const Json& item) {
  const std::string url = json::str(item, "url");
  if (url.empty()) return text::cut(json::str(item, "title"), 40);
  std::string lowered = text::lower(url);
  std::string key = lowered.substr(0, lowered.find_first_of("?#"));
  if (item_in_query(key)) key = lowered.substr(0, lowered.find('#'));
  return text::cut(key, 100);
}

}  // namespace

const std::span<const std::string_view> BLACKLIST{kBlacklist};
const std::span<const std::string_view> WHITELIST{kWhitelist};
const std::span<const std::string_view> MOD_TITLES{kModTitles};
const std::span<const std::string_view> NOISE_WORDS{kNoiseWords};
const std::span<const std::string_view> BUSINESS_WORDS{kBusinessWords};
const std::span<const std::string_view> AUDIENCE_WORDS{kAudienceWords};
const std::span<const std::string_view> PAIN_WORDS{kPainWords};
const std::span<const std::string_view> COMPANY_NEWS{kCompanyNews};

void load_feedback(const Json& rows) {
  auto tally = std::make_shared<Tally>();
  if (rows.is_array()) {
    for (const Json& row : rows) {
      if (!row.is_object()) continue;
      std::string key = vote_key(json::str(row, "title"), json::str(row, "url"));
      if (key.empty()) continue;
      const int delta = json::str(row, "vote") == "up" ? 1 : -1;
      // entries.size() is the slot that the push_back below fills, so index and entries must grow
      // together. A known key leaves the map alone, and `it` yields its old slot.
      auto [it, fresh] = tally->index.try_emplace(key, tally->entries.size());
      if (fresh) tally->entries.push_back({key, text::cut(key, 20), 0});
      tally->entries[it->second].sum += delta;
    }
  }
  std::lock_guard<std::mutex> lock(g_tally_mu);
  g_tally = std::move(tally);
}

// Works on one copied pointer throughout, so a reload midway cannot mix two tallies. An exact key
// with sum 3 gives 6, clamped to 4; one with sum -1 gives -2.
int feedback_boost(std::string_view title, std::string_view url) {
  const std::shared_ptr<const Tally> tally = current_tally();
  if (!tally || tally->entries.empty()) return 0;
  if (auto it = tally->index.find(vote_key(title, url)); it != tally->index.end()) {
    return clamp_sum(2 * tally->entries[it->second].sum, 4);
  }
  // The earliest entry whose head occurs decides alone, even when its votes cancel to 0; later
  // matches are not added. The order of the loaded rows can therefore affect the result.
  for (const TallyEntry& entry : tally->entries) {
    if (title.find(entry.head) != std::string_view::npos ||
        (!url.empty() && url.find(entry.head) != std::string_view::npos)) {
      return clamp_sum(entry.sum, 3);
    }
  }
  return 0;
}

// Any one of the three tests is enough. An empty URL or title matches nothing, so callers may pass
// just one of them.
bool is_blacklisted(std::string_view url, std::string_view title) {
  if (contains_any(text::lower(url), kBlacklist)) return true;
  const std::string stub = text::lower(text::trim(title));
  if (std::any_of(kModTitles.begin(), kModTitles.end(),
                  [&](std::string_view m) { return stub.starts_with(m); })) {
    return true;
  }
  return contains_any(title, kNoiseWords);
}

bool opportunity_ok(std::string_view title, std::string_view snippet) {
  const std::string all = text::lower(std::string(title) + " " + std::string(snippet));
  // Company news vetoes first, so `融资` rejects an item although it also counts as a business word.
  // `痛点` and `pain` sit in both lists below, so one of them alone meets both conditions.
  if (contains_any(all, kCompanyNews)) return false;
  return contains_any(all, kPainWords) && contains_any(all, kBusinessWords);
}

// Audience words add 2 once, however many occur. `客户` is in both lists, so a text with that word
// alone scores 2 + 2 = 4.
int business_score(const Json& item) {
  const std::string all = text::lower(json::str(item, "title") + " " + json::str(item, "snippet"));
  return 2 * count_found(all, kBusinessWords) + (contains_any(all, kAudienceWords) ? 2 : 0);
}

int source_score(const Json& item) { return source_score_with(item, business_score(item)); }

Json clean_results(const Json& results, bool strict) {
  struct Kept {
    int quality;
    int business;
    Json item;
  };
  std::vector<Kept> kept;
  if (results.is_array()) {
    std::set<std::string> seen;
    for (const Json& item : results) {
      if (!item.is_object()) continue;
      if (is_blacklisted(json::str(item, "url"), json::str(item, "title"))) continue;
      // insert reports false for a key already seen, so the first record wins, whatever a later
      // duplicate would score. The blacklist check runs earlier so that junk does not claim a key.
      if (!seen.insert(dedupe_key(item)).second) continue;
      const int business = business_score(item);
      const int quality = source_score_with(item, business);
      Json copy = item;
      copy["_quality"] = quality;
      kept.push_back({quality, business, std::move(copy)});
    }
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& a, const Kept& b) { return a.quality > b.quality; });

  // Strict mode judges relevance by the business score, not by quality: a whitelisted or upvoted
  // item without a business word can have positive quality, yet it is dropped once another item
  // has one.
  const bool any_business =
      std::any_of(kept.begin(), kept.end(), [](const Kept& k) { return k.business > 0; });
  Json out = Json::array();
  for (Kept& k : kept) {
    if (strict && any_business && k.business <= 0) continue;
    if (strict && !any_business && out.size() == 5) break;
    out.push_back(std::move(k.item));
  }
  return out;
}

std::set<std::string> allowed_urls(const Json& sources) {
  std::set<std::string> allowed;
  if (!sources.is_array()) return allowed;
  for (const Json& source : sources) {
    if (!source.is_object()) continue;
    const std::string url = text::trim(json::str(source, "url"));
    if (url.empty()) continue;
    // Both forms go in: a source ending in `/p?x=1#t` permits its address with `?x=1` and the one
    // without a query, but not `?x=2`.
    allowed.emplace(without_fragment(url));
    if (auto canonical = scheme_host_path(url)) allowed.insert(std::move(*canonical));
  }
  return allowed;
}

// Copies the answer piece by piece, with `pos` at the end of the last link handled; this needs
// matches in ascending order without overlap. Bare URLs outside Markdown links pass through
// unchanged.
std::string enforce_citations(std::string_view answer, const Json& sources) {
  const std::set<std::string> allowed = allowed_urls(sources);
  std::string out;
  size_t pos = 0;
  for (const RegexMatch& link : markdown_link().find_all(answer)) {
    out.append(answer.substr(pos, link.start - pos));
    const std::string url = link.group(2);
    // The scheme is tested separately because allowed_urls accepts source URLs of other schemes
    // too. Fragments are ignored on both sides, so a link may point to a section of a permitted
    // page.
    if (is_http_url(url) && allowed.contains(std::string(without_fragment(url)))) {
      out.append(answer.substr(link.start, link.end - link.start));
    } else {
      out.append(link.group(1)).append(kLinkRemovedNote);
    }
    pos = link.end;
  }
  out.append(answer.substr(pos));
  return out;
}

bool contains_blacklisted_link(std::string_view content) {
  const auto links = bare_link().find_all(content);
  return std::any_of(links.begin(), links.end(), [&](const RegexMatch& link) {
    return is_blacklisted(content.substr(link.start, link.end - link.start));
  });
}

}  // namespace fennix::quality
