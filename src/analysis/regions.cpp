/*
 * The first test that answers wins, so a listed source such as `hn` stays "intl" even when the
 * language is "zh" or the platform label is Chinese.
 */
#include "analysis/regions.h"

#include <algorithm>

#include "util/text.h"

namespace fennix::regions {

bool is_cjk(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

std::string region_of(std::string_view source, std::string_view platform, std::string_view lang) {
  auto known = SOURCE_REGION.find(text::lower(text::trim(source)));
  if (known != SOURCE_REGION.end()) return std::string(known->second);
  if (lang == "zh") return "cn";
  std::u32string label = text::to_u32(platform);
  if (std::any_of(label.begin(), label.end(), is_cjk)) return "cn";
  return "intl";
}

std::string region_label(std::string_view region) {
  // Mapping other values to "intl" first keeps `at` from throwing.
  return std::string(REGIONS.at(region == "cn" ? "cn" : "intl"));
}

}  // namespace fennix::regions
