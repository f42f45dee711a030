/*
 * Merges a fixed table of interest modules with the user's own comma lists. selected_ids reduces
 * the saved selection to known ids; keywords_for takes such ids plus the extra words and builds
 * one capped keyword list without repeats. Both read user text through split_list, and calls share
 * only data that stays unchanged after start-up.
 */
#include "analysis/interests.h"

#include <array>
#include <set>

#include "util/text.h"

namespace fennix::intel {
namespace {

constexpr size_t kMaxKeywords = 40;

// InterestModule holds only a span over its words, so these arrays need static storage. The
// declared size must equal the number of words: a larger one would leave empty views at the end,
// which would pass into the scan keywords.
constexpr std::array<std::string_view, 10> kEcommerce = {
    "seller", "listing", "amazon", "etsy", "shopify", "选品", "库存", "广告费", "退款", "跨境"};
constexpr std::array<std::string_view, 10> kCreator = {
    "creator", "youtube", "tiktok", "剪辑", "选题", "脚本", "转录", "涨粉", "私域", "内容"};
constexpr std::array<std::string_view, 10> kIndie = {
    "saas", "indie", "api", "pricing", "automation", "独立开发", "工具", "订阅", "部署", "开发者"};
constexpr std::array<std::string_view, 10> kLocal = {
    "local", "booking", "restaurant", "预约", "门店", "获客", "客服", "回访", "评价", "本地"};
constexpr std::array<std::string_view, 10> kOffice = {
    "report", "excel", "meeting", "文档", "报表", "会议", "自动化", "表格", "效率", "办公"};
constexpr std::array<std::string_view, 9> kFinance = {
    "invoice", "receipt", "accounting", "发票", "对账", "报税", "报销", "记账", "财务"};
constexpr std::array<std::string_view, 9> kAi = {"ai",     "llm",    "agent",  "chatgpt", "模型",
                                                 "智能体", "提示词", "工作流", "自动化"};
constexpr std::array<std::string_view, 9> kEducation = {
    "course", "tutor", "课程", "题库", "辅导", "答疑", "知识付费", "批改", "学习"};

constexpr std::array<InterestModule, 8> kModules = {{
    {"ecommerce", "电商 / 跨境电商", "🛒", "卖家选品、listing、库存、广告、退款", kEcommerce},
    {"creator", "内容创作 / 自媒体", "🎬", "选题、剪辑、转录、脚本、私域", kCreator},
    {"indie", "独立开发 / SaaS", "🧩", "工具、API、定价、获客、自动化", kIndie},
    {"local", "本地生活 / 门店服务", "🏪", "预约、回访、获客、客服、评价", kLocal},
    {"office", "职场 / 效率工具", "📊", "报表、会议、文档、Excel、自动化", kOffice},
    {"finance", "财务 / 记账 / 发票", "🧾", "发票、对账、报税、报销、流水", kFinance},
    {"ai", "AI 应用 / 智能体", "🤖", "模型、Agent、提示词、工作流", kAi},
    {"education", "教育 / 知识付费", "📚", "课程、题库、陪练、答疑、批改", kEducation},
}};

std::map<std::string_view, const InterestModule*> index_by_id() {
  std::map<std::string_view, const InterestModule*> by_id;
  for (const InterestModule& m : kModules) by_id.emplace(m.id, &m);
  return by_id;
}

// The trimmed non-empty parts of a list separated by "," or "，".
std::vector<std::string> split_list(std::string_view list) {
  std::vector<std::string> parts;
  // Turning the full-width comma into the ASCII one first lets a single split handle mixed lists:
  // "a，b, ,c" gives a, b and c.
  for (const std::string& part : text::split(text::replace_all(list, "，", ","), ",")) {
    std::string word = text::trim(part);
    if (!word.empty()) parts.push_back(std::move(word));
  }
  return parts;
}

void append_unique(std::vector<std::string>& out, std::set<std::string>& seen,
                   std::string_view word) {
  if (seen.insert(text::lower(word)).second) out.emplace_back(word);
}

}  // namespace

const std::span<const InterestModule> MODULES{kModules};
// Filled by a call during start-up, so initialisers of globals elsewhere cannot count on it being
// ready.
const std::map<std::string_view, const InterestModule*> MODULE_MAP = index_by_id();

Json available() {
  Json list = Json::array();
  for (const InterestModule& m : kModules) {
    list.push_back({{"id", m.id}, {"name", m.name}, {"icon", m.icon}, {"desc", m.desc}});
  }
  return list;
}

std::vector<std::string> selected_ids(std::string_view interests) {
  std::vector<std::string> ids;
  for (std::string& id : split_list(interests)) {
    // The match is exact and case-sensitive, so "AI" is dropped while "ai" is kept.
    if (MODULE_MAP.contains(id)) ids.push_back(std::move(id));
  }
  return ids;
}

std::vector<std::string> keywords_for(const std::vector<std::string>& ids, std::string_view extra) {
  std::vector<std::string> module_words;
  std::set<std::string> module_seen;
  auto add_module = [&](const InterestModule& m) {
    for (std::string_view word : m.keywords) append_unique(module_words, module_seen, word);
  };
  if (ids.empty()) {
    // Table order matters under the cap: without ids or extra words, the first four modules
    // already supply all 40 keywords.
    for (const InterestModule& m : kModules) add_module(m);
  } else {
    for (const std::string& id : ids) {
      // Unknown ids are skipped, but a list holding only unknown ids still counts as a selection
      // and yields no module words.
      if (auto it = MODULE_MAP.find(id); it != MODULE_MAP.end()) add_module(*it->second);
    }
  }

  std::vector<std::string> extras;
  std::set<std::string> extra_seen;
  for (const std::string& word : split_list(extra)) {
    // Checked before the append, so extra_seen holds exactly the words in extras; the covers_extra
    // test below relies on that.
    if (extras.size() == kMaxKeywords) break;
    append_unique(extras, extra_seen, word);
  }

  // Module words fill only the room the user's own words leave; a module word equal to an extra
  // word stands in for it.
  std::vector<std::string> out;
  std::set<std::string> taken;
  size_t pending_extras = extras.size();
  for (const std::string& word : module_words) {
    std::string key = text::lower(word);
    const bool covers_extra = extra_seen.contains(key);
    // Reserves a place for each extra word not yet covered. With three extras that match no module
    // word, the 37th module word gives 36 + 1 + 3 = 40 and fits, and the next gives 41 and stops
    // the loop.
    if (out.size() + 1 + pending_extras - (covers_extra ? 1 : 0) > kMaxKeywords) break;
    out.push_back(word);
    taken.insert(std::move(key));
    if (covers_extra) --pending_extras;
  }
  // Extras already covered by a module word are in taken and are skipped; the rest follow in the
  // order the user wrote them.
  for (const std::string& word : extras) append_unique(out, taken, word);
  return out;
}

}  // namespace fennix::intel
