// Address normalisation and duplicate keys on arbitrary text: the input is split into a url,
// a quote and a title; the key never crashes and does not depend on anything but them.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "analysis/normalize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t a = input.find('\n');
  size_t b = a == std::string_view::npos ? a : input.find('\n', a + 1);
  std::string_view url = input.substr(0, a);
  std::string_view quote = a == std::string_view::npos ? "" : input.substr(a + 1, b - a - 1);
  std::string_view title = b == std::string_view::npos ? "" : input.substr(b + 1);
  fennix::Json sig = {{"url", url}, {"quote", quote}, {"title", title}, {"source", "hn"}};
  (void)fennix::normalize::is_feed_url(url);
  std::string key = fennix::normalize::dedupe_key(sig);
  if (fennix::normalize::dedupe_key(sig) != key) std::abort();
  (void)fennix::normalize::signal_score(sig);
  return 0;
}
