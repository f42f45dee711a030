// The feed reader on arbitrary bytes: never crashes, never reads outside the document, and
// every entry it returns can be judged by the date test.
#include <cstdint>
#include <string_view>

#include "collect/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto read = fennix::collectors::_parse_rss_entries(input);
  for (const auto& entry : read.entries)
    (void)fennix::collectors::_keep_by_since(entry, "2026-01-01");
  return 0;
}
