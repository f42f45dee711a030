// The kind of every value of a JSON tree in order, so that a test can tell apart trees that
// compare equal as values but hold other number types (unsigned or signed, as the parser reads
// them).
#pragma once

#include <string>

#include "util/json.h"

namespace fennix::testing {

inline std::string json_kinds(const Json& v) {
  std::string out(1, static_cast<char>('a' + static_cast<int>(v.type())));
  if (v.is_structured())
    for (const Json& child : v) out += json_kinds(child);
  return out + ")";
}

}  // namespace fennix::testing
