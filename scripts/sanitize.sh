#!/usr/bin/env bash
# The test suite under the sanitizers, built with Clang into folders of their own:
#   build-asan/  every test with AddressSanitizer and UndefinedBehaviorSanitizer;
#   build-tsan/  the tests of the threaded modules (scan, store, and the transport, services,
#                application, routes and start above them) with ThreadSanitizer.
# A report from either fails the run. Expects the packages of .ci/install-deps.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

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
tsan_tests=(scan_tests store_tests http_tests services_tests app_tests api_tests start_tests)
cmake --build build-tsan --parallel "$jobs" --target "${tsan_tests[@]}"
for t in "${tsan_tests[@]}"; do
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "build-tsan/tests/$t" --gtest_brief=1
done
