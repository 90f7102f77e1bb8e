#!/usr/bin/env bash
# The test command: installs missing packages, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, starts a throw-away PostgreSQL server, runs every test.
# Exits non-zero on any failure.  Usage: scripts/test.sh [ctest args...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_TEST_BUILD_DIR:-$here/build/test-asan}

"$here/scripts/deps.sh"
QV_SANITIZE=address,undefined "$here/scripts/build.sh" "$build"

pgdir=$(mktemp -d /tmp/qvtest-pg.XXXXXX)
cleanup() { "$here/scripts/pg-cluster.sh" stop "$pgdir"; }
trap cleanup EXIT
eval "$("$here/scripts/pg-cluster.sh" start "$pgdir")"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
