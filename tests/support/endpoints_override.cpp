/*
 * Both constructors turn their input into one JSON object of service name to base address and
 * leave the rest to install(). The steps there are ordered: the file exists before the variable
 * names it, and the reload comes last.
 */
#include "support/endpoints_override.h"

#include <stdlib.h>

#include <stdexcept>

#include "util/endpoints.h"

namespace fennix::testing {
namespace {

constexpr const char* kVariable = "FENNIX_ENDPOINTS";

}  // namespace

EndpointsOverride::EndpointsOverride(
    std::initializer_list<std::pair<std::string, std::string>> bases) {
  Json overrides = Json::object();
  for (const auto& [name, base] : bases) overrides[name] = base;
  install(overrides);
}

EndpointsOverride::EndpointsOverride(Every, const std::string& base) {
  Json overrides = Json::object();
  for (const auto& name : endpoints::names()) overrides[name] = base;
  install(overrides);
}

EndpointsOverride EndpointsOverride::all(const std::string& base) {
  return EndpointsOverride(Every{}, base);
}

void EndpointsOverride::install(const Json& overrides) {
  file_ = (dir_.path() / "endpoints.json").string();
  // Throws before the environment is touched, because the destructor does not run for an object
  // whose constructor failed.
  if (!json::write_file(file_, overrides)) {
    throw std::runtime_error("EndpointsOverride: cannot write " + file_);
  }
  // Stays empty if the variable was unset, which tells the destructor to unset it again.
  if (const char* old = getenv(kVariable)) previous_ = old;
  setenv(kVariable, file_.c_str(), 1);
  endpoints::reload();
}

EndpointsOverride::~EndpointsOverride() {
  if (previous_) {
    setenv(kVariable, previous_->c_str(), 1);
  } else {
    unsetenv(kVariable);
  }
  endpoints::reload();
}

}  // namespace fennix::testing
