// Request bodies as the handler reads them: the depth count never under-counts what the parser
// builds, so a body that passes the bound is a tree safe to copy and to write out again.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/json.h"
#include "util/json_shape.h"

namespace {

size_t depth_of(const fennix::Json& v) {
  size_t deepest = 0;
  if (v.is_array() || v.is_object())
    for (const auto& item : v) deepest = std::max(deepest, depth_of(item));
  return v.is_array() || v.is_object() ? deepest + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t counted = fennix::json::json_shape(input, fennix::json::kMaxDepth).depth;
  if (counted > fennix::json::kMaxDepth) return 0;
  if (auto parsed = fennix::json::parse(input)) {
    if (depth_of(*parsed) > counted) std::abort();
    fennix::Json copy = *parsed;
    (void)fennix::json::dump(copy);
    (void)fennix::json::str(copy, "settings");
    (void)fennix::json::integer(copy, "limit");
  }
  return 0;
}
