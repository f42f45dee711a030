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

check_every_folder_listed
check_include_order
if [ "$broken" = 0 ]; then echo "layout: every rule holds"; fi
exit "$broken"
