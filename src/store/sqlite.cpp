#include "store/sqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace fennix::sqlite {
namespace {

// The connection's message is copied at once, before another call on it can replace it; without a
// connection only the general text for the code is available.
[[noreturn]] void fail(sqlite3* db, int code) {
  throw Error(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

void check(sqlite3* db, int code) {
  if (code != SQLITE_OK) fail(db, code);
}

// Which file a path named when a connection was opened, so that a kept connection is never
// handed out for a file that has since been replaced or removed.
struct FileId {
  unsigned long long device = 0, inode = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino)};
}

// Closes the connection with the statements it keeps prepared.
void close(sqlite3* db, const std::vector<sqlite3_stmt*>& kept) {
  for (sqlite3_stmt* stmt : kept) sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
}

// Idle connections by file, enough for the request threads of a busy site working at the same
// time: a connection opened anew reads the whole schema first, which costs more than most
// requests. Once no connection to the file has been in use for a second, more than a few idle
// ones are closed: each holds its descriptors and the pages its page cache kept.
//
// A connection closed while another connection of the process holds a lock on the same file
// (in WAL mode every open connection holds one, the idle ones kept here too) cannot release its
// descriptor: POSIX locks belong to the process, so SQLite keeps it until no connection holds a
// lock on the file any more. After a burst of requests on many threads the program would hold
// one descriptor per thread of the burst for good. So once such a close happened, the moment the
// file's last connection in use comes back the idle ones are closed as well, and with the last
// lock the kept descriptors go.
class Pool {
 public:
  // An idle connection to `file` at `path` and the statements it keeps, or nullptr when the
  // caller must open one.
  sqlite3* take(const std::string& path, const FileId& file, std::vector<sqlite3_stmt*>& kept) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (it->path != path) {
        ++it;
        continue;
      }
      Idle idle = std::move(*it);
      it = idle_.erase(it);
      if (idle.file == file) {
        kept = std::move(idle.kept);
        return idle.db;
      }
      close_locked(path, idle.db, idle.kept);  // the file at the path was replaced
    }
    return nullptr;
  }

  // A connection to `path` is in use (taken, or opened by the caller).
  void opened(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++files_[path].in_use;
  }

  // The connection in use comes back: kept when it is `reusable` and the file keeps fewer than
  // kPerFile, else closed.
  void give(std::string path, const FileId& file, sqlite3* db, std::vector<sqlite3_stmt*> kept,
            bool reusable) {
    std::lock_guard<std::mutex> lock(mutex_);
    File& state = files_[path];
    --state.in_use;
    size_t held = 0;
    for (const Idle& idle : idle_) held += idle.path == path;
    if (reusable && held < kPerFile) {
      idle_.push_back({path, file, db, std::move(kept)});
      ++held;
    } else {
      close_locked(path, db, kept);
    }
    if (state.in_use > 0) return;
    if (!state.held_descriptors && held > kKeptAtRest) {
      state.resting_since = std::chrono::steady_clock::now();
      wake_reaper();
      return;
    }
    if (state.held_descriptors) close_idle(path);
    files_.erase(path);  // nothing in use: the state starts afresh
  }

 private:
  static constexpr size_t kPerFile = 64;
  static constexpr size_t kKeptAtRest = 4;
  struct Idle {
    std::string path;
    FileId file;
    sqlite3* db;
    std::vector<sqlite3_stmt*> kept;
  };
  // How long a file with more than kKeptAtRest idle connections rests before they are closed.
  static constexpr std::chrono::seconds kRest{1};
  struct File {
    size_t in_use = 0;
    bool held_descriptors = false;  // a connection was closed while others were open
    std::chrono::steady_clock::time_point resting_since;  // when in_use last became 0
  };

  // Closes every idle connection to `path`: closing only some would leave their descriptors held
  // by the locks of the others.
  void close_idle(const std::string& path) {
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (it->path != path) {
        ++it;
        continue;
      }
      close(it->db, it->kept);
      it = idle_.erase(it);
    }
  }

  // REQUIRES: mutex_ held.
  void wake_reaper() {
    if (!reaper_started_) {
      reaper_started_ = true;
      std::thread([this] { reap(); }).detach();  // the pool is never destroyed
    }
  }

  // Closes the idle connections of the files that rested kRest with none in use.
  [[noreturn]] void reap() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      lock.unlock();
      std::this_thread::sleep_for(kRest);
      lock.lock();
      const auto now = std::chrono::steady_clock::now();
      for (auto it = files_.begin(); it != files_.end();) {
        if (it->second.in_use > 0 || now - it->second.resting_since < kRest) {
          ++it;
          continue;
        }
        close_idle(it->first);
        it = files_.erase(it);
      }
    }
  }

  void close_locked(const std::string& path, sqlite3* db, const std::vector<sqlite3_stmt*>& kept) {
    close(db, kept);
    files_[path].held_descriptors = true;
  }

  std::mutex mutex_;
  bool reaper_started_ = false;
  std::vector<Idle> idle_;
  std::map<std::string, File> files_;
};

