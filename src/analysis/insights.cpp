/*
 * Writes the Markdown conclusion of a scan, from a model's answer when there is one and otherwise
 * from fixed rules. build calls the model hook first and falls back on rule_conclusion, which
 * derives themes, candidates and matching stored cards from the signals and joins the lines of its
 * section functions in the order they are called. The matching works on one lower-cased text per
 * signal, made once and kept index for index with the signals. ai_conclusion prepares the prompt
 * for a model and gives nothing when the call fails, so that its caller can fall back.
 */
#include "analysis/insights.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <set>

#include "analysis/labels.h"
#include "analysis/normalize.h"
#include "analysis/scoring.h"
#include "util/regex.h"
#include "util/text.h"

namespace fennix::insights {

// The keys must equal the names in THEMES to the character, spaces around the slash included:
// candidates_of looks them up with at(), which throws std::out_of_range for a theme that has no
// entry.
const std::map<std::string_view, CandidateTemplate> CANDIDATE_TPL = {
    {"发票 / 单据 / 录入",
     {"单据识别/自动录入小工具", "小事务所/小公司财务", "¥199–999/月",
      "先做「拍照→台账」一步，找 5 家小所代录验证"}},
    {"对账 / 财务",
     {"自动对账/月结管家", "小微老板/代账会计", "¥299–999/月",
      "拿 3 家客户一个月的流水人工跑一遍，再产品化"}},
    {"客服 / 沟通",
     {"客服话术+自动回复助手", "电商卖家/独立站", "¥99–399/月",
      "给 10 个卖家做一周免费回复，测响应时长和转化"}},
    {"报表 / 数据",
     {"报表自动化/数据整理服务", "运营/财务/猎头", "¥199–699/月",
      "找 5 个人要一份最痛的报表，手工做一版收钱"}},
    {"自动化 / 工作流",
     {"重复劳动自动化小工具", "1–10 人小团队", "¥99–499/月",
      "选一个每天重复 20 分钟的动作，做脚本代跑"}},
    {"获客 / 营销",
     {"获客线索/内容分发服务", "本地商家/独立开发者", "¥499–2999/月",
      "帮 3 家店免费做 7 天，用到店/私信数据谈付费"}},
    {"电商 / 卖家",
     {"上架/库存/客服自动化", "1–5 人小卖家", "¥199–999/月", "先接 1 家店的 1 个环节，按结果收费"}},
    {"开发 / 技术",
     {"开发者效率小工具/模板", "独立开发者/小团队", "US$9–29/月 或 ¥99 买断",
      "做 landing page 预售，10 个付费再开发"}},
    {"AI 工具",
     {"垂直场景 AI 助手", "被重复文字工作困住的人", "¥49–199/月",
      "找 20 个人收 9.9 元试用，交付 3 天"}},
    {"迁移 / 替代",
     {"迁移/替代服务包", "被涨价/关停影响的企业", "¥999–4999/次",
      "整理迁移清单，先接 1 单人工迁移"}},
    {"招聘 / 外包",
     {"招聘/外包撮合或代做", "急需人手的老板", "按单 10–30% 或 ¥499 起",
      "找 3 个需求方 + 5 个供给方，人工撮合第一单"}},
};

namespace {

// Used by plan_target when neither a candidate nor a matched card names a price.
constexpr std::string_view kDefaultPrice = "先按 ¥199–499/年 或 ¥99–299/月 试卖";
constexpr std::string_view kDefaultFirstStep =
    "48 小时内做 1 页落地页 + 私信 20 个目标用户，收到 1 个预付或 2 个明确意向再开发";

using Lines = std::vector<std::string>;
using Signals = std::vector<const Json*>;

// "### 三、title": sections are numbered as they are written, so that one left out leaves no gap.
class Headings {
 public:
  std::string next(std::string_view title) {
    static constexpr std::array<std::string_view, 10> kNumerals = {"一", "二", "三", "四", "五",
                                                                   "六", "七", "八", "九", "十"};
    // The counter rises with each call, so sections must be asked for in the order they are
    // printed. Calls past the tenth all get the last numeral instead of reading beyond the array.
    return fmt::format("### {}、{}", kNumerals[std::min(n_++, kNumerals.size() - 1)], title);
  }

