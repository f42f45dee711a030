// The public JSON routes that read the library: the keyword check, the mini card, the public
// card list, the site status and the public search; and the trends page. None calls a model:
// every answer is built from the store and fixed texts. Called on the request's thread.
#pragma once

#include "util/json.h"

namespace fennix::api {
class Handler;
}

namespace fennix::site {

class RequestWindow;

void route_public_check(api::Handler& h, RequestWindow& window);
void route_public_generate(api::Handler& h);
void route_public_opportunities(api::Handler& h);
void route_public_status(api::Handler& h);
void route_public_search(api::Handler& h);
void serve_trends(api::Handler& h);

}  // namespace fennix::site
