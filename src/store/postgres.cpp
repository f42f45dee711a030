// The PostgreSQL engine under sqlite::Database: libpq connections kept in a bounded pool per
// URL, statements translated from SQLite's dialect (store/pg_dialect.h) and prepared once per
// connection, whole results read at the first step so that statements of one connection may
// interleave as they do on SQLite. On the first connection to a database (or schema) the
// functions of SQLite that the store's SQL calls are created there.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "store/pg_dialect.h"
#include "store/sqlite.h"
#include "util/text.h"

namespace fennix::sqlite {
namespace {

// SQLite's functions and catalogue as the store's SQL uses them, in PostgreSQL's terms.
constexpr const char* kCompat = R"sql(
CREATE OR REPLACE FUNCTION pragma_table_info(t text)
RETURNS TABLE(cid int, name text, type text, "notnull" int, dflt_value text, pk int)
LANGUAGE sql STABLE AS $$
  SELECT a.attnum::int - 1, a.attname::text, format_type(a.atttypid, a.atttypmod),
         a.attnotnull::int, pg_get_expr(d.adbin, d.adrelid), 0
  FROM pg_attribute a LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
  WHERE a.attrelid = to_regclass(t) AND a.attnum > 0 AND NOT a.attisdropped
    AND NOT (a.attname = 'rowid' AND NOT EXISTS (SELECT 1 FROM pg_index i
             WHERE i.indrelid = a.attrelid AND i.indisprimary AND a.attnum = ANY(i.indkey)))
  ORDER BY a.attnum $$;
CREATE OR REPLACE VIEW sqlite_master AS
  SELECT CASE c.relkind WHEN 'i' THEN 'index' WHEN 'v' THEN 'view' ELSE 'table' END AS type,
         -- the indexes of keys and unique columns, named as SQLite names its own
         (CASE WHEN k.oid IS NULL THEN '' ELSE 'sqlite_autoindex_' END || c.relname)::text
           AS name,
         COALESCE(t.relname, c.relname)::text AS tbl_name, ''::text AS sql
  FROM pg_class c LEFT JOIN pg_index i ON i.indexrelid = c.oid
       LEFT JOIN pg_class t ON t.oid = i.indrelid
       LEFT JOIN pg_constraint k ON k.conindid = c.oid AND k.contype IN ('p', 'u')
  WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind IN ('r', 'i', 'v', 'p')
    AND c.relname <> 'sqlite_master' AND c.relname NOT LIKE '%_rowid_seq'
  UNION ALL
  SELECT 'trigger', g.tgname::text, r.relname::text, ''
  FROM pg_trigger g JOIN pg_class r ON r.oid = g.tgrelid
  WHERE NOT g.tgisinternal AND r.relnamespace = current_schema()::regnamespace;
CREATE OR REPLACE FUNCTION json_valid(doc text) RETURNS boolean LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
  PERFORM doc::jsonb;
  RETURN doc IS NOT NULL;
EXCEPTION WHEN others THEN
  RETURN false;
END $$;
CREATE OR REPLACE FUNCTION fennix_json_path(path text) RETURNS text[] LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE WHEN path = '$' THEN ARRAY[]::text[]
    ELSE string_to_array(regexp_replace(substr(path, 3), '\[(\d+)\]', '.\1', 'g'), '.') END $$;
CREATE OR REPLACE FUNCTION json_extract(doc text, path text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE jsonb_typeof(j) WHEN 'boolean' THEN (CASE WHEN j = 'true' THEN '1' ELSE '0' END)
    WHEN 'null' THEN NULL ELSE j #>> '{}' END
  FROM (SELECT doc::jsonb #> fennix_json_path(path) AS j) s $$;
CREATE OR REPLACE FUNCTION json(doc text) RETURNS jsonb LANGUAGE sql IMMUTABLE AS $$
  SELECT doc::jsonb $$;
CREATE OR REPLACE FUNCTION json_set(doc text, path text, v jsonb) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
  SELECT jsonb_set(doc::jsonb, fennix_json_path(path), v, true)::text $$;
CREATE OR REPLACE FUNCTION json_set(doc text, path text, v json) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
  SELECT jsonb_set(doc::jsonb, fennix_json_path(path), v::jsonb, true)::text $$;
CREATE OR REPLACE FUNCTION json_set(doc text, path text, v text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
  SELECT jsonb_set(doc::jsonb, fennix_json_path(path), to_jsonb(v), true)::text $$;
CREATE OR REPLACE FUNCTION json_remove(doc text, path text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
  SELECT (doc::jsonb #- fennix_json_path(path))::text $$;
CREATE OR REPLACE FUNCTION json_each(doc text, path text DEFAULT '$')
RETURNS TABLE(key text, value text, type text) LANGUAGE sql IMMUTABLE AS $$
  WITH d AS (SELECT doc::jsonb #> fennix_json_path(path) AS j)
  SELECT (a.o - 1)::text, CASE jsonb_typeof(a.e) WHEN 'boolean' THEN
           (CASE WHEN a.e = 'true' THEN '1' ELSE '0' END) ELSE a.e #>> '{}' END,
         jsonb_typeof(a.e)
  FROM d, jsonb_array_elements(CASE WHEN jsonb_typeof(d.j) = 'array' THEN d.j ELSE '[]' END)
       WITH ORDINALITY AS a(e, o)
  UNION ALL
  SELECT b.k, CASE jsonb_typeof(b.e) WHEN 'boolean' THEN
           (CASE WHEN b.e = 'true' THEN '1' ELSE '0' END) ELSE b.e #>> '{}' END,
         jsonb_typeof(b.e)
  FROM d, jsonb_each(CASE WHEN jsonb_typeof(d.j) = 'object' THEN d.j ELSE '{}' END) AS b(k, e) $$;
CREATE OR REPLACE FUNCTION json_array_length(doc text) RETURNS bigint LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE WHEN jsonb_typeof(doc::jsonb) = 'array' THEN jsonb_array_length(doc::jsonb) ELSE 0 END $$;
CREATE OR REPLACE FUNCTION instr(t text, part text) RETURNS bigint LANGUAGE sql IMMUTABLE AS $$
  SELECT strpos(t, part)::bigint $$;
CREATE OR REPLACE FUNCTION quote(v text) RETURNS text LANGUAGE sql IMMUTABLE AS $$
  SELECT quote_nullable(v) $$;
CREATE OR REPLACE FUNCTION quote(v bigint) RETURNS text LANGUAGE sql IMMUTABLE AS $$
  SELECT COALESCE(v::text, 'NULL') $$;
CREATE OR REPLACE FUNCTION quote(v double precision) RETURNS text LANGUAGE sql IMMUTABLE AS $$
  SELECT COALESCE(v::text, 'NULL') $$;
CREATE OR REPLACE FUNCTION fennix_sum(total bigint, v boolean) RETURNS bigint
LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE WHEN v IS NULL THEN total ELSE COALESCE(total, 0) + v::int END $$;
CREATE OR REPLACE AGGREGATE sum(boolean) (SFUNC = fennix_sum, STYPE = bigint);
CREATE OR REPLACE FUNCTION fennix_text_is(t text, n bigint) RETURNS boolean
LANGUAGE sql IMMUTABLE AS $$ SELECT t = n::text $$;
CREATE OR REPLACE FUNCTION fennix_text_is_not(t text, n bigint) RETURNS boolean
LANGUAGE sql IMMUTABLE AS $$ SELECT t <> n::text $$;
CREATE OR REPLACE FUNCTION fennix_glob(t text, pattern text) RETURNS boolean
LANGUAGE sql IMMUTABLE AS $$
  SELECT t ~ ('^' || replace(replace(regexp_replace(pattern, '([.+^$(){}|\\])', '\\\1', 'g'),
                                      '*', '.*'), '?', '.') || '$') $$;
CREATE OR REPLACE FUNCTION fennix_not_glob(t text, pattern text) RETURNS boolean
LANGUAGE sql IMMUTABLE AS $$ SELECT NOT fennix_glob(t, pattern) $$;
DO $$ BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_operator WHERE oprname = '#~#'
                 AND oprnamespace = current_schema()::regnamespace) THEN
    CREATE OPERATOR #~# (LEFTARG = text, RIGHTARG = text, FUNCTION = fennix_glob);
    CREATE OPERATOR #!~# (LEFTARG = text, RIGHTARG = text, FUNCTION = fennix_not_glob);
    -- SQLite compares a text with a number; json_extract gives texts here.
    CREATE OPERATOR = (LEFTARG = text, RIGHTARG = bigint, FUNCTION = fennix_text_is);
    CREATE OPERATOR <> (LEFTARG = text, RIGHTARG = bigint, FUNCTION = fennix_text_is_not);
  END IF;
  IF NOT EXISTS (SELECT 1 FROM pg_collation WHERE collname = 'nocase'
                 AND collnamespace = current_schema()::regnamespace) THEN
    CREATE COLLATION nocase (provider = icu, locale = 'und-u-ks-level2', deterministic = false);
  END IF;
END $$;
)sql";

// Taken while the functions above are created, so that two processes starting at once do not
// create them over each other.
constexpr long long kCompatLock = 0x66656e6e6970;

constexpr size_t kPreparedKept = 256;

// SQLite's primary result code nearest to a PostgreSQL SQLSTATE, which store::failure_of reads.
int code_of(std::string_view state) {
  if (state.starts_with("08") || state.starts_with("57P")) return kUnreachable;
  if (state == "53100") return SQLITE_FULL;
  if (state == "25006") return SQLITE_READONLY;
  if (state == "58030") return SQLITE_IOERR;
  if (state == "XX001" || state == "XX002") return SQLITE_CORRUPT;
  if (state.starts_with("23")) return SQLITE_CONSTRAINT;
  if (state == "40001" || state == "40P01" || state == "55P03") return SQLITE_BUSY;
  return SQLITE_ERROR;
}

void quiet(void*, const PGresult*) {}

class Pool;

// One connection and what it keeps between statements: translations and prepared statements by
// their SQL. It goes back to its pool with them.
struct Session {
  struct Prepared {
    std::string translated;
    std::string name;  // empty until prepared
  };
  ~Session() { PQfinish(conn); }
  PGconn* conn = nullptr;
  Pool* pool = nullptr;
  std::unordered_map<std::string, Prepared> prepared;
  long long next_name = 0;
  int changes = 0;
  bool broken = false;
  bool fresh = false;  // taken from the pool, nothing sent on it since
};

// The connections of one URL: at most kPoolSize open, the idle ones kept.
class Pool {
 public:
  explicit Pool(std::string url) : url_(std::move(url)) {}

  std::unique_ptr<Session> take(bool& reused) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool free = ready_.wait_for(lock, std::chrono::milliseconds(kBusyTimeoutMs), [&] {
      return !idle_.empty() || open_ < static_cast<size_t>(kPoolSize);
    });
    if (!free) throw Error(SQLITE_BUSY, "store: every connection to the database is in use");
    if (!idle_.empty()) {
      std::unique_ptr<Session> session = std::move(idle_.back());
      idle_.pop_back();
      reused = true;
      return session;
    }
    ++open_;
    lock.unlock();
    try {
      return open();
    } catch (...) {
      lock.lock();
      --open_;
      ready_.notify_one();
      throw;
    }
  }

  void give(std::unique_ptr<Session> session, bool fit) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fit && idle_.size() < kIdleKept) {
      idle_.push_back(std::move(session));
    } else {
      session.reset();
      --open_;
    }
    ready_.notify_one();
  }

  void close_idle() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ -= idle_.size();
    idle_.clear();
    ready_.notify_all();
  }

  // The primary key columns of `table`, asked once per table that has one.
  std::vector<std::string> primary_key(PGconn* conn, std::string_view table) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (auto it = keys_.find(std::string(table)); it != keys_.end()) return it->second;
    }
    const std::string name(table);
    const char* values[] = {name.c_str()};
    PGresult* r = PQexecParams(
        conn,
        "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid"
        " AND a.attnum = ANY(i.indkey) WHERE i.indrelid = to_regclass($1) AND i.indisprimary"
        " ORDER BY array_position(i.indkey, a.attnum)",
        1, nullptr, values, nullptr, nullptr, 0);
    std::vector<std::string> key;
    if (PQresultStatus(r) == PGRES_TUPLES_OK)
      for (int i = 0; i < PQntuples(r); ++i) key.emplace_back(PQgetvalue(r, i, 0));
    PQclear(r);
    if (!key.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      keys_[name] = key;
    }
    return key;
  }

