/*
 * Maps an HTTP method and path to the function that answers it. RouteTable::find walks the rows in
 * order and returns the first match, and owner_only puts the owner check in front of a route when
 * the table is built, so the row shows who may call it. Next to the fixed desktop table there is
 * one process-wide slot for an extension, which desktop_routes and find do not consult; whoever
 * dispatches requests has to read it through installed_routes.
 */
#include "api/routes.h"

#include "analysis/labels.h"
#include "api/assistant_routes.h"
#include "api/card_routes.h"
#include "api/daily_routes.h"
#include "api/deck_routes.h"
#include "api/first_screen_routes.h"
#include "api/handler.h"
#include "api/health_routes.h"
#include "api/interest_routes.h"
#include "api/lan_routes.h"
#include "api/library_routes.h"
#include "api/model_routes.h"
#include "api/report_routes.h"
#include "api/scan_routes.h"
#include "api/service_routes.h"
#include "api/settings_routes.h"
#include "api/shell_routes.h"
#include "api/signal_search_routes.h"
#include "api/trend_routes.h"
#include "api/usage_routes.h"
#include "api/watch_feed.h"
#include "api/watch_routes.h"
#include "app/fennix_app.h"
#include "scan/scan_manager.h"

namespace fennix::api {

// The check runs on each request and comes before `run`, so a refused caller causes no work in the
// route and gets 403. With site mode off it lets everybody through. It takes a plain function
// pointer, so a lambda can be wrapped only if it captures nothing.
std::function<void(Handler&)> owner_only(void (*run)(Handler&)) {
  return [run](Handler& h) {
    if (h.app().site_mode && !h.is_owner()) {
      h._error(kOwnerOnly, 403);
      return;
    }
    run(h);
  };
}

// Null means that no row fits, and a known path with the wrong method looks the same as an unknown
// path. The pointer leads into `routes`, so it holds as long as the table lives and its rows are
// not changed.
const Route* RouteTable::find(std::string_view method, std::string_view path) const {
  for (const auto& r : routes) {
    if (r.method != method) continue;
    // A prefix row matches whatever starts with its path: "/static/" takes "/static/app.css" but
    // not "/static". Other rows need the whole path, which is why "/" does not swallow the rest
    // and "/api/ping/" finds nothing. An exact row below a prefix that covers it would not be
    // reached.
    if (r.prefix ? path.rfind(r.path, 0) == 0 : path == r.path) return &r;
  }
  return nullptr;
}

namespace {
// A static inside a function is built on first use, so it is ready even when another file's static
// initialiser installs routes.
RouteExtension& extension() {
  static RouteExtension installed;
  return installed;
}
}  // namespace

// Replaces what was installed before; extensions do not add up. The assignment takes no lock, so
// it has to happen before other threads read the slot.
void install_routes(RouteExtension ext) { extension() = std::move(ext); }

// Gives a default-constructed extension when nothing was installed. The reference is to the slot
// itself, so a later install shows through it.
const RouteExtension& installed_routes() { return extension(); }

// Built once, on the first call, and shared from then on. A new row that changes the owner's data
// or reveals it needs owner_only, unless its route decides by itself: route_ai_test and
// route_ai_analyze refuse visitors, route_lan empties the access code, and route_llm_config_save
// stores a visitor's model under their token. Paths that answer both GET and POST, such as
// "/api/opps/refresh", need a row for each method, and the owner check must be repeated on both.
const RouteTable& desktop_routes() {
  static const RouteTable table{{
      {"GET", "/api/ping", false, route_ping},
      {"GET", "/api/bootstrap", false, route_bootstrap},
      {"GET", "/api/labels", false,
       [](Handler& h) {
         // The labels need nothing from the app or the caller, so the row answers in place.
         h._json({{"ok", true}, {"labels", labels::all()}});
       }},
      {"GET", "/api/signals", false, route_signals},
      {"POST", "/api/settings", false, owner_only(route_settings)},
      {"POST", "/api/template/apply", false, owner_only(route_template_apply)},
      {"GET", "/api/lan", false, route_lan},
      {"POST", "/api/lan/enable", false, owner_only(route_lan_enable)},
      {"GET", "/api/lan/qr", false, owner_only(route_lan_qr)},
      {"GET", "/api/qr", false, route_qr},
      {"GET", "/api/search-config", false, route_search_config},
      {"POST", "/api/search-config", false, route_search_config_save},
      {"GET", "/api/signals/search", false, route_signals_search},
      {"GET", "/api/signals/export", false, route_signals_export},
      {"POST", "/api/signal/status", false, owner_only(route_signal_status)},
      {"GET", "/api/opportunity", false, route_opportunity},
      {"POST", "/api/opportunity/status", false, owner_only(route_opportunity_status)},
      {"POST", "/api/signal/link", false, owner_only(route_signal_link)},
      {"POST", "/api/signals/status", false, owner_only(route_signals_status)},
      {"POST", "/api/signals/link", false, owner_only(route_signals_link)},
      {"POST", "/api/experiment/save", false, owner_only(route_experiment_save)},
      {"POST", "/api/opp/competitors", false, route_opp_competitors},
      {"POST", "/api/import_opps", false, owner_only(route_import_opps), kPackBody},
      {"POST", "/api/scan", false, [](Handler& h) { route_scan(h, *h.app().scan); }},
      {"GET", "/api/scan/status", false, [](Handler& h) { route_scan_status(h, *h.app().scan); }},
      {"GET", "/api/scan/latest", false, route_scan_latest},
      {"GET", "/api/scan/history", false, route_scan_history},
      {"POST", "/api/intel/interests", false, owner_only(route_intel_interests)},
      {"POST", "/api/intel/collect", false, route_intel_collect},
      {"POST", "/api/report", false, owner_only(route_report)},
      {"POST", "/api/report/focus", false, route_report_focus},
      {"POST", "/api/open_folder", false, owner_only(route_open_folder)},
      {"POST", "/api/feedback", false, route_feedback},
      {"POST", "/api/focus", false, route_focus},
      {"GET", "/api/metrics", false, route_metrics},
      {"GET", "/api/backup", false, owner_only(route_backup)},
      {"POST", "/api/export_pack", false, owner_only(route_export_pack)},
      {"GET", "/api/update/check", false, route_update_check},
      {"GET", "/api/update/download", false, owner_only(route_update_download)},
      {"GET", "/api/update/apply", false, owner_only(route_update_apply)},
      {"POST", "/api/update/apply", false, owner_only(route_update_apply), kNoBody},
      {"GET", "/api/diagnostics", false, route_diagnostics},
      {"GET", "/api/health/sources", false, owner_only(route_health_sources)},
      {"POST", "/api/health/sources/check", false, owner_only(route_health_check), kNoBody},
      {"POST", "/api/notify/test", false, owner_only(route_notify_test), kNoBody},
      {"GET", "/api/watch/rules", false, route_watch_rules},
      {"POST", "/api/watch/rules", false, route_watch_rule_save},
      {"POST", "/api/watch/rules/delete", false, route_watch_rule_delete},
      {"POST", "/api/watch/rules/test", false, route_watch_rule_test},
      {"GET", "/api/watch/inbox", false, route_watch_inbox},
      {"POST", "/api/watch/inbox/read", false, route_watch_inbox_read},
      {"GET", "/feeds/watch/", true, route_watch_feed},
      {"GET", "/api/llm/config", false, route_llm_config},
      {"POST", "/api/llm/config", false, route_llm_config_save},
      {"GET", "/api/llm/test", false, route_llm_test},
      {"GET", "/api/llm/status", false, route_llm_status},
      {"POST", "/api/ai/test", false, route_ai_test, kNoBody},
      {"POST", "/api/ai/analyze", false, route_ai_analyze},
      {"POST", "/api/ai/redteam", false, route_ai_redteam},
      {"POST", "/api/chat", false, route_chat},
      {"GET", "/api/chat/history", false, route_chat_history},
      {"POST", "/api/chat/history/clear", false, route_chat_history_clear},
      {"POST", "/api/assets", false, route_assets},
      {"GET", "/api/opps/refresh", false, owner_only(route_opps_refresh)},
      {"POST", "/api/opps/refresh", false, owner_only(route_opps_refresh), kNoBody},
      {"GET", "/api/opps/live", false, route_opps_live},
      {"GET", "/api/opps/decks", false, owner_only(route_card_decks)},
      {"POST", "/api/opps/decks/restore", false, owner_only(route_card_deck_restore)},
      {"GET", "/api/trends", false, route_trends},
      {"GET", "/api/trends/keyword", false, route_keyword_trend},
      {"GET", "/api/gaps", false, route_gaps},
      {"GET", "/api/daily", false, route_daily},
      {"GET", "/api/daily/deep", false, route_daily_deep},
      {"GET", "/api/intel/hot", false, route_intel_hot},
      {"POST", "/api/intel/hot", false, route_intel_hot, kNoBody},
      {"GET", "/api/intel", false, route_intel},
      {"POST", "/api/intel/analyze", false, route_intel_analyze},
      {"GET", "/api/intel/ai", false, route_intel_ai},
      {"POST", "/api/intel/ai/refresh", false, owner_only(route_intel_ai_refresh), kNoBody},
      {"POST", "/api/ping", false, route_ping, kNoBody},
      {"POST", "/api/shutdown", false, owner_only(route_shutdown), kNoBody},
      {"GET", "/", false, route_index},
      {"GET", "/index.html", false, route_index},
      {"GET", "/assistant.js", false, route_assistant_js},
      {"GET", "/capture", false, route_capture},
      {"GET", "/sw.js", false, route_service_worker},
      {"GET", "/static/", true, route_static},
      {"GET", "/files/", true, route_files},
  }};
  return table;
}

}  // namespace fennix::api
