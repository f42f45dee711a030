/*
 * Handles the choice of interest modules and the keyword scan run for them on demand. Both routes
 * pass the submitted module ids through known_modules, so an id outside MODULE_MAP reaches neither
 * the settings nor the keywords. The scan works from the modules in its own request, not from the
 * saved choice.
 */
#include "api/interest_routes.h"

#include <string>
#include <vector>

#include "analysis/interests.h"
#include "api/handler.h"
#include "api/request_fields.h"
#include "app/fennix_app.h"
#include "scan/interest_scan.h"
#include "scan/scan_manager.h"
#include "store/store.h"
#include "util/text.h"

namespace fennix::api {
namespace {

// Order and repeats are kept: if only "a" is known, ["a", "x", "a"] gives ["a", "a"].
std::vector<std::string> known_modules(const Json& body) {
  std::vector<std::string> ids;
  for (std::string& id : fields::text_list(body, "modules"))
    if (intel::MODULE_MAP.count(id)) ids.push_back(std::move(id));
  return ids;
}

}  // namespace

void route_intel_interests(Handler& h) {
  const Json& body = h._body();
  std::vector<std::string> ids = known_modules(body);
  // A request that leaves the automatic scan out keeps it as it is.
  bool auto_scan = json::boolean(body, "auto_scan", h.app().setting("auto_scan") == "1");
  // An empty selection is stored as an empty text, which clears the earlier choice.
  h.app().store->set_settings({{"interests", text::join(ids, ",")},
                               {"intel_extra", fields::text(body, "extra", fields::kInterestExtra)},
                               {"auto_scan", auto_scan ? "1" : "0"}});
  h._json({{"ok", true}, {"selected", ids}, {"auto_scan", auto_scan}});
}

void route_intel_collect(Handler& h) {
  const Json& body = h._body();
  std::vector<std::string> keywords =
      intel::keywords_for(known_modules(body), json::str(body, "extra"));
  ScanJob job = scan::interest_job(keywords);
  std::vector<std::string> sources = fields::text_list(body, "sources");
  // An empty list leaves the sources that interest_job chose.
  if (!sources.empty()) job.sources = std::move(sources);
  if (body.contains("limit")) job.limit = body["limit"];
  job.window = json::str(body, "window", "auto");
  // A visitor's scan on the site is marked not to persist.
  job.persist = !h.app().site_mode || h.is_owner();
  job.token = h.visitor_token("");
  Json result = h.app().scan->start(job);
  result["keywords"] = keywords;
  h._json(result);
}

}  // namespace fennix::api