 private:
  static constexpr size_t kIdleKept = 4;

  std::unique_ptr<Session> open() {
    PGconn* conn = PQconnectdb(url_.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
      std::string message = PQerrorMessage(conn);
      PQfinish(conn);
      while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
      throw Error(kUnreachable, "store: cannot reach the database: " + message);
    }
    auto session = std::make_unique<Session>();
    session->conn = conn;
    session->pool = this;
    PQsetNoticeReceiver(conn, quiet, nullptr);
    std::call_once(compat_, [&] { install_compat(conn); });
    return session;
  }

  // One implicit transaction: its lock is held until the functions are committed, so a
  // process that waits for it finds them made and replaces them after, never beside, this one.
  static void install_compat(PGconn* conn) {
    const std::string script =
        "SELECT pg_advisory_xact_lock(" + std::to_string(kCompatLock) + ");" + kCompat;
    PGresult* r = PQexec(conn, script.c_str());
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK;
    std::string message = ok ? "" : PQresultErrorMessage(r);
    PQclear(r);
    if (!ok) throw Error(SQLITE_ERROR, "store: cannot prepare the database: " + message);
  }

  std::string url_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::unique_ptr<Session>> idle_;
  size_t open_ = 0;
  std::once_flag compat_;
  std::map<std::string, std::vector<std::string>> keys_;
};

