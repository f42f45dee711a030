/*
 * Serves the daily conclusion, interest intel, AI news and launch kits, mostly by building them
 * from the store and its settings. Routes that may call a model resolve the caller's configuration
 * and open a RuntimeScope before asking the app for its enabled model, and the scope has to stay
 * open while that model runs. Visitors are kept from forcing shared rebuilds, and the two analysis
 * routes do not run the owner's model for them. The helpers at the top turn JSON and search
 * results into prompt lines. When the model fails, the deep analysis reports an error, while the
 * intel analysis falls back to rules.
 */
#include "api/daily_routes.h"

#include <filesystem>
#include <fstream>
#include <set>

#include "ai/ai_client.h"
#include "analysis/assets.h"
#include "analysis/interests.h"
#include "analysis/quality.h"
#include "api/handler.h"
#include "api/model_routes.h"
#include "api/output_folder.h"
#include "app/fennix_app.h"
#include "collect/ai_intel.h"
#include "collect/autoresearch.h"
#include "collect/hotspots.h"
#include "collect/intel_brief.h"
#include "collect/websearch.h"
#include "daily/daily.h"
#include "daily/first_party_brief.h"
#include "daily/oppsgen.h"
#include "daily/web_cards.h"
#include "store/store.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::api {
namespace {

// Exact lower-case match: "TRUE", "on" and an empty value all count as no.
bool truthy(const std::string& value) { return value == "1" || value == "true" || value == "yes"; }

// A forced rebuild of what every caller shares: the owner's to ask for. A site visitor reads
// what is there, and a stale copy is still rebuilt as it would be without the asking.
bool refresh_asked(Handler& h) { return truthy(h.query("refresh")) && !is_visitor(h); }

// The known module ids of a posted `modules` list.
std::vector<std::string> posted_modules(const Json& body) {
  // Entries that are not text or not in the module map are dropped silently, so the result can be
  // empty. Order and repeats are kept as posted.
  std::vector<std::string> ids;
  for (const Json& id : json::member(body, "modules"))
    if (id.is_string() && intel::MODULE_MAP.count(id.get<std::string>()))
      ids.push_back(id.get<std::string>());
  return ids;
}

// Each item starts with a line break, which route_daily_deep relies on to count items; the count
// holds as long as titles contain no line break themselves. A region that is missing or not a list
// gives empty text.
std::string hot_lines(const Json& brief, const char* region, const char* label, size_t n,
                      bool with_url, size_t title_chars) {
  std::string out;
  const Json& items = json::member(brief, region);
  for (size_t i = 0; items.is_array() && i < items.size() && i < n; ++i) {
    out += "\n" + std::string(label) + text::cut(json::str(items[i], "title"), title_chars);
    if (with_url) out += " | " + json::str(items[i], "url");
  }
  return out;
}

// The model's analysis of a brief from the intel view, or empty text.
std::string model_intel_analysis(const ModelFn& model, const Store& store, const Json& settings,
                                 const Json& brief) {
  // Stays null when the hot brief cannot be built; hot_lines then yields nothing and the analysis
  // goes on with the module data alone.
  Json hot;
  try {
    hot = hotspots::build_hot_brief(store, settings);
  } catch (const std::exception&) {
  }
  std::string modules;
  const Json& list = json::member(brief, "modules");
  // Bounds the prompt: at most 6 modules with 2 pains each, so 12 short excerpts whatever the size
  // of the brief.
  for (size_t i = 0; list.is_array() && i < list.size() && i < 6; ++i) {
    std::vector<std::string> pains;
    const Json& core = json::member(list[i], "core");
    for (size_t k = 0; core.is_array() && k < core.size() && k < 2; ++k) {
      std::string pain = json::str(core[k], "pain");
      // An item without a pain text is represented by its quote.
      pains.push_back(text::cut(pain.empty() ? json::str(core[k], "quote") : pain, 80));
    }
    modules += "\n- " + json::str(list[i], "name") + "（" +
               std::to_string(json::integer(list[i], "count")) + "条）：" + text::join(pains, "；");
  }
  std::string prompt =
      "你是商业分析顾问。请根据下面的真实情报数据，用中文写一份 800 字以内的深度分析，结构：1) "
      "最值得做的方向；2) "
      "每个方向的产品形态、定价、第一步验证；3) 风险。必须基于数据，不要编造来源。\n今日热点：" +
      hot_lines(hot, "cn", "[热点] ", 3, true, 1000) +
      hot_lines(hot, "intl", "[热点] ", 3, true, 1000) + "\n雷达情报数据：" + modules;
  try {
    return text::trim(model(prompt, 120));
  } catch (const std::exception&) {
    // Empty text is the signal for route_intel_analyze to try the local rules, so a model failure
    // never escapes from here.
    return "";
  }
}

// Results with distinct, non-empty links, numbered, for a prompt.
std::string source_lines(const std::vector<websearch::SearchResult>& results, size_t n) {
  std::string out;
  std::set<std::string> links;
  for (const auto& r : results) {
    // The limit counts distinct links, not results. With n = 2 and links a, a, b, c the lines are
    // 1 for a and 2 for b; the repeated a uses up no number.
    if (links.size() >= n) break;
    if (r.url.empty() || !links.insert(r.url).second) continue;
    // Text read from the page fills in when the search gave no snippet.
    std::string snippet = r.snippet.empty() ? r.page_text : r.snippet;
    out += "\n" + std::to_string(links.size()) + ". " + text::cut(r.title, 70) + " | " + r.url +
           " | " + text::cut(snippet, 120);
  }
  return out;
}

}  // namespace

