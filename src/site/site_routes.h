// The public website's dispatch: the routes answered in both modes (the landing page and the
// public POST routes), the site block of site mode in table order, and the visitor
// registration that runs before the desktop routes. Accounts and administration add their
// rows to the same tables.
#pragma once

#include "api/routes.h"
#include "site/share_image.h"

namespace fennix::site {

// A fresh set of the site's tables with their own shared state (the check and waitlist
// windows, the installer cache); share images are drawn with `draw_card`.
api::RouteExtension site_routes(CardImageDrawer draw_card = draw_card_image);

// Makes the server try the site's tables. REQUIRES: before the server serves.
void install_site_routes();

}  // namespace fennix::site
