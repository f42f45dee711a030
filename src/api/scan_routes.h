// Routes of the scan manager: starting a scan, its progress, the newest stored scan and a
// visitor's own scan history. In site mode a visitor who is not the owner may scan, but the
// results are not stored, and the progress and results of scans that are not theirs are hidden.
#pragma once

#include <string_view>

#include "util/json.h"

namespace fennix {
class ScanManager;
}

namespace fennix::api {

class Handler;

void route_scan(Handler& h, ScanManager& scans);
void route_scan_status(Handler& h, const ScanManager& scans);
void route_scan_latest(Handler& h);
void route_scan_history(Handler& h);

// The job state as a site visitor who is not the owner may see it: the full state only of a
// scan they started; otherwise the fields emptied, with `queued` and `position` (their place,
// when `position` > 0 and a scan is running) or `other`.
Json status_for_visitor(const Json& state, std::string_view caller, int position);

}  // namespace fennix::api
