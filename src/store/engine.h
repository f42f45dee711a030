// The seam under sqlite::Database: what one database engine gives the store's thin layer (a
// connection that prepares statements and runs scripts, and a cursor over one statement's
// rows). store/sqlite.cpp holds the SQLite engine, store/postgres.cpp the PostgreSQL one;
// store/sqlite.h chooses between them by what the database location names.
//
// Thread-safety: a Connection and its Cursors belong to one thread at a time. Every failure
// throws sqlite::Error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace fennix::sqlite::engine {

enum class Kind { sqlite, postgresql };
enum class Type { null, integer, real, text };

class Cursor {
 public:
  virtual ~Cursor() = default;
  // REQUIRES (in_place): the text stays in place until the cursor is reset.
  virtual void bind_text(int index, std::string_view value, bool in_place) = 0;
  virtual void bind_integer(int index, long long value) = 0;
  virtual void bind_real(int index, double value) = 0;
  virtual void bind_null(int index) = 0;
  virtual bool step() = 0;
  virtual void reset() = 0;
  virtual int columns() const = 0;
  virtual std::string column_name(int col) const = 0;
  virtual Type type(int col) const = 0;
  virtual std::string_view text(int col) const = 0;
  virtual long long integer(int col) const = 0;
  virtual double real(int col) const = 0;
};

class Connection {
 public:
  // Gives the connection back to its pool when it is fit to be used again.
  virtual ~Connection() = default;
  virtual Kind kind() const = 0;
  virtual std::unique_ptr<Cursor> prepare(std::string_view sql) = 0;
  virtual void exec(std::string_view sql) = 0;
  // The first column of the first row of a statement without values, 0 without a row. An
  // engine may keep the statement prepared with the connection (in its pool too).
  virtual long long kept_scalar(std::string_view sql) {
    std::unique_ptr<Cursor> cursor = prepare(sql);
    return cursor->step() ? cursor->integer(0) : 0;
  }
  virtual int changes() const = 0;
  virtual std::int64_t last_insert_rowid() = 0;
  virtual void backup_to(const std::string& path) = 0;
  virtual bool reused() const = 0;
  // The engine's own handle, for the SQLite-only code that needs it.
  virtual void* handle() const = 0;
};

std::unique_ptr<Connection> open_sqlite(const std::string& path);
// REQUIRES: `url` is a postgresql:// or postgres:// connection URL.
std::unique_ptr<Connection> open_postgresql(const std::string& url);

}  // namespace fennix::sqlite::engine
