#!/usr/bin/env bash
# Runs the benchmark of healing between group members (bench/README.md,
# bench_peerhealing) against rsync through scripts/bench-rsync-reference.sh.
#   scripts/bench-peerhealing.sh [--quick] [--reps N] [--dir DIR]
set -euo pipefail
exec "$(dirname "$0")/bench-rsync-reference.sh" bench_peerhealing "$@"
