#!/usr/bin/env bash
# Runs a list of GoogleTest cases of one test program in one process and
# reports each case by name.  CTest starts it once per shard of a program
# (and once per case that runs alone); see tests/cmake/shard_tests.cmake.
#
# Usage: run_cases.sh PROGRAM CASE_FILE RESULT_FILE [SECONDS]
#   PROGRAM      the test program
#   CASE_FILE    the full names of the cases to run (Suite.Name), one a line
#   RESULT_FILE  written afresh: one line per case, "<result>\t<name>\t<ms>",
#                result one of passed, failed, skipped, crashed
#   SECONDS      the most the whole list may take (default 900); a case run
#                alone after a crash may take 300
# Environment: QV_CASES, a GoogleTest filter, runs only the listed cases it
# matches.
#
# Prints one line per case and a summary line.  A failing case is printed
# with its output.  When the process ends abnormally (a signal, a sanitizer
# report, a leak found at exit, the time limit) the cases it did not finish
# (all of them when it ended after the last) are run again one by one, each
# in a process of its own, so that the case that crashes is named.  Exits 0
# when every case passed or was skipped, 1 otherwise, 2 on a usage error.
set -uo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 PROGRAM CASE_FILE RESULT_FILE [SECONDS]" >&2
  exit 2
fi
program=$1 case_file=$2 result_file=$3 limit=${4:-900}
case_limit=300

