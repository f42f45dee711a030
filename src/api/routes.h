// The dispatch tables: every route of the program is listed in one table per mode, in
// routes.cpp (desktop) and the site tables. A route is an exact path or a path prefix.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_server.h"

namespace fennix {
class FennixApp;
}

namespace fennix::api {

class Handler;

// How large a request body a route reads. A body is read and parsed only for the route that
// reads it, and one larger than the route's bound is refused before a byte of it is read.
inline constexpr size_t kFormBody = 256 * 1024;                                // most routes
inline constexpr size_t kPackBody = static_cast<size_t>(http::kMaxBodyBytes);  // packs, files
inline constexpr size_t kNoBody = 0;                                           // nothing is read

struct Route {
  std::string method;  // "GET" or "POST"
  std::string path;
  bool prefix = false;  // matches every path that starts with `path`
  std::function<void(Handler&)> run;
  size_t max_body = kFormBody;
};

struct RouteTable {
  std::vector<Route> routes;
  // The first route that matches, or nullptr.
  const Route* find(std::string_view method, std::string_view path) const;
};

// In site mode only the owner may use the route: anyone else gets 403 kOwnerOnly and nothing
// is done. Desktop mode lets every caller through.
std::function<void(Handler&)> owner_only(void (*run)(Handler&));

// The desktop routes (also served in site mode after the site routes).
const RouteTable& desktop_routes();

// What a module above the routes (the public site) adds to the dispatch, so that the routes
// never depend on it. `shared` rows are tried first in both modes; in site mode the `site`
// rows follow, then `before_desktop` runs for every request they did not answer (it may not
// answer), then the desktop routes. `is_developer` tells whether a visitor token holds the
// developer right, which makes its holder pass the owner test. `resolve_visitor` gives the
// token key (store/token_key.h) a site-mode fennix_access cookie stands for (a signed-in
// browser holds a session of it), or nothing when the cookie must not be used; without it the
// cookie stands for its own key.
struct RouteExtension {
  RouteTable shared;
  RouteTable site;
  std::function<void(Handler&)> before_desktop;
  std::function<bool(FennixApp&, std::string_view token)> is_developer;
  std::function<std::optional<std::string>(FennixApp&, std::string_view cookie)> resolve_visitor;
};

// REQUIRES: called before the server serves (at start, or in a test's set-up).
void install_routes(RouteExtension extension);
// The installed extension; an empty one when nothing was installed.
const RouteExtension& installed_routes();

}  // namespace fennix::api
