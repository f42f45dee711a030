#!/usr/bin/env bash
# Installs the packages and configures + builds the project into build/ (the given targets,
# else everything). Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/install-deps
# The interface's third-party scripts (into fennix/static/assets/vendor/) and the browser-test
# tools, again only when the lock file changed or the copies are missing.
if [ ! -d fennix/static/assets/vendor ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build --parallel "$(nproc)" "${targets[@]}"
