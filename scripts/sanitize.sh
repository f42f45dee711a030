#!/usr/bin/env bash
# The test suite under the sanitizers, built with Clang into folders of their own:
#   build-asan/  every test with AddressSanitizer and UndefinedBehaviorSanitizer;
#   build-tsan/  every test binary (unit and integration; the browser tests drive the same
#                program and add nothing for the sanitizer) with ThreadSanitizer.
# A report from either fails the run. Expects the packages of .ci/install-deps; the interface's
# vendor scripts and the browser-test tools (npm) are fetched here when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

# The browser tests and the served page need the vendor scripts that `npm ci` copies in.
if [ ! -d fennix/static/assets/vendor ] || [ ! -d node_modules ] ||
  [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

configure() {  # folder, sanitizer flags
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$2" -DCMAKE_CXX_FLAGS="$2" -DFENNIX_BUILD_BENCH=OFF >/dev/null
}

configure build-asan "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake --build build-asan --parallel "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --timeout 600

configure build-tsan "-fsanitize=thread -fno-omit-frame-pointer"
cmake --build build-tsan --parallel "$jobs"
# Every test of every gtest binary, side by side; the program the integration tests start is
# the ThreadSanitizer build too and inherits the options.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure --parallel "$jobs" --timeout 900 -E '^browser_'
