/*
 * Turns the raw bytes of a request head into an HttpRequest and refuses whatever two readers could
 * understand differently. find_head_end says where the head stops in a buffer; parse_request_head
 * then takes the request line and the fields apart, answering 0 or the HTTP status to refuse with.
 * declared_length works on the parsed headers afterwards. A refused head can leave the request
 * partly filled, so its fields count only after a 0.
 */
#include "http/request_head.h"

#include "util/text.h"

namespace fennix::http {
namespace {

// Eighteen digits stay below the long long maximum of about 9.2e18, so std::stoll in
// declared_length cannot overflow.
constexpr size_t kMaxLengthDigits = 18;

bool is_tchar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds 'A' (0x41) onto 'a' (0x61), so one range test covers both cases.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!is_tchar(c)) return false;
  return true;
}

// Field values may hold visible characters, spaces, tabs and obs-text, never other controls.
bool is_field_value(std::string_view s) {
  // The bytes must be unsigned here: as a signed char, obs-text from 0x80 up would be negative and
  // fail the test against 0x20.
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

bool is_target(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > kMaxLengthDigits) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Every Content-Length field, and every item of a comma list in one, must name the same
// number: a message that declares two lengths is read differently by different readers.
bool consistent_lengths(const HttpRequest& req) {
  std::string first;
  for (const auto& [name, value] : req.headers) {
    if (!text::ascii_iequals(name, "Content-Length")) continue;
    for (const auto& item : text::split(value, ",")) {
      std::string_view v = trim_ows(item);
      if (!all_digits(v)) return false;
      // Leading zeros do not make a different length.
      while (v.size() > 1 && v.front() == '0') v.remove_prefix(1);
      // An empty `first` means no length seen yet, which is unambiguous because all_digits refuses
      // empty items. "5, 05" passes as one length; "5, 6" does not.
      if (first.empty()) {
        first = std::string(v);
      } else if (v != first) {
        return false;
      }
    }
  }
  return true;
}

int parse_request_line(std::string_view line, HttpRequest& req) {
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return 400;
  size_t sp2 = line.find(' ', sp1 + 1);
  // Exactly two spaces are allowed, so "GET  / HTTP/1.1" with a doubled space gets 400.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return 400;
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!is_token(method) || !is_target(target)) return 400;
  bool well_formed = version.size() == 8 && version.substr(0, 5) == "HTTP/" && version[5] >= '0' &&
                     version[5] <= '9' && version[6] == '.' && version[7] >= '0' &&
                     version[7] <= '9';
  if (!well_formed) return 400;
  // The shape was checked first, so "HTTP/2.0" gets 505 while "HTTP/x" has already got 400.
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return 505;
  req.method = std::string(method);
  req.target = std::string(target);
  req.version = std::string(version);
  return 0;
}

}  // namespace

// The first field of that name wins. An absent field and an empty one both give "", so callers
// that must tell them apart use has_header.
std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::ascii_iequals(k, name)) return v;
  return "";
}

bool HttpRequest::has_header(std::string_view name) const {
  for (const auto& kv : headers)
    if (text::ascii_iequals(kv.first, name)) return true;
  return false;
}

// Returns the offset just past the blank line: 18 for "GET / HTTP/1.1\r\n\r\n". A 0 means either
// that the end has not come yet or, with `bare_lf` set, that a line ended without "\r". The checks
// look back before `from`, so a search may resume at newly read bytes even when the terminator was
// split between reads.
size_t find_head_end(std::string_view buf, size_t from, bool& bare_lf) {
  bare_lf = false;
  for (size_t i = buf.find('\n', from); i != std::string_view::npos; i = buf.find('\n', i + 1)) {
    if (i == 0 || buf[i - 1] != '\r') {
      bare_lf = true;
      return 0;
    }
    // "\r\n" right after the previous line's "\r\n": the empty line that ends the head.
    if (i >= 3 && buf[i - 2] == '\n' && buf[i - 3] == '\r') return i + 1;
  }
  return 0;
}

// Fields are appended to `req.headers`, so `req` must start out empty, or old fields would count
// in the Host and length checks.
int parse_request_head(std::string_view head, HttpRequest& req) {
  size_t eol = head.find("\r\n");
  if (eol == std::string_view::npos) return 400;
  if (int status = parse_request_line(head.substr(0, eol), req)) return status;
  int hosts = 0;
  for (size_t pos = eol + 2; pos < head.size();) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) return 400;
    std::string_view line = head.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) break;
    // A line that starts with whitespace continues the previous one (obs-fold).
    if (line.front() == ' ' || line.front() == '\t') return 400;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return 400;
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim_ows(line.substr(colon + 1));
    // A space is no token character, so "Host : x" is refused here rather than read as Host.
    if (!is_token(name) || !is_field_value(value)) return 400;
    if (text::ascii_iequals(name, "Host")) ++hosts;
    req.headers.emplace_back(std::string(name), std::string(value));
  }
  if (!consistent_lengths(req)) return 400;
  // HTTP/1.0 may leave Host out; neither version may repeat it.
  if (hosts > 1 || (hosts == 0 && req.version == "HTTP/1.1")) return 400;
  return 0;
}

long long declared_length(const HttpRequest& req) {
  if (!req.has_header("Content-Length")) return 0;
  std::string v = req.header("Content-Length");
  // The first item can stand for all of them once consistent_lengths has passed: "5, 5" gives 5.
  v = text::trim(v.substr(0, v.find(',')));
  if (!all_digits(v)) return -1;
  return std::stoll(v);
}

}  // namespace fennix::http
