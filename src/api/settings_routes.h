// Routes that change how the program searches: the domain template of the scans and the
// caller's own web-search provider key.
#pragma once

namespace fennix::api {

class Handler;

void route_template_apply(Handler& h);
void route_search_config(Handler& h);
void route_search_config_save(Handler& h);

}  // namespace fennix::api
