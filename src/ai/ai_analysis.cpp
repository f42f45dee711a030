/*
 * Turns a list of signals into one chat request, and the model's reply into normalised cards.
 * analyze drives it: the prompt is built from shortened signals plus a sample card, chat sends it,
 * _parse_json reads the reply, and each usable row goes to _normalize_opp with an id reserved by
 * fresh_card_id. The reply is treated as unreliable input, so numbers are read leniently and
 * clamped, addresses are filtered, and several fields are overwritten whatever the model wrote.
 * Nothing is kept between calls; ids already in use come from the caller.
 */
#include "ai/ai_analysis.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "ai/ai_client.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::ai {
namespace {

// Shared by the sample card and the score clamping, so a key added here is both requested from the
// model and written into each card.
constexpr std::array<const char*, 8> kScoreKeys{"pay_willingness",  "supply_gap",  "pain_frequency",
                                                "solo_feasibility", "ai_leverage", "moat",
                                                "speed_to_cash",    "distribution"};

// Only the fields named here reach the model; whatever else a signal holds stays out of the
// prompt.
Json compact_signals(const Json& signals) {
  Json out = Json::array();
  for (const Json& s : signals) {
    // A non-empty pain_zh wins over pain. Both go out under the single key pain, so the model sees
    // one wording per signal.
    std::string pain = json::str(s, "pain_zh");
    if (pain.empty()) pain = json::str(s, "pain");
    out.push_back({{"id", json::str(s, "id")},
                   {"platform", json::str(s, "platform")},
                   {"date", json::str(s, "date")},
                   {"persona", json::str(s, "persona")},
                   {"pain", pain},
                   {"quote", text::cut(json::str(s, "quote"), 140)},
                   {"money_level", json::str(s, "money_level")},
                   {"frequency", json::str(s, "frequency")},
                   {"ai_fit", json::str(s, "ai_fit")},
                   {"url", json::str(s, "url")}});
  }
  return out;
}

// The sample values double as instructions: "global|china|both" lists the choices, numbers show
// that a number is wanted, and arrays of objects hold one blank entry to show its shape.
Json opportunity_template() {
  Json scores = Json::object(), notes = Json::object();
  for (const char* k : kScoreKeys) {
    // These are sample values only. The fallback for an unreadable score is set in _normalize_opp
    // and is 5 for each key, moat included.
    scores[k] = std::string_view(k) == "moat" ? 3 : 5;
    notes[k] = "";
  }
  return {
      {"id", "opp-ai-1"},
      {"name_zh", ""},
      {"one_liner_zh", ""},
      {"persona_zh", ""},
      {"pain_zh", ""},
      {"target_market", "global|china|both"},
      {"category", "B/D/E/NEW"},
      {"evidence", Json::array({{{"signal_id", ""}, {"url", ""}, {"quote", ""}}})},
      {"evidence_check",
       {{"verified_count", 2},
        {"failed_urls", Json::array()},
        {"evidence_strength", "medium"},
        {"notes", ""}}},
      {"existing_solutions",
       Json::array({{{"name", ""}, {"price", ""}, {"weakness", ""}, {"url", ""}}})},
      {"competition_zh", ""},
      {"supply_gap_zh", ""},
      {"why_now_zh", ""},
      {"market",
       {{"who_pays_zh", ""},
        {"budget_hint", ""},
        {"size_estimate", ""},
        {"size_method", ""},
        {"confidence", "low"}}},
      {"solution",
       {{"mvp_scope_zh", ""},
        {"ai_role_zh", ""},
        {"tech_stack", ""},
        {"data_sources", ""},
        {"build_days", 10},
        {"unit_cost_zh", ""},
        {"key_risk_zh", ""}}},
      {"pricing", {{"model", ""}, {"price_points", ""}, {"anchor_zh", ""}, {"first_1k_zh", ""}}},
      {"gtm",
       {{"first_10_zh", ""},
        {"channels", Json::array()},
        {"seo_keywords", Json::array()},
        {"cold_start_zh", ""}}},
      {"scores", scores},
      {"score_notes", notes},
      {"validation_experiment",
       {{"hypothesis", ""}, {"plan_48h", ""}, {"pass_threshold", ""}, {"fail_action", ""}}},
      {"mvp_plan_14d", Json::array({"D1-2 ...", "D3-5 ...", "D6-10 ...", "D11-14 ..."})},
      {"risks_zh", Json::array({""})},
      {"kill_conditions", Json::array({""})},
      {"verdict", "validate_first"},
      {"verdict_reason_zh", ""},
      {"source_signals", Json::array({""})},
      {"signal_count", 2},
      {"money_level", "L1_time_cost"},
  };
}

// A number from a JSON number or a text that is wholly one; nothing otherwise.
std::optional<double> as_number(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  std::string s = text::trim(v.get<std::string>());
  if (s.empty()) return std::nullopt;
  // strtod stops at the first character it cannot use, so comparing end with the end of the text
  // rejects "7/10" and accepts "7.5". It also reads "inf" and "nan", which whole_in has to deal
  // with.
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return d;
}

// Clamped while still a floating number, so that 1e30 or -inf never overflows the conversion.
long long whole_in(const Json& v, double lo, double hi, long long fallback) {
  // NaN must be caught here: it would pass through clamp unchanged, and converting it to an
  // integer is undefined.
  auto d = as_number(v);
  if (!d || std::isnan(*d)) return fallback;
  // With bounds 1 and 10, 7.9 becomes 7, 0 becomes 1 and 12 becomes 10. A value outside the bounds
  // moves to the nearest one and does not take the fallback.
  return static_cast<long long>(std::trunc(std::clamp(*d, lo, hi)));
}

bool is_web_url(std::string_view url) {
  std::string lower = text::ascii_lower(text::trim(url).substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

}  // namespace

Json build_analyze_prompt(const Json& signals) {
  Json system = {
      {"role", "system"},
      {"content",
       "你是「Fennix」的机会分析员：把真实用户抱怨信号聚类成能赚钱的产品机会，并按评分卡打分。\n"
       "只输出 "
       "JSON，不要任何解释文字。没有付费/时间成本证据的信号不要硬凑；机会之间不要高度重叠。\n"
       "每个机会必须对应 ≥2 条信号，且满足：一个人或 1-3 人用 AI 能交付、2 周内能做出可卖 MVP、"
       "有明确获客渠道。"}};
  std::string user = fmt::format("下面是 {} 条真实用户抱怨信号（JSON）。请：\n", signals.size());
  user +=
      "1) 去掉噪音（产品发布/广告/教程/纯情绪/只有 1 条且无付费证据）；\n"
      "2) 聚类成不超过 10 个产品机会，每个机会引用至少 2 条信号 id；\n"
      "3) 对每个机会输出以下 JSON 字段（缺一不可）：\n";
  // The field list is dumped from the template, so a change to opportunity_template changes the
  // prompt with it.
  user += json::dump(opportunity_template(), 1) + "\n";
  user +=
      "评分 1-10，别都给 7-9；护城河 = 模型升级 10 倍后还在吗。没有该机会直接预付证据的，verdict "
      "不许写 build_now。\n"
      "只用给定信号里的 id 和 url，不许编造。输出{\"opportunities\":[...]}。\n\n"
      "信号数据：\n";
  user += json::dump(compact_signals(signals), 1);
  return Json::array({system, {{"role", "user"}, {"content", user}}});
}

// The card starts as a copy of the row, so fields not handled below survive as the model wrote
// them. Reads go to row and writes to card, which keeps the model's original values available
// throughout.
Json _normalize_opp(const Json& row, std::string_view now_date, std::string_view id) {
  Json card = row;
  if (std::string model_id = text::trim(json::str(row, "id")); !model_id.empty())
    card["model_id"] = model_id;
  card["id"] = std::string(id);

  // Extra keys in the model's scores are kept. If scores is missing or not an object, the loop
  // below fills an empty one with 5 for each key.
  Json scores =
      row.contains("scores") && row["scores"].is_object() ? row["scores"] : Json::object();
  for (const char* k : kScoreKeys) scores[k] = whole_in(json::member(scores, k), 1, 10, 5);
  card["scores"] = scores;

  Json evidence = Json::array();
  // Entries that are not objects are skipped, so a list of plain strings yields no evidence.
  for (const Json& e : json::member(row, "evidence")) {
    if (!e.is_object()) continue;
    std::string url = json::str(e, "url");
    // An address that is not http(s) is blanked but its entry stays, because the quote and signal
    // id still count. verified starts as false even if the model claimed otherwise.
    evidence.push_back({{"signal_id", json::str(e, "signal_id")},
                        {"url", is_web_url(url) ? text::trim(url) : ""},
                        {"quote", text::cut(json::str(e, "quote"), 240)},
                        {"verified", false}});
  }
  card["evidence"] = evidence;

  Json check =
      json::member(row, "evidence_check").is_object() ? row["evidence_check"] : Json::object();
  check["verified_count"] = evidence.size();
  std::string strength = json::str(check, "evidence_strength");
  check["evidence_strength"] = strength.empty() ? "medium" : strength;
  card["evidence_check"] = check;

  // A non-empty list from the model is kept as it is. Otherwise the ids are collected from the
  // evidence in order, repeats included.
  const Json& sources = json::member(row, "source_signals");
  if (!sources.is_array() || sources.empty()) {
    Json ids = Json::array();
    for (const Json& e : evidence)
      if (!json::str(e, "signal_id").empty()) ids.push_back(e["signal_id"]);
    card["source_signals"] = ids;
  }

  // Zero means no usable count, and a negative number is clamped to it. Then the evidence size is
  // used, or 1 without evidence: a missing count with three evidence entries gives 3.
  long long count = whole_in(json::member(row, "signal_count"), 0, 1e6, 0);
  card["signal_count"] = count != 0         ? count
                         : evidence.empty() ? 1
                                            : static_cast<long long>(evidence.size());
  // The date, status, notes and imported_by are set unconditionally, so the model cannot choose
  // them.
  card["generated_at"] = std::string(now_date);
  card["status"] = "待验证";
  card["notes"] = "";
  std::string verdict = json::str(row, "verdict");
  card["verdict"] = verdict.empty() ? "validate_first" : verdict;
  card["imported_by"] = "ai";
  return card;
}

std::string fresh_card_id(std::set<std::string>& taken) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // Counts up from the clock value and wraps from 999999 to 0. It ends at the first free number,
  // so at least one of the million must be unused.
  for (long long n = ms % 1000000;; n = (n + 1) % 1000000) {
    std::string id = fmt::format("opp-ai-{:06d}", n);
    // insert both tests and reserves the id, so two cards made in the same millisecond get
    // neighbouring numbers.
    if (taken.insert(id).second) return id;
  }
}

Json analyze(const Json& settings, const Json& signals, std::set<std::string> taken_ids) {
  if (!signals.is_array() || signals.empty()) throw AIError("没有可分析的信号");
  auto start = std::chrono::steady_clock::now();
  Json parsed = _parse_json(chat(settings, build_analyze_prompt(signals), 300, true));
  // Accepts the requested object with an opportunities array, or a bare array of rows.
  Json rows = parsed.is_object() ? json::member(parsed, "opportunities") : parsed;
  if (!rows.is_array() || rows.empty()) throw AIError("模型返回里没有 opportunities 数组");

  const std::string today = timefmt::today();
  Json cards = Json::array();
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    // A row with neither a name nor a one-liner is dropped before an id is reserved for it. If all
    // rows are dropped, the result holds an empty list and no error is thrown.
    if (text::trim(json::str(row, "name_zh")).empty() &&
        text::trim(json::str(row, "one_liner_zh")).empty())
      continue;
    cards.push_back(_normalize_opp(row, today, fresh_card_id(taken_ids)));
  }
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {{"opportunities", cards},
          {"elapsed_s", std::round(elapsed * 10) / 10},
          {"model", text::trim(json::str(settings, "llm_model"))},
          {"input_signals", signals.size()}};
}

}  // namespace fennix::ai
