#include "api/trend_routes.h"

#include "api/handler.h"
#include "app/fennix_app.h"
#include "daily/trends.h"

namespace fennix::api {

// A site visitor who is not the owner counts only the signals the first screen shows them.
void route_trends(Handler& h) {
  FennixApp& app = h.app();
  bool owner = !app.site_mode || h.is_owner();
  h._json(trends::to_json(trends::of_library(*app.store, !owner)));
}

}  // namespace fennix::api
