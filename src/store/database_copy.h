// Moving a library up: every table of a data folder's SQLite file copied into an empty
// PostgreSQL database, row for row and with the rows' places (so listings keep their order),
// protected secrets as they are. The file is first brought to this program's schema.
//
// Thread-safety: one copy at a time per target; the source file should not be written while it
// runs (the desktop program closed).
// Failure: std::runtime_error with the Chinese message the terminal shows: a target that
// already holds Tolvane tables is refused before anything is written; a table whose copy does
// not hold as many rows as the file is named.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace fennix::store {

struct CopiedTable {
  std::string name;
  long long rows = 0;
};

// Copies the database file at `from` into the PostgreSQL database `to_url`; `progress` hears a
// line of Chinese text as each table is done (and every so many rows of a long one).
std::vector<CopiedTable> copy_database(const std::string& from, const std::string& to_url,
                                       const std::function<void(const std::string&)>& progress);

}  // namespace fennix::store
