/*
 * Sorts a caught exception into a Failure by its dynamic type and then by the result code it
 * carries.
 */
#include "store/failure.h"

#include <sqlite3.h>

#include "store/sqlite.h"

namespace fennix::store {

Failure failure_of(const std::exception& error) noexcept {
  const auto* db = dynamic_cast<const sqlite::Error*>(&error);
  if (!db) return Failure::other;
  if (db->code() == sqlite::kUnreachable) return Failure::unavailable;
  // The primary result code: the low byte of an extended one.
  switch (db->code() & 0xFF) {
    case SQLITE_FULL:
      return Failure::disk_full;
    case SQLITE_READONLY:
      return Failure::read_only;
    // Extended codes land here too: SQLITE_IOERR_READ is 266, or 0x10A, whose low byte is 10,
    // SQLITE_IOERR.
    case SQLITE_IOERR:
      return Failure::io_error;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return Failure::damaged;
    default:
      return Failure::other;
  }
}

}  // namespace fennix::store
