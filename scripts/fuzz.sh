#!/usr/bin/env bash
# Runs libFuzzer targets for a while:
#   bash scripts/fuzz.sh TARGET SECONDS   one target
#   bash scripts/fuzz.sh all SECONDS      every target in turn, SECONDS each, and a table at the end
# Targets are the fuzz/*_fuzz.cpp files:
#   request_head_fuzz     the request head parser
#   json_body_fuzz        request bodies and the depth count
#   feed_fuzz             the feed reader
#   dedupe_key_fuzz       the de-duplication keys
#   websearch_pages_fuzz  the search engines' result pages
#   collect_fuzz          every collector's reader (13 sources, hot topics, AI news, web-search
#                         APIs) through its real code against a local stand-in
#   model_reply_fuzz      the readers of model replies (card rewrite, AI analysis, AI news brief,
#                         interest analysis, scan conclusion)
#   canonical_fuzz        the canonical listing reader against the general parser
#   batch_events_fuzz     the batch reader's events against the parser's
#   escapers_fuzz         the outside-text helpers and the report escapers
#   import_fuzz           the import of cards and AI packs into a store
#   deep_fuzz             deeply nested and very wide inputs beyond the 4 KiB input cap
#   http_conn_fuzz        the HTTP connection loop over a socket pair
# Built with Clang, AddressSanitizer and UndefinedBehaviorSanitizer into build-fuzz/; a run
# starts from the seeds in fuzz/corpus/<name>/ (written by scripts/fuzz_seeds.py from the test
# fixtures) and keeps what it finds in build-fuzz/corpus/<name>/ (the checked-in seeds stay as
# they are). A crash leaves its input in build-fuzz/ and makes the script fail; each run's log is
# build-fuzz/<name>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
targets="$(ls fuzz/*_fuzz.cpp | xargs -n1 basename | sed 's/\.cpp$//' | tr '\n' ' ')"
if [ $# -ne 2 ]; then
  echo "usage: bash scripts/fuzz.sh TARGET|all SECONDS   (targets: $targets)" >&2
  exit 2
fi
seconds="$2"
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DFENNIX_BUILD_TESTS=OFF -DFENNIX_BUILD_BENCH=OFF -DFENNIX_BUILD_FUZZ=ON >/dev/null

# One target: its final coverage line and its findings go to the log.
run() {  # target
  local name="${1%_fuzz}"
  mkdir -p "build-fuzz/corpus/$name"
  (cd build-fuzz &&
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "./fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "corpus/$name" "../fuzz/corpus/$name") >"build-fuzz/$name.log" 2>&1
}

# seconds, executions, cov, ft and the crash files of one finished run.
summary() {  # target status
  local name="${1%_fuzz}" log="build-fuzz/${1%_fuzz}.log"
  local execs cov ft secs
  execs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)"
  secs="$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | awk '{print $5}' || true)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)"
  ft="$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)"
  local found="none"
  [ "$2" -ne 0 ] && found="$(grep -o 'artifact_prefix.*Test unit written to [^ ]*' "$log" | sed 's/.*written to //' | tr '\n' ' ')"
  [ "$2" -ne 0 ] && [ -z "$found" ] && found="exit $2, see $log"
  printf '%-22s %8s %12s %7s %8s  %s\n' "$1" "${secs:-$seconds}" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$found"
}

if [ "$1" = all ]; then
  # shellcheck disable=SC2086
  cmake --build build-fuzz --target $targets
  failed=0
  rows=()
  for t in $targets; do
    status=0
    run "$t" || status=$?
    rows+=("$(summary "$t" "$status")")
    [ "$status" -ne 0 ] && failed=1
    echo "${rows[-1]}"
  done
  printf '\n%-22s %8s %12s %7s %8s  %s\n' target seconds executions cov ft findings
  printf '%s\n' "${rows[@]}"
  exit "$failed"
fi

name="${1%_fuzz}"
cmake --build build-fuzz --target "${name}_fuzz"
status=0
run "${name}_fuzz" || status=$?
tail -n 20 "build-fuzz/$name.log"
summary "${name}_fuzz" "$status"
exit "$status"
