// Compact JSON text worked on without building a tree, for the hot paths that list or write
// many records: a reader that splits the text json::dump writes into its top-level members,
// writers that append in exactly json::dump's form, and the trees json::parse makes of such
// text. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace fennix::json {

// One member of an object: the key as written (still escaped) and the value's text.
struct RawMember {
  std::string_view key;
  std::string_view value;
};

// Splits an object written by json::dump into its members, in order. Accepts only text that
// json::dump would write again byte for byte — no spaces, strings escaped as dump escapes them,
// valid UTF-8, integers of at most 18 digits, no key twice in one object — so a member's text may
// be copied out unchanged. False otherwise (then parse the text instead).
bool split_canonical(std::string_view text, std::vector<RawMember>& out);

// The text a canonical string value stands for; false when `value` is no string.
bool unescape(std::string_view value, std::string& out);

// The tree json::parse makes of `value`, a member's value from split_canonical (or a key),
// built without checking the text again.
Json canonical_tree(std::string_view value);

// The string json::parse reads back from what append_string writes for `s`.
Json string_tree(std::string_view s);

// Appends `s` as json::dump writes it as a string value.
void append_string(std::string& out, std::string_view s);
// The same for text already known to be valid UTF-8, which is not checked again.
void append_valid_string(std::string& out, std::string_view s);

// Appends `value` as json::dump writes it.
void append_value(std::string& out, const Json& value);

// json::dump(obj) of an object, except that `key`'s value is written as the given JSON text.
std::string dump_with(const Json& obj, std::string_view key, std::string_view raw);

}  // namespace fennix::json