void route_daily(Handler& h) {
  FennixApp& app = h.app();
  Json day = daily::build_daily(*app.store, app.store->get_settings(), app.daily_path.string(),
                                refresh_asked(h));
  // The day is moved only on the visitor's branch; the owner's branch still needs it intact.
  h._json(is_visitor(h) ? daily::for_visitor(std::move(day)) : day);
}

void route_daily_deep(Handler& h) {
  FennixApp& app = h.app();
  // Checked before any build, search or model start, so a refused visitor costs no work.
  if (is_visitor(h) && !visitor_has_own_key(h)) {
    h._json({{"ok", false},
             {"error",
              "深度分析需要先在「设置 → AI 模型连接」填写你自己的 Key（不会使用站长的模型）。"}});
    return;
  }
  // Sends the whole error reply, so each caller must return straight after it.
  auto failed = [&](const std::string& why) {
    h._json({{"ok", false},
             {"error", "本地模型调用失败：" + why},
             {"hint", "请确认 Ollama 已启动、模型已拉取，并设置了 FENNIX_LLM_BASE/MODEL。"}});
  };
  llm::ModelConfig cfg = caller_model(h);
  llm::RuntimeScope scope(cfg);
  start_local_if_needed(h);
  // Asked for only after the scope is open and a local model has been started if needed. An empty
  // function means no model can be used, and the route stops before the searches.
  ModelFn model = app.enabled_model();
  if (!model) return failed("没有配置模型");
  Json settings = app.store->get_settings();
  Json day = daily::build_daily(*app.store, settings, app.daily_path.string());
  Json hot = hotspots::build_hot_brief(*app.store, settings);
  // A reference into day, which must stay alive and unchanged while it is used. If the key is
  // absent this adds a null, which counts as empty, so the loops below do nothing.
  const Json& projects = day["projects"];

  std::string first_name;
  if (!projects.empty()) {
    // The last part after the "｜" separator is dropped from the search text: "A｜B｜C" becomes "A
    // B". A name without a separator is used whole.
    std::vector<std::string> pieces = text::split(json::str(projects[0], "name"), "｜");
    if (pieces.size() > 1) pieces.pop_back();
    first_name = text::trim(text::join(pieces, " "));
  }
  autoresearch::ResearchRun run =
      autoresearch::run(first_name.empty() ? "最新 赚钱 需求 工具" : first_name, 3, 3);
  // A copy that grows below: the research results come first, then those of up to two further
  // searches, asked for 5 results each.
  std::vector<websearch::SearchResult> results = run.results;
  for (size_t i = 0; i < projects.size() && i < 2; ++i) {
    std::string theme = json::str(projects[i], "theme");
    // A project without a theme is searched by its name.
    if (theme.empty()) theme = json::str(projects[i], "name");
    for (auto& r : websearch::search(text::cut(theme, 40) + " 需求 痛点 方案 2026", 5))
      results.push_back(std::move(r));
  }
  // At most 3 domestic and 2 foreign titles, so hot_count below is normally no more than 5. Links
  // are left out, which keeps them apart from the sources the model may cite.
  std::string hot_text = hot_lines(hot, "cn", "[国内] ", 3, false, 60) +
                         hot_lines(hot, "intl", "[国外] ", 2, false, 60);
  int hot_count = static_cast<int>(std::count(hot_text.begin(), hot_text.end(), '\n'));
  std::string candidates;
  for (size_t i = 0; i < projects.size() && i < 2; ++i)
    candidates += "\n- " + json::str(projects[i], "name") + " | " + json::str(projects[i], "why") +
                  " | 定价 " + json::str(projects[i], "pricing");
  std::string prompt =
      "你是商业分析顾问。用中文输出 600-800 字：1) 3 "
      "个今天值得做的方向（按机会大小排序，说明给谁、怎么收钱）；2) "
      "每个方向的落地方案（MVP、成本、定价、第一批客户、48小时验证）；3) "
      "风险。只引用下面给出的来源 URL，不要编造链接。\n今日候选：" +
      candidates + "\n热点：" + hot_text + "\n来源：" + source_lines(results, 4);
  // The prompt names up to four distinct links, while the citation step and the reply get the
  // first ten results in the order gathered, repeats included.
  Json sources = Json::array();
  for (size_t i = 0; i < results.size() && i < 10; ++i) sources.push_back(results[i]);
  std::string analysis;
  try {
    analysis = model(prompt, 360);
  } catch (const std::exception& e) {
    return failed(e.what());
  }
  // If the citation step throws, the assignment does not happen and the model's text is returned
  // as it was.
  try {
    analysis = quality::enforce_citations(analysis, sources);
  } catch (const std::exception&) {
  }
  h._json({{"ok", true},
           {"analysis", analysis},
           {"sources", sources},
           {"provider", cfg.provider},
           {"model", llm::model_in_use(cfg)},
           {"hot_count", hot_count}});
}

