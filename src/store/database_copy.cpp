/*
 * Moves a SQLite file's schema and rows to a PostgreSQL target over two connections. copy_database
 * first lets the stores update the file, lists the schema, and checks the target for clashing
 * tables. It then creates and fills one table after another, comparing row counts, before it makes
 * the indexes and triggers and sets the identity sequences. Rows are committed in batches, so a
 * failure midway leaves tables behind, and the target must be emptied before another run.
 */
#include "store/database_copy.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "store/account_store.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace fennix::store {
namespace {

// A table of 12,000 rows commits at 5,000 and at 10,000, with a progress line each time; the
// commit after the loop takes the last 2,000.
constexpr long long kRowsPerTransaction = 5000;

struct SchemaItem {
  std::string type, name, sql;
};

// The file's tables, then its indexes, then its triggers (made last, so that copying rows fires
// none), as SQLite wrote them; the tables FTS5 keeps its index in are left out: the target has
// its own kind of text table.
std::vector<SchemaItem> schema_of(sqlite::Database& db) {
  std::vector<SchemaItem> out;
  // SQLite keeps no SQL text for the indexes it makes itself, so the NULL test drops them. A
  // virtual table itself stays in the list, because the LIKE pattern needs at least one more
  // character after its name.
  sqlite::Statement rows = db.prepare(
      "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL"
      " AND name NOT LIKE 'sqlite_%' AND type IN ('table', 'index', 'trigger')"
      " AND NOT EXISTS (SELECT 1 FROM sqlite_master v WHERE v.sql LIKE 'CREATE VIRTUAL TABLE%'"
      "   AND sqlite_master.name LIKE v.name || '_%' AND sqlite_master.type = 'table')"
      " ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'index' THEN 1 ELSE 2 END, rowid");
  while (rows.step()) out.push_back({rows.text(0), rows.text(1), rows.text(2)});
  return out;
}

// Whether the target's table has the hidden place column the dialect gives a table of rows.
bool has_hidden_rowid(sqlite::Database& to, const std::string& table) {
  // to_regclass yields NULL for a name it cannot find, so an absent table counts 0 instead of
  // raising an error.
  return to.scalar(
             "SELECT count(*) FROM pg_attribute WHERE attrelid = to_regclass(?)"
             " AND attname = 'rowid' AND NOT attisdropped",
             table) > 0;
}

long long copy_rows(sqlite::Database& from, sqlite::Database& to, const std::string& table,
                    const std::function<void(const std::string&)>& progress) {
  std::vector<std::string> columns;
  {
    // LIMIT 0 gives the column names without reading a row.
    sqlite::Statement probe = from.prepare(fmt::format("SELECT * FROM \"{}\" LIMIT 0", table));
    for (int i = 0; i < probe.columns(); ++i) columns.push_back(probe.column_name(i));
  }
  // A table with a declared column called rowid already has it among its columns; adding the
  // hidden one would name it twice in the INSERT.
  const bool place = has_hidden_rowid(to, table) &&
                     std::find(columns.begin(), columns.end(), "rowid") == columns.end();
  if (place) columns.insert(columns.begin(), "rowid");
  std::string names, marks;
  for (const std::string& c : columns) {
    names += (names.empty() ? "\"" : ", \"") + c + "\"";
    marks += marks.empty() ? "?" : ", ?";
  }
  // The selected columns must come in the order of `names`, since values are bound by position.
  // For columns id and title with a hidden place, "rowid, *" yields rowid, id, title, matching
  // three marks.
  sqlite::Statement rows = from.prepare(fmt::format(
      "SELECT {}{} FROM \"{}\"", place ? "rowid, " : "", place ? std::string("*") : names, table));
  sqlite::Statement insert =
      to.prepare(fmt::format("INSERT INTO \"{}\" ({}) VALUES ({})", table, names, marks));
  long long copied = 0;
  // Opened by the first row of a batch, so an empty table, or one of exactly 5,000 rows, ends with
  // no transaction open.
  std::optional<sqlite::Transaction> tx;
  while (rows.step()) {
    if (!tx) tx.emplace(to);
    insert.reset();
    for (int i = 0; i < rows.columns(); ++i) {
      // SQLite types each value, not each column, so the type is asked for cell by cell. Result
      // columns count from 0 and parameters from 1.
      switch (rows.type(i)) {
        case sqlite::engine::Type::null:
          insert.bind(i + 1, nullptr);
          break;
        case sqlite::engine::Type::integer:
          insert.bind(i + 1, rows.integer(i));
          break;
        case sqlite::engine::Type::real:
          insert.bind(i + 1, rows.real(i));
          break;
        case sqlite::engine::Type::text:
          insert.bind(i + 1, rows.text_view(i));
      }
    }
    insert.run();
    if (++copied % kRowsPerTransaction == 0) {
      tx->commit();
      tx.reset();
      progress(fmt::format("  {}：已复制 {} 行……", table, copied));
    }
  }
  if (tx) tx->commit();
  return copied;
}

// The identity columns continue after the highest copied value.
void continue_identities(sqlite::Database& to) {
  sqlite::Statement identities = to.prepare(
      "SELECT c.relname, a.attname FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid"
      " WHERE c.relnamespace = current_schema()::regnamespace AND a.attidentity <> ''");
  std::vector<std::pair<std::string, std::string>> columns;
  while (identities.step()) columns.emplace_back(identities.text(0), identities.text(1));
  // With false as its last argument, setval makes the next generated value the given one: a
  // highest value of 41 gives 42 next, and an empty table starts at 1.
  for (const auto& [table, column] : columns)
    to.scalar(
        fmt::format("SELECT setval(pg_get_serial_sequence('\"{0}\"', '{1}'),"
                    " coalesce(max(\"{1}\"), 0) + 1, false) FROM \"{0}\"",
                    table, column));
}

}  // namespace

