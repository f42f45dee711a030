/*
 * Turns today's posts, topics and stored signals into opportunity cards. `generate` feeds the
 * sources one after another into a Builder, which filters and deduplicates them and has
 * `_make_card` fill a complete card from a template. The cards then gain evidence from stored
 * signals, may be rewritten or dropped by a model, and pass a last check for a unique name and a
 * source link before they replace the stored live cards. A source that throws is passed over so
 * that the others still contribute, while errors from the final store writes reach the caller.
 */
#include "daily/oppsgen.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "analysis/quality.h"
#include "collect/autoresearch.h"
#include "collect/hotspots.h"
#include "collect/outside_text.h"
#include "collect/websearch.h"
#include "store/store.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::oppsgen {
namespace {

using Words = std::vector<std::string_view>;

// At least one of these must occur in a post. They are looked up as substrings of lowercased text,
// so an entry with a capital letter would never match, and "tool" also matches inside longer
// words.
const Words PAIN = {"用户",     "客户",         "卖家",           "小企业",     "创业",   "副业",
                    "自由职业", "工具",         "效率",           "成本",       "涨价",   "裁员",
                    "需求",     "抱怨",         "麻烦",           "难用",       "手动",   "对账",
                    "发票",     "库存",         "客服",           "获客",       "赚钱",   "收入",
                    "customer", "pain",         "small business", "freelancer", "manual", "tool",
                    "workflow", "subscription", "pricing"};
// A single match rejects the post, however many words of PAIN it holds. Matched as lowercase
// substrings too.
const Words EXCLUDED = {"cve",
                        "security release",
                        "compromise",
                        "certificate authority",
                        "快速赚钱的方法",
                        "最全赚钱",
                        "赚钱攻略",
                        "网创",
                        "冒泡",
                        "黄历",
                        "导航",
                        "app下载",
                        "免费领取",
                        "加微信",
                        "课程培训"};
// Compared only with the end of a card's name; a match costs points in `_quality`.
const Words GENERIC_ENDINGS = {"生成", "管理", "优化", "解决方案", "服务", "工具", "系统"};

// Limits the offers made with `cap_categories`, so that one category cannot fill the list.
constexpr size_t kPerCategory = 6;
constexpr const char* kResearchQuestion = "最新 赚钱 副业 需求 工具 机会";

bool any_in(std::string_view hay, const Words& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return hay.find(w) != std::string_view::npos; });
}

std::string or_else(std::string a, std::string_view b) { return a.empty() ? std::string(b) : a; }

std::string short_title(std::string_view title) {
  // Cut wider than the final length, because the quote marks removed next take up room. A title of
  // 30 without quote marks becomes 26, then 18 plus the ellipsis.
  std::string t = text::cut(text::clean(title), 26);
  for (std::string_view c : {"「", "」", "『", "』", "“", "”", "\"", "'"})
    t = text::replace_all(t, c, "");
  t = text::trim(t);
  if (text::length(t) > 18) t = text::trim(text::cut(t, 18)) + "…";
  return t;
}

// Begins the id of every card made on a day, and `generate` passes it to the store when replacing
// live cards, so both uses must keep the same form.
std::string live_prefix() { return "live-" + timefmt::now("%Y%m%d") + "-"; }

// A set, so a link listed twice counts as one source, and empty links do not count. `final_check`
// and `_quality` both rely on this count.
std::set<std::string> source_urls(const Json& card) {
  std::set<std::string> urls;
  for (const Json& s : json::member(card, "sources")) {
    std::string url = json::str(s, "url");
    if (!url.empty()) urls.insert(url);
  }
  return urls;
}

bool generic_name(std::string_view name) {
  return std::any_of(GENERIC_ENDINGS.begin(), GENERIC_ENDINGS.end(),
                     [&](std::string_view e) { return name.ends_with(e); });
}

