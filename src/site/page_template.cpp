/*
 * Fills page templates in a single forward scan and prepares values for the HTML or script context
 * they are inserted into.
 */
#include "site/page_template.h"

#include "util/text.h"

namespace fennix::site {

std::string fill(std::string_view page, const std::map<std::string, std::string>& values) {
  std::string out;
  out.reserve(page.size());
  size_t pos = 0;
  while (pos < page.size()) {
    size_t open = page.find("{{", pos);
    if (open == std::string_view::npos) break;
    size_t close = page.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    out.append(page, pos, open - pos);
    auto it = values.find(std::string(page.substr(open + 2, close - open - 2)));
    if (it == values.end()) {
      // Not ours: keep one brace and look again from the next one ("{{{A}}}").
      out += '{';
      // With A = x, "{{{A}}}" first looks up "{A", finds nothing, moves on one brace and gives
      // "{x}".
      pos = open + 1;
      continue;
    }
    out += it->second;
    pos = close + 2;
  }
  // Also copies everything from an unclosed "{{" onward as it stands.
  out.append(page.substr(pos));
  return out;
}

std::string script_json(const Json& value) {
  return text::replace_all(json::dump(value), "<", "\\u003c");
}

std::string esc(std::string_view text) { return text::html_escape(text); }

// Trimmed for the test alone; a value that is not blank keeps its outer spaces.
std::string or_text(std::string value, std::string_view fallback) {
  return text::trim(value).empty() ? std::string(fallback) : value;
}

}  // namespace fennix::site
