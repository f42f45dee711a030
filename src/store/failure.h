// Failure: the kind of a failed store operation, named without the database engine's own codes,
// so that a caller can tell the user what went wrong and what to do (free disk space, fix the
// data folder's permissions, restore a backup) without knowing which engine the store runs on.
// Store operations that let database errors reach the caller throw an exception derived from
// std::runtime_error whose what() is the engine's own message; failure_of names its kind.
//
// Thread-safety: pure; safe from any thread.
#pragma once

#include <exception>

namespace fennix::store {

enum class Failure {
  other,      // not a store failure, or one of no kind below
  disk_full,  // the disk (or the database's size limit) is full: the change was not written
  read_only,  // the database can be read but not written
  io_error,   // reading or writing the file failed: the change may not have been written
  damaged,    // the file is damaged or is not a database
  // the database server cannot be reached (down, restarting, the network): try again later
  unavailable,
};

// The kind of `error`: the kind of a database failure a store operation threw, Failure::other
// for any other exception. Never throws.
Failure failure_of(const std::exception& error) noexcept;

}  // namespace fennix::store