void route_opps_live(Handler& h) {
  std::vector<std::string> keywords =
      web_cards::keywords(h.query("keywords"), h.app().setting("fennix_template"));
  // The search is passed in as a function, so the card builder decides which queries to run and
  // with what limit.
  h._json(web_cards::build(
      keywords, [](std::string_view query, int limit) { return websearch::search(query, limit); }));
}

void route_intel_hot(Handler& h) {
  FennixApp& app = h.app();
  h._json(hotspots::build_hot_brief(*app.store, app.store->get_settings()));
}

void route_intel(Handler& h) {
  FennixApp& app = h.app();
  try {
    Json settings = app.store->get_settings();
    // An empty module list is passed to the brief here, whereas route_intel_analyze passes the
    // modules the page posted.
    h._json({{"ok", true},
             {"modules", intel::available()},
             {"selected", intel::selected_ids(json::str(settings, "interests"))},
             {"extra", json::str(settings, "intel_extra")},
             {"auto_scan", json::str(settings, "auto_scan") == "1"},
             {"brief",
              intel::build_brief(*app.store, settings, {}, json::str(settings, "intel_extra"))}});
  } catch (const std::exception& e) {
    h._error(std::string("生成情报失败: ") + e.what(), 500);
  }
}

void route_intel_analyze(Handler& h) {
  FennixApp& app = h.app();
  const Json& body = h._body();
  Json settings = app.store->get_settings();
  Json brief =
      intel::build_brief(*app.store, settings, posted_modules(body), json::str(body, "extra"));
  // The analysis model of the settings is the owner's; a site visitor has only their own.
  std::string analysis =
      intel::ai_analysis(is_visitor(h) ? ModelFn() : ai::model_fn(settings), brief).value_or("");
  llm::ModelConfig cfg = caller_model(h);
  llm::RuntimeScope scope(cfg);
  // A visitor without a key of their own gets the rules, as the assistant does: the server's
  // model is the owner's to spend.
  ModelFn model = is_visitor(h) && cfg.key.empty() ? ModelFn() : app.enabled_model();
  // Second of three attempts: the settings' analysis model, then the caller's model, then the
  // local rules. Each runs only if the one before gave empty text, so at most one analysis is
  // kept.
  if (analysis.empty() && model)
    analysis = model_intel_analysis(model, *app.store, settings, brief);
  if (analysis.empty()) {
    // Should the rules fail too, the analysis stays empty and the reply still carries the brief.
    try {
      analysis = intel::local_analysis(brief);
    } catch (const std::exception&) {
    }
  }
  h._json({{"ok", true}, {"analysis", analysis}, {"ai", false}, {"brief", brief}});
}

