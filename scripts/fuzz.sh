#!/usr/bin/env bash
# Runs one libFuzzer target for a while: bash scripts/fuzz.sh TARGET SECONDS
# Targets are the fuzz/*_fuzz.cpp files (request_head_fuzz, json_body_fuzz, feed_fuzz,
# dedupe_key_fuzz, websearch_pages_fuzz). Built with Clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/; the run starts from the seeds in fuzz/corpus/
# and keeps what it finds in build-fuzz/corpus/ (the checked-in seeds stay as they are). A crash leaves its input in
# build-fuzz/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 2 ]; then
  echo "usage: bash scripts/fuzz.sh TARGET SECONDS   (targets: $(ls fuzz/*_fuzz.cpp | xargs -n1 basename | sed 's/\.cpp$//' | tr '\n' ' '))" >&2
  exit 2
fi
target="$1"
seconds="$2"
name="${target%_fuzz}"
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DFENNIX_BUILD_TESTS=OFF -DFENNIX_BUILD_BENCH=OFF -DFENNIX_BUILD_FUZZ=ON >/dev/null
cmake --build build-fuzz --target "${name}_fuzz"
mkdir -p "build-fuzz/corpus/$name"
cd build-fuzz
exec "./fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  "corpus/$name" "../fuzz/corpus/$name"
