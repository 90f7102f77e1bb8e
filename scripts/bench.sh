#!/usr/bin/env bash
# Runs every benchmark program of bench/ and prints one table of their
# ratios (bench/README.md): installs the outside reference tools when
# missing (Debian packages, as root or through sudo, as scripts/bench-*.sh
# do), builds the programs and the server in the optimised build without
# sanitizers, runs each program (those that need a PostgreSQL server start a
# throw-away cluster of their own unless the PG* variables name one; those
# that run the server as scripts/run.sh does need the PostgreSQL server
# programs) and gathers the summary lines they print (bench/benchratio.h).
#   scripts/bench.sh [--quick] [--only REGEX]
#   --quick  every program's short form (--quick, or the small sizes below)
#   --only   the programs whose name matches the extended regular expression
# Exit status 0 when every program ran and succeeded; 1 when one failed,
# was not built or was skipped (its tool missing).
# QV_BENCH_BUILD_DIR: the build directory (default: build-bench);
# QV_BUILD_JOBS: compiler jobs (default: one per core);
# QV_BENCH_LOG_DIR: where each program's output goes (default: a new
# directory under $TMPDIR or /tmp, kept);
# QV_BENCH_TIMEOUT: seconds one program may run (default 900 with --quick,
# else unlimited).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_BENCH_BUILD_DIR:-$here/build-bench}

quick=0 only=
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --only) [ $# -ge 2 ] || { echo "--only needs a pattern" >&2; exit 2; }; only=$2; shift ;;
    *) echo "usage: scripts/bench.sh [--quick] [--only REGEX]" >&2; exit 2 ;;
  esac
  shift
done

# program | what it needs | arguments of the quick form | of the full form
# Needs: zstd, rdfind, rsync, socat, pigz, swaks, restic, borg (tools); pg (a PostgreSQL server: PG*
# or the server programs for a cluster of its own); pgserver (the server
# programs, for the server run as scripts/run.sh runs it).
programs='
bench_transport||--quick|
bench_operatorlists||--quick|
bench_channel||--quick|
bench_restorefile||--quick|
bench_filerestoredownload||--quick|
bench_upgradechunks||--quick|
bench_billingqueue||--quick|
bench_billinglogs|pg|--quick|
bench_billingtunnel|pg|--quick|
bench_cipher||--quick|
bench_compression||--mib 16 --reps 1|
bench_mailsend|swaks|--quick|
bench_sqlite||--rows 100000 --reps 1|
bench_pgsql_copy|pg|--quick|
bench_rootcache|pg|--quick|
bench_audit|pg|--quick|
bench_renumbering|pg|--quick|
bench_toolsettings|pg|--quick|
bench_customerlists|pg|--quick|
bench_vuvlists|pg|--quick|
bench_billingclients|pg|--quick|
bench_storagestatistics|pg|--quick|
bench_billingstorage|pg|--quick|
bench_chargedetails|pg|--quick|
bench_billinginvoices|pg|--quick|
bench_locations|pg|--quick|
bench_clientlists|pg|--quick|
bench_reports|pg|--quick|
bench_zeklink|pg|--quick|
bench_zekarchiving|pg|--large-mib 64 --small 10000|
bench_vuvlink||--quick|
bench_vuvhypervdisk|socat|--quick|
bench_zekarchiverequests|pgserver|--quick|
bench_migration|pgserver|--quick|
bench_upgradedownload|pgserver|--quick|
bench_monitoringcentres|pgserver|--quick|
bench_invoicereports|pg|--quick|
bench_invoicerun|pg|--quick|
bench_salegroupreport|pg|--quick|
bench_clienttree|pg|--quick|
bench_clientlibrarysizes|pg|--quick|
bench_reportviewdata|pg|--quick|
bench_statuslists|pg|--quick|
bench_storedbrowser|pg|--quick|
bench_logviews|pg|--quick|
bench_deletelogs|pg|--quick|
bench_restorereasons|pg|--quick|
bench_operfiledownload|socat pg|--quick|
bench_clusterlog|pg|--quick|
bench_schedulepicks|pg|--quick|
bench_records_compile||--families 2|
bench_copier||--quick|
bench_itemspool||--quick|
bench_writer||--quick|
bench_relocation||--quick|
bench_retirescan||--quick|
bench_diriterator||--quick|
bench_vdrlistings||--quick|
bench_hypervfiles||--quick|
bench_vdrtransfer|pg socat|--quick|
bench_filestore||--quick|
bench_delta||--quick|
bench_clientdatafile||--quick|
bench_backuproundtrip|zstd|--quick|
bench_clntdbupload|socat pgserver|--mib 32|
bench_restoreroundtrip|zstd restic borg pgserver|--quick|
bench_deletion|pgserver|--quick|
bench_recompress|pigz|--files 50|
bench_validation||--sizes 1000,10000|
bench_validationsession|pgserver|--sizes 1000,10000 --reps 1|
bench_healing|pg|--quick|
bench_initialimport|pg|--quick|
bench_nativearchive|socat|--sizes 1000,10000 --threads 1 --large 2 --large-mib 8|
bench_mediawriter|pg|--quick|
bench_clntdbrecovery|socat pgserver|--mib 32|
bench_restorefiledownload||--sizes 64|
bench_filedownload||--mib 64|
bench_browseview||--max 10000|
bench_directorcalls||--quick|
bench_zfsplugin||--quick|
bench_library|rdfind pg|--quick|
bench_syncsession|pgserver|--files 1000 --reps 1|
bench_maintenance|pg|--quick|
bench_noderequests||--quick|
bench_replicadelete||--quick|
bench_replicationrecv|rsync pg|--quick|
bench_replicationsend|rsync pg|--quick|
bench_peerhealing|rsync pg|--quick|
'
selected() { [ -z "$only" ] || [[ $1 =~ $only ]]; }

