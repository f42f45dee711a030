// The text members of a stored record read without a tree where the record is in the form the
// store writes it. Pure; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json_text.h"

namespace fennix::store {

// A member to read: its key as written (quoted), and where its text goes.
using TextField = std::pair<std::string_view, std::string*>;

// Sets every field to its member's string value, empty when the member is missing or no string;
// false when the record is not a JSON object. `members` is room reused between calls.
bool read_texts(std::string_view data, std::span<const TextField> fields,
                std::vector<json::RawMember>& members);

}  // namespace fennix::store
