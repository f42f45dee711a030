// The report route: writes the reports on demand.
#pragma once

namespace fennix::server {

class Handler;

void route_report(Handler& h);

}  // namespace fennix::server