 private:
  size_t n_ = 0;
};

// Hot lists say what is talked about, not who needs what: their entries are trend clues, never
// a user's own words.
bool from_hot_list(const Json& sig) {
  const std::string source = json::str(sig, "source");
  const std::string platform = json::str(sig, "platform");
  // Either member is enough. The source has to match whole, the platform only has to contain the
  // word, so a platform named "微博热搜榜" counts whatever its source says.
  return source == "weibo" || source == "douyin" || text::contains(platform, "热搜") ||
         text::contains(platform, "热榜");
}

// Entries that are not records are not signals and are skipped.
Signals records_of(const Json& list) {
  // The result points into `list` and copies nothing, so `list` must outlive it and stay
  // unchanged. A value that is not an array gives no signals.
  Signals out;
  if (!list.is_array()) return out;
  for (const Json& item : list) {
    if (item.is_object()) out.push_back(&item);
  }
  return out;
}

std::string str(const Json& rec, std::string_view key) { return json::str(rec, key); }

std::string sub_str(const Json& rec, std::string_view key, std::string_view sub) {
  auto it = rec.find(key);
  // A missing member gives the empty string, which makes first_filled move on to its fallback.
  return it == rec.end() ? std::string() : json::str(*it, sub);
}

// The candidates are all evaluated before the call, in order of preference; the fallback is
// returned as it is, even when empty.
std::string first_filled(std::initializer_list<std::string> values, std::string_view fallback) {
  for (const std::string& v : values) {
    if (!v.empty()) return v;
  }
  return std::string(fallback);
}

std::string pain_of(const Json& sig) {
  // Prefers the Chinese text and may still be empty when the signal has neither.
  return first_filled({str(sig, "pain_zh")}, str(sig, "pain"));
}

// Lower-cased, so that theme words and keywords match regardless of case.
std::string text_of(const Json& sig) {
  // Joined with spaces, so that the end of one member and the start of the next do not run
  // together into a word neither contains. The url and the notes are left out and cannot cause a
  // match.
  Lines parts;
  for (std::string_view key :
       {"title", "quote", "pain", "pain_zh", "persona", "money_signal", "platform"}) {
    parts.push_back(str(sig, key));
  }
  return text::lower(text::join(parts, " "));
}

std::vector<std::string> texts_of(const Signals& signals) {
  std::vector<std::string> out;
  out.reserve(signals.size());
  // Entry i is the text of signals[i]; candidates_of relies on this.
  for (const Json* sig : signals) out.push_back(text_of(*sig));
  return out;
}

long long score_of(const Json& sig) {
  // A stored score wins, even one of 0; it is computed only when the member is missing.
  return sig.contains("signal_score") ? json::integer(sig, "signal_score")
                                      : normalize::signal_score(sig);
}

bool is_paying(const Json& sig) {
  std::string level = str(sig, "money_level");
  // Stated willingness to pay counts as paying evidence here, not only an actual payment.
  return level == "L3_paying" || level == "L2_explicit_wtp";
}

bool mentions(std::string_view lowered, const Theme& theme) {
  // One word is enough, and it may stand inside a longer one. Only `lowered` is in lower case for
  // certain, so a theme word containing capitals would not be found.
  return std::any_of(theme.words.begin(), theme.words.end(),
                     [&](std::string_view w) { return text::contains(lowered, w); });
}

// Most frequent first; equal counts keep the order in which the keys were first counted.
std::vector<std::pair<std::string, int>> ranked(const std::vector<std::string>& keys) {
  // A vector and not a map, because the place of a key records when it was first counted. The keys
  // b, a, a, b, c give b 2, a 2, c 1.
  std::vector<std::pair<std::string, int>> counts;
  for (const std::string& key : keys) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](auto& c) { return c.first == key; });
    if (it == counts.end()) {
      counts.emplace_back(key, 1);
    } else {
      ++it->second;
    }
  }
  // Has to be a stable sort, or keys with equal counts could change places.
  std::stable_sort(counts.begin(), counts.end(),
                   [](auto& a, auto& b) { return a.second > b.second; });
  return counts;
}

