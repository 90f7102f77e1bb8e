#!/usr/bin/env bash
# The test command: installs missing packages, builds with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer (the fuzz targets of
# tests/fuzz included), starts a throw-away PostgreSQL server, runs every
# test, then runs each fuzz target for a short time (scripts/fuzz.sh).
# Each test program runs as a few shards (tests/cmake/run_cases.sh), and
# every case is reported by name.  Exits non-zero on any failure; prints at
# the end the compiler cache's hits of the build, the time of each phase
# and two figures per unit: build seconds per 1,000 lines of C++ and test
# seconds per 100 cases (tests/README.md projects them).
# Usage: scripts/test.sh [ctest args...]
# Environment: QV_TEST_JOBS sets how many tests run at once (default: two
# per core, at most 16); QV_FUZZ_SECONDS the seconds per fuzz target
# (default: QV_FUZZ_BUDGET seconds of wall time, 16, shared by the targets,
# at least 1 s each; none when ctest arguments are given);
# QV_TEST_BENCH=ON compiles the benchmark programs too;
# QV_BUILD_JOBS the compiler jobs of the build (default: one per core);
# QV_TEST_PCH=OFF builds the test programs without their precompiled
# header (see configure below); QV_TEST_CONFIGURE_ONLY=1 stops after configuring; QV_TEST_SCRATCH the
# directory the throw-away PostgreSQL cluster and the cases' temporary
# files (TMPDIR) are made in (default: a memory file system when the
# machine has one with room, see scratch_parent).
set -euo pipefail
# Cases wait (on sockets, the database, the servers they start) as well as
# compute: two tests per core keep the cores busy.  Past 16 at once the
# test server's connections and the machine's memory run short before the
# cores do.
test_jobs=${QV_TEST_JOBS:-$(( 2 * $(nproc) > 16 ? 16 : 2 * $(nproc) ))}
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_TEST_BUILD_DIR:-$here/build/test-asan}

