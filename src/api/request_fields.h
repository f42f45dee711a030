// Reading the fields of a request body, and the one table of how much free text a route keeps
// of each value it stores. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace fennix::api::fields {

// Characters kept of each stored value.
inline constexpr size_t kFeedbackTitle = 160;
inline constexpr size_t kFeedbackUrl = 500;
inline constexpr size_t kFocusTitle = 120;
inline constexpr size_t kFocusType = 20;
inline constexpr size_t kFocusUrl = 500;
inline constexpr size_t kSearchProvider = 20;
inline constexpr size_t kSearchKey = 300;
inline constexpr size_t kInterestExtra = 200;
inline constexpr size_t kStatus = 40;
// Longer notes are refused rather than cut, so nothing the user wrote is lost unseen.
inline constexpr size_t kNotes = 4000;

// body[key] as text (numbers and booleans as their text, `fallback` when missing or null), cut
// to `max_chars` characters.
std::string text(const Json& body, std::string_view key, size_t max_chars,
                 std::string_view fallback = "");
// The same, trimmed before it is cut.
std::string trimmed(const Json& body, std::string_view key, size_t max_chars);

// body[key] as a list of texts: a list keeps its text items, one text is a list of one.
std::vector<std::string> text_list(const Json& body, std::string_view key);

}  // namespace fennix::api::fields
