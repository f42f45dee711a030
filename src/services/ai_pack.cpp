/*
 * Carries signals out to a model and its answer back in. Export picks signals from the store,
 * wraps them in JSON, and writes them below the prompt in a Markdown file. Import accepts text or
 * parsed JSON, finds the card list, settles each card's id against those already used, fills
 * defaults and hands the whole list to the store in one upsert. The two halves share no state;
 * only the prompt's answer format ties them together, so its keys and the ones import reads must
 * change together.
 */
#include "services/ai_pack.h"

#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

#include "store/store.h"
#include "util/hash.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::ai_pack {

const char* const PROMPT =
    R"(你是「Fennix」的机会分析员。下面是从公开平台采集的真实用户抱怨/需求信号。

请完成任务：
1. 合并重复信号，去掉噪音（产品发布、广告、教程、纯情绪宣泄）。
2. 聚类成不超过 12 个产品机会，每个机会至少有 2 条信号支撑。
3. 只保留满足以下条件的机会：1–3 人借助 AI 就能交付；客户已经在为此付钱或花大量时间；2 周内能做出 MVP；有清晰的获客渠道。
4. 每个机会按 8 项打 1–10 分：pay_willingness（付费意愿）、supply_gap（供给缺口）、pain_frequency（痛点频率）、solo_feasibility（个人可做）、ai_leverage（AI 杠杆）、moat（模型再强 10 倍，这个产品是否还成立）、speed_to_cash（回款速度）、distribution（分发渠道）。
5. 只输出严格的 JSON，不要任何解释，结构如下：

{
  "opportunities": [
    {
      "id": "opp-import-1",
      "name_zh": "机会名称",
      "one_liner_zh": "一句话描述",
      "persona_zh": "目标用户",
      "pain_zh": "核心痛点",
      "target_market": "global|china|both",
      "evidence": [{"signal_id": "", "url": "", "quote": "", "evidence_check": ""}],
      "existing_solutions": [],
      "competition_zh": "",
      "supply_gap_zh": "",
      "why_now_zh": "",
      "market": {},
      "solution": {},
      "pricing": {},
      "gtm": {},
      "scores": {"pay_willingness": 0, "supply_gap": 0, "pain_frequency": 0, "solo_feasibility": 0, "ai_leverage": 0, "moat": 0, "speed_to_cash": 0, "distribution": 0},
      "score_notes": {},
      "validation_experiment": {},
      "mvp_plan_14d": [],
      "risks_zh": [],
      "kill_conditions": [],
      "verdict": "validate_first",
      "verdict_reason_zh": "",
      "source_signals": [],
      "signal_count": 0,
      "money_level": "L3_paying"
    }
  ]
}

重要：只用给定信号中的内容和链接，不要编造 URL 或原话。)";

namespace {

constexpr const char* kImportPrefix = "opp-import-";

// The prompt's example id is "opp-import-1", which models tend to copy or count up from, so such
// an id says nothing about identity. The anchors matter: "opp-import-1a" is not a placeholder.
bool is_placeholder(const std::string& id) {
  static const Regex placeholder("^opp-import-[0-9]+$", Regex::kNone);
  return placeholder.search(id);
}

// A bare array is taken as it is. A key whose value is not an array is passed over, so a malformed
// "opportunities" still lets "data" be used; with neither, the list is empty and import has no
// cards to add.
Json cards_of(const Json& answer) {
  if (answer.is_array()) return answer;
  for (const char* key : {"opportunities", "data"}) {
    const Json& list = json::member(answer, key);
    if (list.is_array()) return list;
  }
  return Json::array();
}

// Draws again until the id is unused. The caller must add the result to `taken` itself, or a later
// draw could repeat it.
std::string fresh_id(const std::set<std::string>& taken) {
  std::string id;
  do id = kImportPrefix + hash::random_hex(6);
  while (taken.count(id));
  return id;
}

Json pack_signals(const Store& store, bool only_new) {
  if (only_new) {
    SignalQuery fresh;
    fresh.status = "new";
    Json signals = store.best_signals(fresh, kBestSignalsRead);
    // With no new signals left, fall through to the default query, so a repeated export still has
    // material.
    if (!signals.empty()) return signals;
  }
  return store.best_signals({}, kBestSignalsRead);
}

}  // namespace