std::vector<std::pair<std::string, int>> themes_of(const std::vector<std::string>& texts) {
  std::vector<std::string> hits;
  for (const std::string& lowered : texts) {
    // A signal counts once for each theme it mentions, however many of the theme's words it has,
    // and may count for several themes. The counts can therefore add up to more than the number of
    // signals.
    for (const Theme& theme : THEMES) {
      if (mentions(lowered, theme)) hits.emplace_back(theme.name);
    }
  }
  auto counts = ranked(hits);
  // Also the upper bound for candidates_of, whatever its limit.
  if (counts.size() > 6) counts.resize(6);
  return counts;
}

const Theme& theme_named(std::string_view name) {
  // REQUIRES: `name` is the name of one of THEMES, since the iterator is dereferenced without a
  // check. The names from themes_of are.
  return *std::find_if(THEMES.begin(), THEMES.end(), [&](auto& t) { return t.name == name; });
}

Signals by_score(Signals signals) {
  // Signals of equal score keep the order in which they came.
  std::stable_sort(signals.begin(), signals.end(),
                   [](const Json* a, const Json* b) { return score_of(*a) > score_of(*b); });
  return signals;
}

// The evidence of a candidate is its best signal that no earlier candidate quotes, a user's own
// words before a hot-list entry.
const Json& evidence_of(const Signals& ranked, const std::set<const Json*>& quoted) {
  // `ranked` must be sorted best first and must not be empty. The first hot-list entry is only
  // remembered while the search goes on for a user's own words, even ones with a lower score.
  const Json* trend = nullptr;
  for (const Json* sig : ranked) {
    if (quoted.count(sig)) continue;
    if (!from_hot_list(*sig)) return *sig;
    if (!trend) trend = sig;
  }
  // When every signal is already quoted, the best one is returned again; the caller notices
  // because inserting it into the quoted set fails.
  return trend ? *trend : *ranked.front();
}

Json candidates_of(const Signals& signals, const std::vector<std::string>& texts, size_t limit) {
  Json out = Json::array();
  std::set<const Json*> quoted;
  auto themes = themes_of(texts);
  for (size_t t = 0; t < themes.size() && t < limit; ++t) {
    const Theme& theme = theme_named(themes[t].first);
    Signals matching;
    for (size_t i = 0; i < signals.size(); ++i) {
      // At least one signal matches, because the theme was counted from these same texts;
      // evidence_of depends on that.
      if (mentions(texts[i], theme)) matching.push_back(signals[i]);
    }
    matching = by_score(std::move(matching));
    const Json& best = evidence_of(matching, quoted);
    // False when an earlier candidate already quotes this signal. If a single signal mentions two
    // themes, the first candidate shows its pain and link, while the second has a count of 1 and
    // empty evidence members.
    const bool fresh = quoted.insert(&best).second;
    const CandidateTemplate& tpl = CANDIDATE_TPL.at(theme.name);
    out.push_back({
        {"theme", theme.name},
        {"name", tpl.name},
        {"persona", tpl.persona},
        {"pricing", tpl.price},
        {"first_step", tpl.first_step},
        {"count", static_cast<int>(matching.size())},
        {"paying", std::count_if(matching.begin(), matching.end(),
                                 [](const Json* s) { return is_paying(*s); })},
        // A signal every remaining one of which an earlier candidate quotes gives no evidence.
        {"pain", fresh ? text::shorten(pain_of(best), 140) : ""},
        {"url", fresh ? str(best, "url") : ""},
        {"platform", fresh ? str(best, "platform") : ""},
        {"hot_list", fresh && from_hot_list(best)},
    });
  }
  return out;
}

// A Latin letter and two or more letters or hyphens, or a run of two or more CJK ideographs.
std::set<std::string> keyword_tokens(std::string_view s) {
  // Static, so the pattern is compiled once. A run of ideographs is one token and is not split
  // into words: "Excel自动对账AI" gives "excel" and "自动对账", while "AI" is too short.
  static const Regex kKeywordRe("[A-Za-z][A-Za-z-]{2,}|[\\x{4E00}-\\x{9FFF}]{2,}", Regex::kNone);
  std::set<std::string> out;
  for (const RegexMatch& m : kKeywordRe.find_all(s)) out.insert(text::lower(m.group(0)));
  return out;
}

