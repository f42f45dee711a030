#!/usr/bin/env bash
# Installs the packages and configures + builds the project into build/. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/install-deps
if [ -f package.json ]; then
  if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)"