Json export_ai_pack(const Store& store, const std::filesystem::path& export_dir, bool only_new) {
  Json signals = pack_signals(store, only_new);
  Json data = Json::object();
  data["role"] = "Fennix分析员";
  data["task"] = "把以下真实用户抱怨信号聚类成产品机会，并按评分卡打分";
  data["signal_count"] = signals.size();
  data["signals"] = signals;

  std::string md;
  md += "# Fennix · AI 深度分析包\n\n";
  md += "生成时间：" + timefmt::now("%Y-%m-%d %H:%M") + "\n";
  md += "信号数量：" + std::to_string(signals.size()) + "\n\n";
  md += "## 使用方式\n\n";
  md +=
      "1. 把下面整份内容复制给任意强模型（DeepSeek / Claude / ChatGPT），让它按提示词输出 JSON。\n";
  md += "2. 回到 App 的「报告 → AI 分析包」，把它返回的 JSON 粘贴到「模型回答的 JSON」，点「导入机会卡」。\n";
  md += "3. 机会会自动出现在「雷达」里，状态可继续调整。\n\n";
  md += "---\n\n## 提示词\n\n";
  md += std::string(PROMPT) + "\n\n";
  md += "---\n\n## 信号数据\n\n";
  md += "```json\n" + json::dump(data, 1) + "\n```\n";

  std::string name = "AI分析包-" + timefmt::now("%Y%m%d-%H%M%S") + ".md";
  std::filesystem::path path = export_dir / name;
  // Binary mode keeps the newlines as written on Windows too.
  std::ofstream out(path, std::ios::binary);
  out << md;
  // Close before testing the stream: buffered text may reach the disk only here, and a full disk
  // would otherwise go unnoticed.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  Json answer = Json::object();
  answer["path"] = path.string();
  answer["name"] = name;
  answer["url"] = "/files/exports/" + text::url_encode(name);
  answer["signal_count"] = signals.size();
  return answer;
}

Json import_opportunities(Store& store, const Json& payload) {
  Json answer = payload;
  if (payload.is_string()) {
    std::optional<Json> parsed = json::parse(payload.get<std::string>());
    // Asked only after parsing has failed, to tell text that exceeds the parser's bounds from text
    // that is not JSON, as each gets its own message.
    if (!parsed && json::beyond_bounds(payload.get<std::string>()))
      throw std::runtime_error(json::refusal(payload.get<std::string>()));
    if (!parsed)
      throw std::runtime_error("内容不是有效的 JSON，请粘贴模型返回的完整 JSON（以 { 或 [ 开头）");
    answer = std::move(*parsed);
  }

  // Starts with the stored ids and grows with each accepted card, so one set catches clashes with
  // the store and within the answer. Two items that both say "opp-import-1" end up with two
  // different fresh ids.
  std::set<std::string> taken;
  for (const Json& card : store.opportunities()) taken.insert(json::str(card, "id"));
  Json cards = Json::array();
  for (const Json& item : cards_of(answer)) {
    if (!item.is_object() || json::str(item, "name_zh").empty()) continue;
    Json card = item;
    std::string id = json::str(card, "id");
    if (id.empty() || taken.count(id) || is_placeholder(id)) id = fresh_id(taken);
    taken.insert(id);
    card["id"] = id;
    // Defaults fill only absent keys; a value the model supplied is kept, even a null.
    if (!card.contains("generated_at")) card["generated_at"] = timefmt::today();
    if (!card.contains("status")) card["status"] = "待验证";
    if (!card.contains("verdict")) card["verdict"] = "validate_first";
    cards.push_back(std::move(card));
  }
  return {{"ok", true}, {"imported", store.upsert_opportunities(cards)}};
}

}  // namespace fennix::ai_pack
