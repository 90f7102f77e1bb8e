#!/usr/bin/env bash
# Configures and builds the project.  Usage: scripts/build.sh [build-dir] [extra cmake args...]
# QV_SANITIZE (environment) selects sanitizers, e.g. address,undefined.
# QV_CONFIGURE_ONLY=1 (environment) stops after configuring.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shift || true
gen=()
command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE=${QV_BUILD_TYPE:-RelWithDebInfo} \
        -DQV_SANITIZE="${QV_SANITIZE:-}" "$@"
else
  cmake -S "$here" -B "$build" -DQV_SANITIZE="${QV_SANITIZE:-}" "$@" >/dev/null
fi
[ "${QV_CONFIGURE_ONLY:-0}" = 1 ] && exit 0
cmake --build "$build" -j "$(nproc)"
