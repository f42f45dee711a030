// The rule by which the first-run samples step aside, for the statements that list, count and
// rank signals and cards on the caller's connection.
#pragma once

#include <string_view>

#include "store/sqlite.h"

namespace fennix::store {

// Whether the seeded rows are left out now: the library holds a signal that was not seeded (from
// a scan, a capture or an import) and the setting `show_samples` is not "1".
bool samples_hidden(sqlite::Database& db);

// " AND sample = 0" while the samples are hidden, else nothing: appended to a WHERE clause over
// signals or opportunities.
std::string_view sample_clause(sqlite::Database& db);

}  // namespace fennix::store
