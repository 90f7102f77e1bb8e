#!/usr/bin/env bash
# Runs the backup-and-restore benchmark through the server as scripts/run.sh
# runs it (bench/README.md, bench_restoreroundtrip): installs its outside
# references restic and borg when they are missing (Debian packages "restic"
# and "borgbackup", as root or through sudo), then as
# scripts/bench-backuproundtrip.sh does (zstd, the server programs built in
# the same optimised build).  Needs the PostgreSQL server programs.
#   scripts/bench-restoreroundtrip.sh [--mib N] [--files N[,N...]] [--coding zlib|lzo|both] [--threads N]
#                                     [--reps N] [--dir DIR] [--quick]
set -euo pipefail
missing=()
command -v restic >/dev/null 2>&1 || missing+=(restic)
command -v borg >/dev/null 2>&1 || missing+=(borgbackup)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y "${missing[@]}"
fi
QV_BENCH_PROGRAM=bench_restoreroundtrip exec "$(dirname "$0")/bench-backuproundtrip.sh" "$@"
