// The answers that need no web and no model: the canned help texts, the rule answers over the
// local library, and the purchase-intent score.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "ai/chat.h"
#include "ai/chat_reply.h"
#include "analysis/scoring.h"
#include "util/text.h"

namespace fennix::chat {
namespace {

using detail::has_any;

// The views point at string literals, which live as long as the program; text built at run time
// must not be put here.
struct KbRow {
  std::vector<std::string_view> triggers;
  std::string_view answer;
};

// Row order is priority, since _local_answer stops at the first row with a trigger in the
// question: one naming both 平台 and 教程 gets the first text. Triggers match as substrings, so a
// short or common one takes questions away from the rows below it. The array size has to be raised
// along with a new row.
const std::array<KbRow, 9> PRODUCT_KB = {{
    {{"数据来源", "来源有哪些", "从哪来", "平台", "抖音", "微博", "小红书", "抓取", "采集"},
     "Tolvane的信号来源分三层：\n\n"
     "1. **真实抱怨**：Reddit、Hacker News、App Store 评论、GitHub Issues、B站、掘金、V2EX。\n"
     "2. **国内热点趋势**：微博热搜、抖音热榜，可选小红书公开搜索。\n"
     "3. **媒体与产品动态**：RSS、Product Hunt 等，可选 RSSHub 订阅。\n\n"
     "说明：热榜只是低置信度的趋势线索，不代表有人愿意付钱；每张机会卡都能点回原帖核对；"
     "小红书搜索可能被限流，默认关闭。"},
    {{"怎么用", "如何使用", "怎么使用", "怎么开始", "新手", "教程", "使用步骤", "上手"},
     "使用顺序只有 5 步：\n\n"
     "1. 先看「今日」的每日结论，再到「雷达」看机会卡和信号；\n"
     "2. 只挑 1–2 张机会卡；\n"
     "3. 打开机会卡，看证据、方案与竞品、定价和 48 小时验证计划，点「AI 红队找茬」听反方意见；\n"
     "4. 在卡上的「验证实验」里写下步骤，用「打开验证落地页」和「生成卖点素材」联系 20 "
     "个目标用户；\n"
     "5. 收到预付或明确意向再继续，否则把状态设为「已放弃」，换方向。"},
    {{"功能", "能做什么", "有什么用", "介绍", "你是谁", "我是谁", "谁在回答"},
     "我是**Tolvane**的雷达助手。Tolvane不是普通的 AI 聊天框，它做三件事：\n\n"
     "1. **找需求**：把公开的真实抱怨筛成能验证的机会；\n"
     "2. **给证据**：原话、来源、竞品价格、反方意见和停手条件；\n"
     "3. **帮落地**：48 小时验证计划、卖点素材、验证落地页，先卖再做。\n\n"
     "你可以问我：某个行业有什么痛点、某个方向值不值得做、怎么定价、怎么找第一批客户。"},
    {{"验证", "怎么验证", "48小时", "预付", "第一单", "卖出去"},
     "验证一个方向，不要先写代码，按这个顺序：\n\n"
     "1. 写下一个假设：谁、为哪个问题、愿意付多少钱；\n"
     "2. 列出 20 个目标客户；\n"
     "3. 发 10 条私信或帖子，只问他现在怎么解决、最痛的一步、愿意付多少，不推销；\n"
     "4. 记录至少 3 条真实回复；\n"
     "5. 拿到 1 个预付或 2 个明确意向就继续，否则停手。通过标准要提前写好。"},
    {{"AI Key", "api", "key", "模型", "不连接", "没有key", "没key", "离线"},
     "不填 AI Key 也可以正常使用：\n\n"
     "- "
     "「雷达」「今日」「趋势」、规则版红队和快速搜索都能用；快速搜索会摘录公开网页并给出来源，而不"
     "只"
     "是给链接；\n"
     "- 深度推理和长篇个人报告需要模型；\n"
     "- 可以在「设置 → AI 模型连接」填 DeepSeek / OpenAI 的 Key 或本地模型，Key "
     "只保存在本机并加密；\n"
     "- 公开数字可能过时，请以来源为准。"},
    {{"隐私", "数据安全", "Key安全", "加密", "会不会泄露"},
     "你的数据怎么处理：\n\n"
     "- 账号密码只保存 PBKDF2 哈希；\n"
     "- 模型 Key 在本机加密保存；\n"
     "- 个人关注和扫描记录按账号分开；每日共享情报和机会库所有人共用；\n"
     "- 验证落地页收到的联系方式加密保存；\n"
     "- 站点运营者能访问服务器上的数据（这不是企业级多租户系统）；\n"
     "- 永远不要把密码或浏览器 Cookie 交给别人。"},
    {{"2FA", "两步", "验证码", "恢复码", "忘记密码"},
     "账号安全：\n\n"
     "- 可以在账号区开启 TOTP 两步验证；\n"
     "- 可以生成 8 个一次性恢复码，用来找回忘记的密码，只显示一次；\n"
     "- 「退出所有设备」会结束其他所有登录。"},
    {{"报告", "导出", "分享图", "落地页"},
     "报告相关：\n\n"
     "- 报告有 Markdown、HTML 和 Excel 三种；\n"
     "- 机会卡可以生成带二维码的分享图；\n"
     "- 验证落地页收集线索（想要，或愿意付定金），在机会卡上点「落地页留资」查看并下载 CSV；\n"
     "- 数据都来自公开信号，请核对原话。"},
    {{"机会卡", "反方", "证据", "竞品", "趋势", "盲盒", "作战室"},
     "机会卡里值得先看这 4 块：\n\n"
     "1. **证据**：独立来源、原话和链接；\n"
     "2. **反方意见**：点「AI 红队找茬」，看为什么可能失败、什么时候停手；\n"
     "3. **竞品价格**：点「联网查竞品价格」，看公开价格线索和库内参考；\n"
     "4. **48 小时验证计划**：卡上的「验证实验」记下步骤、回复数、预付数和结果。\n\n"
     "「趋势」页能看每个痛点近 12 周的走势，雷达上的每张卡也带趋势小图。"},
}};

// The weight is added once when any of the words occurs, however many of them do.
struct IntentRule {
  std::string_view label;
  int weight;
  std::vector<std::string_view> words;
};

// Weights work against the base of 8 and the limits 30 and 55 in intent_score. One rule of 24
// gives 32, warm; one of 14 gives 22, cold; two of 24 give 56, hot. Changing a weight therefore
// moves the levels too.
const std::array<IntentRule, 7> INTENT_RULES = {{
    {"purchase",
     24,
     {"购买", "开通", "付款", "下单", "怎么买", "购买方式", "年费", "会员", "续费", "优惠", "早鸟",
      "支付"}},
    {"price", 24, {"价格", "多少钱", "收费", "费用", "贵不贵", "预算", "报价", "99"}},
    {"trial", 14, {"体验", "试用", "免费", "先试", "三天", "3天"}},
    {"team", 14, {"团队", "公司", "企业", "几个账号", "多人", "员工", "工作室", "机构"}},
    {"contact", 24, {"微信", "客服", "联系", "电话", "人工", "怎么找你", "二维码"}},
    {"refund", 14, {"退款", "退费", "售后", "发票", "开票", "合同"}},
    {"trust", 14, {"安全", "隐私", "数据", "加密", "靠谱", "正规"}},
}};

constexpr const char* kRuleHead =
    "（内置雷达助手：基于你的机会库、扫描结果和落地方案回答，无需 API）";
// Added only after a keyword search; the other branches of rule_answer end with their own text.
constexpr const char* kRuleHint =
    "想让我基于这些数据做完整分析：到「设置」配置 API Key（DeepSeek 即可），再回来问同一个问题。";

// Reads a key one level down, such as price_points inside pricing.
std::string field(const Json& card, std::string_view object, std::string_view key) {
  return json::str(json::member(card, object), key);
}

// The stored cards with their score payload, in the one order cards are listed everywhere.
std::vector<Json> sorted_cards(const Library& library) {
  std::vector<Json> cards;
  if (!library.cards) return cards;
  for (const Json& card : library.cards()) {
    Json merged = card;
    // Score fields replace stored fields of the same name, so a card shows the score just computed
    // and not one saved earlier.
    merged.update(scoring::score_payload(card));
    cards.push_back(std::move(merged));
  }
  // Runs after the merge because the key is taken from the merged card. The smallest key comes
  // first, and cards with equal keys keep their stored order. Validation and build_plan rely on
  // this when they present the front card as the best-scored one.
  std::stable_sort(cards.begin(), cards.end(), [](const Json& a, const Json& b) {
    return scoring::sort_key(a) < scoring::sort_key(b);
  });
  return cards;
}

// The Chinese wording is preferred, with the original as the fallback.
std::string pain_of(const Json& item) {
  std::string pain = json::str(item, "pain_zh");
  return pain.empty() ? json::str(item, "pain") : pain;
}

std::string total_text(const Json& card) {
  return fmt::format("{:.1f}", json::number(card, "total"));
}

// Expects cards already sorted. It takes the first three whose verdict is build_now or
// validate_first, so a better-placed card with another verdict is passed over.
std::string recommend(const std::vector<Json>& cards) {
  std::vector<const Json*> picks;
  for (const Json& c : cards) {
    std::string v = json::str(c, "final_verdict");
    if ((v == "build_now" || v == "validate_first") && picks.size() < 3) picks.push_back(&c);
  }
  // When no card has such a verdict, the first three are shown whatever theirs is.
  if (picks.empty())
    for (size_t i = 0; i < cards.size() && i < 3; ++i) picks.push_back(&cards[i]);
  std::string out = "按你库里的数据，最值得先看的是：";
  int n = 0;
  for (const Json* c : picks) {
    out += fmt::format("\n{}. **{}**（{} 分 / {}）", ++n, json::str(*c, "name_zh"), total_text(*c),
                       json::str(*c, "verdict_label"));
    out += "\n   - 给谁：" + json::str(*c, "persona_zh");
    out += "\n   - 怎么收钱：" + text::cut(field(*c, "pricing", "price_points"), 100);
    out += "\n   - 第一步：" + text::cut(field(*c, "validation_experiment", "plan_48h"), 140);
  }
  return out + "\n\n一起只推进 1-2 个；先按 48 小时验证实验去卖，别先写代码。";
}

std::string validation(const std::vector<Json>& cards) {
  // Must come before front(), which is undefined on an empty vector.
  if (cards.empty()) return "库里还没有机会卡，先扫描并用 AI 一键分析生成机会。";
  const Json& c = cards.front();
  return fmt::format(
      "拿评分最高的 **{}** 举例：\n- 假设：{}\n- 48h 动作：{}\n- 通过标准：{}\n- 不通过：{}\n\n"
      "关键：先收到钱或明确预付款，再写代码。",
      json::str(c, "name_zh"), field(c, "validation_experiment", "hypothesis"),
      field(c, "validation_experiment", "plan_48h"),
      field(c, "validation_experiment", "pass_threshold"),
      field(c, "validation_experiment", "fail_action"));
}

// Shows the pricing of the first three cards in the order given, whether or not the question names
// one of them.
std::string pricing(const std::vector<Json>& cards) {
  std::string out = "按竞品锚点，你库里机会的定价参考：";
  for (size_t i = 0; i < cards.size() && i < 3; ++i)
    out += fmt::format("\n- {}：{} {}", json::str(cards[i], "name_zh"),
                       field(cards[i], "pricing", "model"),
                       text::cut(field(cards[i], "pricing", "price_points"), 100));
  return out + "\n\n原则：按结果/省下的时间定价，不用成本定价；先卖 3 个付费试跑，再调价。";
}

// Takes the first six signals in the order the library lists them; nothing is grouped or ranked
// here.
std::string complaints(const Json& signals) {
  if (!signals.is_array() || signals.empty()) return "还没有信号，先去扫描。";
  std::string out = "最近信号里，抱怨最集中的几条：";
  for (size_t i = 0; i < signals.size() && i < 6; ++i)
    out += fmt::format("\n- {}：{}", json::str(signals[i], "persona"),
                       text::cut(pain_of(signals[i]), 80));
  return out;
}

// Quotes shown for a group, and the words that make a question ask for a group's complaints.
constexpr size_t kGroupQuotes = 3;
// Each of these words also stands in kGroupFiller. One added only here would survive the stripping
// in group_of and could be taken for the group itself.
constexpr std::array<std::string_view, 7> kComplaintWords = {"抱怨", "吐槽", "原话", "痛点",
                                                             "不满", "差评", "烦恼"};
// What such a question says besides its group.
constexpr std::array<std::string_view, 22> kGroupFiller = {
    "最常", "经常", "常见", "一般", "都在", "通常", "最多", "什么", "哪些", "有哪些", "给我",
    "列出", "举几", "几条", "条",   "原话", "抱怨", "吐槽", "痛点", "不满", "差评",   "烦恼"};

// The stored signals about `group`, quoted with their links; the plain truth when there are none.
std::string group_quotes(const Json& signals, const std::string& group) {
  std::vector<const Json*> hits;
  if (signals.is_array())
    for (const Json& s : signals) {
      // The spaces between the fields keep a word from being matched across the end of one and the
      // start of the next.
      std::string hay = json::str(s, "persona") + " " + json::str(s, "audience_hint") + " " +
                        json::str(s, "title") + " " + json::str(s, "pain_zh") + " " +
                        json::str(s, "quote") + " " + json::str(s, "quote_zh");
      if (text::icontains(hay, group)) hits.push_back(&s);
    }
  if (hits.empty())
    return fmt::format(
        "库里还没有提到「{0}」的信号，我不编原话。可以到「扫描」用「{0}」做关键词扫一轮，再来问。",
        group);
  // States the full number of hits but prints at most three. They stay in the library's order, so
  // the wording 按信号分 depends on the `signals` callback listing by score.
  std::string out = fmt::format("库里提到「{}」的信号有 {} 条，按信号分列出前 {} 条原话：\n", group,
                                hits.size(), std::min(hits.size(), kGroupQuotes));
  for (size_t i = 0; i < hits.size() && i < kGroupQuotes; ++i) {
    const Json& s = *hits[i];
    // Prefers the Chinese quote, then the original, then the pain summary, so a signal matched by
    // its title or persona alone still shows some text if it has any of these.
    std::string quote = json::str(s, "quote_zh");
    if (quote.empty()) quote = json::str(s, "quote");
    if (quote.empty()) quote = pain_of(s);
    std::string platform = json::str(s, "platform");
    std::string url = json::str(s, "url");
    out += fmt::format("\n{}. “{}”", i + 1, text::cut(text::clean(quote), 160));
    if (!platform.empty()) out += "——" + platform;
    if (text::is_web_link(url)) out += fmt::format("（[原帖]({})）", url);
  }
  return out;
}

std::string build_plan(const std::vector<Json>& cards) {
  // As in `validation`, the guard protects the front() below.
  if (cards.empty()) return "库里还没有机会卡。先去扫描一轮，扫描结论里会直接给出落地方案。";
  const Json& c = cards.front();
  // Falls back from the MVP text to the delivery text and then to a fixed sentence, so step ① is
  // never blank.
  std::string mvp = json::str(c, "mvp_zh");
  if (mvp.empty()) mvp = json::str(c, "delivery_zh");
  if (mvp.empty()) mvp = "只做用户最痛的那一步，其他先不做。";
  std::string points = field(c, "pricing", "price_points");
  std::string plan = field(c, "validation_experiment", "plan_48h");
  // The five placeholders are filled by position: name, MVP, pricing model, price points, 48-hour
  // plan. All are strings, so the compiler will not notice two of them swapped. Empty price points
  // or an empty plan are replaced by general advice.
  return fmt::format(
      "以评分最高的 **{}** 为例，给你一套能直接照做的方案：\n\n"
      "**① MVP 做什么：** {}\n"
      "**② 技术方案：** 一个人 + AI 编程工具（Cursor / Claude / "
      "通义灵码）即可；前端用模板，后端用你"
      "最熟的语言 + 一个数据库，先手动跑通流程再自动化。\n"
      "**③ 7 天排期：** D1 明确只服务谁/只解决哪一步；D2-D3 做核心功能；D4 做收费页/报价单；D5-D6 "
      "找 20 个目标用户试用；D7 复盘收钱或停手。\n"
      "**④ 成本：** 域名/服务器约 ¥0-200/月，AI 工具按量几十元起，主要成本是 7 天时间。\n"
      "**⑤ 定价：** {} {}\n"
      "**⑥ 第一批客户：** 机会卡里的原帖作者/评论者 + 行业微信群 + 小红书/知乎关键词 + "
      "外包平台需求帖，"
      "私信 20-30 个就有反馈。\n"
      "**⑦ 先验证什么：** {}\n"
      "**⑧ 停手条件：** 找不到 3 个愿意付钱的人，或获客成本高于客单价 → 立刻换方向。",
      json::str(c, "name_zh"), mvp, field(c, "pricing", "model"),
      points.empty() ? "先 ¥199-499/年 或 ¥99-299/月 试卖" : points,
      plan.empty()
          ? "48 小时内做 1 页落地页 + 私信 20 个目标用户，收到 1 个预付或 2 个明确意向再开发。"
          : plan);
}

// Searches cards and signals for any token of the question, ignoring case. A question that yields
// no tokens matches nothing and ends in the not-found text.
std::string keyword_search(const std::vector<Json>& cards, const Json& signals,
                           std::string_view question) {
  std::vector<std::string> words = _tokens(question);
  auto matches = [&](std::string_view hay) {
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& w) { return text::icontains(hay, w); });
  };
  std::string out = fmt::format("我在本地数据里搜了「{}」：", question);
  std::vector<const Json*> hit_cards;
  for (const Json& c : cards) {
    std::string hay = json::str(c, "name_zh") + " " + json::str(c, "one_liner_zh") + " " +
                      json::str(c, "persona_zh") + " " + json::str(c, "pain_zh") + " " +
                      json::str(c, "competition_zh");
    // The first three matches are kept, which are the best placed because the cards arrive sorted.
    if (matches(hay) && hit_cards.size() < 3) hit_cards.push_back(&c);
  }
  std::vector<const Json*> hit_signals;
  if (signals.is_array())
    for (const Json& s : signals) {
      // Stops reading at five hits, so the cost stays low on a large library when matches come
      // early.
      if (hit_signals.size() == 5) break;
      for (const char* f : {"pain_zh", "quote", "persona", "title", "money_signal"})
        if (matches(json::str(s, f))) {
          hit_signals.push_back(&s);
          // Leaves the loop over the fields, so a signal matching in several of them is listed
          // once.
          break;
        }
    }
  if (!hit_cards.empty()) {
    out += "\n\n**相关机会：**";
    for (const Json* c : hit_cards)
      out += fmt::format("\n- {}（{} 分）：{}", json::str(*c, "name_zh"), total_text(*c),
                         json::str(*c, "one_liner_zh"));
  }
  if (!hit_signals.empty()) {
    out += "\n\n**相关信号：**";
    for (const Json* s : hit_signals)
      out += fmt::format("\n- {}：{}", json::str(*s, "platform"), text::cut(pain_of(*s), 90));
  }
  if (hit_cards.empty() && hit_signals.empty())
    out +=
        "\n- "
        "没找到直接相关的内容。可以换更具体的关键词（比如「发票」「对账」「跨境卖家」），或先扫描一"
        "轮。";
  return out;
}

}  // namespace

