// A thin RAII layer over the store's database: a connection, prepared statements whose values
// are always bound, and write transactions. The SQL is SQLite's; the same layer speaks
// PostgreSQL when opened on a postgresql:// URL, translating each statement once
// (store/pg_dialect.h), so the store's code is written once for both engines.
// A Database and its Statements belong to one thread at a time; open one connection per
// operation rather than sharing one between threads. That is cheap: a closed connection is kept
// for the next one opened on the same file or URL (at most kPoolSize open per URL).
// Every failure throws sqlite::Error carrying the engine's own message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "store/engine.h"
#include "util/json.h"

struct sqlite3;

namespace fennix::sqlite {

// How long a statement waits for a lock held by another connection before failing.
inline constexpr int kBusyTimeoutMs = 30000;
// Connections open at once to one PostgreSQL database from this process.
inline constexpr int kPoolSize = 16;
// The code of an Error that says the database server could not be reached (an extended code
// of SQLite's CANTOPEN that SQLite itself never gives).
inline constexpr int kUnreachable = 14 | (100 << 8);

// True when `location` is a PostgreSQL connection URL rather than a file path.
bool is_url(std::string_view location);
// The location as it may be shown or logged: a URL's password is replaced by "***".
std::string redacted(std::string_view location);
// Closes the kept connections to `location` (one about to be dropped); in use ones go on.
void close_idle(const std::string& location);

class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

class Statement {
 public:
  explicit Statement(std::unique_ptr<engine::Cursor> cursor);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1.
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  // The same without a copy: the engine reads the text where it is.
  // REQUIRES: the text stays in place and unchanged until the statement is reset.
  Statement& bind_in_place(int index, std::string_view value);
  Statement& bind(int index, long long value);
  Statement& bind(int index, int value) { return bind(index, static_cast<long long>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::nullptr_t);
  // Binds the values to parameters 1, 2, ...
  template <typename... Args>
  Statement& bind_all(const Args&... args) {
    [[maybe_unused]] int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // Runs to the next row; false when the statement has finished.
  bool step();
  // Runs a statement that returns no rows.
  void run();
  // Makes the statement ready to run again with new values.
  void reset();

  int columns() const;
  std::string column_name(int col) const;
  // REQUIRES: the column exists; throws sqlite::Error otherwise.
  int column_index(std::string_view name) const;
  bool is_null(int col) const;
  // What the value in the column of the current row is.
  engine::Type type(int col) const;
  std::string text(int col) const;  // NULL reads as ""
  // The same without a copy; valid until the next step() or reset().
  std::string_view text_view(int col) const;
  long long integer(int col) const;  // NULL reads as 0
  double real(int col) const;
  bool is_null(std::string_view name) const { return is_null(column_index(name)); }
  std::string text(std::string_view name) const { return text(column_index(name)); }
  long long integer(std::string_view name) const { return integer(column_index(name)); }
  double real(std::string_view name) const { return real(column_index(name)); }
  // The current row as an object keyed by column name; NULL becomes null.
  Json row() const;
  // Runs to the end; the list of every remaining row as row() gives it.
  Json rows();

 private:
  std::unique_ptr<engine::Cursor> cursor_;
};

class Database {
 public:
  // Opens (creating when missing) the database file with the busy time-out set, or takes a
  // kept connection to the same file. Settings made on a connection (pragmas) stay with it.
  // On a URL: takes a kept connection to that PostgreSQL database or opens one, waiting for a
  // free one when kPoolSize are in use.
  explicit Database(const std::string& location);
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs SQL that carries no values (schema scripts, pragmas).
  void exec(std::string_view sql);
  template <typename... Args>
  Statement prepare(std::string_view sql, const Args&... args) {
    Statement s(connection_->prepare(sql));
    s.bind_all(args...);
    return s;
  }
  // Runs one statement that returns no rows; the number of rows it changed.
  template <typename... Args>
  int run(std::string_view sql, const Args&... args) {
    prepare(sql, args...).run();
    return changes();
  }
  // The first column of the first row as an integer, 0 when there is no row.
  template <typename... Args>
  long long scalar(std::string_view sql, const Args&... args) {
    Statement s = prepare(sql, args...);
    return s.step() ? s.integer(0) : 0;
  }

  // The same for a statement without values run at nearly every request: the connection keeps
  // it prepared (in the pool too), so that it is parsed once per connection, not at every call.
  long long kept_scalar(std::string_view sql);

  int changes() const;
  std::int64_t last_insert_rowid() const;
  // True when `table` has a column named `column`.
  bool has_column(std::string_view table, std::string_view column);
  // True when the database has a table named `table`.
  bool has_table(std::string_view table);
  // A consistent copy of the whole database into the file at `path` (replaced when present).
  // REQUIRES: an SQLite database.
  void backup_to(const std::string& path);
  engine::Kind kind() const { return connection_->kind(); }
  bool is_postgresql() const { return kind() == engine::Kind::postgresql; }
  // REQUIRES: an SQLite database.
  sqlite3* handle() const { return static_cast<sqlite3*>(connection_->handle()); }
  // True when this is a kept connection taken again, whose pragmas are already set.
  bool reused() const { return connection_->reused(); }

 private:
  std::unique_ptr<engine::Connection> connection_;
};

// A write transaction (BEGIN IMMEDIATE, so the write lock is taken at once and waited for under
// the busy time-out; on PostgreSQL one lock taken by every writer of every process, so writers
// follow one another there too); rolled back when destroyed without commit().
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace fennix::sqlite
