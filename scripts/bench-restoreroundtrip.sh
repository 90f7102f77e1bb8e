#!/usr/bin/env bash
# Runs the backup-and-restore benchmark through the server as scripts/run.sh
# runs it (bench/README.md, bench_restoreroundtrip): as
# scripts/bench-backuproundtrip.sh does, with the server programs built in
# the same optimised build.  Needs the PostgreSQL server programs.
#   scripts/bench-restoreroundtrip.sh [--mib N] [--files N] [--threads N] [--reps N] [--dir DIR] [--quick]
set -euo pipefail
QV_BENCH_PROGRAM=bench_restoreroundtrip exec "$(dirname "$0")/bench-backuproundtrip.sh" "$@"