// An empty result means that no canned text applies. Question and triggers are both lower-cased,
// so entries such as AI Key and 2FA can keep their display form in the table.
std::string _local_answer(std::string_view question) {
  std::string q = text::lower(text::trim(question));
  if (q.empty()) return "";
  for (const KbRow& row : PRODUCT_KB)
    for (std::string_view t : row.triggers)
      if (text::contains(q, text::lower(t))) return std::string(row.answer);
  return "";
}

Intent intent_score(std::string_view question) {
  std::string q = text::lower(text::trim(question));
  Intent out;
  // The base applies to every question, so even a blank one scores 8 and is cold.
  out.score = 8;
  for (const IntentRule& rule : INTENT_RULES) {
    // Example: 怎么买会员，多少钱 hits two purchase words and one price word. Each rule counts once, so the
    // score is 8 + 24 + 24 = 56, which is hot.
    if (std::none_of(rule.words.begin(), rule.words.end(),
                     [&](std::string_view w) { return text::contains(q, w); }))
      continue;
    out.labels.emplace_back(rule.label);
    out.score += rule.weight;
  }
  // Length is measured on the trimmed question, and a long one gets a small bonus that can lift a
  // score over a limit.
  if (text::length(q) >= 60) out.score += 5;
  // All seven rules together would give 136 before the bonus, so the upper bound does take effect.
  out.score = std::clamp(out.score, 0, 100);
  out.level = out.score >= 55 ? "hot" : out.score >= 30 ? "warm" : "cold";
  return out;
}

