// The daily conclusion (今日雷达结论): the three directions most worth doing today, from the
// latest scan's candidates, today's hot-topic ideas and the first stored cards, ranked by a
// simple score and compared with the previous build, which the file daily_analysis.json keeps.
// When the same direction stays on top for consecutive builds the list is rotated so that the
// user does not see the same first item every time. No model is needed.
//
// Thread-safety: request threads and the refresh worker may build at once; the in-process cache
// (result and time together) is replaced as a whole and the last writer of the file wins.
#pragma once

#include <optional>
#include <string>

#include "util/json.h"

namespace fennix {
class Store;
}

namespace fennix::daily {

inline constexpr double kCacheSeconds = 14400;

// {ok, date, generated_at, projects, reflection, same_days, rotated (this build moved the top
// project back), new_rising, trend_states, trend_base, new_gaps (gaps::newly_one_sided),
// first_party (first_party_brief.h)}. Served from the cache (whatever the path) unless forced or
// older than four hours; `path` is the file compared with and written (atomically; a write
// failure is ignored). A missing or unreadable file means no previous day.
Json build_daily(Store& store, const Json& settings,
                 const std::optional<std::string>& path = std::nullopt, bool force = false);

// Empties the cache (tests).
void clear_cache();

// Lines joined by line breaks, without a final one.
std::string to_markdown(const Json& daily);

// At most three project records, best first.
Json _collect_projects(const Store& store, const Json& settings);

}  // namespace fennix::daily