// Runs of 2–4 CJK ideographs (longer runs in pieces of 4) and of 4 or more Latin letters.
std::vector<std::string> card_words(std::string_view text_in) {
  std::vector<std::string> out;
  for (const auto& w : hotspots::idea_words(text_in)) {
    // Eight words at most, in the order they appear in the text.
    if (out.size() >= 8) break;
    out.push_back(text::lower(w));
  }
  return out;
}

// The shared state of one generation.
class Builder {
 public:
  explicit Builder(int limit) : limit_(limit) {}

  // `offer` does not test this itself; the feeding loops do. `from_latest_scan` does not, so with
  // a small limit there can be more cards than wanted until `generate` trims them.
  bool full() const { return static_cast<int>(cards_.size()) >= limit_; }
  Json& cards() { return cards_; }

  // False when the item was not taken.
  bool offer(std::string_view title, std::string_view snippet, std::string_view url,
             std::string_view region, std::string_view source, bool cap_categories,
             std::string_view persona = "", std::string_view pricing = "") {
    // Titles that agree in their first 30 characters after cleaning count as the same item,
    // whichever source they came from.
    std::string key = text::cut(text::clean(title), 30);
    if (key.empty() || seen_.count(key) || !_interesting(title, snippet)) return false;
    // Remembered before the name and category tests, so a title refused by those is not tried
    // again from a later source.
    seen_.insert(key);
    // The number follows the cards already taken, so a refused card leaves no hole in the ids.
    Json card = _make_card(static_cast<int>(cards_.size()) + 1, title, snippet, url, region, source,
                           persona, pricing);
    std::string name = json::str(card, "name_zh");
    std::string category = or_else(json::str(card, "category"), "其他");
    if (names_.count(name)) return false;
    // With the cap at 6, the seventh capped card of a category is refused. Uncapped cards skip the
    // test but still raise the count.
    if (cap_categories && per_category_[category] >= kPerCategory) return false;
    names_.insert(name);
    ++per_category_[category];
    cards_.push_back(std::move(card));
    return true;
  }

  // A signal offered as a card; its missing money evidence ("无") gives no price hint.
  void offer_signal(const Json& sig, std::string_view default_source, bool cap_categories) {
    // The title falls back to the pain texts, and the snippet to the pain and then the quote. If
    // the title and both pain texts are empty, the key in `offer` is empty and nothing is added.
    std::string title = json::str(sig, "title");
    if (title.empty()) title = json::str(sig, "pain_zh");
    if (title.empty()) title = json::str(sig, "pain");
    std::string snippet = json::str(sig, "pain_zh");
    if (snippet.empty()) snippet = json::str(sig, "pain");
    if (snippet.empty()) snippet = json::str(sig, "quote");
    std::string money = text::trim(json::str(sig, "money_signal"));
    if (money == "无") money.clear();
    offer(title, snippet, json::str(sig, "url"), or_else(json::str(sig, "region"), "intl"),
          or_else(json::str(sig, "platform"), default_source), cap_categories,
          json::str(sig, "persona"), text::cut(money, 100));
  }

 private:
  int limit_;
  Json cards_ = Json::array();
  std::set<std::string> seen_, names_;
  std::map<std::string, size_t> per_category_;
};

Json sorted_by_score(Json signals) {
  std::vector<Json> list(signals.begin(), signals.end());
  // Stable, so signals with equal scores keep the order the store gave them.
  std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
    return json::integer(a, "signal_score") > json::integer(b, "signal_score");
  });
  return Json(list);
}

void from_latest_scan(Builder& b, const Store& store) {
  Json signals = Json::array();
  try {
    Json scan = store.latest_scan();
    if (scan.is_object()) signals = sorted_by_score(store.signals_by_scan(json::str(scan, "id")));
  } catch (const std::exception&) {
  }
  // The six best signals are offered, not six cards taken: a refused one is not made up for by the
  // seventh. Without a scan, or after an error, the list is empty and the loop does nothing.
  for (size_t i = 0; i < signals.size() && i < 6; ++i) b.offer_signal(signals[i], "扫描信号", true);
}