std::mutex pools_mutex;

// Never destroyed, so that connections closed while the process ends still find their pool.
Pool& pool_of(const std::string& url) {
  static auto* pools = new std::map<std::string, std::unique_ptr<Pool>>;
  std::lock_guard<std::mutex> lock(pools_mutex);
  auto& pool = (*pools)[url];
  if (!pool) pool = std::make_unique<Pool>(url);
  return *pool;
}

[[noreturn]] void fail(Session& s, PGresult* r) {
  const char* field = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  const std::string state = field ? field : "";
  std::string message = r ? PQresultErrorMessage(r) : PQerrorMessage(s.conn);
  if (r) PQclear(r);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  if (PQstatus(s.conn) != CONNECTION_OK) {
    s.broken = true;
    throw Error(kUnreachable, "store: lost the database connection: " + message);
  }
  throw Error(code_of(state), message);
}

PGresult* checked(Session& s, PGresult* r) {
  const ExecStatusType status = PQresultStatus(r);
  if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
    const char* tuples = PQcmdTuples(r);
    s.changes = tuples && *tuples ? std::atoi(tuples) : 0;
    return r;
  }
  fail(s, r);
}

std::string translated(Session& s, std::string_view sql) {
  return pg_dialect::translate(
      sql, [&](std::string_view table) { return s.pool->primary_key(s.conn, table); });
}

