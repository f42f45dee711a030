/*
 * Matches stored signals against interest modules and turns the result into a brief and two kinds
 * of written analysis. build_brief chooses the modules, counts keyword hits per signal, ranks the
 * matches and gives each module a few core signals, its themes and a fixed money angle.
 * local_analysis writes that brief out as Markdown from fixed phrases, while ai_analysis sends a
 * compact form of it to a model. Both read the brief by the JSON keys that build_brief writes, so
 * a key renamed there must change in its readers too.
 */
#include "collect/intel_brief.h"

#include <algorithm>
#include <array>
#include <set>

#include "analysis/insights.h"
#include "analysis/interests.h"
#include "collect/outside_text.h"
#include "store/store.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::intel {
namespace {

struct MoneyAngle {
  std::string_view id;
  std::string_view title;
  std::string_view why;
  std::array<std::string_view, 3> steps;
  std::string_view pricing;
  std::string_view validate;
};

// `id` joins a row to the interest module of the same id. A module without a row is still
// reported: money_angle gives null and angle_line prints one general sentence.
const std::array<MoneyAngle, 8> MONEY = {{
    {"ecommerce",
     "帮卖家「选品 + 差评监控 + listing 优化」",
     "卖家已经在为选品工具、代运营、广告花钱，付费意愿明确。",
     {"先用差评/抱怨做出『本周 3 个可做的细分类目』报告，卖 ¥99/月订阅",
      "再加『差评自动归类 + listing 优化建议』，升级 ¥299/月",
      "最后接广告数据，做『机会评分』给代运营公司按账号收费"},
     "个人卖家 ¥99/月；代运营 ¥499/月/账号",
     "找 3 个卖家，先收 ¥99 出一期报告，看有没有人续费"},
    {"creator",
     "做「选题雷达 + 转录 + 二创」工作流",
     "创作者愿意为选题和效率付费，但预算有限，适合低价订阅。",
     {"先卖『每周 20 个爆款选题 + 开头模板』¥39/月",
      "加『链接/视频一键转录 + 二次创作脚本』升级 ¥99/月", "给 MCN/工作室做批量工作流，按席位收费"},
     "个人 ¥39–99/月；工作室 ¥499/月起",
     "先给 5 个创作者免费做 1 期，满意后收 ¥39 续费"},
    {"indie",
     "做垂直行业的 AI 小工具（按结果收费）",
     "独立开发者最缺的是『有人付钱的需求』，你卖的就是这个机会筛选能力。",
     {"把信号里的高频痛点做成一页『机会卡』，先卖 ¥299/年（本产品）",
      "给 3 个开发者做定制机会报告，¥999/份", "把最热的方向做成模板工具，按订阅收费"},
     "报告 ¥299–999；模板工具 ¥49/月",
     "先卖 3 份机会报告，收到钱再开发工具"},
    {"local",
     "给门店做「AI 回访 + 评价管理 + 预约」",
     "门店老板愿意为『多来客人』付费，且可以按月收服务费。",
     {"先做『差评回复 + 好评引导』代运营，¥299/月/店", "加『预约提醒 + 老客回访』，升级 ¥599/月",
      "打包给连锁/加盟商，按门店数收费"},
     "单店 ¥299–599/月；连锁 ¥199/店/月",
     "找 2 家店免费做 2 周，用回复率/到店数证明效果再收费"},
    {"office",
     "做「报表/会议自动化」小工具",
     "打工人愿意为少加班付费，但个人预算低；卖给公司客单更高。",
     {"先做『Excel/报表一键整理』小工具，卖 ¥29/月", "加『会议纪要 + 待办自动生成』，升级 ¥59/月",
      "给中小企业做私有化部署，¥3,000–10,000/年"},
     "个人 ¥29–59/月；企业 ¥3,000+/年",
     "在 3 个职场社群卖 ¥29 月卡，看有没有人续"},
    {"finance",
     "做「收件箱 → 台账」自动化流水线",
     "事务所/财务已经在雇人做重复劳动，替代人工的付费意愿最强。",
     {"先卖『发票/流水自动归档 + 台账导出』给 3 家小事务所，¥299/月",
      "加『对账 + 异常提醒』升级 ¥599/月", "按处理的单据量收费（¥0.1/张）"},
     "小事务所 ¥299–599/月；按量 ¥0.1/张",
     "找 1 家事务所试 2 周，省下多少小时就是定价依据"},
    {"ai",
     "卖「行业 Agent 模板 + 落地服务」",
     "企业想用 AI 但不会落地，模板+服务是最快变现方式。",
     {"先做 3 个行业 Agent 模板（客服/选品/报表），每个 ¥99",
      "加『部署 + 调试』服务，¥1,000–3,000/次", "做订阅制『每月新模板 + 答疑』，¥199/月"},
     "模板 ¥99/个；部署 ¥1,000+；订阅 ¥199/月",
     "在 AI 社群卖 10 份模板，看复购"},
    {"education",
     "做「题库 + 答疑 + 批改」AI 助教",
     "老师和家长愿意为提分付费，但要先证明效果。",
     {"先做『错题整理 + 讲解』小工具，卖给家长 ¥29/月", "加『作业批改 + 学情报告』，升级 ¥99/月",
      "和教育机构合作，按学生数分成"},
     "家长 ¥29–99/月；机构按学生分成",
     "先帮 5 个学生整理错题，家长愿意付费再开发"},
}};

// Of 30 matching signals a module reports a count of 30, draws its themes from the best 12 and
// shows the best 3; the brief's overall top list holds at most 5.
constexpr size_t kPicked = 12;
constexpr size_t kCore = 3;
constexpr size_t kTopSignals = 5;

// The searchable form of a signal. Spaces between fields prevent matches that run across two of
// them, and the lower case fits the lower-cased keywords in build_brief.
std::string signal_text(const Json& sig) {
  std::string t;
  for (const char* key :
       {"title", "quote", "pain", "pain_zh", "persona", "money_signal", "platform"})
    t += json::str(sig, key) + " ";
  return text::lower(t);
}

// Trims a signal to what the brief shows. The score changes its key here, from signal_score to
// score, and the later sort of the top list reads the new one. An empty region becomes "intl".
Json core_signal(const Json& sig) {
  std::string pain = json::str(sig, "pain_zh");
  if (pain.empty()) pain = json::str(sig, "pain");
  std::string region = json::str(sig, "region");
  return {{"id", json::str(sig, "id")},
          {"platform", json::str(sig, "platform")},
          {"region", region.empty() ? "intl" : region},
          {"persona", json::str(sig, "persona")},
          {"quote", text::cut(json::str(sig, "quote"), 180)},
          {"pain", text::cut(pain, 160)},
          {"money", json::str(sig, "money_level")},
          {"money_signal", text::cut(json::str(sig, "money_signal"), 120)},
          {"score", json::integer(sig, "signal_score", 0)},
          {"url", json::str(sig, "url")},
          {"date", json::str(sig, "date")}};
}

// Counts signals per theme, not words: a text with two words of one theme adds 1, and a text may
// count for several themes. Themes with equal counts keep their order in THEMES, and the first
// four are returned. The pointers refer to build_brief's texts and are not kept.
Json themes_of(const std::vector<const std::string*>& texts) {
  std::vector<std::pair<std::string_view, int>> counts;
  for (const auto& theme : insights::THEMES) {
    int n = 0;
    for (const std::string* t : texts) {
      if (std::any_of(theme.words.begin(), theme.words.end(),
                      [&](std::string_view w) { return t->find(w) != std::string::npos; }))
        ++n;
    }
    if (n > 0) counts.emplace_back(theme.name, n);
  }
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  Json out = Json::array();
  for (size_t i = 0; i < counts.size() && i < 4; ++i)
    out.push_back({{"label", counts[i].first}, {"count", counts[i].second}});
  return out;
}

std::string angle_line(const Json& money) {
  if (!money.is_object()) return "把重复动作自动化/代做，按结果收费。";
  std::string steps;
  const char* marks[] = {"①", "②", "③"};
  const Json& list = json::member(money, "steps");
  // `marks` has three entries, so the bound of 3 guards that array as well as the length of the
  // text.
  for (size_t i = 0; list.is_array() && i < list.size() && i < 3; ++i)
    steps += std::string(i ? " " : "") + marks[i] + " " + list[i].get<std::string>();
  return json::str(money, "title") + "。" + json::str(money, "why") + " 做法：" + steps +
         "。定价：" + json::str(money, "pricing") + "。先验证：" + json::str(money, "validate") +
         "。";
}

std::string pain_or_quote(const Json& core, size_t n) {
  std::string pain = json::str(core, "pain");
  return text::cut(pain.empty() ? json::str(core, "quote") : pain, n);
}

}  // namespace