mapfile -t cases < <(grep -v '^[[:space:]]*$' "$case_file")
if [ ${#cases[@]} -eq 0 ]; then
  echo "no cases in $case_file" >&2
  exit 2
fi
mkdir -p "$(dirname "$result_file")"
: > "$result_file"
# QV_CASES (environment), a GoogleTest filter, keeps only the cases it
# matches: QV_CASES='Base64Coder.*' ctest -R test_util
if [ -n "${QV_CASES:-}" ]; then
  declare -A wanted=()
  suite=""
  while IFS= read -r line; do
    line=${line%%#*}
    case $line in
      " "*) wanted[$suite${line//[[:space:]]/}]=1 ;;
      *[![:space:]]*) suite=${line//[[:space:]]/} ;;
    esac
  done < <("$program" --gtest_list_tests --gtest_filter="$QV_CASES")
  kept=()
  for c in "${cases[@]}"; do
    [ -n "${wanted[$c]:-}" ] && kept+=("$c")
  done
  if [ ${#kept[@]} -eq 0 ]; then
    echo "no case of this list matches QV_CASES=$QV_CASES"
    exit 0
  fi
  cases=("${kept[@]}")
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/qvcases.XXXXXX")
trap 'rm -rf "$work"' EXIT

declare -A result=() ms=()
# run_process OUTPUT SECONDS CASE...: runs the cases in one process; leaves
# their results in result/ms, the exit status in $status and the case that
# was running when the output ended (if any) in $inflight.  $finished is 1
# when GoogleTest printed its closing line.
run_process() {
  local out=$1 seconds=$2
  shift 2
  local filter
  filter=$(IFS=:; echo "$*")
  GTEST_FILTER=$filter timeout -k 10 "$seconds" "$program" --gtest_color=no >"$out" 2>&1
  status=$?
  inflight="" finished=0
  local line name current="" rest
  while IFS= read -r line; do
    case $line in
      "[ RUN      ] "*)
        current=${line#"[ RUN      ] "} ;;
      "[       OK ] "*|"[  FAILED  ] "*|"[  SKIPPED ] "*)
        rest=${line:13}
        name=${rest%% (*}
        name=${name%%, where *}
        if [ -n "$current" ] && [ "$name" = "$current" ]; then
          case $line in
            "[       OK ]"*) result[$name]=passed ;;
            "[  FAILED  ]"*) result[$name]=failed ;;
            *) result[$name]=skipped ;;
          esac
          rest=${rest##* (}
          ms[$name]=${rest%% ms)*}
          current=""
        fi ;;
      "[==========] "*" ran."*)
        finished=1 ;;
    esac
  done < "$out"
  inflight=$current
}

# print_case_output OUTPUT NAME: the lines of one case, from its start to its result.
print_case_output() {
  awk -v name="$2" '
    $0 == "[ RUN      ] " name { on = 1 }
    on { print "    | " $0 }
    on && (index($0, "[  FAILED  ] " name) == 1 || index($0, "[       OK ] " name) == 1) { exit }
  ' "$1"
}

start=$SECONDS
first=$work/all.out
run_process "$first" "$limit" "${cases[@]}"
abnormal=0
if [ "$status" -ne 0 ]; then
  abnormal=1
  # A normal end with failed cases is no crash: GoogleTest's own status.
  if [ "$finished" = 1 ] && [ "$status" = 1 ]; then
    for c in "${cases[@]}"; do
      [ "${result[$c]:-}" = failed ] && abnormal=0 && break
    done
  fi
fi

again=()
if [ "$abnormal" = 1 ]; then
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    why="ran out of its $limit s"
  else
    why="ended with status $status"
  fi
  if [ -n "$inflight" ]; then
    echo "The process $why during $inflight; its last lines:"
  else
    echo "The process $why after its cases; its last lines:"
  fi
  tail -n 40 "$first" | sed 's/^/    | /'
  # The cases it did not finish; all of them when it ended after the last,
  # since any of them may have left what failed at the exit.
  for c in "${cases[@]}"; do
    [ -z "${result[$c]:-}" ] && again+=("$c")
  done
  if [ ${#again[@]} -eq 0 ]; then
    again=("${cases[@]}")
  fi
  for c in "${again[@]}"; do
    unset "result[$c]"
  done
  echo "Running ${#again[@]} case(s) again, one process each:"
fi

for c in "${again[@]}"; do
  one=$work/one.out
  run_process "$one" "$case_limit" "$c"
  if [ "$status" -ne 0 ] && { [ "$finished" != 1 ] || [ "${result[$c]:-}" != failed ]; }; then
    result[$c]=crashed
    echo "  crashed  $c (status $status); its output:"
    sed 's/^/    | /' "$one"
  elif [ "${result[$c]:-}" = failed ]; then
    # The failure shows below with the output of this run.
    cp "$one" "$work/failed-$(printf '%s' "$c" | md5sum | cut -c1-16).out"
  elif [ -z "${result[$c]:-}" ]; then
    result[$c]=crashed
    echo "  crashed  $c (no result printed); its output:"
    sed 's/^/    | /' "$one"
  fi
done

passed=0 failed=0 skipped=0 crashed=0
# A process that failed although each of its cases passes in a process of
# its own: the cases leave something behind for each other (a leak found at
# the exit is the usual one).  The run fails all the same.
interacting=0
if [ "$abnormal" = 1 ]; then
  interacting=1
  for c in "${cases[@]}"; do
    case ${result[$c]:-crashed} in failed|crashed) interacting=0 ;; esac
  done
fi
for c in "${cases[@]}"; do
  r=${result[$c]:-crashed}
  t=${ms[$c]:-0}
  printf '%s\t%s\t%s\n' "$r" "$c" "$t" >> "$result_file"
  case $r in
    passed) passed=$((passed + 1)); printf '  passed   %s (%s ms)\n' "$c" "$t" ;;
    skipped) skipped=$((skipped + 1)); printf '  skipped  %s\n' "$c" ;;
    failed)
      failed=$((failed + 1))
      printf '  FAILED   %s (%s ms); its output:\n' "$c" "$t"
      saved="$work/failed-$(printf '%s' "$c" | md5sum | cut -c1-16).out"
      if [ -f "$saved" ]; then print_case_output "$saved" "$c"; else print_case_output "$first" "$c"; fi ;;
    crashed) crashed=$((crashed + 1)); printf '  CRASHED  %s\n' "$c" ;;
  esac
done
if [ "$interacting" = 1 ]; then
  printf 'crashed\t%s\t0\n' "(the process of these cases: each passes alone)" >> "$result_file"
  echo "  CRASHED  the process of these cases: it $why, each case passes in a process of its own (above)"
  crashed=$((crashed + 1))
fi
printf '%s: %d cases, %d passed, %d failed, %d crashed, %d skipped in %d s\n' \
  "$(basename "$program")" ${#cases[@]} "$passed" "$failed" "$crashed" "$skipped" $((SECONDS - start))
[ $((failed + crashed)) -eq 0 ]
