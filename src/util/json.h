// JSON records. Records keep their key order (ordered_json) and are written as UTF-8 with
// non-ASCII characters as they are. The helpers are safe to call from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace fennix {

using Json = nlohmann::ordered_json;

namespace json {

// Compact (indent < 0) or indented text; invalid UTF-8 inside strings is replaced, never thrown.
std::string dump(const Json& value, int indent = -1);
// The parsed value, or nothing when the text is not JSON.
std::optional<Json> parse(std::string_view text);
// How deeply arrays and objects nest in the text (0 for a scalar), counted without parsing,
// so that outside text can be refused before it becomes a tree too deep to copy.
size_t nesting_depth(std::string_view text);

// obj[key], or a null value when `obj` is not an object or has no such member; never throws.
// The reference stays valid while `obj` is unchanged.
const Json& member(const Json& obj, std::string_view key);

// Field readers that never throw. `str` gives strings as they are and numbers and booleans
// as their text; a missing or null field gives the default.
std::string str(const Json& obj, std::string_view key, std::string_view fallback = "");
long long integer(const Json& obj, std::string_view key, long long fallback = 0);
double number(const Json& obj, std::string_view key, double fallback = 0.0);
bool boolean(const Json& obj, std::string_view key, bool fallback = false);

// Reads a whole file as JSON; nothing when it is missing or not JSON. A UTF-8 byte-order mark
// is accepted.
std::optional<Json> read_file(const std::string& path);
// Writes the value to the file (via a temporary file and rename, parent folders created);
// false on failure. The file is readable by its owner only, as it may hold secrets.
bool write_file(const std::string& path, const Json& value, int indent = 2);

}  // namespace json
}  // namespace fennix