// The stored cards with their score payload merged in, in store order; none when the read fails.
std::vector<Json> scored_cards(const CardLoader& cards) {
  std::vector<Json> out;
  // An empty loader is allowed and means that there are no cards.
  if (!cards) return out;
  Json listed;
  try {
    listed = cards();
  } catch (const std::exception&) {
    return out;
  }
  for (const Json* card : records_of(listed)) {
    Json merged = *card;
    // Where the card and its score payload share a member, the payload's value wins, so the
    // freshly computed score is used. The merge works on a copy and the listed card stays as it
    // was.
    merged.update(scoring::score_payload(*card));
    out.push_back(std::move(merged));
  }
  return out;
}

double total_of(const Json& card) { return json::number(card, "total"); }

std::vector<CardMatch> matches_of(const CardLoader& cards, const std::vector<std::string>& texts,
                                  size_t limit) {
  std::vector<CardMatch> out;
  std::vector<Json> scored = scored_cards(cards);
  // Leaves early, so that no tokens are made when there is nothing to compare them with.
  if (scored.empty()) return out;
  std::string signal_text = text::join(texts, " ");
  std::set<std::string> signal_tokens = keyword_tokens(signal_text);
  for (Json& card : scored) {
    Lines fields;
    for (std::string_view key : {"name_zh", "one_liner_zh", "persona_zh", "pain_zh", "category"}) {
      fields.push_back(str(card, key));
    }
    std::vector<std::string> hits;  // ascending, as the set iterates
    for (const std::string& token : keyword_tokens(text::join(fields, " "))) {
      size_t len = text::length(token);
      // A token matches in one of two ways. From three characters on it may equal a whole token of
      // the signals; from two to four it may also stand anywhere in their text. So "excel" has to
      // appear as a token of its own, while "crm" is found inside a longer word too.
      bool whole = len >= 3 && signal_tokens.count(token) > 0;
      bool inside = len >= 2 && len <= 4 && text::contains(signal_text, token);
      if (whole || inside) hits.push_back(token);
    }
    // A card that shares no token with the signals is no match, however high its score.
    if (hits.empty()) continue;
    // Taken before the words are cut to four: a card with 7 hits reports and ranks by 7 but shows
    // 4 words.
    int count = static_cast<int>(hits.size());
    if (hits.size() > 4) hits.resize(4);
    out.push_back({std::move(card), count, std::move(hits)});
  }
  std::stable_sort(out.begin(), out.end(), [](const CardMatch& a, const CardMatch& b) {
    // More hits come first, then the higher total; the stable sort leaves full ties in store
    // order.
    if (a.hits != b.hits) return a.hits > b.hits;
    return total_of(a.card) > total_of(b.card);
  });
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::string mvp_of(const Json& card, std::string_view fallback) {
  // The delivery text stands in for a missing MVP description before the general fallback does.
  return first_filled({str(card, "mvp_zh"), str(card, "delivery_zh")}, fallback);
}

std::string price_of(const Json& card, std::string_view fallback) {
  return first_filled({sub_str(card, "pricing", "price_points")}, fallback);
}

std::string plan_48h_of(const Json& card, std::string_view fallback) {
  return first_filled({sub_str(card, "validation_experiment", "plan_48h")}, fallback);
}

// Takes `more` by value so that its strings can be moved instead of copied.
void append(Lines& lines, Lines more) {
  lines.insert(lines.end(), std::make_move_iterator(more.begin()),
               std::make_move_iterator(more.end()));
}

const Json& no_card() {
  // Static, so that callers may keep a reference to it. Every field reads as missing, which sends
  // the readers above to their fallbacks and spares the plans a separate case for having no card.
  static const Json kEmpty = Json::object();
  return kEmpty;
}

// With nothing new, the plan aims at the best card already in the user's collection.
Lines empty_scan_plan(const CardLoader& cards, Headings& h) {
  std::vector<Json> scored = scored_cards(cards);
  const Json* best = nullptr;
  for (const Json& card : scored) {
    // The strict comparison keeps the first card among equal totals. `best` points into `scored`,
    // which must live until the lines are built.
    if (!best || total_of(card) > total_of(*best)) best = &card;
  }
  const Json& card = best ? *best : no_card();
  return {
      h.next("怎么把它做出来（落地方案）"),
      "",
      "**目标项目：** " + first_filled({str(card, "name_zh")}, "你机会库里评分最高的方向"),
      "",
      "- **MVP 做什么：** " + mvp_of(card, "把用户最痛的一步自动化，其它先不做。"),
      "- **技术方案：** 一个人 + AI 编程工具（Cursor / Claude / 通义灵码）就能做；前端用模板，"
      "后端用你最熟的语言 + 一个数据库，AI 直接调大模型 API。",
      "- **7 天排期：** D1 明确只服务谁/只解决哪一步；D2–D3 做核心功能（先手动跑通再自动化）；"
      "D4 做收费页；D5–D6 找 20 个目标用户；D7 复盘收钱或停手。",
      "- **成本：** 域名/服务器约 ¥0–200/月，AI API 几十元起，主要成本是 7 天时间。",
      "- **定价参考：** " + price_of(card, "先 ¥199–499/年 或 ¥99–299/月 试卖"),
      "- **第一批客户：** 机会卡里的原帖作者/评论者 + 行业微信群 + 小红书/知乎关键词 + "
      "外包平台需求帖，私信 20–30 个就有反馈。",
      "- **先验证什么：** " + plan_48h_of(card, std::string(kDefaultFirstStep) + "。"),
      "- **停手条件：** 找不到 3 个愿意付钱的人，或获客成本高于客单价 → 立刻换方向。",
      "",
  };
}

Lines platform_section(const Signals& signals, Headings& h) {
  std::vector<std::string> sources;
  // Counted by label and not by raw source, so sources with the same label share a row; the table
  // stops after eight rows.
  for (const Json* sig : signals) sources.push_back(labels::source(str(*sig, "source")));
  Lines lines = {h.next("数据概况"), "| 平台 | 条数 |", "|---|---|"};
  auto counts = ranked(sources);
  for (size_t i = 0; i < counts.size() && i < 8; ++i) {
    lines.push_back(fmt::format("| {} | {} |", counts[i].first, counts[i].second));
  }
  lines.emplace_back();
  return lines;
}

Lines top_signals_section(const Signals& ranked_signals, Headings& h) {
  Lines lines = {h.next("最值得看的信号")};
  // Expects the signals sorted best first and lists five at most.
  for (size_t i = 0; i < ranked_signals.size() && i < 5; ++i) {
    const Json& sig = *ranked_signals[i];
    lines.push_back(fmt::format("{}. **[{}] {}** · {}", i + 1, score_of(sig), str(sig, "platform"),
                                str(sig, "persona")));
    lines.push_back("   - 痛点：" + text::shorten(pain_of(sig), 160));
    std::string money = str(sig, "money_signal");
    // "无" is what a record without a payment signal is given in place of an empty text, so it is
    // treated as empty.
    if (!money.empty() && money != "无")
      lines.push_back("   - 付费信号：" + text::shorten(money, 120));
    std::string url = str(sig, "url");
    if (!url.empty()) lines.push_back("   - 原帖：" + url);
  }
  lines.emplace_back();
  return lines;
}

Lines keyword_section(const std::vector<std::string>& keywords,
                      const std::vector<std::string>& texts, Headings& h) {
  std::vector<std::pair<std::string, int>> counts;
  for (const std::string& keyword : keywords) {
    // The texts are lower-cased, so the keyword has to be as well; the list still shows it as the
    // user typed it.
    std::string needle = text::lower(keyword);
    // Counts the signals that contain the keyword, not its occurrences. A keyword found nowhere
    // stays in the list with 0, which tells the user that it brought nothing.
    int n = static_cast<int>(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
      return text::contains(t, needle);
    }));
    counts.emplace_back(keyword, n);
  }
  std::stable_sort(counts.begin(), counts.end(),
                   [](auto& a, auto& b) { return a.second > b.second; });
  Lines lines = {h.next("关键词命中情况")};
  for (auto& [keyword, n] : counts) lines.push_back(fmt::format("- 「{}」：{} 条", keyword, n));
  lines.emplace_back();
  return lines;
}

