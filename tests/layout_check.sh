#!/usr/bin/env bash
# Layout rules of the source tree, run by ctest as `layout_check` (tests/CMakeLists.txt).
# Each rule is one function that prints the offending lines as file:line: text and returns 1
# when it finds any; the script runs every rule and fails when one of them does.
#
# Usage: tests/layout_check.sh [source root]   (default: the folder above this script)
#
# The rules cover src/ only: tests may open the database file with SQLite to look into it, and
# bench/ keeps raw SQLite reference loops beside the Store operations it times, which is its job.
set -uo pipefail

root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root" || exit 2

# Prints the lines of src/ outside src/store/ that match the extended regular expression $1,
# as file:line: text.
outside_store() {
  grep -rnE --binary-files=without-match -- "$1" src |
    grep -v '^src/store/' |
    sed -E 's/^([^:]+):([0-9]+):[[:space:]]*/\1:\2: /'
}

# Prints `found` under the heading $1 and returns 1 when `found` is not empty.
report() {
  local heading="$1" found="$2"
  [[ -z "$found" ]] && return 0
  printf '%s\n%s\n\n' "$heading" "$found"
  return 1
}

# Rule: only src/store/ includes SQLite or the store's SQLite wrapper, or names their types,
# functions and result codes, or opens a raw connection to the store's file.
sqlite_only_in_store() {
  local found
  found="$(outside_store '#[[:space:]]*include[[:space:]]*[<"](sqlite3\.h|store/sqlite\.h|store/connection\.h)[>"]|\bsqlite::|\bsqlite3(_[a-z0-9_]+)?\b|\bSQLITE_[A-Z0-9_]+|\bstore::connect\(')"
  report "SQLite outside src/store/ (only the store speaks to the database; add a Store operation or a store-side class in src/store/ and call that):" "$found"
}

# Rule: only src/store/ writes SQL. A statement is recognised by its opening words or by a clause
# no prose or other code uses (SQL keywords are written in capitals in this project), in code
# and comments alike.
sql_only_in_store() {
  local statements='\b(SELECT\b.*\bFROM|INSERT (OR [A-Z]+ )?INTO|REPLACE INTO|UPDATE (OR [A-Z]+ )?[A-Za-z_]+ SET|DELETE FROM|CREATE (TEMP |TEMPORARY |UNIQUE |VIRTUAL )?(TABLE|INDEX|VIEW|TRIGGER)|DROP (TABLE|INDEX|VIEW|TRIGGER)|ALTER TABLE|PRAGMA [a-z_]+|BEGIN (IMMEDIATE|EXCLUSIVE|DEFERRED|TRANSACTION)|VACUUM|ATTACH DATABASE)\b'
  local clauses='\b(ORDER BY|GROUP BY|LEFT JOIN|INNER JOIN|ON CONFLICT|COLLATE NOCASE|IF NOT EXISTS|sqlite_master|sqlite_schema)\b'
  local found
  found="$(outside_store "$statements|$clauses")"
  report "SQL outside src/store/ (every statement belongs to a Store operation or a store-side class in src/store/):" "$found"
}

status=0
sqlite_only_in_store || status=1
sql_only_in_store || status=1
if ((status == 0)); then
  echo "layout_check: src/ keeps every layout rule"
else
  echo "layout_check: the lines above break the layout rules" >&2
fi
exit "$status"
