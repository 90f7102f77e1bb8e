#!/usr/bin/env bash
# Runs the replication send benchmark (bench/README.md,
# bench_replicationsend) against rsync through scripts/bench-rsync-reference.sh.
#   scripts/bench-replicationsend.sh [--quick] [--reps N] [--dir DIR] [--send-workers N] [--recv-workers N]
set -euo pipefail
exec "$(dirname "$0")/bench-rsync-reference.sh" bench_replicationsend "$@"
