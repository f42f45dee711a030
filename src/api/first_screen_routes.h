// Routes of the first screen and the settings.
#pragma once

#include "util/json.h"

namespace fennix::api {

class Handler;

// The settings as the browser may see them: secrets are never sent back in the clear, only
// their mask (secrets::mask, empty when unset). Site visitors who are not the
// owner get only the few settings their interface reads (the look, the scan form's defaults).
Json settings_for_caller(const Json& settings, bool owner);

void route_bootstrap(Handler& h);
void route_settings(Handler& h);

}  // namespace fennix::api
