// What the refresh loop does over the application, step by step, and the automatic scan it
// starts. The loop itself (its timing, how a failing step is logged) is the background
// services'; this is the list of jobs, composed here because it reaches every part of the
// application.
#pragma once

#include <vector>

#include "services/background.h"

namespace fennix {
class FennixApp;
}

namespace fennix::app {

// The refresh loop's steps over the application, in their order: the round's decision on the
// daily work, the local model, hot topics (forced), the automatic scan, the daily backup, six
// live cards (with the model when one is enabled), the daily conclusion (forced) and, as daily
// work too, the source health check when none ran in the last day.
std::vector<services::Step> refresh_steps(FennixApp& app);

// Starts a scan of every default source with the domain template's keywords when the
// automatic scan is on, none runs, the last scan is at least 6 hours old and any scan exists;
// true when one started.
bool start_refresh_scan(FennixApp& app);

}  // namespace fennix::app
