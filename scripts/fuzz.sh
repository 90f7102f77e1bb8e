#!/usr/bin/env bash
# Builds every fuzz target (tests/fuzz) and runs each for the given time,
# from its seed corpus (tests/fuzz/corpus/<target>) and the corpus it has
# grown in the build directory before.  Prints per target the inputs run,
# the coverage, the peak memory and the result; exits non-zero when a target
# crashed or a sanitizer reported (the reproducing input is kept as
# <build>/fuzz/<target>/crash-*, leak-*, timeout-* or oom-*).
#
# Usage: scripts/fuzz.sh [seconds per target, default 60]
# Environment:
#   QV_FUZZ_BUILD_DIR  build directory (default: the test command's,
#                      build/test-asan: the fuzz targets belong to the test
#                      configuration, configured by scripts/test.sh)
#   QV_FUZZ_JOBS       targets run at once (default 1)
#   QV_FUZZ_TARGETS    the targets to run, separated by spaces (default all)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${QV_FUZZ_BUILD_DIR:-${QV_TEST_BUILD_DIR:-$here/build/test-asan}}
jobs=${QV_FUZZ_JOBS:-1}

if ! grep -qs '^QV_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
  QV_TEST_BUILD_DIR=$build QV_TEST_CONFIGURE_ONLY=1 "$here/scripts/test.sh"
fi
cmake --build "$build" --target fuzz_targets -j "$(nproc)"

read -r -a targets <<< "${QV_FUZZ_TARGETS:-$(tr '\n' ' ' < "$build/tests/fuzz/targets.txt")}"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# run_target NAME: runs one target; its output goes to <build>/fuzz/NAME/log.
run_target() {
  local name=$1 dir=$build/fuzz/$1
  mkdir -p "$dir/corpus"
  "$build/tests/fuzz/$name" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" "$here/tests/fuzz/corpus/$name" \
    > "$dir/log" 2>&1
}

# report NAME RC: one line of figures; answers non-zero for a failed target.
report() {
  local name=$1 rc=$2 log=$build/fuzz/$1/log
  local runs cov rss result=ok
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)
  if [ "$rc" -ne 0 ] || grep -qE 'runtime error:|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)' "$log"; then
    result="FAILED (status $rc; $(grep -o "Test unit written to .*" "$log" | tail -1 || echo "see $log"))"
  fi
  printf '%-24s runs %-10s %-22s peak rss %5s MB  %s\n' "$name" "${runs:-?}" "${cov:-cov: ?}" "${rss:-?}" "$result"
  [ "$result" = ok ]
}

echo "fuzzing ${#targets[@]} targets for $seconds s each, $jobs at a time (logs: $build/fuzz/<target>/log)"
declare -A pids=()
failed=0 lines=()
finish_one() {   # finish_one NAME: waits for the target and reports it
  local rc=0
  wait "${pids[$1]}" || rc=$?
  local line
  line=$(report "$1" "$rc") || failed=1
  lines+=("$line")
}
queue=("${targets[@]}") running=()
for name in "${queue[@]}"; do
  if [ "${#running[@]}" -ge "$jobs" ]; then
    finish_one "${running[0]}"
    running=("${running[@]:1}")
  fi
  run_target "$name" &
  pids[$name]=$!
  running+=("$name")
done
for name in "${running[@]}"; do
  finish_one "$name"
done
printf '%s\n' "${lines[@]}"
exit "$failed"