void from_hot_topics(Builder& b, const Store& store, const Json& settings) {
  Json brief;
  try {
    brief = hotspots::build_hot_brief(store, settings);
  } catch (const std::exception&) {
    return;
  }
  // cn is served first, so when few places are left its topics take them before the intl ones.
  for (const char* region : {"cn", "intl"}) {
    const Json& items = json::member(brief, region);
    for (size_t i = 0; items.is_array() && i < items.size() && i < 4; ++i) {
      if (b.full()) return;
      const Json& it = items[i];
      b.offer(json::str(it, "title"), json::str(it, "summary"), json::str(it, "url"), region,
              or_else(json::str(it, "source"), "今日热点"), true);
    }
  }
}

void from_research(Builder& b) {
  try {
    autoresearch::ResearchRun run = autoresearch::run(kResearchQuestion, 2, 0);
    for (size_t i = 0; i < run.results.size() && i < 8 && !b.full(); ++i) {
      const auto& r = run.results[i];
      // A search result carries no region here, so CJK characters in its title decide. If
      // something throws part-way, the cards already taken stay.
      b.offer(r.title, r.snippet, r.url, websearch::has_cjk(r.title) ? "cn" : "intl",
              or_else(r.source, "联网搜索"), true);
    }
  } catch (const std::exception&) {
  }
}

void from_history(Builder& b, const Json& signals) {
  for (const Json& sig : signals) {
    if (b.full()) return;
    // No category cap: this is the last source and is there to fill the remaining places.
    b.offer_signal(sig, "历史信号", false);
  }
}

void add_related_evidence(Json& cards, const Json& signals) {
  for (Json& card : cards) {
    // The name comes first and `card_words` stops at eight, so a long name can leave no room for
    // words of the one-liner.
    std::vector<std::string> words =
        card_words(json::str(card, "name_zh") + " " + json::str(card, "one_liner_zh"));
    if (words.empty()) continue;
    std::vector<const Json*> found;
    for (const Json& sig : signals) {
      std::string pain = json::str(sig, "pain_zh");
      if (pain.empty()) pain = json::str(sig, "pain");
      std::string url = json::str(sig, "url");
      // A match is added to the card's sources with its link, so a signal without a web link is of
      // no use here.
      if (pain.empty() || !collectors::is_web_link(url)) continue;
      std::string lowered = text::lower(pain);
      // One shared word is enough. The words and the pain text are both lowercased, so case does
      // not matter.
      if (std::none_of(words.begin(), words.end(),
                       [&](const std::string& w) { return lowered.find(w) != std::string::npos; }))
        continue;
      // Points into `signals`, which stays unchanged while the pointers are in use. The first two
      // matches in list order are taken.
      found.push_back(&sig);
      if (found.size() == 2) break;
    }
    std::set<std::string> urls = source_urls(card);
    for (const Json* sig : found) {
      std::string url = json::str(*sig, "url");
      // A link the card already has is not added again.
      if (urls.count(url)) continue;
      urls.insert(url);
      std::string pain = json::str(*sig, "pain_zh");
      if (pain.empty()) pain = json::str(*sig, "pain");
      card["sources"].push_back({{"title", text::cut(json::str(*sig, "pain_zh"), 60)},
                                 {"url", url},
                                 {"source", json::str(*sig, "platform")},
                                 {"region", or_else(json::str(*sig, "region"), "intl")}});
      card["evidence"].push_back(
          {{"signal_id", json::str(*sig, "id")}, {"url", url}, {"quote", text::cut(pain, 160)}});
    }
    if (found.size() == 2) {
      // Two matching signals raise the willingness to pay by one, up to 9: 4 becomes 5 and 6
      // becomes 7. A missing score counts as 4.
      long long pay = json::integer(card["scores"], "pay_willingness", 4);
      card["scores"]["pay_willingness"] = std::min<long long>(9, pay + 1);
    }
  }
}

