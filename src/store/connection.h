// The SQLite connection under a Store, opened the way each store operation opens its own: the
// busy time-out of store/sqlite.h, synchronous=NORMAL and the file read rather than mapped.
// Outside src/store/ this is only for benches that time a raw reference loop beside a Store
// operation and for tests that look into the file; the program itself goes through Store
// operations, so that no SQL is written outside src/store/ (tests/layout_check.sh keeps src/
// so).
//
// Thread-safety: a connection belongs to one thread at a time (store/sqlite.h); opening one is
// safe from any thread. Fails by throwing sqlite::Error when the file cannot be opened.
#pragma once

#include <string>

#include "store/sqlite.h"
#include "store/store.h"

namespace fennix::store {

// A new connection to the database file at `db_path`; let it go when done.
sqlite::Database connect(const std::string& db_path);
// The same on the store's file.
inline sqlite::Database connect(const Store& store) { return connect(store.path()); }

}  // namespace fennix::store