void route_intel_ai(Handler& h) {
  FennixApp& app = h.app();
  try {
    // A fresh cached brief is returned at once and no rebuild starts. A refresh asked for by the
    // owner skips this step.
    if (!refresh_asked(h))
      if (auto fresh = ai_intel::peek_cached(*app.store)) {
        Json out = {{"ok", true}, {"refreshed", false}};
        out.update(*fresh);
        h._json(out);
        return;
      }
    // A rebuild gathers the sources and spends the owner's model: a visitor reads what is
    // cached, however old, and only the owner's reads start one.
    const bool building = !is_visitor(h);
    // Requested before the old copy is read, so building tells the page that newer items may
    // follow the ones in this reply.
    if (building) app.rebuild_ai_intel();
    Json out = {{"ok", true}, {"building", building}};
    if (auto stale = ai_intel::stale_cached(*app.store)) {
      out.update(*stale);
    } else {
      // With nothing cached, empty containers keep both fields present and of the expected type.
      out["items"] = Json::array();
      out["brief"] = Json::object();
    }
    h._json(out);
  } catch (const std::exception& e) {
    h._error(std::string("生成 AI 情报失败: ") + e.what(), 500);
  }
}

void route_intel_ai_refresh(Handler& h) {
  try {
    h.app().rebuild_ai_intel();
    h._json({{"ok", true}, {"building", true}, {"message", "正在后台刷新，几秒后自动更新"}});
  } catch (const std::exception& e) {
    h._error(std::string("刷新 AI 情报失败: ") + e.what(), 500);
  }
}

void route_opps_refresh(Handler& h) {
  FennixApp& app = h.app();
  // Opened before the generator asks for the enabled model below, and held through the whole
  // generation.
  llm::RuntimeScope scope(caller_model(h));
  // The method picks the mode: POST may polish the cards with a model, any other method passes an
  // empty model function.
  const bool ai = h.method() == "POST";
  try {
    Json cards = oppsgen::generate(*app.store, app.store->get_settings(), 6, true,
                                   ai ? app.enabled_model() : ModelFn(),
                                   ai ? "手动刷新（AI 润色）" : "手动刷新");
    // Read again after generating, because kept counts marked cards in the whole list while count
    // covers only the cards just generated.
    Json listed = app.store->listed_cards();
    long long kept = std::count_if(listed.begin(), listed.end(),
                                   [](const Json& card) { return json::boolean(card, "kept"); });
    h._json({{"ok", true}, {"cards", cards}, {"count", cards.size()}, {"kept", kept}});
  } catch (const std::exception& e) {
    h._error(std::string("刷新机会卡失败：") + e.what() + "。请稍后再试。", 500);
  }
}

void route_assets(Handler& h) {
  FennixApp& app = h.app();
  std::string id = json::str(h._body(), "opp_id");
  try {
    Json card = app.store->opportunity(id).value_or(Json());
    if (card.is_null()) {
      h._error("机会卡不存在", 404);
      return;
    }
    std::string markdown = assets::build_assets(card);
    std::string name = assets::file_name(card, timefmt::now(timefmt::kStampSecond));
    OutputFolder folder = output_folder(h, app.export_dir);
    std::filesystem::path file = folder.dir / name;
    // Binary mode writes the markdown's line breaks unchanged on every platform.
    std::ofstream out(file, std::ios::binary);
    out << markdown;
    out.close();
    // Tested after close, since buffered text may fail only when flushed. A failed open is caught
    // here too, because the stream then ignores the write and stays in its failed state.
    if (!out) throw std::runtime_error("写入 " + file.string() + " 失败");
    h._json({{"ok", true},
             {"markdown", markdown},
             {"file", file.string()},
             {"url", file_url(folder, file)}});
  } catch (const std::exception& e) {
    h._error(std::string("生成素材失败: ") + e.what(), 500);
  }
}

}  // namespace fennix::api