Json final_check(const Json& cards, int limit) {
  Json out = Json::array();
  std::set<std::string> names;
  for (const Json& c : cards) {
    std::string name = json::str(c, "name_zh");
    std::set<std::string> urls = source_urls(c);
    // Names are tested again although Builder kept them unique, because the model may have given
    // two cards the same one. A card whose original link was not a web link, and which gained no
    // related evidence, has no source and ends here.
    if (name.empty() || !names.insert(name).second || urls.empty()) continue;
    Json card = c;
    size_t n = urls.size();
    // Replaces the 1 set by `_make_card` with the number of distinct links, now that related
    // evidence has been added.
    card["signal_count"] = n;
    card["evidence_check"] = {{"evidence_strength", n >= 3   ? "strong"
                                                    : n == 2 ? "medium"
                                                             : "weak"},
                              {"note", n == 1 ? "只有 1 条来源，按“先验证”处理" : ""}};
    out.push_back(std::move(card));
    if (static_cast<int>(out.size()) >= limit) break;
  }
  return out;
}

// The field names asked for here are the keys `_ai_enhance` reads, so the two must change
// together. `index` is the number printed before each line, starting at 1.
const char* kEnhanceInstruction =
    "你是帮个人和小团队找「能收钱的项目」的分析师。下面每行是一条今天的真实信息（编号. 标题 | "
    "内容）。"
    "忽略纯技术新闻、安全公告和娱乐八卦。对每一行判断它能不能变成个人或小团队的付费项目，"
    "只输出一个严格的 JSON 数组，每行一个对象，字段：index（编号，数字）；keep（true 或 "
    "false：适不适合做成付费项目）；"
    "project（12-24 "
    "字，具体写「谁+什么场景+得到什么结果」，不要只写「XX工具/XX服务/XX系统/解决方案」）；"
    "one_liner（谁付钱、为什么付）；persona（具体的客户，不要写「用户/"
    "企业」）；pricing（必须带数字和单位）；"
    "first_step（48 小时内能做完的第一步）；channel（前 10 个客户从哪里来）；"
    "evidence_quote（从给定内容里摘一句原话，不要编造）。不要解释，不要 Markdown。";

// The model's `index` as an integer: a number, or text of digits only.
std::optional<long long> index_of(const Json& index) {
  // Checked: a float out of range ("index": 1e300) converts to nothing, never undefined.
  if (index.is_number()) return json::to_integer(index);
  if (!index.is_string()) return std::nullopt;
  std::string digits = text::trim(index.get<std::string>());
  // Nine digits at most, so `stoll` cannot overflow. Signs and punctuation are refused too: "3"
  // gives 3, while "-1" and "3." give nothing.
  if (digits.empty() || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoll(digits);
}

// A blank or missing answer leaves the card's template value in place. `put` decides where the
// text goes, since some answers belong inside a nested object.
void copy_answer(Json& card, const Json& answer, const char* key, size_t n,
                 const std::function<void(Json&, const std::string&)>& put) {
  std::string value = text::trim(json::str(answer, key));
  if (!value.empty()) put(card, text::cut(value, n));
}

}  // namespace