Lines themes_section(const std::vector<std::pair<std::string, int>>& themes, Headings& h) {
  Lines lines = {h.next("这批信号里的高频主题")};
  for (auto& [theme, n] : themes) lines.push_back(fmt::format("- {}：{} 条提到", theme, n));
  lines.emplace_back();
  return lines;
}

Lines matches_section(const std::vector<CardMatch>& matches, Headings& h) {
  Lines lines = {h.next("和你机会库的关系")};
  for (const CardMatch& m : matches) {
    // The number of hits may exceed the words listed after it, which matches_of cuts to four.
    lines.push_back(
        fmt::format("- **{}**（{:.1f} 分）：本次有 {} 个词对上（{}），建议把新信号补进它的证据链",
                    str(m.card, "name_zh"), total_of(m.card), m.hits, text::join(m.words, ", ")));
  }
  if (matches.empty()) {
    lines.emplace_back(
        "- 本次信号暂未和现有机会卡明显重合。可以考虑：①把新信号作为新机会的证据攒起来；②到「设置」"
        "的 AI 分析里点「分析新信号」重新聚类。");
  }
  lines.emplace_back();
  return lines;
}

Lines candidates_section(const Json& candidates, Headings& h) {
  Lines lines = {h.next("本轮新机会候选（随扫描变化）")};
  int n = 0;
  for (const Json& c : candidates) {
    lines.push_back(fmt::format("{}. **{}** · 主题「{}」（{} 条信号，付费证据 {} 条）", ++n,
                                str(c, "name"), str(c, "theme"), str(c, "count"),
                                str(c, "paying")));
    lines.push_back("   - 适合谁：" + str(c, "persona"));
    lines.push_back("   - 定价参考：" + str(c, "pricing"));
    lines.push_back("   - 第一步：" + str(c, "first_step"));
    std::string pain = text::shorten(str(c, "pain"), 100);
    // Empty when an earlier candidate already quotes the signal or when the signal states no pain;
    // the candidate then goes without an evidence line.
    if (pain.empty()) continue;
    // A hot-list topic is labelled a trend clue, so that it is not passed off as something a user
    // said.
    lines.push_back(json::boolean(c, "hot_list")
                        ? "   - 趋势线索（热榜话题，不是用户原话）：" + pain
                        : "   - 原话证据：" + pain);
  }
  if (candidates.empty()) lines.emplace_back("- 本轮信号还不足 3 条，候选会在下一轮扫描后更新。");
  lines.emplace_back();
  return lines;
}