Json money_angle(std::string_view module_id) {
  for (const auto& m : MONEY) {
    if (m.id != module_id) continue;
    Json steps = Json::array();
    for (auto s : m.steps) steps.push_back(s);
    return {{"title", m.title},
            {"why", m.why},
            {"steps", steps},
            {"pricing", m.pricing},
            {"validate", m.validate}};
  }
  return nullptr;
}

Json build_brief(const Store& store, const Json& settings, const std::vector<std::string>& ids,
                 std::string_view extra) {
  std::vector<std::string> covered;
  // An explicit `ids` takes the place of the saved interests. Unknown ids are dropped because
  // MODULE_MAP.at below would throw on them. If nothing is left, even from a list of unknown ids,
  // all modules are covered, not the saved interests.
  for (const auto& id : ids.empty() ? selected_ids(json::str(settings, "interests")) : ids)
    if (MODULE_MAP.count(id)) covered.push_back(id);
  if (covered.empty())
    for (const auto& m : MODULES) covered.emplace_back(m.id);

  // An exception from the store is not caught here and reaches the caller.
  Json signals = store.best_signals({}, kBestSignalsRead);
  std::vector<std::string> texts;
  for (const Json& sig : signals) texts.push_back(signal_text(sig));

  Json modules = Json::array();
  std::vector<Json> cores;
  for (const auto& id : covered) {
    const InterestModule& m = *MODULE_MAP.at(id);
    std::vector<std::pair<int, size_t>> matches;  // hits, signal index
    for (size_t i = 0; i < texts.size(); ++i) {
      int hits = 0;
      // Each keyword counts once however often it occurs, so `hits` measures how many keywords a
      // signal touches.
      for (std::string_view w : m.keywords)
        if (texts[i].find(text::lower(w)) != std::string::npos) ++hits;
      if (hits > 0) matches.emplace_back(hits, i);
    }
    // Breadth of match comes before score: 3 hits with score 40 rank above 2 hits with score 90.
    // Full ties keep the store's order.
    std::stable_sort(matches.begin(), matches.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first > b.first;
      return json::integer(signals[a.second], "signal_score") >
             json::integer(signals[b.second], "signal_score");
    });
    std::vector<const std::string*> picked_texts;
    Json core = Json::array();
    for (size_t k = 0; k < matches.size() && k < kPicked; ++k) {
      // `texts` is complete before the first pointer is taken and does not change afterwards;
      // growing it here could leave the pointers dangling.
      picked_texts.push_back(&texts[matches[k].second]);
      if (k < kCore) core.push_back(core_signal(signals[matches[k].second]));
    }
    // Must come before `core` is moved into the module below.
    for (const Json& c : core) cores.push_back(c);
    modules.push_back({{"id", m.id},
                       {"name", m.name},
                       {"icon", m.icon},
                       {"desc", m.desc},
                       {"count", matches.size()},
                       {"themes", themes_of(picked_texts)},
                       {"core", std::move(core)},
                       {"money", money_angle(m.id)}});
  }

  std::vector<Json> top;
  std::set<std::string> seen;
  // A signal can be a core signal of several modules; its first copy is kept. Signals without an
  // id cannot be told apart and are left out of the top list, though they stay in their modules.
  for (const Json& c : cores) {
    std::string id = json::str(c, "id");
    if (!id.empty() && seen.insert(id).second) top.push_back(c);
  }
  // Here the score alone decides; hit counts no longer play a part.
  std::stable_sort(top.begin(), top.end(), [](const Json& a, const Json& b) {
    return json::integer(a, "score") > json::integer(b, "score");
  });
  if (top.size() > kTopSignals) top.resize(kTopSignals);

  std::vector<std::string> keywords = keywords_for(covered, extra);
  if (keywords.size() > 20) keywords.resize(20);

  Json out = Json::object();
  out["ok"] = true;
  out["generated_at"] = timefmt::now("%Y-%m-%d %H:%M");
  out["selected"] = covered;
  out["keywords"] = keywords;
  out["modules"] = std::move(modules);
  out["top_signals"] = top;
  out["ai_used"] = false;
  return out;
}

