// Scan time windows: the names a scan request may carry and the lower date each one resolves to,
// counted back from today's local date. "auto" is incremental: it starts one day before the day
// of the last scan (the setting `scan_cursor`), so a source late in publishing is not missed.
// Pure functions of their arguments and the process clock; safe from any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace fennix::scan {

struct WindowName {
  std::string_view name;
  std::optional<int> days;  // none for "auto" and "all", which are resolved by rule
};

inline constexpr std::array<WindowName, 6> WINDOWS{{
    {"auto", std::nullopt},
    {"1d", 1},
    {"7d", 7},
    {"30d", 30},
    {"90d", 90},
    {"all", std::nullopt},
}};

struct Window {
  std::optional<std::string> since;  // "%Y-%m-%d"; none means no lower date
  std::string desc;                  // how the progress log and the conclusion word it
};

// An empty (or blank) window is "auto"; a name outside WINDOWS counts as 7 days.
Window resolve_since(std::string_view window, const Json& settings);

// The local date `days` days before `date` ("%Y-%m-%d"); nothing when `date` is not a date.
std::optional<std::string> days_before(std::string_view date, int days);

}  // namespace fennix::scan
