// The dispatch tables: every route of the program is listed in one table per mode, in
// routes.cpp (desktop) and the site tables. A route is an exact path or a path prefix.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fennix::server {

class Handler;

struct Route {
  std::string method;  // "GET" or "POST"
  std::string path;
  bool prefix = false;  // matches every path that starts with `path`
  std::function<void(Handler&)> run;
};

struct RouteTable {
  std::vector<Route> routes;
  // The first route that matches, or nullptr.
  const Route* find(std::string_view method, std::string_view path) const;
};

// The desktop routes (also served in site mode after the site routes).
const RouteTable& desktop_routes();

}  // namespace fennix::server