// Classifies the title and snippet together and fills the card from the matching template. An
// argument given by the caller goes before the template's value, and a fixed text stands in when
// both are empty; only for the category does the template go before `theme`. Scores, total and
// grade are starting values, not measurements.
Json _make_card(int seq, std::string_view title, std::string_view snippet, std::string_view url,
                std::string_view region, std::string_view source, std::string_view persona,
                std::string_view pricing, std::string_view first_step, std::string_view theme) {
  std::string both = std::string(title) + std::string(snippet);
  hotspots::IdeaTemplate idea = hotspots::_classify(both);
  std::string who = or_else(std::string(idea.who), "目标用户");
  std::string name =
      text::replace_all(or_else(std::string(idea.product), "把新需求做成工具/服务"), "{who}", who);
  std::string shortened = short_title(title);
  // The title's short form sets apart cards made from the same template. Without it they would
  // share a name, and Builder would keep only the first.
  if (text::length(shortened) >= 4) name += "｜" + shortened;
  std::string body = text::clean(snippet.empty() ? title : snippet);
  // A link that is not a web link becomes empty, and `source_urls` then does not count it.
  std::string link = collectors::is_web_link(url) ? text::trim(url) : "";
  bool cn = region == "cn";
  // May stay empty: the MVP text and the 48-hour plan each have their own fallback for that case.
  std::string first = or_else(std::string(first_step), idea.first);
  std::string mvp = text::cut(or_else(first, "先做最窄一步，人工交付验证"), 180);

  Json card = Json::object();
  card["id"] = fmt::format("{}{:02d}", live_prefix(), seq);
  card["generated_at"] = timefmt::now("%Y-%m-%d %H:%M");
  card["live"] = 1;
  card["date"] = timefmt::today();
  card["name_zh"] = name;
  card["one_liner_zh"] = text::cut(text::clean(title), 120);
  card["category"] = or_else(or_else(std::string(idea.category), theme), "今日机会");
  card["persona_zh"] = or_else(or_else(std::string(persona), idea.who), "被这个问题影响的人");
  card["pain_zh"] = text::cut(body, 200);
  card["target_market"] = cn ? "china" : "global";
  card["region"] = region;
  card["market"] = {{"who_pays_zh", or_else(or_else(std::string(persona), idea.who), "目标用户")},
                    {"budget_hint", "来自今日真实热点/信号，需 48 小时验证付费意愿"}};
  // The list is spelled out although it holds one object, because `add_related_evidence` appends
  // to it.
  card["evidence"] =
      Json::array({{{"signal_id", ""}, {"url", link}, {"quote", text::cut(body, 160)}}});
  card["source_signals"] = Json::array();
  card["signal_count"] = 1;
  // Any money word in the post lifts the level from L1 to L2; it shows that the post speaks of
  // money, not that someone paid.
  card["money_level"] = any_in(both, {"付费", "收费", "价格", "订阅", "成本", "涨价"})
                            ? "L2_explicit_wtp"
                            : "L1_time_cost";
  card["pricing"] = {
      {"model", "订阅 / 服务"},
      {"price_points", or_else(or_else(std::string(pricing), idea.pricing), "先 ¥199–499 试卖")}};
  card["mvp_zh"] = mvp;
  card["solution"] = {{"mvp_scope_zh", mvp},
                      {"ai_role_zh", "AI 负责整理/生成/初筛，人负责判断和交付"},
                      {"tech_stack", "一个人 + 现成前端模板 + 一个数据库 + AI 接口"},
                      {"data_sources", "公开网页/社区/搜索，保留原链接"},
                      {"build_days", "7-14 天"},
                      {"unit_cost_zh", "服务器/域名约 ¥0-200/月，AI 按量几十元起"},
                      {"key_risk_zh", "需求不稳定、获客成本高、平台限制"}};
  card["gtm"] = {
      {"first_10_zh", "从今日来源的原帖作者/评论者、行业群、小红书/知乎私信开始，私信 20-30 个"},
      {"channels", {"原帖作者", "行业微信群", "小红书/知乎", "外包平台"}},
      {"seo_keywords", {"关键词 + 痛点", "关键词 + 工具", "关键词 + 价格"}},
      {"cold_start_zh", "先卖人工服务/代做，收到 3 个付费再做工具"}};
  card["mvp_plan_14d"] = {"D1-D2 明确只服务谁、只解决哪一步", "D3-D7 做核心功能或人工交付流程",
                          "D8-D10 找 20 个目标用户试用", "D11-D14 收钱复盘，决定继续或停手"};
  card["risks_zh"] = {"需求可能是一次性热点", "平台反爬/数据源不稳定", "获客成本可能高于客单价"};
  card["kill_conditions"] = {"3 天内没有 1 个付费或 2 个明确意向", "单个客户交付成本高于客单价"};
  card["existing_solutions"] = Json::array();
  card["validation_experiment"] = {
      {"hypothesis", "有人愿意为这个方向付钱"},
      {"plan_48h", or_else(first, "48 小时找 20 个目标用户，收 1 个预付或 2 个明确意向")},
      {"pass_threshold", "收到 1 个预付或 2 个明确意向"},
      {"fail_action", "3 天内没有付费证据就换方向"}};
  card["verdict"] = "validate_first";
  card["verdict_reason_zh"] = "由今日实时信息生成（" + std::string(source) + "，" +
                              (cn ? "国内" : "国外") + "），需 48 小时验证";
  card["status"] = "待验证";
  // Only willingness to pay and the supply gap depend on the post; the other scores are the same
  // for every new card. The word list is shorter than the one for `money_level`: a post whose only
  // money word is "收费" gets L2 but a 4 here.
  card["scores"] = {
      {"pay_willingness", any_in(both, {"付费", "订阅", "价格", "成本", "涨价"}) ? 6 : 4},
      {"supply_gap", cn ? 7 : 6},
      {"pain_frequency", 7},
      {"solo_feasibility", 8},
      {"ai_leverage", 8},
      {"moat", 4},
      {"speed_to_cash", 7},
      {"distribution", 5}};
  // Set by region alone and not summed from the scores above.
  card["total"] = cn ? 70 : 60;
  card["grade"] = "B";
  card["final_verdict"] = "validate_first";
  card["sources"] = Json::array({{{"title", text::cut(text::clean(title), 60)},
                                  {"url", link},
                                  {"source", source},
                                  {"region", region}}});
  return card;
}

