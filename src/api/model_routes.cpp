/*
 * Connects the model settings, connection tests, signal analysis and red-team critique to the
 * model code. Routes that call the language model first resolve the caller's configuration with
 * caller_model, then hold it in a RuntimeScope while start_local_if_needed and llm::generate run.
 * The analysis routes take the owner's stored settings instead and turn visitors away themselves.
 * A critique that the model cannot deliver is replaced by fixed rules, so that route still answers
 * with an analysis.
 */
#include "api/model_routes.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>

#include "ai/ai_analysis.h"
#include "ai/ai_client.h"
#include "api/handler.h"
#include "app/fennix_app.h"
#include "services/local_model.h"
#include "store/store.h"
#include "util/net_address.h"
#include "util/text.h"

namespace fennix::api {
namespace {

constexpr const char* kTestPrompt = "请只回复四个字：连接成功";
constexpr int kTestTimeout = 90;
constexpr int kRedteamTimeout = 240;
constexpr const char* kTestHint =
    "本地模型请确认 llama-server 已启动；在线模型请检查地址/Key/模型名。";
constexpr const char* kNeedAnalysisModel =
    "先在「设置」里填接口地址和模型名（API Key 视服务商而定）";
constexpr const char* kNoVisitorToken =
    "没有识别到你的访客身份，无法保存你自己的模型：请允许本站 Cookie 并刷新页面后再试。";
constexpr const char* kBadVisitorBase =
    "接口地址只能填 http:// 或 https:// 开头的公网地址（不能指向本机、局域网或内网），例如 "
    "https://api.deepseek.com/v1；不填则使用本站提供的模型。";

// An unset variable gives an empty text; getenv's null must not reach trim.
std::string env_trimmed(const char* name) {
  const char* v = std::getenv(name);
  return v ? text::trim(v) : "";
}

bool is_visitor_base_allowed(const std::string& base) {
  std::string host = net::url_host(base);
  if (host.empty()) return false;
  return net::host_is_public(host).value_or(true);
}

// Rounded to one decimal, so 1.26 seconds is reported as 1.3. The steady clock keeps a change of
// the system time out of the result.
double seconds_since(std::chrono::steady_clock::time_point start) {
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return std::round(s * 10) / 10;
}

// Accepts a number or a text that is a number as a whole: "12.7" gives 12, 1000 gives 60, and "12
// items" gives the default 40.
int analyze_limit(const Json& body) {
  constexpr int kDefault = 40, kMin = 5, kMax = 60;
  const Json& v = json::member(body, "limit");
  double n = kDefault;
  if (v.is_number()) n = v.get<double>();
  if (v.is_string()) {
    char* end = nullptr;
    std::string s = text::trim(v.get<std::string>());
    double d = std::strtod(s.c_str(), &end);
    if (!s.empty() && end == s.c_str() + s.size()) n = d;
  }
  // strtod also reads "nan", which clamp would pass through and which has no valid conversion to
  // int. Infinity needs no such step, since clamp brings it into the range.
  if (std::isnan(n)) n = kDefault;
  return static_cast<int>(std::clamp(n, double(kMin), double(kMax)));
}

// Takes at most five pieces of evidence and cuts quotes to 200 characters and the pain text to
// 500, which bounds those parts of the prompt. A card without evidence says so in the prompt,
// because the model is told to cite evidence or admit that it is lacking.
std::string redteam_prompt(const Json& card) {
  std::vector<std::string> evidence;
  for (const Json& e : json::member(card, "evidence")) {
    if (evidence.size() == 5) break;
    evidence.push_back("- " + text::cut(json::str(e, "quote"), 200) + " | " + json::str(e, "url"));
  }
  return fmt::format(
      "你是最挑剔的创业投资评审，只负责找问题，不要鼓励。请针对下面这个机会做 AI "
      "红队分析，用中文输出 "
      "5 个小节：1) 这是不是伪需求 2) 最可能的死因 3) 获客成本会不会高于客单价 4) "
      "平台/合规/供给风险 "
      "5) 如果还要做，最小验证动作是什么。每节 2-3 句，必须引用下面证据或明确说证据不足。\n"
      "机会：{}\n人群：{}\n痛点：{}\n定价：{}\n来源数：{}\n证据：\n{}",
      json::str(card, "name_zh"), json::str(card, "persona_zh"),
      text::cut(json::str(card, "pain_zh"), 500),
      json::str(json::member(card, "pricing"), "price_points"),
      json::integer(card, "signal_count", 0),
      evidence.empty() ? std::string("证据不足") : text::join(evidence, "\n"));
}

// Needs no model call. The signal count is the one value taken from the card; the other lines are
// the same for any card.
std::string redteam_fallback(const Json& card) {
  std::vector<std::string> lines = {
      fmt::format("证据只有 {} 条，可能只是个别抱怨，先找第 2 个独立来源。",
                  json::integer(card, "signal_count", 0)),
      "没有明确价格锚点，可能只是“想要”而不是“愿意付”。",
      "如果获客成本高于客单价，这个方向就不可持续。",
      "海外/平台型需求还要考虑支付、合规、封号和时区。",
      "48 小时内找不到 3 个愿意付钱的人，就停手。",
  };
  std::string out = "## 规则版红队（AI 不可用时的兜底）\n";
  for (const auto& line : lines) out += "\n- " + line;
  return out;
}

}  // namespace

// Reads the active configuration, so the caller must have its RuntimeScope in place first;
// otherwise the decision would not rest on the caller's model.
void start_local_if_needed(Handler& h) {
  llm::ModelConfig cfg = llm::active();
  if (cfg.provider == "local" && !cfg.public_only) h.app()._ensure_local_llm();
}

bool visitor_has_own_key(Handler& h) {
  return !text::trim(json::str(h.app().user_llm_get(h.visitor_token("")), "key")).empty();
}

// False for everybody on the desktop, where site mode is off.
bool is_visitor(Handler& h) { return h.app().site_mode && !h.is_owner(); }

llm::ModelConfig caller_model(Handler& h) {
  return h.app().llm_config_for(h.visitor_token(""), !is_visitor(h));
}

void route_llm_config(Handler& h) {
  llm::ModelConfig cfg = caller_model(h);
  Json out = llm::public_config(cfg);
  out["source"] = is_visitor(h) ? "user" : "owner";
  // One listing serves both fields below: whether the service answers, and which model stands
  // behind the default name. If the default is configured and the service lists "m1" first, "m1"
  // is shown; with a failed or empty listing the configured name stays.
  auto listed = llm::list_models(cfg);
  out["online"] = listed.has_value();
  out["model_in_use"] =
      cfg.model == llm::DEFAULT_MODEL && listed && !listed->empty() ? listed->front() : cfg.model;
  h._json(out);
}

void route_llm_config_save(Handler& h) {
  const Json& body = h._body();
  std::string base = text::trim(json::str(body, "base"));
  std::string model = text::trim(json::str(body, "model"));
  // The owner's values go to the shared configuration as entered. A visitor's are stored under
  // their token after the checks below.
  if (!is_visitor(h)) {
    std::string key = llm::key_to_keep(body, llm::saved_key());
    try {
      llm::ModelConfig saved = llm::save_config(base, key, model);
      Json out = {{"ok", true}};
      out.update(llm::public_config(saved));
      h._json(out);
    } catch (const std::exception& e) {
      h._error(std::string("保存模型配置失败：") + e.what(), 500);
    }
    return;
  }
  std::string token = h.visitor_token("");
  if (token.empty()) {
    h._error(kNoVisitorToken, 400);
    return;
  }
  // Defaults are filled in before the address check, so a visitor who leaves the address out gets
  // the default base, which is exempt from the check.
  if (base.empty()) base = llm::DEFAULT_BASE;
  if (model.empty()) model = llm::DEFAULT_MODEL;
  if (base != llm::DEFAULT_BASE && !is_visitor_base_allowed(base)) {
    h._error(kBadVisitorBase, 400);
    return;
  }
  // The stored key has to be read before the save replaces it, since key_to_keep weighs it against
  // the request.
  std::string key = llm::key_to_keep(body, json::str(h.app().user_llm_get(token), "key"));
  try {
    h.app().user_llm_save(token, base, model, key);
  } catch (const std::exception& e) {
    h._error(std::string("保存模型配置失败：") + e.what(), 500);
    return;
  }
  Json out = {{"ok", true}};
  // Resolved again after the save, so the answer shows the configuration in effect and not merely
  // the submitted fields.
  out.update(llm::public_config(h.app().llm_config_for(token, false)));
  h._json(out);
}

void route_llm_test(Handler& h) {
  llm::ModelConfig cfg = caller_model(h);
  // Declared outside the try block so that the start of a local model and the test prompt both run
  // under the caller's configuration.
  llm::RuntimeScope scope(cfg);
  auto start = std::chrono::steady_clock::now();
  try {
    start_local_if_needed(h);
    std::string reply = llm::generate(kTestPrompt, kTestTimeout, false);
    h._json({{"ok", true},
             {"latency", seconds_since(start)},
             {"provider", cfg.provider},
             {"model", llm::model_in_use(cfg)},
             {"reply", text::cut(reply, 80)}});
  } catch (const std::exception& e) {
    // A failed connection is a normal result of a test, so it is answered as ok false with a hint
    // and not through _error.
    h._json({{"ok", false}, {"error", text::cut(e.what(), 300)}, {"hint", kTestHint}});
  }
}

void route_llm_status(Handler& h) {
  llm::ModelConfig cfg = caller_model(h);
  llm::RuntimeScope scope(cfg);
  // The environment names the owner's model service; a visitor sees only whether theirs works.
  bool visitor = is_visitor(h);
  h._json({{"enabled", llm::enabled()},
           {"base", visitor ? "" : env_trimmed("FENNIX_LLM_BASE")},
           {"model", visitor ? "" : env_trimmed("FENNIX_LLM_MODEL")},
           {"provider", llm::provider()},
           {"online", llm::list_models(cfg).has_value()}});
}

void route_ai_test(Handler& h) {
  if (is_visitor(h)) {
    h._error(kOwnerOnly, 403);
    return;
  }
  try {
    Json out = ai::test_connection(h.app().store->get_settings());
    h._json(out);
  } catch (const std::exception& e) {
    h._error(e.what(), 400);
  }
}

void route_ai_analyze(Handler& h) {
  if (is_visitor(h)) {
    h._error(kOwnerOnly, 403);
    return;
  }
  Json settings = h.app().store->get_settings();
  if (!ai::available(settings)) {
    h._error(kNeedAnalysisModel, 400);
    return;
  }
  const Json& body = h._body();
  std::string scope = json::str(body, "scope", "new");
  try {
    SignalFilter filter;
    // Another scope sets no status on the filter.
    if (scope == "new" || scope == "starred") filter.status = scope;
    Json listed = h.app().store->signals(filter);
    Json signals = Json::array();
    const int limit = analyze_limit(body);
    for (const Json& s : listed) {
      // The limit applies after the store's filter and keeps the first signals in the order
      // listed.
      if (static_cast<int>(signals.size()) == limit) break;
      signals.push_back(s);
    }
    // Ids of the existing cards are handed over so that the analysis knows which are in use.
    std::set<std::string> taken;
    for (const Json& card : h.app().store->opportunities()) taken.insert(json::str(card, "id"));
    Json result = ai::analyze(settings, signals, std::move(taken));
    const Json& cards = result["opportunities"];
    // With no cards the store is not touched and the count is 0.
    int imported = cards.empty() ? 0 : h.app().store->upsert_opportunities(cards);
    Json names = Json::array();
    for (const Json& card : cards) names.push_back(json::str(card, "name_zh"));
    h._json({{"ok", true},
             {"imported", imported},
             {"elapsed_s", result["elapsed_s"]},
             {"model", result["model"]},
             {"input_signals", result["input_signals"]},
             {"names", names}});
  } catch (const std::exception& e) {
    h._error(std::string("AI 分析失败: ") + e.what(), 500);
  }
}

void route_ai_redteam(Handler& h) {
  std::optional<Json> card = h.app().store->opportunity(json::str(h._body(), "opp_id"));
  if (!card) {
    h._error("机会不存在", 404);
    return;
  }
  // Checked after the card lookup, so an unknown card gives 404 even to a visitor without a key.
  if (is_visitor(h) && !visitor_has_own_key(h)) {
    h._json({{"ok", false}, {"error", "需要先在设置里填写你自己的 AI Key。"}});
    return;
  }
  llm::ModelConfig cfg = caller_model(h);
  llm::RuntimeScope scope(cfg);
  try {
    start_local_if_needed(h);
    std::string reply = text::trim(llm::generate(redteam_prompt(*card), kRedteamTimeout));
    // A trimmed reply under 40 characters is too short for five sections. It falls through to the
    // rules just as an exception does: 39 characters give mode "fallback", 40 give "ai".
    if (text::length(reply) >= 40) {
      h._json({{"ok", true},
               {"analysis", reply},
               {"mode", "ai"},
               {"model", cfg.model.empty() ? "local" : cfg.model}});
      return;
    }
  } catch (const std::exception&) {
    // The rule version below stands in for the model.
  }
  h._json({{"ok", true},
           {"analysis", redteam_fallback(*card)},
           {"mode", "fallback"},
           {"model", "rules"}});
}

}  // namespace fennix::api
