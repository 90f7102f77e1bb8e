#!/usr/bin/env bash
# The test command: installs missing packages, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, starts a throw-away PostgreSQL server, runs every test.
# Exits non-zero on any failure; prints the time of each phase at the end.
# Usage: scripts/test.sh [ctest args...]; QV_TEST_JOBS (environment) sets how many
# tests run at once (default: one per core).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_TEST_BUILD_DIR:-$here/build/test-asan}

phases=() phase_name="" phase_start=0
phase() {   # phase NAME: ends the running phase (if any) and starts NAME
  [ -n "$phase_name" ] && phases+=("phase $phase_name: $((SECONDS - phase_start)) s")
  phase_name=$1 phase_start=$SECONDS
}
pgdir=""
finish() {
  local rc=$?
  [ -n "$pgdir" ] && "$here/scripts/pg-cluster.sh" stop "$pgdir"
  if [ -n "$phase_name" ]; then
    [ "$rc" -ne 0 ] && phase_name="$phase_name (failed)"
    phase ""
  fi
  printf '%s\n' "${phases[@]}" "phase total: $SECONDS s"
  exit "$rc"
}
trap finish EXIT

phase "package check"
"$here/scripts/deps.sh"

phase configure
QV_SANITIZE=address,undefined QV_CONFIGURE_ONLY=1 "$here/scripts/build.sh" "$build"

phase build
cmake --build "$build" -j "$(nproc)"

phase "database start"
pgdir=$(mktemp -d /tmp/qvtest-pg.XXXXXX)
eval "$("$here/scripts/pg-cluster.sh" start "$pgdir")"

phase tests
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j "${QV_TEST_JOBS:-$(nproc)}" "$@"