phases=() phase_name="" phase_start=0
declare -A phase_seconds=()
phase() {   # phase NAME: ends the running phase (if any) and starts NAME
  if [ -n "$phase_name" ]; then
    phases+=("phase $phase_name: $((SECONDS - phase_start)) s")
    phase_seconds[$phase_name]=$((SECONDS - phase_start))
  fi
  phase_name=$1 phase_start=$SECONDS
}
pgdir="" tmpdir=""
summary=()   # lines printed before the phases
finish() {
  local rc=$?
  [ -n "$pgdir" ] && "$here/scripts/pg-cluster.sh" stop "$pgdir"
  [ -n "$tmpdir" ] && rm -rf "$tmpdir"
  if [ -n "$phase_name" ]; then
    [ "$rc" -ne 0 ] && phase_name="$phase_name (failed)"
    phase ""
  fi
  printf '%s\n' "${summary[@]}" "${phases[@]}" "phase total: $SECONDS s"
  per_unit_figures
  exit "$rc"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Where the run's throw-away files go: /dev/shm when it is a memory file
# system with at least 4 GiB free, else /tmp.  The cluster's every database
# copy and drop makes and removes a few hundred files (nothing there needs
# to survive the run, fsync is off anyway): on a memory file system the
# server takes about a fifth less CPU than on a journalling disk's (97 CPU
# s against 125 in a whole run).  The cases, too, make, rename and remove
# many files (stored trees, logs, keys, configurations), each in a
# directory of their own.
scratch_parent() {
  local d=${QV_TEST_SCRATCH:-/dev/shm}
  if [ -z "${QV_TEST_SCRATCH:-}" ]; then
    if [ "$(stat -f -c %T "$d" 2>/dev/null)" != tmpfs ] || [ ! -w "$d" ] ||
       [ "$(df -Pk "$d" | awk 'NR == 2 { print $4 }')" -lt $((4 * 1024 * 1024)) ]; then
      d=/tmp
    fi
  fi
  echo "$d"
}

# The lines of C++ of the source tree (build directories left out).
source_lines() {
  find "$here" \( -name .git -o -name 'build*' \) -prune -o -type f \
       \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' -o -name '*.hpp' -o -name '*.cxx' \) -print0 |
    xargs -0 cat | wc -l
}
# The results of the cases, one file per CTest test (tests/cmake/run_cases.sh).
results=$build/Testing/cases
per_unit_figures() {
  local lines cases
  if [ -n "${phase_seconds[build]:-}" ]; then
    lines=$(source_lines)
    awk -v s="${phase_seconds[build]}" -v l="$lines" -v j="$(nproc)" 'BEGIN {
      printf "per unit: build %.1f s per 1,000 lines (%d s, %d lines of C++, %d cores)\n", s * 1000 / l, s, l, j }'
  fi
  if [ -n "${phase_seconds[tests]:-}" ] && [ -d "$results" ]; then
    cases=$(cat "$results"/*.txt 2>/dev/null | wc -l)
    [ "$cases" -gt 0 ] && awk -v s="${phase_seconds[tests]}" -v c="$cases" -v j="$test_jobs" 'BEGIN {
      printf "per unit: tests %.1f s per 100 cases (%d s, %d cases, %d jobs)\n", s * 100 / c, s, c, j }'
  fi
  return 0
}

# The compiler cache's results of the build: each compile of this build
# appends its counters to a log of its own, so other builds that share the
# cache at the same time do not count.
ccache_log=$build/ccache-stats.log
ccache_summary() {
  [ -f "$ccache_log" ] || { echo "compiler cache: not used (nothing compiled, or no ccache)"; return; }
  awk '
    /^direct_cache_hit$/ { direct++ } /^preprocessed_cache_hit$/ { pre++ } /^cache_miss$/ { miss++ }
    END {
      hits = direct + pre; all = hits + miss
      printf "compiler cache: %d of %d compiles were hits (%.1f%%; %d direct, %d preprocessed), %d misses\n",
             hits, all, all ? 100 * hits / all : 0, direct, pre, miss }' "$ccache_log"
}

# The cases' results of the run: counts, and the cases that failed.
case_summary() {
  cat "$results"/*.txt 2>/dev/null | awk -F '\t' '
    { n[$1]++; all++ } $1 == "failed" || $1 == "crashed" { bad = bad "  " $1 " " $2 "\n" }
    END {
      printf "cases: %d run, %d passed, %d failed, %d crashed, %d skipped\n",
             all, n["passed"], n["failed"], n["crashed"], n["skipped"]
      printf "%s", bad }'
}

phase "package check"
"$here/scripts/deps.sh"

phase configure
# A build directory configured with another compiler is configured afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++' "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
# Unoptimised (QV_SANITIZE_OPT, default -O0): the cases mostly wait on
# sockets, time-outs and the database, and run as fast as at -O1, while the
# build takes a third of the time.
# The test programs share a precompiled header of GoogleTest and the
# standard library (QV_TEST_PCH): a cold build takes a sixth less CPU.  The
# compiler cache cannot share clang's precompiled header between build
# directories, so in a fresh clone the test objects are compiled even when
# the cache is warm (the libraries' objects are still found there);
# QV_TEST_PCH=OFF trades the other way.
# The benchmark programs are built by scripts/bench.sh in an optimised
# build of their own; QV_TEST_BENCH=ON compiles them here too (they took a
# twentieth of a cold two-core build).
CC=clang CXX=clang++ QV_SANITIZE=address,undefined QV_CONFIGURE_ONLY=1 \
  "$here/scripts/build.sh" "$build" -DQV_FUZZ=ON -DQV_TEST_PCH="${QV_TEST_PCH:-ON}" \
  -DQV_SANITIZE_OPT="${QV_SANITIZE_OPT:--O0}" -DQV_BUILD_BENCH="${QV_TEST_BENCH:-OFF}"
[ "${QV_TEST_CONFIGURE_ONLY:-0}" = 1 ] && exit 0

phase build
rm -f "$ccache_log"
CCACHE_STATSLOG=$ccache_log cmake --build "$build" -j "${QV_BUILD_JOBS:-$(nproc)}"
summary+=("$(ccache_summary)")

phase "database start"
pgdir=$(mktemp -d "$(scratch_parent)/qvtest-pg.XXXXXX")
# Without the cluster every case that needs it would be skipped, and the run
# would count as passed.
pg_exports=$("$here/scripts/pg-cluster.sh" start "$pgdir") || { echo "the test PostgreSQL server did not start" >&2; exit 1; }
eval "$pg_exports"

phase tests
# A smaller quarantine of freed blocks than the runtime's 256 MB, and
# shorter allocation stacks in reports: each process then touches far fewer
# fresh pages and unwinds less per allocation.  A use after free is still
# caught while its block is among the last 16 MB freed.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:quarantine_size_mb=16:malloc_context_size=8}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The throw-away cluster takes no Kerberos: without this the client library
# first tries a GSS-encrypted connection, and the Kerberos library keeps a
# few allocations of that try to the end of the process, which the leak
# check reports.
export PGGSSENCMODE=${PGGSSENCMODE:-disable}
# The cases' temporary files (CTestDir, the shards' work directories) in a
# directory of the run's own, open to every account as /tmp is, removed
# with what the cases left.
tmpdir=$(mktemp -d "$(scratch_parent)/qvtest-tmp.XXXXXX")
chmod 1777 "$tmpdir"
export TMPDIR=$tmpdir
rm -rf "$results"
tests_rc=0
(cd "$build" && ctest --output-on-failure -j "$test_jobs" "$@") || tests_rc=$?
mapfile -t -O ${#summary[@]} summary < <(case_summary)
[ "$tests_rc" -eq 0 ] || exit "$tests_rc"

# The fuzz phase is a smoke run of every target within a fixed wall-clock
# budget (QV_FUZZ_BUDGET seconds, default 16), at least 1 s per target (two
# cores run the targets two at a time, in a dozen rounds);
# QV_FUZZ_SECONDS fixes the seconds per target instead.  Long runs are
# made by hand with scripts/fuzz.sh.
targets=$(wc -l < "$build/tests/fuzz/targets.txt")
fuzz_jobs=$(( $(nproc) < targets ? $(nproc) : targets ))
fuzz_rounds=$(( fuzz_jobs > 0 ? (targets + fuzz_jobs - 1) / fuzz_jobs : 1 ))
budget_seconds=$(( ${QV_FUZZ_BUDGET:-16} / fuzz_rounds ))
fuzz_seconds=${QV_FUZZ_SECONDS:-$([ $# -eq 0 ] && echo $(( budget_seconds > 1 ? budget_seconds : 1 )) || echo 0)}
if [ "$fuzz_seconds" -gt 0 ] && [ "$targets" -gt 0 ]; then
  phase fuzz
  QV_FUZZ_BUILD_DIR=$build QV_FUZZ_JOBS=$fuzz_jobs "$here/scripts/fuzz.sh" "$fuzz_seconds"
fi