// Needs no model: fixed headings and phrases are filled from the brief. A brief without modules
// and one whose modules all count 0 give the same hint to collect first.
std::string local_analysis(const Json& brief) {
  const Json& modules = json::member(brief, "modules");
  if (!modules.is_array() || modules.empty())
    return "还没有情报数据。先去「今日 → 兴趣情报」选模块，点「按兴趣采集」。";
  bool any_data = std::any_of(modules.begin(), modules.end(),
                              [](const Json& m) { return json::integer(m, "count") > 0; });
  if (!any_data) return "还没有情报数据。先去「今日 → 兴趣情报」选模块，点「按兴趣采集」。";

  // The strict comparison leaves a tie with the earlier module.
  const Json* best = &modules[0];
  for (const Json& m : modules)
    if (json::integer(m, "count") > json::integer(*best, "count")) best = &m;

  std::vector<std::string> lines = {"## 深度分析（本地生成，基于本轮情报）", ""};
  lines.push_back("**最值得先看的模块：" + json::str(*best, "name") + "**（" +
                  std::to_string(json::integer(*best, "count")) + " 条相关信号）");
  lines.push_back("");
  lines.push_back(json::str(*best, "desc"));
  lines.push_back("");
  lines.push_back("### 一、各模块核心信息");
  lines.push_back("");
  for (size_t i = 0; i < modules.size() && i < 6; ++i) {
    const Json& m = modules[i];
    lines.push_back("#### " + json::str(m, "icon") + " " + json::str(m, "name") + "（" +
                    std::to_string(json::integer(m, "count")) + " 条）");
    const Json& core = json::member(m, "core");
    for (size_t k = 0; core.is_array() && k < core.size() && k < 2; ++k) {
      std::string link = collectors::markdown_link("原帖", json::str(core[k], "url"));
      lines.push_back("- 痛点：" + pain_or_quote(core[k], 140) +
                      (link.empty() ? "" : "（" + link + "）"));
      // "无" is treated like an empty field, so no payment line is written; ai_analysis leaves it
      // out in the same way.
      std::string money = json::str(core[k], "money_signal");
      if (!money.empty() && money != "无")
        lines.push_back("  - 付费信号：" + text::cut(money, 100));
    }
    const Json& themes = json::member(m, "themes");
    if (themes.is_array() && !themes.empty()) {
      std::vector<std::string> labels;
      for (size_t k = 0; k < themes.size() && k < 3; ++k)
        labels.push_back(json::str(themes[k], "label"));
      lines.push_back("- 高频主题：" + text::join(labels, "、"));
    }
    lines.push_back("");
    lines.push_back("**赚钱角度：** " + angle_line(json::member(m, "money")));
    lines.push_back("");
  }
  lines.push_back("### 二、现在就能做的 3 个方向");
  lines.push_back("");
  // The first three modules in the brief's order, not the three with the most signals. An empty
  // pain, or a module without core signals, is replaced by the module's name.
  for (size_t i = 0; i < modules.size() && i < 3; ++i) {
    const Json& m = modules[i];
    const Json& core = json::member(m, "core");
    std::string pain = core.is_array() && !core.empty() ? json::str(core[0], "pain") : "";
    if (pain.empty()) pain = json::str(m, "name");
    std::string n = std::to_string(i + 1);
    lines.push_back(n + ". **" + json::str(m, "name") + "方向的小工具/代做服务**");
    lines.push_back("   - 目标客户：被「" + text::cut(pain, 80) + "」困住的人");
    lines.push_back("   - 产品形态：先做最窄的一步（工具/模板/代做），不要做平台");
    lines.push_back("   - 定价：先按 ¥99–499 试卖，收到 3 个付费再产品化");
    lines.push_back("   - 第一步：48 小时内私信/发帖找 20 个同类用户，收 1 个预付或 2 个明确意向");
  }
  for (const char* line : {"", "### 三、风险与不该做的事", "",
                           "- 不要一上来做“大而全”的平台；先卖人工服务，验证有人付钱再写代码。",
                           "- 不要只看热度：热点会过期，优先选有重复抱怨、愿意付费的方向。",
                           "- 数据都是公开内容，注意隐私与合规；不要抓取/搬运受版权保护的内容。"})
    lines.push_back(line);
  return text::join(lines, "\n");
}

