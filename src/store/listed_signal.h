// A listed signal in the form the first screen sends it: the record as compact JSON text, and
// the stored columns that callers narrow the list by without reading the record.
#pragma once

#include <string>
#include <vector>

namespace fennix {

struct ListedSignal {
  std::string json;
  std::string scan_id;  // empty when none
  std::string confidence;
  std::string money_level;
};

using SignalList = std::vector<ListedSignal>;

// The list as one JSON array text.
std::string to_json_text(const SignalList& list);

}  // namespace fennix
