#!/usr/bin/env bash
# The test command: installs missing packages, builds with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer (the fuzz targets of
# tests/fuzz included), starts a throw-away PostgreSQL server, runs every
# test, then runs each fuzz target for a short time (scripts/fuzz.sh).
# Exits non-zero on any failure; prints the time of each phase at the end.
# Usage: scripts/test.sh [ctest args...]
# Environment: QV_TEST_JOBS sets how many tests run at once (default: one per
# core); QV_FUZZ_SECONDS the seconds per fuzz target (default 20, or 0 = no
# fuzzing when ctest arguments are given); QV_TEST_CONFIGURE_ONLY=1 stops
# after configuring.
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
# A build directory configured with another compiler is configured afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++' "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
# No precompiled header: the compiler cache cannot share clang's between
# build directories (CI builds in a fresh clone), and without it every test
# object is found in the cache.
CC=clang CXX=clang++ QV_SANITIZE=address,undefined QV_CONFIGURE_ONLY=1 \
  "$here/scripts/build.sh" "$build" -DQV_FUZZ=ON -DQV_TEST_PCH=OFF
[ "${QV_TEST_CONFIGURE_ONLY:-0}" = 1 ] && exit 0

phase build
cmake --build "$build" -j "$(nproc)"

phase "database start"
pgdir=$(mktemp -d /tmp/qvtest-pg.XXXXXX)
eval "$("$here/scripts/pg-cluster.sh" start "$pgdir")"

phase tests
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$build" && ctest --output-on-failure -j "${QV_TEST_JOBS:-$(nproc)}" "$@")

fuzz_seconds=${QV_FUZZ_SECONDS:-$([ $# -eq 0 ] && echo 20 || echo 0)}
if [ "$fuzz_seconds" -gt 0 ]; then
  phase fuzz
  targets=$(wc -l < "$build/tests/fuzz/targets.txt")
  QV_FUZZ_BUILD_DIR=$build QV_FUZZ_JOBS=$(( $(nproc) < targets ? $(nproc) : targets )) \
    "$here/scripts/fuzz.sh" "$fuzz_seconds"
fi