Lines next_steps_section(int paying, const std::vector<CardMatch>& matches,
                         const std::vector<std::pair<std::string, int>>& themes, Headings& h) {
  Lines lines = {h.next("建议下一步")};
  if (paying > 0) {
    lines.push_back(
        fmt::format("- 有 {} 条带付费信号的线索，优先点开原帖确认“他到底在为什么花钱”，"
                    "再决定要不要做机会卡。",
                    paying));
  }
  if (!matches.empty()) {
    lines.push_back(
        fmt::format("- 在「雷达」里给相关信号点「关联到机会卡」，补进「{}」的证据，再按卡片上的"
                    "「48 小时验证」去做。",
                    str(matches.front().card, "name_zh")));
  }
  if (!themes.empty()) {
    lines.push_back(fmt::format("- 主题「{}」出现最多，可以点右下角「问助手」针对这个方向问一问。",
                                themes.front().first));
  }
  // Added whatever the scan found, so this section has at least one step.
  lines.emplace_back(
      "- 结论不是终点：在「雷达」里把最像机会的 2-3 条信号点「收藏」，其余标「忽略」，别让信号库变"
      "收藏夹。");
  lines.emplace_back();
  return lines;
}

// The parts of the build plan that change from scan to scan; the rest of build_plan_section is
// fixed text.
struct PlanTarget {
  std::string name;
  std::string mvp;
  std::string price;
  std::string first_step;
};

// The first candidate leads; without one, the best matched card, else the top signal.
PlanTarget plan_target(const Json& candidates, const std::vector<CardMatch>& matches,
                       const Json& top_signal) {
  if (!candidates.empty()) {
    const Json& c = candidates.front();
    std::string theme = str(c, "theme");
    return {str(c, "name") + "（" + theme + "）",
            "先把「" + theme + "」里最痛的一步做成最小工具/代做服务，其它先不做。",
            first_filled({str(c, "pricing")}, kDefaultPrice),
            first_filled({str(c, "first_step")}, kDefaultFirstStep)};
  }
  // Without a match the empty card stands in, so mvp, price and first step all take their
  // fallbacks.
  const Json& card = matches.empty() ? no_card() : matches.front().card;
  // The name falls from the card to the top signal's pain, cut to 30, and then to a fixed phrase,
  // so the plan has a target even when the signals say little.
  return {first_filled({str(card, "name_zh")},
                       text::cut(first_filled({pain_of(top_signal)}, "这个方向"), 30)),
          mvp_of(card, "先做一个最小可用版本：把用户最痛的那一步自动化，其它先不做。"),
          price_of(card, kDefaultPrice), plan_48h_of(card, kDefaultFirstStep)};
}