// Runs `send` (requests on the session's connection that end in a checked result). The first
// request on a connection taken from the pool may find it dead, when the server restarted
// since it was last used: the connection is then made again and the requests sent once more,
// which is safe because nothing has run on it for this operation yet.
template <typename Send>
auto with_reconnect(Session& s, Send send) {
  const bool first = s.fresh;
  s.fresh = false;
  try {
    return send();
  } catch (const Error& e) {
    if (!first || e.code() != kUnreachable) throw;
    PQreset(s.conn);
    s.prepared.clear();
    if (PQstatus(s.conn) != CONNECTION_OK) throw;
    s.broken = false;
    return send();
  }
}

// What the session keeps of `sql`, translated now when it is new.
Session::Prepared& entry(Session& s, const std::string& sql) {
  auto it = s.prepared.find(sql);
  if (it == s.prepared.end()) {
    if (s.prepared.size() >= kPreparedKept) {
      PQclear(PQexec(s.conn, "DEALLOCATE ALL"));
      s.prepared.clear();
    }
    it = s.prepared.emplace(sql, Session::Prepared{translated(s, sql), {}}).first;
  }
  return it->second;
}

// The name of `sql` prepared on the session's connection, prepared now when it is not yet.
const std::string& prepared(Session& s, const std::string& sql) {
  Session::Prepared& p = entry(s, sql);
  if (p.name.empty()) {
    std::string name = "s" + std::to_string(++s.next_name);
    PQclear(checked(s, PQprepare(s.conn, name.c_str(), p.translated.c_str(), 0, nullptr)));
    p.name = std::move(name);
  }
  return p.name;
}