# The reference tools, each installed when missing and wanted.
declare -A wanted=()
while IFS='|' read -r name needs _ _; do
  [ -n "$name" ] && selected "$name" || continue
  for n in $needs; do wanted[$n]=1; done
done <<< "$programs"
missing=()
for tool in zstd rdfind rsync socat pigz swaks restic borg; do
  package=$tool
  [ "$tool" != borg ] || package=borgbackup
  [ -n "${wanted[$tool]:-}" ] && ! command -v "$tool" >/dev/null 2>&1 && missing+=("$package")
done
# swaks speaks TLS through Perl's Net::SSLeay, only a recommendation of its
# package.
[ -n "${wanted[swaks]:-}" ] && ! perl -MNet::SSLeay -e 1 >/dev/null 2>&1 && missing+=(libnet-ssleay-perl)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  # A fresh machine may hold no package lists yet: read them once when the
  # first try fails.
  { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" ||
    { "${sudo[@]}" apt-get update -q &&
      "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"; }; } ||
    echo "could not install ${missing[*]}" >&2
fi
pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)

# The build: every selected program the configuration defines (one that
# fails to compile shows as not built), and the server for the round trips.
if [ ! -f "$build/CMakeCache.txt" ]; then
  QV_BUILD_TYPE=Release QV_CONFIGURE_ONLY=1 "$here/scripts/build.sh" "$build" || exit 1
fi
defined=$(cmake --build "$build" --target help 2>/dev/null |
          sed -n 's/^\(\.\.\. \)\{0,1\}\(bench_[a-z_]*\)\(: .*\)\{0,1\}$/\2/p' | sort -u)
targets=()
while IFS='|' read -r name _ _ _; do
  [ -n "$name" ] && selected "$name" && grep -qx "$name" <<< "$defined" && targets+=("$name")
