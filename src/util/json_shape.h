// The shape of a JSON text, measured in one pass over its bytes before any parse: how deep it
// nests, the most members of one object and the members of all objects. Records keep their key
// order, and each member put into an object is compared with the members before it, so the
// time to parse an object grows with the square of its width: a bound on the width, checked
// here, keeps the parse of any text in time linear in its size. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace fennix::json {

struct JsonShape {
  size_t depth = 0;          // deepest nesting of arrays and objects
  size_t widest_object = 0;  // members of the widest object
  size_t members = 0;        // members of every object together
};

// The shape of `text`, read as JSON only as far as strings and brackets go (the text need not
// be valid). Stops once the nesting passes `max_depth`, so that the answer's depth is then
// max_depth + 1 and the scan holds no more than max_depth levels.
JsonShape json_shape(std::string_view text, size_t max_depth);

}  // namespace fennix::json
