/*
 * Maps a method and path to the handler that serves it in desktop mode. The search is linear and
 * compares the method first, then the path, exactly or as a prefix. The exact entries are distinct
 * per method, so only the prefix entries make order matter when routes are added.
 */
#include "server/routes.h"

#include "scan/scan_manager.h"
#include "server/fennix_app.h"
#include "server/first_screen_routes.h"
#include "server/handler.h"
#include "server/report_routes.h"
#include "server/scan_routes.h"
#include "server/shell_routes.h"

namespace fennix::server {

// The result points into routes, so it stays valid only while that vector is unchanged.
const Route* RouteTable::find(std::string_view method, std::string_view path) const {
  for (const auto& r : routes) {
    if (r.method != method) continue;
    if (r.prefix ? path.rfind(r.path, 0) == 0 : path == r.path) return &r;
  }
  return nullptr;
}

const RouteTable& desktop_routes() {
  // Built once, on the first call. The scan lambdas read app().scan at request time, so it must be
  // set by then.
  static const RouteTable table{{
      {"GET", "/api/ping", false, route_ping},
      {"GET", "/api/bootstrap", false, route_bootstrap},
      {"POST", "/api/settings", false, route_settings},
      {"POST", "/api/scan", false, [](Handler& h) { route_scan(h, *h.app().scan); }},
      {"GET", "/api/scan/status", false, [](Handler& h) { route_scan_status(h, *h.app().scan); }},
      {"GET", "/api/scan/latest", false, route_scan_latest},
      {"GET", "/api/scan/history", false, route_scan_history},
      {"POST", "/api/report", false, route_report},
      {"POST", "/api/ping", false, route_ping},
      {"POST", "/api/shutdown", false, route_shutdown},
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

}  // namespace fennix::server