// Never destroyed, so that connections closed while the process ends still find it.
Pool& pool() {
  static Pool* instance = new Pool;
  return *instance;
}

class SqliteCursor : public engine::Cursor {
 public:
  // `connection` is held while the cursor lives, so that its connection is not kept for
  // another operation before the statement is finalised.
  SqliteCursor(sqlite3* db, std::string_view sql, std::shared_ptr<const void> connection)
      : db_(db), connection_(std::move(connection)) {
    check(db_, sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr));
  }
  ~SqliteCursor() override { sqlite3_finalize(stmt_); }

  void bind_text(int index, std::string_view value, bool in_place) override {
    check(db_, sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                                 in_place ? SQLITE_STATIC : SQLITE_TRANSIENT));
  }
  void bind_integer(int index, long long value) override {
    check(db_, sqlite3_bind_int64(stmt_, index, value));
  }
  void bind_real(int index, double value) override {
    check(db_, sqlite3_bind_double(stmt_, index, value));
  }
  void bind_null(int index) override { check(db_, sqlite3_bind_null(stmt_, index)); }

  bool step() override {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, rc);
  }
  void reset() override {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  int columns() const override { return sqlite3_column_count(stmt_); }
  std::string column_name(int col) const override {
    const char* name = sqlite3_column_name(stmt_, col);
    return name ? name : "";
  }
  engine::Type type(int col) const override {
    switch (sqlite3_column_type(stmt_, col)) {
      case SQLITE_NULL:
        return engine::Type::null;
      case SQLITE_INTEGER:
        return engine::Type::integer;
      case SQLITE_FLOAT:
        return engine::Type::real;
      default:
        return engine::Type::text;
    }
  }
  std::string_view text(int col) const override {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (!p) return {};
    return {p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
  }
  long long integer(int col) const override { return sqlite3_column_int64(stmt_, col); }
  double real(int col) const override { return sqlite3_column_double(stmt_, col); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<const void> connection_;
};

class SqliteConnection : public engine::Connection {
 public:
  explicit SqliteConnection(const std::string& path) : path_(path) {
    // SQLite counts every allocation under one process-wide lock unless told not to, which
    // makes the connections of many request threads wait on one another.
    static const bool uncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)uncounted;
    std::optional<FileId> file = file_id(path);
    if (file) {
      db_ = pool().take(path, *file, kept_);
      if (db_) {
        file_ = *file;
        reused_ = true;
        pool().opened(path_);
        return;
      }
    }
    int rc =
        sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw Error(rc, message + ": " + path);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // The write-ahead log is cut back to this size after a checkpoint; without a limit it keeps
    // the size of the largest burst of writes it ever held.
    sqlite3_exec(db_, "PRAGMA journal_size_limit = 67108864", nullptr, nullptr, nullptr);
    // A file this open created has an identity only now.
    file_ = file ? *file : file_id(path).value_or(FileId{});
    pool().opened(path_);
  }

  // Keeps the connection for reuse when it is idle, else closes it.
  ~SqliteConnection() override {
    // Only a connection with nothing left running and no transaction open is like a fresh one.
    // Statements of its own that SQLite modules keep prepared (FTS5 does, for its tables) stay.
    bool idle = sqlite3_get_autocommit(db_) && statements_.use_count() == 1;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); idle && s;
         s = sqlite3_next_stmt(db_, s))
      idle = !sqlite3_stmt_busy(s);
    try {
      pool().give(std::move(path_), file_, db_, std::move(kept_), idle && file_ != FileId{});
    } catch (...) {
      close(db_, kept_);
    }
  }

  engine::Kind kind() const override { return engine::Kind::sqlite; }
  std::unique_ptr<engine::Cursor> prepare(std::string_view sql) override {
    return std::make_unique<SqliteCursor>(db_, sql, statements_);
  }
  void exec(std::string_view sql) override {
    std::string script(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
      std::string text = message ? message : sqlite3_errstr(rc);
      sqlite3_free(message);
      throw Error(rc, text);
    }
  }
  long long kept_scalar(std::string_view sql) override {
    auto at = std::find_if(kept_.begin(), kept_.end(),
                           [&](sqlite3_stmt* stmt) { return sql == sqlite3_sql(stmt); });
    if (at == kept_.end()) {
      sqlite3_stmt* stmt = nullptr;
      check(db_, sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr));
      at = kept_.insert(kept_.end(), stmt);
    }
    const int rc = sqlite3_step(*at);
    const long long value = rc == SQLITE_ROW ? sqlite3_column_int64(*at, 0) : 0;
    sqlite3_reset(*at);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(db_, rc);
    return value;
  }
  int changes() const override { return sqlite3_changes(db_); }
  std::int64_t last_insert_rowid() override { return sqlite3_last_insert_rowid(db_); }
  void backup_to(const std::string& path) override {
    SqliteConnection target(path);
    sqlite3_backup* backup = sqlite3_backup_init(target.db_, "main", db_, "main");
    if (!backup) fail(target.db_, sqlite3_errcode(target.db_));
    sqlite3_backup_step(backup, -1);
    check(target.db_, sqlite3_backup_finish(backup));
  }
  bool reused() const override { return reused_; }
  void* handle() const override { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::string path_;
  FileId file_{};
  bool reused_ = false;
  // Shared by the cursors prepared here: one owner left means none of them lives.
  std::shared_ptr<const void> statements_ = std::make_shared<const int>(0);
  std::vector<sqlite3_stmt*> kept_;  // see kept_scalar
};

}  // namespace

