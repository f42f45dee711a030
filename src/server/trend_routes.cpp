#include "server/trend_routes.h"

#include "daily/trends.h"
#include "server/fennix_app.h"
#include "server/handler.h"

namespace fennix::server {

// A site visitor who is not the owner counts only the signals the first screen shows them.
void route_trends(Handler& h) {
  FennixApp& app = h.app();
  bool owner = !app.site_mode || h.is_owner();
  h._json(trends::to_json(trends::of_library(*app.store, !owner)));
}

}  // namespace fennix::server
