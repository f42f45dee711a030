// The report routes: the full reports on demand, and the caller's focus report.
#pragma once

namespace fennix::api {

class Handler;

void route_report(Handler& h);
void route_report_focus(Handler& h);

}  // namespace fennix::api
