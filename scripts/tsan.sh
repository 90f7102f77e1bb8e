#!/usr/bin/env bash
# Builds with ThreadSanitizer into build/tsan and runs every test program
# (every CTest test of the build: the unit tests of each area, the listener
# stress test, the end-to-end tests of the server program, the layer check)
# against a throw-away PostgreSQL server.  Any data race, lock-order
# inversion or other ThreadSanitizer report fails the run.  The server
# program that the end-to-end tests start (tests/qvsystem, through
# scripts/run.sh on this build directory) is this build's, instrumented as
# well: it inherits TSAN_OPTIONS, and the round-trip and server-program
# fixtures fail a test whose server wrote a report to its standard error.
# Not part of CI: the instrumented tests run several times slower.
#
# Usage: scripts/tsan.sh [ctest args...]   (e.g. -R test_api for one program;
# QV_CASES='GroupListener.*' in the environment narrows the cases a shard runs)
# Environment: QV_TSAN_BUILD_DIR (default build/tsan), QV_JOBS (parallel build
# jobs and tests, default: the number of processors).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_TSAN_BUILD_DIR:-$here/build/tsan}
jobs=${QV_JOBS:-$(nproc)}

"$here/scripts/deps.sh"
start=$SECONDS
QV_SANITIZE=thread QV_CONFIGURE_ONLY=1 "$here/scripts/build.sh" "$build"
cmake --build "$build" -j "$jobs"
echo "build: $((SECONDS - start)) s"

pgdir=$(mktemp -d -t qvtsan-pg.XXXXXX)
cleanup() { "$here/scripts/pg-cluster.sh" stop "$pgdir"; }
trap cleanup EXIT
# Assigned first: a cluster that does not start ends the run here (an
# eval of a failed substitution would go on without a database).
pg_env=$("$here/scripts/pg-cluster.sh" start "$pgdir")
eval "$pg_env"

# halt_on_error=0: a test runs to its end and its program then exits with
# exitcode, so that CTest reports the test as failed with every report.
# history_size=7 keeps the stack of the earlier access of a race.
export TSAN_OPTIONS="suppressions=$here/scripts/tsan.supp halt_on_error=0 exitcode=66 second_deadlock_stack=1 history_size=7 ${TSAN_OPTIONS:-}"
cd "$build"
start=$SECONDS
ctest --output-on-failure --no-tests=error -j "$jobs" "$@"
echo "tests: $((SECONDS - start)) s"
