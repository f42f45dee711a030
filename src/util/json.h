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
// How deeply arrays and objects may nest in any text parse() reads. A tree is copied, written
// and compared by recursion, so a deeper one (a hostile or broken service's 400 KB answer, an
// imported card pasted 200 000 levels deep) would overflow the stack; nothing the program
// reads legitimately comes near it.
inline constexpr size_t kMaxDepth = 64;
// How many members one object may hold in any text parse() reads. Records keep their key
// order, so each member put into an object is compared with the members before it and an
// object's parse takes time that grows with the square of its width (a 200 000-key answer
// holds a core for seconds); nothing the program reads legitimately comes near it.
inline constexpr size_t kMaxObjectMembers = 10'000;

// The parsed value, or nothing when the text is not JSON or is beyond_bounds().
// Every parse of text from outside (collector and model answers, imported cards and packs,
// manifests, stored files read back) goes through here.
std::optional<Json> parse(std::string_view text);
// True when the text nests deeper than kMaxDepth or holds an object of more than
// kMaxObjectMembers members, measured in one pass before any parse (parse() refuses it then).
bool beyond_bounds(std::string_view text);
// Why parse() refuses the text, for a user to read (the bound it passes, or "不是有效的 JSON");
// empty when it parses.
std::string refusal(std::string_view text);

// A JSON value as a whole number, checked: integers that fit, floats that are finite and within
// range (truncated toward zero), never a conversion of an out-of-range value (1e300, -1e19,
// 2^64-1). Nothing for every other value.
std::optional<long long> to_integer(const Json& value);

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
