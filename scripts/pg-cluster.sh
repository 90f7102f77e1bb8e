#!/usr/bin/env bash
# Throw-away PostgreSQL cluster for the tests.
#   scripts/pg-cluster.sh start DIR   creates and starts a cluster in DIR, creates the
#                                     test database, loads sql/*.sql in order and prints
#                                     the connection settings as shell exports
#   scripts/pg-cluster.sh pause DIR   stops the cluster's server at once (sessions ended,
#                                     nothing committed lost) and keeps its files
#   scripts/pg-cluster.sh resume DIR  starts a paused cluster again on the same port
#   scripts/pg-cluster.sh stop DIR    stops the cluster and removes DIR
# PostgreSQL refuses to run as root, so as root the server runs as the account "postgres";
# DIR must then be where that account reaches.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cmd=$1 dir=$2

pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$pgbin/initdb" ] || { echo "PostgreSQL server binaries not found" >&2; exit 1; }
# The client itself, not the wrapper script on PATH that picks a version
# (an interpreter started per call).
psql=$pgbin/psql
[ -x "$psql" ] || psql=psql

# Its programs start in "/": the caller's directory (a checkout in root's
# home, say) may be closed to that account.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then (cd / && runuser -u postgres -- "$@"); else "$@"; fi
}

free_port() {
  local p
  for p in $(shuf -i 20000-60000 -n 50); do
    if ! (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null; then echo "$p"; return 0; fi
  done
  return 1
}

# Tests run many at once, some with a server or a pool of connections each:
# the default of 100 connections is too few for them all.
# Returns non-zero (its log on standard error) when the server did not start.
start_server() {
  local port
  port=$(cat "$dir/port")
  as_owner "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=400" \
    start >/dev/null || { cat "$dir/server.log" >&2; return 1; }
}

case "$cmd" in
start)
  mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
  chmod 700 "$dir"
  as_owner "$pgbin/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 --no-sync >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log" >&2; exit 1; }
  # A port found free can be taken by another cluster (other test runs on
  # the machine) before this one binds it: then another port.
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    echo "$port" >"$dir/port"
    rm -f "$dir/server.log"
    start_server && break
    grep -q 'already in use' "$dir/server.log" && [ "$attempt" -lt 5 ] || exit 1
    echo "port $port was taken meanwhile; another" >&2
  done
  export PGHOST=127.0.0.1 PGPORT=$port PGUSER=postgres
  createdb -h 127.0.0.1 -p "$port" -U postgres qvtest
  # The files in order in one session (a session per file costs a good part
  # of a second each on a loaded machine); the first error stops the load.
  sql_files=()
  for f in $(ls "$here"/sql/*.sql 2>/dev/null | sort); do sql_files+=(-f "$f"); done
  if [ ${#sql_files[@]} -gt 0 ]; then
    # Without the files' notices ("already exists, skipping").
    PGOPTIONS='-c client_min_messages=warning' \
      "$psql" -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U postgres -d qvtest "${sql_files[@]}" >/dev/null
  fi
  echo "export PGHOST=127.0.0.1 PGPORT=$port PGUSER=postgres PGDATABASE=qvtest QV_TEST_PGDATA=$dir"
  ;;
pause)
  as_owner "$pgbin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
  ;;
resume)
  start_server || exit 1
  ;;
stop)
  if [ -d "$dir/data" ]; then
    as_owner "$pgbin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  ;;
*) echo "usage: $0 start|pause|resume|stop DIR" >&2; exit 2 ;;
esac
