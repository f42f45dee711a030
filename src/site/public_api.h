// The public JSON routes that read the library: the keyword check, the mini card, the public
// card list, the site status and the public search; and the trends page. None calls a model:
// every answer is built from the store and fixed texts. Called on the request's thread.
#pragma once

#include "util/json.h"

namespace fennix::server {
class Handler;
}

namespace fennix::site {

class RequestWindow;

void route_public_check(server::Handler& h, RequestWindow& window);
void route_public_generate(server::Handler& h);
void route_public_opportunities(server::Handler& h);
void route_public_status(server::Handler& h);
void route_public_search(server::Handler& h);
void serve_trends(server::Handler& h);

}  // namespace fennix::site