Lines build_plan_section(const PlanTarget& target, Headings& h) {
  return {
      h.next("怎么把它做出来（落地方案）"),
      "**目标项目：** " + target.name,
      "",
      "- **MVP 做什么：** " + target.mvp,
      "- **技术方案：** 一个人 + AI 编程工具（Cursor / Claude / 通义灵码）就能做；前端用现成模板，"
      "后端用你最熟的语言 + 一个数据库，AI 能力直接调大模型 API。",
      "- **7 天排期：** D1 写清楚只服务谁、只解决哪一步；D2–D3 "
      "做核心功能（先手动跑通流程再自动化）；D4 做收费页/报价单；D5–D6 找 20 个目标用户试用；D7 "
      "复盘收钱或停手。",
      "- **成本：** 域名/服务器约 ¥0–200/月，AI API 按量几十元起，时间成本 7 天；先别买贵的工具。",
      "- **定价参考：** " + target.price,
      "- **第一批客户从哪来：** "
      "本次信号里带付费证据的原帖作者/评论者；再加上你所在行业的微信群、小红书/知乎搜索关键词、"
      "外包平台的需求帖，私信 20–30 个就有反馈。",
      "- **先验证什么：** " + target.first_step,
      "- **风险与停手条件：** 找不到 3 个愿意付钱的人、或做出来后获客成本高于客单价 → "
      "立刻停手换方向，别硬做。",
      "",
  };
}

}  // namespace

std::vector<std::pair<std::string, int>> _themes(const Json& signals) {
  // Prepares the texts on its own, for callers that hold only the raw signals; rule_conclusion
  // uses the inner function to share them.
  return themes_of(texts_of(records_of(signals)));
}

Json new_candidates(const Json& signals, size_t limit) {
  Signals records = records_of(signals);
  return candidates_of(records, texts_of(records), limit);
}

std::vector<CardMatch> _match_opportunities(const CardLoader& cards, const Json& signals,
                                            size_t limit) {
  return matches_of(cards, texts_of(records_of(signals)), limit);
}

std::string rule_conclusion(const CardLoader& cards, const Json& signals, std::string_view mode,
                            const std::vector<std::string>& keywords,
                            std::string_view window_desc) {
  Signals records = records_of(signals);
  // Any mode other than "keyword" is reported as an autonomous scan.
  bool keyword_scan = mode == "keyword";
  auto count = [&](auto pred) {
    return static_cast<int>(
        std::count_if(records.begin(), records.end(), [&](const Json* s) { return pred(*s); }));
  };
  int high = count([](const Json& s) { return str(s, "confidence") == "high"; });
  int paying = count(is_paying);
  int cn = count([](const Json& s) { return str(s, "region") == "cn"; });
  // Whatever is not marked "cn" counts as foreign, a missing region included: 10 records with 4
  // marked "cn" give 6.
  int intl = static_cast<int>(records.size()) - cn;

  std::string mode_label = keyword_scan ? "关键词扫描（你给方向）" : "自主扫描（雷达自己找）";
  if (keyword_scan && !keywords.empty()) mode_label += " · 关键词：" + text::join(keywords, ", ");
  Lines lines = {
      "## 本次扫描结论",
      "",
      "- **模式**：" + mode_label,
      "- **时间窗**：" + std::string(window_desc),
      fmt::format("- **地区分布**：国内 {} 条 / 国外 {} 条", cn, intl),
      fmt::format("- **本次新增**：{} 条（高置信 {} 条，含付费证据 {} 条）", records.size(), high,
                  paying),
      "",
  };

  // Has to return here, because the code below takes the front of the ranked signals, which must
  // not be empty.
  if (records.empty()) {
    lines.emplace_back(
        "这次时间窗内没有新的匹配内容。可以：①把时间窗改成「全部历史」再扫；②换领域模板或换关键词；"
        "③过几小时再扫。");
    lines.emplace_back();
    Headings h;
    append(lines, empty_scan_plan(cards, h));
    return text::join(lines, "\n");
  }

  std::vector<std::string> texts = texts_of(records);
  // Sorts a copy: `records` must keep its order, or the texts would no longer belong to the
  // signals at the same index.
  Signals ranked_signals = by_score(records);
  auto themes = themes_of(texts);
  auto matches = matches_of(cards, texts, 3);
  Json candidates = candidates_of(records, texts, 3);

  // One counter for all sections. With no keywords and no themes, the library section follows the
  // top signals as number three, without a gap.
  Headings h;
  append(lines, platform_section(records, h));
  append(lines, top_signals_section(ranked_signals, h));
  if (keyword_scan && !keywords.empty()) append(lines, keyword_section(keywords, texts, h));
  if (!themes.empty()) append(lines, themes_section(themes, h));
  append(lines, matches_section(matches, h));
  append(lines, candidates_section(candidates, h));
  append(lines, next_steps_section(paying, matches, themes, h));
  append(lines, build_plan_section(plan_target(candidates, matches, *ranked_signals.front()), h));
  return text::join(lines, "\n");
}