namespace detail {

// Finds whom a complaint question is about. 外卖员最常抱怨什么 contains 抱怨, and stripping 最常, 抱怨 and 什么
// leaves 外卖员. Without a complaint word the result is empty at once, so other questions never reach
// group_quotes.
std::string group_of(std::string_view question) {
  if (!has_any(question, std::span<const std::string_view>(kComplaintWords))) return "";
  std::string rest(question);
  // Spaces instead of plain removal keep the remaining words apart for _tokens.
  for (std::string_view filler : kGroupFiller) rest = text::replace_all(rest, filler, " ");
  // The first token of at least two characters is taken as the group; single characters left by
  // the stripping are skipped.
  for (const std::string& token : _tokens(rest))
    if (text::length(token) >= 2) return token;
  return "";
}

}  // namespace detail

// The first branch that fits answers, so their order decides mixed questions: 值得做的项目怎么定价 holds 值得
// and gets recommendations, not pricing. Complaints about a named group come before all the
// keyword branches. Cards are fetched and scored only inside the branches that use them.
std::string rule_answer(const Library& library, std::string_view question_in) {
  const std::string q = text::trim(question_in);
  std::string body;
  if (q.empty()) {
    body = "你可以问我：最近有什么值得做的机会？某个方向怎么做验证？这个产品该怎么定价？";
  } else if (std::string group = detail::group_of(q); !group.empty()) {
    body = group_quotes(library.signals ? library.signals() : Json::array(), group);
  } else if (has_any(q, {"机会", "推荐", "值得", "做什么", "项目"})) {
    body = recommend(sorted_cards(library));
  } else if (has_any(q, {"验证", "卖", "预付", "第一单"})) {
    body = validation(sorted_cards(library));
  } else if (has_any(q, {"定价", "价格", "收费", "多少钱"})) {
    body = pricing(sorted_cards(library));
  } else if (has_any(q, {"痛点", "抱怨", "需求", "信号"})) {
    // A question with 痛点 or 抱怨 arrives here only if group_of found no group in it.
    body = complaints(library.signals ? library.signals() : Json::array());
  } else if (has_any(q, {"怎么", "如何", "方案", "开发", "实现", "上线", "步骤", "推广", "获客",
                         "营销", "做出来"})) {
    // These are broad words such as 怎么, so the branch has to stay behind the narrower ones; placed
    // earlier, it would take over questions like 怎么定价.
    body = build_plan(sorted_cards(library));
  } else {
    // The last resort searches the library for the question's own words, and is the one branch
    // that reads both cards and signals.
    body = keyword_search(sorted_cards(library),
                          library.signals ? library.signals() : Json::array(), q) +
           "\n\n" + kRuleHint;
  }
  return std::string(kRuleHead) + "\n\n" + body;
}

}  // namespace fennix::chat
