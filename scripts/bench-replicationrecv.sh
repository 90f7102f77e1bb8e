#!/usr/bin/env bash
# Runs the replication receive benchmark (bench/README.md,
# bench_replicationrecv) against rsync through scripts/bench-rsync-reference.sh.
#   scripts/bench-replicationrecv.sh [--quick] [--reps N] [--dir DIR] [--workers N]
set -euo pipefail
exec "$(dirname "$0")/bench-rsync-reference.sh" bench_replicationrecv "$@"
