// The canonical listing reader against the general parser: when split_canonical accepts a
// text, json::parse accepts it too, gives an object whose members are the ones split out (in
// order, keys and values alike: canonical_tree equals the parsed member) and writes it back
// byte for byte; the reader never reads outside the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/json_text.h"

using namespace fennix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of the exact size, so that a read past the end is seen by AddressSanitizer.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<json::RawMember> members;
  const bool split = json::split_canonical(text, members);
  if (!split) return 0;
  const auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) std::abort();
  if (parsed->size() != members.size()) std::abort();
  if (json::dump(*parsed) != text) std::abort();
  size_t i = 0;
  for (auto it = parsed->begin(); it != parsed->end(); ++it, ++i) {
    std::string key;
    if (!json::unescape(members[i].key, key) || key != it.key()) std::abort();
    if (json::canonical_tree(members[i].value) != it.value()) std::abort();
    std::string again;
    json::append_value(again, it.value());
    if (again != members[i].value) std::abort();
  }
  return 0;
}
