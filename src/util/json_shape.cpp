#include "util/json_shape.h"

#include <algorithm>
#include <vector>

namespace fennix::json {

JsonShape json_shape(std::string_view text, size_t max_depth) {
  JsonShape shape;
  // Members counted per open object; arrays hold a place that never counts.
  constexpr size_t kArray = static_cast<size_t>(-1);
  std::vector<size_t> open;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '{':
      case '[':
        open.push_back(c == '{' ? 0 : kArray);
        shape.depth = std::max(shape.depth, open.size());
        if (open.size() > max_depth) return shape;
        break;
      case '}':
      case ']':
        if (!open.empty()) open.pop_back();
        break;
      case ':':
        // Each member of an object has exactly one colon outside its strings.
        if (!open.empty() && open.back() != kArray) {
          shape.widest_object = std::max(shape.widest_object, ++open.back());
          ++shape.members;
        }
        break;
      default:
        break;
    }
  }
  return shape;
}

}  // namespace fennix::json
