// Scan history: the per-visitor list of finished scans, so that a site visitor, whose scans are
// not stored, can read their conclusions again. Each token keeps only its newest rows, each row
// only the first signals in brief; the rows are kept by the store (Store::add_scan_history,
// Store::scan_history). Safe from any thread, as the store is.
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
// token's rows to the newest kHistoryKept. Database errors reach the caller (store/failure.h).
void add_history(Store& store, std::string_view token, std::string_view scan_id,
                 std::string_view summary, const Json& signals, std::string_view window_desc);

// The token's newest rows: id, scan_id, summary, signals (parsed; unreadable JSON reads as an
// empty list), window_desc, created_at. Database errors reach the caller (store/failure.h).
Json history(const Store& store, std::string_view token, int limit = 10);

}  // namespace fennix::scan
