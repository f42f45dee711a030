// Scan history: the per-visitor list of finished scans (table scan_history), so that a site
// visitor, whose scans are not stored, can read their conclusions again. Each token keeps only
// its newest rows. Safe from any thread: writers take the store's lock like every store writer.
#pragma once

#include <string_view>

#include "util/json.h"

namespace fennix {
class Store;
}

namespace fennix::scan {

inline constexpr int kHistoryKept = 20;
inline constexpr int kHistorySignals = 20;

// Writes one row (the first signals reduced to what a history entry shows) and trims the
// token's rows to the newest kHistoryKept. Throws sqlite::Error.
void add_history(Store& store, std::string_view token, std::string_view scan_id,
                 std::string_view summary, const Json& signals, std::string_view window_desc);

// The token's newest rows: id, scan_id, summary, signals (parsed; unreadable JSON reads as an
// empty list), window_desc, created_at. Throws sqlite::Error.
Json history(const Store& store, std::string_view token, int limit = 10);

}  // namespace fennix::scan
