#!/usr/bin/env bash
# Runs the backup round-trip benchmark (bench/README.md, bench_backuproundtrip):
# installs its outside reference zstd when it is missing (Debian package
# "zstd", as root or through sudo), builds the benchmark in an optimised
# build without sanitizers and runs it with the arguments given.
#   scripts/bench-backuproundtrip.sh [--mib N] [--files N] [--reps N] [--dir DIR] [--quick]
# QV_BENCH_BUILD_DIR chooses the build directory (default: build-bench).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_BENCH_BUILD_DIR:-$here/build-bench}

if ! command -v zstd >/dev/null 2>&1; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y zstd
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  QV_BUILD_TYPE=Release QV_CONFIGURE_ONLY=1 "$here/scripts/build.sh" "$build"
fi
cmake --build "$build" --target bench_backuproundtrip -j "${QV_JOBS:-$(nproc)}"
exec "$build/bench/bench_backuproundtrip" "$@"
