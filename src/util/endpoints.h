// Base addresses of every outside service, by name. The built-in table holds the real hosts;
// the JSON object in the file named by FENNIX_ENDPOINTS overrides any subset of them, e.g.
// {"hn_api": "http://127.0.0.1:9001"}. A file that cannot be read, is not an object or names
// an unknown service prints one warning line to stderr; the usable part still applies.
// Read once, then safe to use from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fennix::endpoints {

// The base address (scheme and host, no trailing slash) of the named service.
// Throws std::out_of_range for a name that is not in the table.
std::string base(std::string_view name);
// base(name) + path.
std::string url(std::string_view name, std::string_view path);
// The host part of base(name) (with the port when one is given).
std::string host(std::string_view name);
std::vector<std::string> names();
// Reads FENNIX_ENDPOINTS again (tests that change the variable).
void reload();
// A number that changes whenever the table does, so that what is built from the addresses can
// be kept until then.
unsigned generation();

}  // namespace fennix::endpoints
