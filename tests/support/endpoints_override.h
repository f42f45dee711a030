// Points outside services at local fakes for the life of one object: writes a FENNIX_ENDPOINTS
// file mapping the given names to the given bases, sets the variable and reloads the endpoint
// table; the destructor restores the previous variable and reloads again. One at a time per
// process: the environment is process-wide.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "support/temp_dir.h"
#include "util/json.h"

namespace fennix::testing {

class EndpointsOverride {
 public:
  // Only the named services move; the rest keep their built-in addresses:
  //   EndpointsOverride o({{"hn_api", fake.base()}, {"hn_site", fake.base()}});
  EndpointsOverride(std::initializer_list<std::pair<std::string, std::string>> bases);
  ~EndpointsOverride();
  EndpointsOverride(const EndpointsOverride&) = delete;
  EndpointsOverride& operator=(const EndpointsOverride&) = delete;

  // Every service at one base, e.g. EndpointsOverride::all(fake.base()).
  static EndpointsOverride all(const std::string& base);

  const std::string& file() const { return file_; }

 private:
  struct Every {};
  EndpointsOverride(Every, const std::string& base);
  void install(const Json& overrides);

  TempDir dir_;
  std::string file_;
  std::optional<std::string> previous_;
};

}  // namespace fennix::testing
