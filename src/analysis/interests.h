// Interest modules: the eight fixed areas the user can follow in the daily intel view, each with
// keywords that drive the intel keyword scans. The selection lives in the settings `interests`
// (module ids) and `intel_extra` (the user's own words), both comma lists that accept ASCII ","
// and full-width "，"; callers pass the setting values in. The table is constant-initialised and
// every function is pure, so all of it is safe from any thread.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace fennix::intel {

struct InterestModule {
  std::string_view id;
  std::string_view name;
  std::string_view icon;  // one emoji
  std::string_view desc;
  std::span<const std::string_view> keywords;  // matched elsewhere as lower-cased substrings
};

// In display order.
extern const std::span<const InterestModule> MODULES;
extern const std::map<std::string_view, const InterestModule*> MODULE_MAP;

// Every module as {id, name, icon, desc}, in table order.
Json available();

// The known module ids named by the setting `interests`, in the order (and with the repeats)
// written.
std::vector<std::string> selected_ids(std::string_view interests);

// At most 40 scan keywords: the words of the given modules (of all modules when `ids` is empty)
// followed by the words of `extra` (the setting `intel_extra`), repeats by lower-cased form
// dropped with the first spelling kept. When the list overflows, module words give way so that
// the user's own words are always kept.
std::vector<std::string> keywords_for(const std::vector<std::string>& ids,
                                      std::string_view extra = {});

}  // namespace fennix::intel
