#!/usr/bin/env bash
# Runs the replication send benchmark (bench/README.md,
# bench_replicationsend): installs its outside reference rsync when it is
# missing (Debian package "rsync", as root or through sudo), builds the
# benchmark in an optimised build without sanitizers and runs it with the
# arguments given.
#   scripts/bench-replicationsend.sh [--quick] [--reps N] [--dir DIR] [--send-workers N] [--recv-workers N]
# QV_BENCH_BUILD_DIR chooses the build directory (default: build-bench);
# QV_BUILD_JOBS the compiler jobs (default: one per core).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_BENCH_BUILD_DIR:-$here/build-bench}

if ! command -v rsync >/dev/null 2>&1; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y rsync
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  QV_BUILD_TYPE=Release QV_CONFIGURE_ONLY=1 "$here/scripts/build.sh" "$build"
fi
cmake --build "$build" --target bench_replicationsend -j "${QV_BUILD_JOBS:-$(nproc)}"
exec "$build/bench/bench_replicationsend" "$@"
