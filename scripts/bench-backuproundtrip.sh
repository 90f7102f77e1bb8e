#!/usr/bin/env bash
# Runs the backup round-trip benchmark (bench/README.md, bench_backuproundtrip):
# installs its outside reference zstd when it is missing (Debian package
# "zstd", as root or through sudo), builds the benchmark in an optimised
# build without sanitizers and runs it with the arguments given.
#   scripts/bench-backuproundtrip.sh [--mib N] [--files N[,N...]] [--reps N] [--dir DIR] [--quick]
# QV_BENCH_BUILD_DIR chooses the build directory (default: build-bench);
# QV_BENCH_PROGRAM another round-trip benchmark of the same options
# (scripts/bench-restoreroundtrip.sh sets it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_BENCH_BUILD_DIR:-$here/build-bench}
program=${QV_BENCH_PROGRAM:-bench_backuproundtrip}
case "$program" in
  bench_backuproundtrip|bench_restoreroundtrip|bench_syncsession|bench_validationsession) ;;
  *) echo "not a round-trip benchmark: $program" >&2; exit 2 ;;
esac

if ! command -v zstd >/dev/null 2>&1; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y zstd
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  QV_BUILD_TYPE=Release QV_CONFIGURE_ONLY=1 "$here/scripts/build.sh" "$build"
fi
cmake --build "$build" --target "$program" -j "${QV_JOBS:-$(nproc)}"
exec "$build/bench/$program" "$@"