std::optional<std::string> ai_conclusion(const ModelFn& model, const Json& signals,
                                         std::string_view mode,
                                         const std::vector<std::string>& keywords,
                                         std::string_view window_desc) {
  constexpr size_t kSignalsSent = 30;
  constexpr int kTimeout = 120;
  // Without a model there is no conclusion, which is not an error.
  if (!model) return std::nullopt;
  Json compact = Json::array();
  for (const Json& s : signals) {
    // Sends the first 30 in the order given, not the 30 best, so the caller's order decides what
    // the model sees.
    if (compact.size() == kSignalsSent) break;
    std::string pain = json::str(s, "pain_zh");
    if (pain.empty()) pain = json::str(s, "pain");
    compact.push_back({{"id", json::str(s, "id")},
                       {"platform", json::str(s, "platform")},
                       {"persona", json::str(s, "persona")},
                       {"pain", pain},
                       {"quote", text::cut(json::str(s, "quote"), 160)},
                       {"money", json::str(s, "money_level")},
                       {"score", score_of(s)},
                       {"url", json::str(s, "url")}});
  }
  std::string scan_mode = mode == "keyword" ? "关键词扫描，关键词=" + text::join(keywords, ",")
                                            : std::string("自主扫描");
  std::string prompt =
      "下面是Fennix刚扫到的一批真实用户抱怨信号（JSON）。请写一段中文「扫描结论」，Markdown 格式，"
      "400-600 字，结构：①一句话总判断；②最值得关注的 2-3 个方向（每个给证据和为什么）；③有没有"
      "可以直接做的产品机会（没有就说没有）；④下一步动作建议；⑤落地方案：MVP 做什么、用什么技术/AI "
      "工具、7 天怎么排期、成本、第一批客户从哪来、先验证什么。\n"
      "要求：只基于给定数据，不要编造数字或来源；语气像给合伙人汇报，直接、可执行。\n"
      "扫描模式：" +
      scan_mode + "；时间窗：" + std::string(window_desc) + "\n信号数据：" + json::dump(compact);
  try {
    // Trimmed first, so that an answer of nothing but whitespace counts as none.
    std::string answer = text::trim(model(prompt, kTimeout));
    if (answer.empty()) return std::nullopt;
    return answer;
  } catch (const std::exception&) {
    // A failed call looks the same as an empty answer; the reason is not passed on.
    return std::nullopt;
  }
}

std::string build(const CardLoader& cards, const Json& settings, const Json& signals,
                  std::string_view mode, const std::vector<std::string>& keywords,
                  std::string_view window_desc, const ModelConclusion& ask_model) {
  // `settings` serves only this hook and `cards` only the rules. An empty hook goes straight to
  // the rules.
  if (ask_model) {
    std::optional<std::string> answer;
    try {
      answer = ask_model(settings, signals, mode, keywords, window_desc);
    } catch (const std::exception&) {
      // An error from the hook must not cost the user the conclusion; it is treated like a missing
      // answer.
      answer.reset();
    }
    std::string body = answer ? text::trim(*answer) : std::string();
    // Only an answer with text in it is used, under a heading that marks it as the model's.
    if (!body.empty()) return "## 本次扫描结论（AI）\n\n" + body + "\n";
  }
  return rule_conclusion(cards, signals, mode, keywords, window_desc);
}

}  // namespace fennix::insights
