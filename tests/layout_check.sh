#!/usr/bin/env bash
# The layout rules of src/, checked over the tree; each rule is one function that prints the
# offending file:line and what is wrong. Exits 1 when any rule is broken.
set -euo pipefail
cd "$(dirname "$0")/.."

broken=0
report() {
  echo "$1"
  broken=1
}

# The folders each src/ folder's library links directly: the fennix_module lines of
# CMakeLists.txt, so that the build and this check read the same order.
declare -A direct
while read -r name rest; do
  direct[$name]="$(grep -oE 'fx_[a-z]+' <<<"$rest" | sed 's/^fx_//' | tr '\n' ' ' || true)"
done < <(tr '\n' ' ' <CMakeLists.txt | grep -oE 'fennix_module\([a-z]+ DEPS [^)]*' |
  sed 's/^fennix_module(//; s/ DEPS / /')

# The folders a folder may include besides its own: what it links, directly or through another.
below() {
  local seen=" " queue=(${direct[$1]:-}) next
  while [ ${#queue[@]} -gt 0 ]; do
    next="${queue[0]}"
    queue=("${queue[@]:1}")
    case "$seen" in *" $next "*) continue ;; esac
    seen+="$next "
    queue+=(${direct[$next]:-})
  done
  echo "$seen"
}

# An include may only reach a folder below the including file's folder.
check_include_order() {
  local folder allowed file line target
  for folder in "${!direct[@]}"; do
    allowed="$(below "$folder")"
    while IFS=: read -r file line target; do
      target="${target#*\"}"
      target="${target%%/*}"
      [ "$target" = "$folder" ] && continue
      [ -d "src/$target" ] || continue
      case "$allowed" in *" $target "*) continue ;; esac
      report "$file:$line: a $folder file includes $target/, which stands above it (it may include:$allowed)"
    done < <(grep -nH '^#include "[a-z_]*/' "src/$folder"/*.h "src/$folder"/*.cpp 2>/dev/null || true)
  done
}

# Every src/ folder is a library with its place in the order.
check_every_folder_listed() {
  local dir
  for dir in src/*/; do
    dir="${dir%/}"
    dir="${dir#src/}"
    [ -n "${direct[$dir]+set}" ] || report "src/$dir: a folder that CMakeLists.txt builds no library of"
  done
}

# The lines of src/ outside src/store/ that match the extended regular expression $1, as
# file:line:text.
outside_store() {
  grep -rnE --binary-files=without-match -- "$1" src | grep -v '^src/store/' || true
}

# Only src/store/ includes SQLite or the store's SQLite wrapper, names their types, functions and
# result codes, or opens a raw connection to the store's file: everything else goes through a
# Store operation or a store-side class. (Tests may open the file with SQLite to look into it,
# and bench/ keeps raw SQLite reference loops beside the operations it times: src/ only.)
check_sqlite_only_in_store() {
  local file line text
  while IFS=: read -r file line text; do
    report "$file:$line: SQLite outside src/store/ (add a store operation and call that): ${text#"${text%%[![:space:]]*}"}"
  done < <(outside_store '#[[:space:]]*include[[:space:]]*[<"](sqlite3\.h|store/sqlite\.h|store/connection\.h)[>"]|\bsqlite::|\bsqlite3(_[a-z0-9_]+)?\b|\bSQLITE_[A-Z0-9_]+|\bstore::connect\(')
}

# Only src/store/ writes SQL, in code and comments alike. A statement is known by its opening
# words or by a clause nothing else uses (SQL keywords are written in capitals here).
check_sql_only_in_store() {
  local statements='\b(SELECT\b.*\bFROM|INSERT (OR [A-Z]+ )?INTO|REPLACE INTO|UPDATE (OR [A-Z]+ )?[A-Za-z_]+ SET|DELETE FROM|CREATE (TEMP |TEMPORARY |UNIQUE |VIRTUAL )?(TABLE|INDEX|VIEW|TRIGGER)|DROP (TABLE|INDEX|VIEW|TRIGGER)|ALTER TABLE|PRAGMA [a-z_]+|BEGIN (IMMEDIATE|EXCLUSIVE|DEFERRED|TRANSACTION)|VACUUM|ATTACH DATABASE)\b'
  local clauses='\b(ORDER BY|GROUP BY|LEFT JOIN|INNER JOIN|ON CONFLICT|COLLATE NOCASE|IF NOT EXISTS|sqlite_master|sqlite_schema)\b'
  local file line text
  while IFS=: read -r file line text; do
    report "$file:$line: SQL outside src/store/ (it belongs to a store operation): ${text#"${text%%[![:space:]]*}"}"
  done < <(outside_store "$statements|$clauses")
}

check_every_folder_listed
check_include_order
check_sqlite_only_in_store
check_sql_only_in_store
if [ "$broken" = 0 ]; then echo "layout: every rule holds"; fi
exit "$broken"