std::vector<CopiedTable> copy_database(const std::string& from, const std::string& to_url,
                                       const std::function<void(const std::string&)>& progress) {
  {
    // Brings the file to this program's schema first, as a start of it would.
    Store source(from);
    source.create_app_tables();
    AccountStore accounts(from);
  }
  sqlite::Database source(from);
  sqlite::Database target(to_url);
  const std::vector<SchemaItem> schema = schema_of(source);
  // A pass of its own, because checking inside the copying loop would already have created the
  // tables before the clashing one.
  for (const SchemaItem& item : schema) {
    if (item.type == "table" &&
        target.scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                      item.name) > 0)
      throw std::runtime_error(fmt::format(
          "目标数据库里已经有 Tolvane 的表（{}）：复制只往空的数据库里写；请换一个新建的空数据库，"
          "或先确认里面的数据不要了再清空它",
          item.name));
  }
  std::vector<CopiedTable> copied;
  for (const SchemaItem& item : schema) {
    // Tables come first in the list, so all rows are in place before the first index is built.
    target.exec(item.sql);
    if (item.type != "table") continue;
    const long long rows = copy_rows(source, target, item.name, progress);
    const long long expected = source.scalar(fmt::format("SELECT count(*) FROM \"{}\"", item.name));
    const long long held = target.scalar(fmt::format("SELECT count(*) FROM \"{}\"", item.name));
    // `rows` was inserted, `expected` is counted in the file afterwards and `held` in the target.
    // A row added to the file after the cursor finished makes 120 against 121 and stops the copy.
    if (rows != expected || held != expected)
      throw std::runtime_error(fmt::format(
          "复制表 {} 时行数对不上：文件里有 {} 行，数据库里有 {} 行；请清空目标数据库后重新复制",
          item.name, expected, held));
    progress(fmt::format("{}：{} 行，已核对", item.name, held));
    copied.push_back({item.name, held});
  }
  // Rows inserted with explicit values do not advance a sequence, so without this step new rows
  // could collide with copied ones.
  continue_identities(target);
  return copied;
}

}  // namespace fennix::store
