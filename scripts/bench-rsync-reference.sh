#!/usr/bin/env bash
# Runs a benchmark whose outside reference is rsync (bench/README.md):
# installs rsync when it is missing (Debian package "rsync", as root or
# through sudo), builds the benchmark in an optimised build without
# sanitizers and runs it with the arguments that follow its name.
#   scripts/bench-rsync-reference.sh bench_replicationrecv|bench_replicationsend|bench_peerhealing [ARGS...]
# scripts/bench-replicationrecv.sh, scripts/bench-replicationsend.sh and
# scripts/bench-peerhealing.sh call it.
# QV_BENCH_BUILD_DIR chooses the build directory (default: build-bench);
# QV_BUILD_JOBS the compiler jobs (default: one per core).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_BENCH_BUILD_DIR:-$here/build-bench}
program=${1:-}
case "$program" in
  bench_replicationrecv|bench_replicationsend|bench_peerhealing) ;;
  *) echo "not a benchmark against rsync: ${program:-(none)}" >&2; exit 2 ;;
esac
shift

if ! command -v rsync >/dev/null 2>&1; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y rsync
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  QV_BUILD_TYPE=Release QV_CONFIGURE_ONLY=1 "$here/scripts/build.sh" "$build"
fi
cmake --build "$build" --target "$program" -j "${QV_BUILD_JOBS:-$(nproc)}"
exec "$build/bench/$program" "$@"
