// The request-head reader on arbitrary bytes: finding the end of a head and parsing it never
// crash, and a head that parses has a well-formed request line.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/request_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  bool bare_lf = false;
  size_t end = fennix::http::find_head_end(input, 0, bare_lf);
  std::string_view head = end ? input.substr(0, end) : input;
  fennix::http::HttpRequest req;
  if (fennix::http::parse_request_head(head, req) == 0) {
    if (req.method.empty() || req.target.empty() || req.target.find(' ') != std::string::npos)
      std::abort();
    if (req.version != "HTTP/1.1" && req.version != "HTTP/1.0") std::abort();
    (void)fennix::http::declared_length(req);
  }
  return 0;
}
