// The keyword scan for the user's interest modules: the automatic scan at start and the intel
// view's collection both scan with the modules' keywords and the user's own words.
// Pure; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "scan/scan_manager.h"

namespace fennix::scan {

inline constexpr int kInterestScanLimit = 30;

// A scan of the keywords (intel::keywords_for of the modules and the user's words) joined with
// ", " over every source on by default, limit 30, window "auto", mode "keyword" (or "auto"
// without keywords); stored, with no visitor token.
ScanJob interest_job(const std::vector<std::string>& keywords);

}  // namespace fennix::scan
