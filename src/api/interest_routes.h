// Routes of the interest modules in the intel view: choosing the modules to follow, and a
// keyword scan for them on demand.
#pragma once

namespace fennix::api {

class Handler;

void route_intel_interests(Handler& h);
void route_intel_collect(Handler& h);

}  // namespace fennix::api