// Returns nothing when there is no model, when the answer is blank after trimming or when the call
// throws a std::exception.
std::optional<std::string> ai_analysis(const ModelFn& model, const Json& brief) {
  if (!model) return std::nullopt;
  Json compact = Json::array();
  for (const Json& m : json::member(brief, "modules")) {
    Json pains = Json::array(), money = Json::array(), themes = Json::array();
    for (const Json& c : json::member(m, "core")) {
      // For a brief from build_brief 1000 cuts nothing, as core_signal has already held the pain
      // to 160 and the quote to 180.
      pains.push_back(pain_or_quote(c, 1000));
      std::string ms = json::str(c, "money_signal");
      if (!ms.empty() && ms != "无") money.push_back(ms);
    }
    for (const Json& t : json::member(m, "themes")) themes.push_back(json::str(t, "label"));
    compact.push_back({{"模块", json::str(m, "name")},
                       {"命中信号数", json::integer(m, "count")},
                       {"核心抱怨", pains},
                       {"付费证据", money},
                       {"高频主题", themes}});
  }
  std::string prompt =
      "下面是Fennix按用户兴趣模块整理出的真实信号（JSON）。请写一段中文「情报分析」，Markdown，500-"
      "700 "
      "字，结构：①一句总判断：哪个模块现在最值得做；②每个模块的核心信息（谁在为什么痛苦、有没有付费"
      "证据）；③"
      "结合『如何靠 AI 赚钱』给出 2-3 "
      "个具体产品形态、定价和第一步验证动作；④风险与不该做什么。要求：只基于给"
      "定数据，不编造数字/来源；语气直接、可执行，像给合伙人汇报。\n数据：\n" +
      json::dump(compact);
  try {
    std::string answer = text::trim(model(prompt, 150));
    if (answer.empty()) return std::nullopt;
    return answer;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace fennix::intel
