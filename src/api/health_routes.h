// Routes of the source health check: the listing, the start of a run, and the test
// notification.
#pragma once

namespace fennix::api {

class Handler;

void route_health_sources(Handler& h);
void route_health_check(Handler& h);
void route_notify_test(Handler& h);

}  // namespace fennix::api