class PgCursor : public engine::Cursor {
 public:
  PgCursor(Session& session, std::string_view sql)
      : session_(session),
        sql_(sql),
        empty_(entry(session, sql_).translated.empty()),
        names_rowid_(names_rowid(sql_)) {}
  ~PgCursor() override { PQclear(result_); }

  // PostgreSQL holds only valid UTF-8: broken bytes are stored as the U+FFFD the listing
  // shows them as anyway.
  void bind_text(int index, std::string_view value, bool) override {
    slot(index) = text::is_valid_utf8(value) ? std::string(value) : text::valid_utf8(value);
  }
  void bind_integer(int index, long long value) override { slot(index) = std::to_string(value); }
  void bind_real(int index, double value) override { slot(index) = fmt_real(value); }
  void bind_null(int index) override { slot(index).reset(); }

  bool step() override {
    if (!result_) {
      if (empty_) return false;
      execute();
      row_ = -1;
    }
    return ++row_ < PQntuples(result_);
  }
  void reset() override {
    PQclear(result_);
    result_ = nullptr;
    values_.clear();
  }

  int columns() const override {
    if (result_) return PQnfields(result_) - (hidden_ >= 0);
    // Like SQLite, the columns are known before the first step.
    PGresult* d = described();
    const int n = d ? PQnfields(d) - (hidden_of(d) >= 0) : 0;
    PQclear(d);
    return n;
  }
  std::string column_name(int col) const override {
    if (result_) return PQfname(result_, field(col, hidden_));
    PGresult* d = described();
    std::string name = d && col < PQnfields(d) ? PQfname(d, field(col, hidden_of(d))) : "";
    PQclear(d);
    return name;
  }
  engine::Type type(int col) const override {
    col = field(col, hidden_);
    if (PQgetisnull(result_, row_, col)) return engine::Type::null;
    switch (PQftype(result_, col)) {
      case 16:  // bool
      case 20:  // int8
      case 21:  // int2
      case 23:  // int4
      case 26:  // oid
        return engine::Type::integer;
      case 700:  // float4
      case 701:  // float8
        return engine::Type::real;
      case 1700: {  // numeric: SUM of integers is one
        const std::string_view v = raw(col);
        return v.find_first_of(".eE") == std::string_view::npos ? engine::Type::integer
                                                                : engine::Type::real;
      }
      default:
        return engine::Type::text;
    }
  }
  std::string_view text(int col) const override {
    col = field(col, hidden_);
    if (PQgetisnull(result_, row_, col)) return {};
    if (PQftype(result_, col) == 16) return raw(col) == "t" ? "1" : "0";
    return raw(col);
  }
  long long integer(int col) const override {
    const std::string_view v = text(col);
    return v.empty() ? 0 : std::strtoll(std::string(v).c_str(), nullptr, 10);
  }
  double real(int col) const override {
    const std::string_view v = text(col);
    return v.empty() ? 0 : std::strtod(std::string(v).c_str(), nullptr);
  }

