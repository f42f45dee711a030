/*
 * Turns raw bytes and markup from outside into UTF-8 text and Markdown links. Feed bodies pass
 * through decode_body, which falls back to from_gbk, before their declaration is edited;
 * markdown_link relies on is_web_link to refuse other schemes.
 */
#include "collect/outside_text.h"

#include <fmt/format.h>
#include <unicode/ucnv.h>

#include <memory>
#include <vector>

#include "util/regex.h"
#include "util/text.h"

namespace fennix::collectors {

// With `tag_space`, "<p>a</p><p>b</p>" becomes "a b"; without it, "ab".
std::string clean_outside(std::string_view html, bool tag_space) {
  static const Regex tags("<[^>]*>", Regex::kNone);
  return text::clean(text::html_unescape(tags.replace(html, tag_space ? " " : "")));
}

namespace {

std::string from_gbk(std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open("GBK", &status), ucnv_close);
  if (U_FAILURE(status)) return text::valid_utf8(bytes);
  // GBK needs at least one byte per UTF-16 unit, so this size plus a terminator suffices.
  std::vector<UChar> wide(bytes.size() + 1);
  int32_t n = ucnv_toUChars(conv.get(), wide.data(), static_cast<int32_t>(wide.size()),
                            bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return text::valid_utf8(bytes);
  std::string out;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> utf8(ucnv_open("UTF-8", &status), ucnv_close);
  // A UTF-16 unit takes at most three UTF-8 bytes; a surrogate pair takes four for two units.
  out.resize(static_cast<size_t>(n) * 3 + 1);
  int32_t m = ucnv_fromUChars(utf8.get(), out.data(), static_cast<int32_t>(out.size()), wide.data(),
                              n, &status);
  if (U_FAILURE(status)) return text::valid_utf8(bytes);
  out.resize(static_cast<size_t>(m));
  return out;
}

}  // namespace

std::string decode_body(std::string_view bytes) {
  std::string utf8 = text::valid_utf8(bytes);
  if (text::cut(utf8, 3000).find("\xEF\xBF\xBD") == std::string::npos) return utf8;
  return from_gbk(bytes);
}

std::string feed_text(std::string_view bytes) {
  // Anchored at the start, so the same words later in the feed stay untouched.
  static const Regex declared_encoding(R"(^(\s*<\?xml[^>]*?)\s+encoding\s*=\s*["'][^"']*["'])");
  return declared_encoding.replace(decode_body(bytes), "$1");
}

bool is_web_link(std::string_view url) {
  std::string head = text::ascii_lower(text::trim(url).substr(0, 8));
  return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

std::string markdown_link(std::string_view label, std::string_view url) {
  std::string target = text::trim(url);
  if (!is_web_link(target)) return "";
  std::string shown;
  for (char c : label) {
    // The backslash is escaped too; a trailing one would otherwise cancel the closing bracket.
    if (c == '[' || c == ']' || c == '\\') shown += '\\';
    shown += (c == '\n' || c == '\r') ? ' ' : c;
  }
  std::string link;
  for (char c : target) {
    auto u = static_cast<unsigned char>(c);
    // "(" becomes "%28". An existing "%" is left alone, so encoded addresses are not encoded
    // twice.
    if (u < 0x20 || c == ' ' || c == '(' || c == ')' || c == '<' || c == '>' || c == '|') {
      link += fmt::format("%{:02X}", u);
    } else {
      link += c;
    }
  }
  return "[" + shown + "](" + link + ")";
}

}  // namespace fennix::collectors