done <<< "$programs"
[ ${#targets[@]} -gt 0 ] && targets+=(qvsystem_dc)
keep_going=()
grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja' "$build/CMakeCache.txt" && keep_going=(-- -k 0)
[ ${#targets[@]} -eq 0 ] || cmake --build "$build" -j "${QV_BUILD_JOBS:-$(nproc)}" --target "${targets[@]}" \
  "${keep_going[@]}" >"$build/bench-build.log" 2>&1 || echo "the build failed in part: $build/bench-build.log" >&2

logs=${QV_BENCH_LOG_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/qvbench_logs_XXXXXX")}
mkdir -p "$logs"
timeout_s=${QV_BENCH_TIMEOUT:-$([ $quick = 1 ] && echo 900 || echo 0)}
table=$logs/table.tsv
: >"$table"
status=0
started=$SECONDS

# Why a program cannot run here, or nothing when it can.
cannot_run() {
  local n
  [ -x "$build/bench/$1" ] || { echo "not built"; return; }
  for n in $2; do
    case "$n" in
      pg) [ -n "${PGHOST:-}" ] || [ -x "$pgbin/initdb" ] || { echo "no PostgreSQL server"; return; } ;;
      pgserver) [ -x "$pgbin/initdb" ] || { echo "no PostgreSQL server programs"; return; } ;;
      *) command -v "$n" >/dev/null 2>&1 || { echo "no $n"; return; } ;;
    esac
  done
}

# A program of the build that the list above does not name has no known
# short form: it shows as skipped until it is added there.
for name in $defined; do
  selected "$name" && ! grep -q "^$name|" <<< "$programs" || continue
  printf '%s\tSKIPPED (not in the list of scripts/bench.sh)\t\t\t\n' "$name" >>"$table"
  echo "== $name: skipped (not in the list of scripts/bench.sh)" >&2
  status=1
done

while IFS='|' read -r name needs quick_args full_args; do
  [ -n "$name" ] && selected "$name" || continue
  why=$(cannot_run "$name" "$needs")
  if [ -n "$why" ]; then
    printf '%s\tSKIPPED (%s)\t\t\t\n' "$name" "$why" >>"$table"
    echo "== $name: skipped ($why)" >&2
    status=1
    continue
  fi
  args=$full_args
  [ $quick = 1 ] && args=$quick_args
  echo "== $name $args" >&2
  t0=$SECONDS
  # shellcheck disable=SC2086  # the arguments are words of the table above
  (cd "$here" && if [ "$timeout_s" -gt 0 ]; then exec timeout -k 30 "$timeout_s" "$build/bench/$name" $args
                 else exec "$build/bench/$name" $args; fi) >"$logs/$name.log" 2>&1
  rc=$?
  echo "   exit $rc after $((SECONDS - t0)) s, output in $logs/$name.log" >&2
  lines=$(grep -a $'^qvbench-ratio\t' "$logs/$name.log" | cut -f2-)
  if [ $rc -ne 0 ]; then
    what="FAILED (exit $rc)"
    [ $rc -eq 124 ] && what="FAILED (over ${timeout_s} s)"
    printf '%s\t%s\t\t\t\n' "$name" "$what" >>"$table"
    status=1
  elif [ -z "$lines" ]; then
    printf '%s\tFAILED (no summary line)\t\t\t\n' "$name" >>"$table"
    status=1
  fi
  [ -n "$lines" ] && sed "s/^/$name\t/" <<< "$lines" >>"$table"
done <<< "$programs"

echo
echo "| program | what | reference | ratio | growth |"
echo "|---|---|---|---|---|"
# A pipe inside a cell (a reference such as "tar | zstd") is escaped.
awk -F'\t' '{ for (i = 1; i <= NF; i++) gsub(/\|/, "\\|", $i)
              printf "| %s | %s | %s | %s | %s |\n", $1, $2, $3, ($4 == "" ? "" : sprintf("%.2f", $4)), $5 }' "$table"
echo
echo "$([ $quick = 1 ] && echo quick || echo full) run: $((SECONDS - started)) s, load $(cut -d' ' -f1-3 /proc/loadavg)," \
     "outputs in $logs; $([ $status = 0 ] && echo 'every program ran' || echo 'not every program ran')"
exit $status
