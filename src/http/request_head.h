// Reading an HTTP/1.1 request head as strictly as RFC 9112 asks: the request line, the header
// fields and the framing facts the connection needs (declared body length, Host). Anything a
// lenient reader and a strict one could read differently (whitespace before a colon, folded
// lines, conflicting lengths, a bare line feed) is refused rather than guessed at.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fennix::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;  // as received: path and query
  std::string version;
  HeaderList headers;
  std::string peer;  // the socket peer's address, e.g. "127.0.0.1" or "::1"

  // First value of the header (case-insensitive name), or "".
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

// Where the head ends in `buf`: the offset just past the empty line, 0 when it has not
// arrived whole yet. Only bytes from `from` on are looked at for the first time (the caller
// passes how far it had looked before, so a head that trickles in is not scanned over and
// over). A line feed without its carriage return sets `bare_lf`: such a head is refused at
// once instead of waiting for a "\r\n\r\n" that may never come.
size_t find_head_end(std::string_view buf, size_t from, bool& bare_lf);

// Parses a whole head (up to and including the empty line) into `req`. Returns 0 when it is
// acceptable, else the status to refuse it with: 400 for a malformed line, a field that is
// not a token followed by a colon, an obsolete folded line, conflicting Content-Length
// values, or an HTTP/1.1 request without exactly one Host; 505 for another HTTP version.
int parse_request_head(std::string_view head, HttpRequest& req);

// The declared body length: 0 without Content-Length, -1 when it is not a number.
long long declared_length(const HttpRequest& req);

}  // namespace fennix::http
