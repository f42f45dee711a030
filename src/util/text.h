// UTF-8 text helpers. Lengths, cuts and counts are in code points, never bytes; whitespace is
// every Unicode White_Space character (the ideographic space U+3000 included). Invalid UTF-8
// is read as U+FFFD. All functions are pure and safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fennix::text {

std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);
std::string to_utf8(char32_t c);
// The text with every invalid byte sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);

bool is_space(char32_t c);
// Number of code points.
size_t length(std::string_view s);
// The first n code points.
std::string cut(std::string_view s, size_t n);
// Text shown shortened: `s` when it has at most n code points; else, with "…" at the end and n
// code points in all, cut after the last sentence end (。！？；!?;) or before the last clause
// break (，、：,: or a space) in its last third, and never inside a Latin word or number.
std::string shorten(std::string_view s, size_t n);
// n code points starting at code point `start` (to the end when n is npos).
std::string substr(std::string_view s, size_t start, size_t n = std::string::npos);

// Unicode whitespace trimmed at both ends.
std::string trim(std::string_view s);
// The same into `out`, whose storage is reused.
void trim(std::string_view s, std::string& out);
// The same without a copy where it can: ASCII text is trimmed in place, other text into
// `scratch`, which the result then points into until its next use.
std::string_view trimmed(std::string_view s, std::string& scratch);
// Every whitespace run replaced by one space, ends trimmed.
std::string clean(std::string_view s);
// Unicode lower-casing (full case mapping).
std::string lower(std::string_view s);
std::string ascii_lower(std::string_view s);
// The simple (one-character) lower-case mapping of one code point.
char32_t lower_char(char32_t c);
// Equal but for the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);

bool contains(std::string_view hay, std::string_view needle);
// Case-insensitive (Unicode lower-cased) containment.
bool icontains(std::string_view hay, std::string_view needle);
// Every part between separators, empty ones included: "a,,b" gives three parts and "" one
// empty part. An empty separator gives the whole text as the only part.
std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// An http:// or https:// address (the scheme in any case).
bool is_web_link(std::string_view url);

// Percent-encoding of every byte outside A-Z a-z 0-9 - _ . ~ (RFC 3986 unreserved).
std::string url_encode(std::string_view s);
// Percent-decoding; with plus_as_space a '+' becomes a space (form encoding).
std::string url_decode(std::string_view s, bool plus_as_space = false);
// Decodes named (HTML5 common set) and numeric character references. Unknown names and
// named references without their ';' stay as they are; numeric ones read as browsers read
// them (C1 codes as Windows-1252, invalid code points as U+FFFD).
std::string html_unescape(std::string_view s);
// Escapes & < > " ' for HTML text and attribute values.
std::string html_escape(std::string_view s);

}  // namespace fennix::text