bool _interesting(std::string_view title, std::string_view snippet) {
  try {
    // If this check throws, the word lists below decide alone.
    if (!quality::opportunity_ok(title, snippet)) return false;
  } catch (const std::exception&) {
  }
  // The space keeps the end of the title and the start of the snippet from forming a word
  // together.
  std::string t = text::lower(std::string(title) + " " + std::string(snippet));
  return !any_in(t, EXCLUDED) && any_in(t, PAIN);
}

// Starts at 4 and adds up to 3 for distinct links and 1 each for a digit in the price, known first
// customers and a quoted sentence; a short or generic name takes off 2. One link and a price of
// "¥199" give 4 + 1 + 1 = 6, "中"; with a generic name it is 4, "偏低".
Json _quality(const Json& card) {
  int sources = static_cast<int>(source_urls(card).size());
  int score = 4 + std::min(sources, 3);
  const Json& pricing = json::member(card, "pricing");
  std::string price = json::str(pricing, "model") + json::str(pricing, "price_points");
  if (std::any_of(price.begin(), price.end(), [](char c) { return c >= '0' && c <= '9'; })) ++score;
  if (!json::str(card, "first_customers").empty()) ++score;
  if (!json::str(card, "evidence_quote").empty()) ++score;
  std::string name = json::str(card, "name_zh");
  if (text::length(name) < 8 || generic_name(name)) score -= 2;
  // The present weights only reach 2 to 10, so the clamp matters only if they are changed.
  score = std::clamp(score, 1, 10);
  return {{"score", score},
          {"label", score >= 8   ? "高"
                    : score >= 5 ? "中"
                                 : "偏低"},
          {"sources", sources}};
}