 private:
  // A table's hidden place column comes with `SELECT *` here; SQLite gives it only to a
  // statement that names it, so it is left out of the others' rows.
  static bool names_rowid(const std::string& sql) {
    std::string lower(sql);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("rowid") != std::string::npos;
  }
  int hidden_of(const PGresult* r) const { return names_rowid_ || !r ? -1 : PQfnumber(r, "rowid"); }
  // The result's field of column `col` when `hidden` is left out.
  static int field(int col, int hidden) { return hidden >= 0 && col >= hidden ? col + 1 : col; }

  static std::string fmt_real(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
  }

  std::optional<std::string>& slot(int index) {
    if (static_cast<size_t>(index) > values_.size()) values_.resize(index);
    return values_[index - 1];
  }

  std::string_view raw(int col) const {
    return {PQgetvalue(result_, row_, col), static_cast<size_t>(PQgetlength(result_, row_, col))};
  }

  void execute() {
    std::vector<const char*> values;
    values.reserve(values_.size());
    for (const auto& v : values_) values.push_back(v ? v->c_str() : nullptr);
    result_ = with_reconnect(session_, [&] {
      const std::string& name = prepared(session_, sql_);
      return checked(session_,
                     PQexecPrepared(session_.conn, name.c_str(), static_cast<int>(values.size()),
                                    values.data(), nullptr, nullptr, 0));
    });
    hidden_ = hidden_of(result_);
  }

  PGresult* described() const {
    if (empty_) return nullptr;
    return with_reconnect(session_, [&] {
      return checked(session_, PQdescribePrepared(session_.conn, prepared(session_, sql_).c_str()));
    });
  }

  Session& session_;
  std::string sql_;
  bool empty_;  // a statement PostgreSQL has no counterpart of (a pragma)
  bool names_rowid_;
  int hidden_ = -1;  // the result's hidden rowid field, or -1
  std::vector<std::optional<std::string>> values_;
  PGresult* result_ = nullptr;
  int row_ = -1;
};

class PgConnection : public engine::Connection {
 public:
  explicit PgConnection(const std::string& url) : owned_(pool_of(url).take(reused_)) {
    session_.fresh = reused_;
  }
  ~PgConnection() override {
    // A connection given back must be as a fresh one: no transaction left open.
    bool fit = !session_.broken && PQstatus(session_.conn) == CONNECTION_OK;
    if (fit && PQtransactionStatus(session_.conn) != PQTRANS_IDLE) {
      PQclear(PQexec(session_.conn, "ROLLBACK"));
      fit = PQtransactionStatus(session_.conn) == PQTRANS_IDLE;
    }
    session_.pool->give(std::move(owned_), fit);
  }

  engine::Kind kind() const override { return engine::Kind::postgresql; }
  std::unique_ptr<engine::Cursor> prepare(std::string_view sql) override {
    return std::make_unique<PgCursor>(session_, sql);
  }
  void exec(std::string_view sql) override {
    std::string script;
    for (const std::string& statement : pg_dialect::split(sql)) {
      std::string said = pg_dialect::translate(statement, [&](std::string_view table) {
        return session_.pool->primary_key(session_.conn, table);
      });
      if (!said.empty()) script += said + ";\n";
    }
    if (script.empty()) return;
    PQclear(with_reconnect(
        session_, [&] { return checked(session_, PQexec(session_.conn, script.c_str())); }));
  }
  int changes() const override { return session_.changes; }
  std::int64_t last_insert_rowid() override {
    PGresult* r = checked(session_, PQexec(session_.conn, "SELECT lastval()"));
    const std::int64_t id = PQntuples(r) ? std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10) : 0;
    PQclear(r);
    return id;
  }
  void backup_to(const std::string&) override {
    throw Error(SQLITE_MISUSE, "store: a PostgreSQL database is backed up with pg_dump");
  }
  bool reused() const override { return reused_; }
  void* handle() const override { return session_.conn; }

 private:
  bool reused_ = false;
  std::unique_ptr<Session> owned_;
  Session& session_ = *owned_;
};

}  // namespace

std::unique_ptr<engine::Connection> engine::open_postgresql(const std::string& url) {
  return std::make_unique<PgConnection>(url);
}

void close_idle(const std::string& location) {
  if (is_url(location)) pool_of(location).close_idle();
}

}  // namespace fennix::sqlite
