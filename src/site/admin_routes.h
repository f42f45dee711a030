// The site's administration: the /admin page and its JSON routes (users, leads with their CSV,
// chat intents, summary, audit trail) for the owner and admitted developers, and the
// developer statistics (/api/dev/stats, open in desktop mode, answered in both).
#pragma once

#include <vector>

#include "api/routes.h"

namespace fennix::site {

// The site-mode rows.
std::vector<api::Route> admin_routes();
// The leads of one card (query `opp_id`) for the owner, as the administration lists them and as
// CSV, and marking leads seen: rows of the shared table, so the desktop has them too.
std::vector<api::Route> card_lead_routes();
// GET /api/dev/stats, for the shared table.
void route_dev_stats(api::Handler& h);

}  // namespace fennix::site