// Sends all cards in one numbered prompt and writes the answers back by number. Cards the model
// does not mention stay as they are, and with no model or an unreadable answer the list comes back
// unchanged.
Json _ai_enhance(Json cards, const ModelFn& model) {
  if (!model || !cards.is_array() || cards.empty()) return cards;
  std::string prompt = kEnhanceInstruction;
  for (size_t i = 0; i < cards.size(); ++i)
    prompt += fmt::format("\n{}. {} | {}", i + 1, json::str(cards[i], "one_liner_zh"),
                          text::cut(json::str(cards[i], "pain_zh"), 180));
  // Dropped cards are only noted and removed at the end, because erasing one now would shift the
  // positions the model's numbers refer to.
  std::set<size_t> dropped;
  try {
    std::string answer = model(prompt, 300);
    // The model may put text around the array, so everything from the first "[" to the last "]" is
    // parsed.
    size_t a = answer.find('['), b = answer.rfind(']');
    if (a == std::string::npos || b == std::string::npos || b < a) return cards;
    std::optional<Json> list = json::parse(answer.substr(a, b - a + 1));
    if (!list || !list->is_array()) return cards;
    for (const Json& item : *list) {
      if (!item.is_object()) continue;
      std::optional<long long> number = index_of(json::member(item, "index"));
      if (!number) continue;
      // The prompt counts from 1 and the list from 0. Numbers outside the list are ignored.
      long long i = *number - 1;
      if (i < 0 || i >= static_cast<long long>(cards.size())) continue;
      Json& card = cards[static_cast<size_t>(i)];
      const Json& keep = json::member(item, "keep");
      // Only a real boolean false drops a card; a missing `keep` or the text "false" keeps it.
      if (keep.is_boolean() && !keep.get<bool>()) {
        dropped.insert(static_cast<size_t>(i));
        continue;
      }
      copy_answer(card, item, "project", 60,
                  [](Json& c, const std::string& v) { c["name_zh"] = v; });
      copy_answer(card, item, "one_liner", 160,
                  [](Json& c, const std::string& v) { c["one_liner_zh"] = v; });
      copy_answer(card, item, "persona", 120,
                  [](Json& c, const std::string& v) { c["persona_zh"] = v; });
      copy_answer(card, item, "pricing", 160, [](Json& c, const std::string& v) {
        // Replaces the whole pricing object, so the template's price points do not remain beside
        // the model's.
        c["pricing"] = {{"model", "订阅 / 服务"}, {"price_points", v}};
      });
      copy_answer(card, item, "first_step", 240, [](Json& c, const std::string& v) {
        c["validation_experiment"]["plan_48h"] = v;
      });
      copy_answer(card, item, "channel", 200,
                  [](Json& c, const std::string& v) { c["first_customers"] = v; });
      copy_answer(card, item, "evidence_quote", 200,
                  [](Json& c, const std::string& v) { c["evidence_quote"] = v; });
      card["quality"] = _quality(card);
    }
  } catch (const std::exception&) {
    // The changes made so far stay.
  }
  // Also reached after an exception, so cards marked as dropped before it are still left out.
  Json out = Json::array();
  for (size_t i = 0; i < cards.size(); ++i)
    if (!dropped.count(i)) out.push_back(std::move(cards[i]));
  return out;
}

// The order of the sources is their priority: each later one only gets the places left by those
// before. Related evidence is added before the model runs, while the names still hold the words
// taken from template and title.
Json generate(Store& store, const Json& settings, int limit, bool include_web,
              const ModelFn& model, std::string_view made_by) {
  Builder b(limit);
  from_latest_scan(b, store);
  if (!b.full()) from_hot_topics(b, store, settings);
  Json history = Json::array();
  try {
    // Read even without `include_web`, because `add_related_evidence` needs it as well. If the
    // read fails, the list stays empty and the cards simply gain no evidence.
    history = store.best_signals({}, kBestSignalsRead);
  } catch (const std::exception&) {
  }
  if (include_web && !b.full()) from_research(b);
  if (include_web && !b.full()) from_history(b, history);

  Json cards = b.cards();
  add_related_evidence(cards, history);
  while (static_cast<int>(cards.size()) > limit) cards.erase(cards.size() - 1);
  if (model) cards = _ai_enhance(std::move(cards), model);
  // Runs after the model because renaming can create duplicates, and before the final quality
  // marks so that only kept cards are marked.
  cards = final_check(cards, limit);
  for (Json& card : cards) card["quality"] = _quality(card);
  // Returns before the store is touched, so a run that finds nothing leaves the stored live cards
  // in place.
  if (cards.empty()) return cards;

  // The landing pages are saved from the list the store hands back, not from the one passed in, so
  // this call must come first.
  cards = store.replace_live_opportunities(std::move(cards), live_prefix(), made_by);
  store.save_landing_pages(cards);
  return cards;
}

}  // namespace fennix::oppsgen
