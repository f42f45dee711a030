#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs every test. The store's tests and the
# test of several site processes on one database run on PostgreSQL too, against a throw-away
# server started here unless FENNIX_TEST_DATABASE_URL already names one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -z "${FENNIX_TEST_DATABASE_URL:-}" ]; then
  eval "$(bash scripts/pg_test_server.sh start)"
  trap 'bash scripts/pg_test_server.sh stop' EXIT
fi
ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 300