std::unique_ptr<engine::Connection> engine::open_sqlite(const std::string& path) {
  return std::make_unique<SqliteConnection>(path);
}

bool is_url(std::string_view location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::string redacted(std::string_view location) {
  if (!is_url(location)) return std::string(location);
  // postgresql://user:password@host/...: the password runs from the first ':' after the
  // scheme to the last '@' before the path.
  const size_t from = location.find("://") + 3;
  const size_t path = location.find('/', from);
  const std::string_view authority = location.substr(from, path - from);
  const size_t at = authority.rfind('@');
  const size_t colon = authority.find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon > at)
    return std::string(location);
  return std::string(location.substr(0, from + colon + 1)) + "***" +
         std::string(location.substr(from + at));
}

Statement::Statement(std::unique_ptr<engine::Cursor> cursor) : cursor_(std::move(cursor)) {}
Statement::~Statement() = default;
Statement::Statement(Statement&& other) noexcept = default;
Statement& Statement::operator=(Statement&& other) noexcept = default;

Statement& Statement::bind(int index, std::string_view value) {
  cursor_->bind_text(index, value, false);
  return *this;
}

Statement& Statement::bind_in_place(int index, std::string_view value) {
  cursor_->bind_text(index, value, true);
  return *this;
}

Statement& Statement::bind(int index, long long value) {
  cursor_->bind_integer(index, value);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  cursor_->bind_real(index, value);
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  cursor_->bind_null(index);
  return *this;
}

bool Statement::step() { return cursor_->step(); }

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() { cursor_->reset(); }

int Statement::columns() const { return cursor_->columns(); }

std::string Statement::column_name(int col) const { return cursor_->column_name(col); }

int Statement::column_index(std::string_view name) const {
  for (int i = 0, n = columns(); i < n; ++i) {
    if (column_name(i) == name) return i;
  }
  throw Error(SQLITE_RANGE, "no such column: " + std::string(name));
}

bool Statement::is_null(int col) const { return cursor_->type(col) == engine::Type::null; }

engine::Type Statement::type(int col) const { return cursor_->type(col); }

std::string Statement::text(int col) const { return std::string(text_view(col)); }

std::string_view Statement::text_view(int col) const { return cursor_->text(col); }

long long Statement::integer(int col) const { return cursor_->integer(col); }

double Statement::real(int col) const { return cursor_->real(col); }

Json Statement::row() const {
  Json out = Json::object();
  for (int i = 0, n = columns(); i < n; ++i) {
    switch (cursor_->type(i)) {
      case engine::Type::null:
        out[column_name(i)] = nullptr;
        break;
      case engine::Type::integer:
        out[column_name(i)] = integer(i);
        break;
      case engine::Type::real:
        out[column_name(i)] = real(i);
        break;
      case engine::Type::text:
        out[column_name(i)] = text(i);
    }
  }
  return out;
}

Json Statement::rows() {
  Json out = Json::array();
  while (step()) out.push_back(row());
  return out;
}

Database::Database(const std::string& location)
    : connection_(is_url(location) ? engine::open_postgresql(location)
                                   : engine::open_sqlite(location)) {}

Database::~Database() = default;
Database::Database(Database&& other) noexcept = default;
Database& Database::operator=(Database&& other) noexcept = default;

void Database::exec(std::string_view sql) { connection_->exec(sql); }

long long Database::kept_scalar(std::string_view sql) { return connection_->kept_scalar(sql); }

int Database::changes() const { return connection_->changes(); }

std::int64_t Database::last_insert_rowid() const { return connection_->last_insert_rowid(); }

bool Database::has_column(std::string_view table, std::string_view column) {
  return scalar("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?", table, column) > 0;
}

bool Database::has_table(std::string_view table) {
  return scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", table) > 0;
}

void Database::backup_to(const std::string& path) { connection_->backup_to(path); }

Transaction::Transaction(Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (!done_) {
    // An exception leaving a destructor would end the program.
    try {
      db_.exec("ROLLBACK");
    } catch (const Error&) {
      // The transaction is already gone (the engine rolled it back itself).
    }
  }
}

void Transaction::commit() {
  db_.exec("COMMIT");
  // A COMMIT that throws leaves done_ false, so the destructor still tries to roll back.
  done_ = true;
}

}  // namespace fennix::sqlite
