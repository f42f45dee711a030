// Page templates of the site folder: "{{NAME}}" placeholders filled with live values. Pure
// functions, safe from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "util/json.h"

namespace fennix::site {

// Replaces every placeholder named in `values` in one pass over the template: inserted text is
// never read again, so a value that itself contains "{{LD}}" stays as it is. Placeholders
// without a value are left alone. Values are inserted as given (escape them first).
std::string fill(std::string_view page, const std::map<std::string, std::string>& values);

// JSON text for inside a <script> element: every "<" written as \u003c, so no value can end
// the element or open a comment.
std::string script_json(const Json& value);

// HTML-escaped text (for element text and quoted attribute values).
std::string esc(std::string_view text);

// The value, or `fallback` when it is blank.
std::string or_text(std::string value, std::string_view fallback);

}  // namespace fennix::site
