// The site's administration: the /admin page and its JSON routes (users, leads with their CSV,
// chat intents, summary, audit trail) for the owner and admitted developers, and the
// developer statistics (/api/dev/stats, open in desktop mode, answered in both).
#pragma once

#include <vector>

#include "api/routes.h"

namespace fennix::site {

// The site-mode rows.
std::vector<api::Route> admin_routes();
// GET /api/dev/stats, for the shared table.
void route_dev_stats(api::Handler& h);

}  // namespace fennix::site
