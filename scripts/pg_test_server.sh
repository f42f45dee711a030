#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests: `start` makes a fresh cluster in a temporary
# folder, serves it on a free local port and prints the line to export, `stop` stops it and
# removes the folder.
#   eval "$(bash scripts/pg_test_server.sh start)"   # sets FENNIX_TEST_DATABASE_URL
#   bash scripts/pg_test_server.sh stop
# The server never runs as root: started by root, it runs as `nobody`.
set -euo pipefail
PG_BIN="${PG_BIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)}"
STATE="${FENNIX_PG_TEST_STATE:-${TMPDIR:-/tmp}/fennix-pg-test}"

as_server() {
  if [ "$(id -u)" = "0" ]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start() {
  [ -x "$PG_BIN/initdb" ] || { echo "pg_test_server: no PostgreSQL found under /usr/lib/postgresql" >&2; exit 1; }
  stop >/dev/null 2>&1 || true
  mkdir -p "$STATE"
  [ "$(id -u)" = "0" ] && chown nobody "$STATE"
  local port
  port="$(free_port)"
  as_server "$PG_BIN/initdb" -D "$STATE/data" -U fennix --auth=trust -E UTF8 --locale=C.UTF-8 >"$STATE/initdb.log" 2>&1 ||
    { cat "$STATE/initdb.log" >&2; exit 1; }
  as_server "$PG_BIN/pg_ctl" -D "$STATE/data" -l "$STATE/server.log" -w \
    -o "-p $port -k $STATE -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=300" start >/dev/null ||
    { cat "$STATE/server.log" >&2; exit 1; }
  as_server "$PG_BIN/createdb" -h 127.0.0.1 -p "$port" -U fennix fennix_test
  echo "$port" >"$STATE/port"
  echo "export FENNIX_TEST_DATABASE_URL=postgresql://fennix@127.0.0.1:$port/fennix_test"
}

stop() {
  if [ -d "$STATE/data" ]; then
    as_server "$PG_BIN/pg_ctl" -D "$STATE/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$STATE"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
