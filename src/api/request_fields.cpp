/*
 * Turns loosely typed body fields into bounded texts and lists.
 */
#include "api/request_fields.h"

#include "util/text.h"

namespace fennix::api::fields {

std::string text(const Json& body, std::string_view key, size_t max_chars,
                 std::string_view fallback) {
  return text::cut(json::str(body, key, fallback), max_chars);
}

std::string trimmed(const Json& body, std::string_view key, size_t max_chars) {
  // The order matters: two spaces and "ab" cut to 2 give "ab", while cutting first would leave
  // nothing.
  return text::cut(text::trim(json::str(body, key)), max_chars);
}

// ["a", 1, "b"] gives ["a", "b"]; a missing key or an object gives an empty list.
std::vector<std::string> text_list(const Json& body, std::string_view key) {
  std::vector<std::string> out;
  const Json& value = json::member(body, key);
  if (value.is_string()) out.push_back(value.get<std::string>());
  if (value.is_array())
    for (const Json& item : value)
      if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace fennix::api::fields
