// The account routes of site mode (/api/account/…, /api/dev/login) and the shared
// AccessManager they and the administration use.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "api/routes.h"
#include "site/access_manager.h"

namespace fennix {
class FennixApp;
}

namespace fennix::site {

// The manager of the application's database file, made once per file.
std::shared_ptr<AccessManager> access_manager(FennixApp& app);
// Whether the visitor token has passed the developer login (false on a database error).
bool is_developer(FennixApp& app, std::string_view token);

// Fresh routes with their own table of failed developer logins.
std::vector<api::Route> account_routes();

}  // namespace fennix::site
