#!/usr/bin/env bash
# Runs the storage server in the foreground with everything it needs, in one
# command.  On first use it creates, in the run directory (default .run/ in
# the checkout, QV_RUN_DIR chooses another; kept between runs):
#   pg/        a PostgreSQL cluster of its own, listening only on its socket
#              directory pg/socket, with the database "qvsystem" made from
#              sql/*.sql and a fresh installation's rows (sql/seed/*.sql);
#              with --db-listen ADDR:PORT also on TCP at ADDR (its port PORT
#              for the socket too), over TLS alone, where only the role
#              postgres may log in to "qvsystem", by password (SCRAM); none
#              with --db
#   keys/      the handshake key (RSA-4096, DER PKCS #8, mode 0600), its public
#              key as PEM beside it, and the installation's secrets (0600)
#   backup/, temp/, log/   the server's roots and its log directory
#              (--backup-root DIR names another backup root)
#   home/      the install root (QVSHOME_DIR) with the database plug-in
#   ports      the ports of the last start ("NAME PORT" lines), which a
#              start takes for those its options leave out
#   qvsys.cfg  the configuration (rewritten each run with the ports, and
#              the cluster id of --cluster-id, followed by the lines of
#              qvsys.local.cfg when that file exists)
#   cluster-role  a cluster node's role as the server writes it (joining,
#              director, or leaf of a director)
# With --cluster-keys DIR a cluster node takes the keys every node of the
# cluster must share from DIR, which the first node to start makes (kept):
#   DIR/handshake.der     the handshake key of the links (RSA-4096, DER
#              PKCS #8), copied over keys/handshake.der
#   DIR/cluster-secret    the "Cluster Secret" line, put into keys/secrets.cfg
#   DIR/stored-secrets    the "Stored Secrets Key" and "Billing Cookie Key"
#              lines of the first node, put into every node's keys/secrets.cfg
#              (the shared database's secrets are kept under them)
#   DIR/database-password the password of the role postgres over TCP, which
#              --db-listen sets on its cluster and --db logs in with (through
#              keys/pgpass, mode 0600, the libpq password file of the
#              server and the script)
#   DIR/database.crt, DIR/database.key  the self-signed certificate (and
#              its key, 0600) that --db-listen's cluster serves over TLS and
#              --db verifies (verify-full: it must name HOST); without
#              --cluster-keys in keys/ beside the password
# With --db HOST:PORT the node makes no cluster of its own: its server uses
# the system database on that server (another node's --db-listen), and its
# backup root must be the one of the node that first used that database
# (the first storage location; the server refuses another).
# With --command-service it also runs the command service qvcmdd beside the
# server, in a session of its own (so that Ctrl-C stops the server first,
# whose stop sends the host command to it), and stops it after the server:
#   keys/qvcmdd.der, keys/qvcmdd_public.der   its key pair (the server holds
#              the public key, "Command Service Key File")
#   cmdd/      its install root (QVCMDD_HOME_DIR)
#   qvcmdd.cfg its configuration (rewritten each run: the port of
#              --command-port or the kept one, the key, the secrets), followed
#              by the lines of qvcmdd.local.cfg when that file exists (such
#              as "Host Command Program : /path", which command 2 runs)
# As root, when the account postgres cannot reach the run directory (a
# checkout in root's home, say), the cluster goes to a directory of that
# account's own under /var/tmp, named after the checkout; pg is then a
# symbolic link to it, and the script says where it is.
# With --user-tool-settings it writes qvusertool.cfg, the settings of
# qv_user_tool for this server (a new "Tool Password Key", the handshake
# public key), when it is missing.
# Then it installs the Debian packages that are missing (scripts/deps.sh),
# builds the release configuration (qv_user_tool with the server),
# starts PostgreSQL and runs qvsystem_dc --no-daemon.  Ctrl-C stops the
# server, then PostgreSQL.
# QV_RUN_PG_TEMPLATES (for the tests, which start many fresh run
# directories) names a folder of stopped clusters with that database
# already loaded, one per PostgreSQL version and contents of sql/: a first
# use copies the matching one (made there first when missing) instead of
# making and loading a cluster of its own.  (A template is made where the
# account postgres can reach and then copied into that folder.)
# QV_RUN_SERVER_ENV (for the tests, whose operators log in through a PAM
# and host accounts of their own) names a file of NAME=value lines, one a
# line, that the server alone gets in its environment.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# The cluster is this run's own, on its own socket and the default port that
# the configuration names: libpq settings of the caller's environment (a test
# command's cluster, say) must not move it elsewhere.
unset PGHOST PGHOSTADDR PGPORT PGUSER PGDATABASE PGPASSWORD PGPASSFILE PGSERVICE PGDATA PGOPTIONS \
  PGSSLMODE PGREQUIRESSL PGSSLROOTCERT PGSSLCERT PGSSLKEY PGSSLCRL PGSSLCRLDIR

usage() {
  cat <<USAGE
Usage: scripts/run.sh [--client-port N] [--operator-port N] [--billing-port N]
                      [--cluster-id N [--cluster-keys DIR]] [--backup-root DIR]
                      [--db-listen ADDR:PORT | --db HOST:PORT]
                      [--command-service [--command-port N]] [--user-tool-settings]
Runs qvsystem_dc in the foreground; Ctrl-C stops it.  Ports left out are
those of the last start (\$QV_RUN_DIR/ports), free ones at the first.  State
lives in \$QV_RUN_DIR (default: .run/ in the
checkout); remove that directory to start again from nothing.
With --cluster-id the server runs as node N of a cluster: its node list is
cluster/config of its backup root (\$QV_RUN_DIR/backup unless
--backup-root; a "host port" line per node, line N this node's), and
the cluster secret is the "Cluster Secret" line of
\$QV_RUN_DIR/keys/secrets.cfg (64 hexadecimal digits, the same on every
node; a new one is added when the file has none).  Every node needs the
same handshake key (\$QV_RUN_DIR/keys/handshake.der) and cluster secret:
with --cluster-keys DIR it takes both from DIR/handshake.der and
DIR/cluster-secret, which the first node to start makes there (copy DIR
to the other hosts).
The nodes of a cluster share one system database and one backup root:
--db-listen ADDR:PORT makes this run's PostgreSQL also listen on TCP at
ADDR, port PORT, where the role postgres logs in to "qvsystem" with the
password DIR/database-password of --cluster-keys (else
\$QV_RUN_DIR/keys/database-password), made when missing, over TLS alone
with the certificate DIR/database.crt (made when missing); --db HOST:PORT
(with --cluster-keys) uses that server instead of a cluster of its own,
verifying that certificate, which must name HOST.
--backup-root DIR is the server's backup root (default
\$QV_RUN_DIR/backup), the same path on every node of a cluster.
With --command-service the command service qvcmdd runs beside the server
(port --command-port N, else the kept one, as the others); its own configuration lines go
into \$QV_RUN_DIR/qvcmdd.local.cfg.
With --user-tool-settings the settings of qv_user_tool for this server are
written to \$QV_RUN_DIR/qvusertool.cfg when missing (QV_USER_TOOL_CONFIG
names it to the tool).
Once the server accepts, it prints its ports, the handshake public key, the
command line of qv_user_tool and (for a cluster of its own) the psql command
line of its system database.
USAGE
}

client_port= operator_port= billing_port= cluster_id= cluster_keys= command_service= command_port= tool_settings=
backup_root= db_listen= db_server=
while [ $# -gt 0 ]; do
  case "$1" in
    --client-port) client_port=${2:?}; shift 2 ;;
    --operator-port) operator_port=${2:?}; shift 2 ;;
    --billing-port) billing_port=${2:?}; shift 2 ;;
    --cluster-id) cluster_id=${2:?}; shift 2 ;;
    --cluster-keys) cluster_keys=${2:?}; shift 2 ;;
    --backup-root) backup_root=${2:?}; shift 2 ;;
    --db-listen) db_listen=${2:?}; shift 2 ;;
    --db) db_server=${2:?}; shift 2 ;;
    --command-service) command_service=1; shift ;;
    --command-port) command_port=${2:?}; shift 2 ;;
    --user-tool-settings) tool_settings=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
  esac
done

for p in "$client_port" "$operator_port" "$billing_port" "$command_port"; do
  case "$p" in
    '') ;;
    *[!0-9]*) echo "not a port: $p" >&2; exit 2 ;;
    *) [ "$p" -ge 1 ] && [ "$p" -le 65535 ] || { echo "not a port: $p" >&2; exit 2; } ;;
  esac
done

case "$cluster_id" in
  '') ;;
  *[!0-9]*|0*) echo "not a cluster id: $cluster_id" >&2; exit 2 ;;
esac

# host_port OPTION TEXT: "HOST PORT" of a "HOST:PORT" text (split at its last
# colon); a host of letters, digits and . - : only (it goes into the
# server's options and the configuration as it is), or "*" for --db-listen.
host_port() {
  local host=${2%:*} port=${2##*:}
  case "$2" in *:*) ;; *) echo "$1 needs HOST:PORT: $2" >&2; return 1 ;; esac
  case "$host" in
    '*') [ "$1" = --db-listen ] || { echo "not a host for $1: $host" >&2; return 1; } ;;
    ''|*[!A-Za-z0-9.:-]*|-*) echo "not a host for $1: $host" >&2; return 1 ;;
  esac
  case "$port" in
    ''|*[!0-9]*) echo "not a port: $port" >&2; return 1 ;;
  esac
  [ "$port" -ge 1 ] && [ "$port" -le 65535 ] || { echo "not a port: $port" >&2; return 1; }
  echo "$host $port"
}
pg_port=5432 db_listen_host= db_host= db_port=
if [ -n "$db_listen" ] && [ -n "$db_server" ]; then
  echo "--db-listen and --db exclude each other (--db uses another node's database)" >&2; exit 2
fi
if [ -n "$db_listen" ]; then
  read -r db_listen_host pg_port <<<"$(host_port --db-listen "$db_listen")" && [ -n "$pg_port" ] || exit 2
fi
if [ -n "$db_server" ]; then
  read -r db_host db_port <<<"$(host_port --db "$db_server")" && [ -n "$db_port" ] || exit 2
  [ -n "$cluster_keys" ] || { echo "--db needs --cluster-keys (its database password)" >&2; exit 2; }
fi

run_dir=${QV_RUN_DIR:-$here/.run}
mkdir -p "$run_dir"
run_dir=$(cd "$run_dir" && pwd)
backup_root=${backup_root:-$run_dir/backup}
mkdir -p "$backup_root"
backup_root=$(cd "$backup_root" && pwd)
if [ -n "$cluster_id" ] && [ ! -f "$backup_root/cluster/config" ]; then
  echo "no node list at $backup_root/cluster/config" >&2
  exit 2
fi
if [ -n "$cluster_keys" ]; then
  [ -n "$cluster_id" ] || { echo "--cluster-keys needs --cluster-id" >&2; exit 2; }
  mkdir -p "$cluster_keys" && chmod 700 "$cluster_keys" || exit 1
  cluster_keys=$(cd "$cluster_keys" && pwd)
fi
# Private; as root the account postgres may pass through to its cluster.
if [ "$(id -u)" -eq 0 ]; then chmod 711 "$run_dir"; else chmod 700 "$run_dir"; fi
build_dir=${QV_RUN_BUILD_DIR:-$here/build/release}

# install_missing: the packages the build and the run need, installed when
# missing (quick when none is), as the test command does.
install_missing() {
  "$here/scripts/deps.sh" ||
    echo "scripts/deps.sh could not install the missing packages: the build or the run may fail" >&2
}
install_missing

pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$pgbin/initdb" ] || { echo "PostgreSQL server binaries not found" >&2; exit 1; }
# The client itself, not the wrapper script on PATH that picks a version
# (an interpreter started per call).
psql=$pgbin/psql
[ -x "$psql" ] || psql=psql
for tool in openssl cmake; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

# PostgreSQL refuses to run as root: as root the cluster belongs to the
# account "postgres", which must be able to reach it.  Its programs start in
# "/", not in the caller's directory, which that account may not enter.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then (cd / && runuser -u postgres -- "$@"); else "$@"; fi
}
# reaches DIR: whether the cluster's account can enter DIR (always when it
# is this account).
reaches() { [ "$(id -u)" -ne 0 ] || (cd / && runuser -u postgres -- test -x "$1"); }
# postgres_place: a new directory of the account postgres under /var/tmp,
# named after the checkout, private to that account.
postgres_place() {
  local place
  place=$(mktemp -d "/var/tmp/qvrun-$(basename "$here" | tr -c 'A-Za-z0-9._\n-' '_').XXXXXX") || return 1
  chown postgres: "$place" && chmod 700 "$place" && echo "$place"
}
# owned_place DIR: whether DIR is a directory (not a link) of the account
# postgres that no one else may change, as postgres_place made it.
owned_place() {
  [ -d "$1" ] && [ ! -L "$1" ] && [ "$(stat -c '%U %a' "$1")" = "postgres 700" ]
}
# The cluster: pg/ of the run directory, or, when the account postgres
# cannot reach that, a place of its own that pg links to.
pgdir=$run_dir/pg
if [ -z "$db_host" ] && ! reaches "$run_dir"; then
  if [ -L "$pgdir" ] && owned_place "$(readlink "$pgdir")"; then
    pgdir=$(readlink "$pgdir")
  else
    place=$(postgres_place) || { echo "cannot make a directory for PostgreSQL under /var/tmp" >&2; exit 1; }
    if [ -d "$pgdir" ] && [ ! -L "$pgdir" ]; then
      # A cluster the account could reach before: moved over.
      rmdir "$place" && mv -T "$pgdir" "$place" && chown -R postgres: "$place" && chmod 700 "$place" || exit 1
    fi
    rm -f "$pgdir"
    ln -s "$place" "$pgdir"
    pgdir=$place
  fi
  echo "the account postgres cannot reach $run_dir: its PostgreSQL cluster is in $pgdir"
fi
sock=$pgdir/socket

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# The ports of the last start, kept in the run directory's "ports" (a line
# "NAME PORT" each: client, operator, billing, command), so that what the
# start line printed holds after a restart.  A port left out takes its kept
# one, else a free one; a port option overrides, and is kept in its place.
ports_file=$run_dir/ports
# kept_port NAME: the kept port of NAME ("" when none).
kept_port() {
  local name port
  [ -f "$ports_file" ] || return 0
  while read -r name port; do
    [ "$name" = "$1" ] && [[ "$port" =~ ^[0-9]{1,5}$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] &&
      { echo "$port"; return 0; }
  done <"$ports_file"
  return 0
}
# chosen_port NAME GIVEN: GIVEN, else the kept port of NAME, else a free one.
chosen_port() {
  local port=$2
  [ -n "$port" ] || port=$(kept_port "$1")
  [ -n "$port" ] || port=$(free_port)
  echo "$port"
}
# keep_ports NAME PORT...: these ports in place of the kept ones of their
# names (the others stay).
keep_ports() {
  local -A kept=()
  local name port
  if [ -f "$ports_file" ]; then
    while read -r name port; do
      case "$name" in client|operator|billing|command) kept[$name]=$port ;; esac
    done <"$ports_file"
  fi
  while [ $# -gt 1 ]; do kept[$1]=$2; shift 2; done
  for name in client operator billing command; do
    [ -z "${kept[$name]:-}" ] || echo "$name ${kept[$name]}"
  done >"$ports_file.new"
  mv "$ports_file.new" "$ports_file"
}

# ---- build -------------------------------------------------------------------
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  gen=(); command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
  cmake -S "$here" -B "$build_dir" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
targets=(qvsystem_dc qvdb_pgsql qvcomp_lzo qv_user_tool)
[ -z "$command_service" ] || targets+=(qvcmdd)
# One build at a time in a build directory: runs started together (the
# nodes of a cluster, parallel tests) would otherwise race on ninja's logs.
flock "$build_dir/.qv-run-build.lock" cmake --build "$build_dir" --target "${targets[@]}" -j "${QV_JOBS:-$(nproc)}"
# Where the project's CMake files put them; a search of the build tree (which
# grows with the code) only when they are elsewhere.
server=$build_dir/qvsystem/qvsystem_dc
[ -x "$server" ] || server=$(find "$build_dir" -type f -name qvsystem_dc -perm -u+x | head -n 1)
plugin=$build_dir/plugins/pgsql/libqvdb_pgsql.so
[ -f "$plugin" ] || plugin=$(find "$build_dir" -type f -name libqvdb_pgsql.so | head -n 1)
[ -n "$server" ] && [ -n "$plugin" ] || { echo "build output not found" >&2; exit 1; }
user_tool=$build_dir/usertool/qv_user_tool
[ -x "$user_tool" ] || user_tool=$(find "$build_dir" -type f -name qv_user_tool -perm -u+x | head -n 1)
if [ -n "$command_service" ]; then
  cmdd=$build_dir/main/qvcmdd
  [ -x "$cmdd" ] || cmdd=$(find "$build_dir" -type f -name qvcmdd -perm -u+x | head -n 1)
  [ -n "$cmdd" ] || { echo "build output not found: qvcmdd" >&2; exit 1; }
fi
# The LZO block-compression plug-in, which the server loads by its file name
# from the library search path: the install root's copy is put on it below.
lzo_plugin=$build_dir/plugins/lzo/libqvcomp_lzo.so
[ -f "$lzo_plugin" ] || lzo_plugin=$(find "$build_dir" -type f -name libqvcomp_lzo.so | head -n 1)

# ---- first use: cluster, database, keys ----------------------------------------
schema_files=$(ls "$here"/sql/*.sql | sort; ls "$here"/sql/seed/*.sql 2>/dev/null | sort)
# new_cluster DIR [INITDB OPTIONS...]: an empty cluster in DIR/data, DIR
# private to its owner.
new_cluster() {
  local dir=$1; shift
  mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] && chown -R postgres: "$dir"
  chmod 700 "$dir"
  as_owner "$pgbin/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 "$@" \
    >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; return 1; }
}
# start_pg DIR SOCKET [ADDRESS PORT], stop_cluster DIR: the cluster of
# DIR/data on that socket, and with ADDRESS (not empty) also on TCP there,
# at PORT, with TLS (server.crt and server.key of DIR/data: db_tls_serve);
# PORT names the socket either way (5432 when left out).
start_pg() {
  local listen="-c listen_addresses='' -c port=${4:-5432} -c password_encryption=scram-sha-256"
  local tls="-c ssl=on -c ssl_cert_file=server.crt -c ssl_key_file=server.key -c ssl_min_protocol_version=TLSv1.2"
  [ -z "${3:-}" ] || listen="-c listen_addresses='$3' -c port=$4 -c password_encryption=scram-sha-256 $tls"
  as_owner "$pgbin/pg_ctl" -D "$1/data" -l "$1/server.log" -w -t 60 \
    -o "$listen -k $2" start >/dev/null || { cat "$1/server.log" >&2; return 1; }
}
# write_hba DIR [TCP]: DIR/data's client authentication: its socket (in the
# private run directory) for every role without a password, and with TCP
# the role postgres to "qvsystem" over TLS by password only (a connection
# without TLS has no line: refused).
write_hba() {
  local hba=$1/data/pg_hba.conf
  { echo "# Written by scripts/run.sh at each start."
    echo "local all all trust"
    if [ -n "${2:-}" ]; then
      echo "hostssl qvsystem postgres 0.0.0.0/0 scram-sha-256"
      echo "hostssl qvsystem postgres ::/0 scram-sha-256"
    fi; } >"$hba.new"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$hba.new"
  chmod 600 "$hba.new" && mv "$hba.new" "$hba"
}
stop_cluster() { as_owner "$pgbin/pg_ctl" -D "$1/data" -m fast -w stop >/dev/null 2>&1 || true; }
# psql_at SOCKET args...: psql on the cluster of that socket, stopping at the
# first error.
psql_at() { local at=$1; shift; "$psql" -X -q -v ON_ERROR_STOP=1 -h "$at" -U postgres "$@"; }
# load_schema SOCKET: the database "qvsystem" made again from sql/.  The files
# go in order in one session (a session per file costs a good part of a
# second each on a loaded machine); the first error stops the load.
# Its notices (a drop of nothing, the files' "already exists, skipping") are
# not shown; warnings and errors are.
load_schema() {
  local sql_files=() f
  for f in $schema_files; do sql_files+=(-f "$f"); done
  local PGOPTIONS='-c client_min_messages=warning'
  export PGOPTIONS
  psql_at "$1" -d postgres -c 'DROP DATABASE IF EXISTS qvsystem' >/dev/null &&
    psql_at "$1" -d postgres -c 'CREATE DATABASE qvsystem' >/dev/null &&
    psql_at "$1" -d qvsystem "${sql_files[@]}" >/dev/null
}
# The template of QV_RUN_PG_TEMPLATES for this PostgreSQL and these files,
# made when missing; runs at the same time each make their own, and the
# first to rename it into place wins.  A template only ever appears complete.
cluster_template() {
  local key tpl build sock_dir
  local names=() f
  for f in $schema_files; do names+=("${f#"$here"/}"); done
  # Write-ahead log segments of 1 MiB rather than 16: every run copies the
  # template, and a fresh cluster's log is most of it.
  local initdb_options=(--wal-segsize=1)
  # The key: the server's version, those options, and the files' digests
  # with their names below the checkout (one process for all files).
  key=$( { "$pgbin/postgres" --version; echo "${initdb_options[*]}"; (cd "$here" && sha256sum -- "${names[@]}"); } |
         sha256sum | cut -c1-16)
  tpl=$QV_RUN_PG_TEMPLATES/$key
  if [ ! -d "$tpl/data" ]; then
    mkdir -p "$QV_RUN_PG_TEMPLATES"
    build=$(mktemp -d "$QV_RUN_PG_TEMPLATES/.build.XXXXXX")
    # Made where the account postgres reaches, then copied beside the others.
    local made=$build
    if ! reaches "$QV_RUN_PG_TEMPLATES"; then made=$(postgres_place) || { rm -rf "$build"; return 1; }; fi
    sock_dir=$(mktemp -d /tmp/qvrunpg.XXXXXX)
    [ "$(id -u)" -eq 0 ] && chown postgres: "$sock_dir"
    if new_cluster "$made" "${initdb_options[@]}" && start_pg "$made" "$sock_dir" && load_schema "$sock_dir"; then
      stop_cluster "$made"
      [ "$made" = "$build" ] || { cp -a "$made/." "$build/" && rm -rf "$made"; } || { rm -rf "$build" "$made" "$sock_dir"; return 1; }
      mv -T "$build" "$tpl" 2>/dev/null || rm -rf "$build"
    else
      stop_cluster "$made"; rm -rf "$build" "$made" "$sock_dir"; return 1
    fi
    rm -rf "$sock_dir"
  fi
  echo "$tpl"
}
# The database's TLS over TCP (--db-listen, --db): a self-signed certificate
# that the listening cluster serves and the other nodes verify (libpq's
# verify-full: signed by it and naming the host they connect to), made by
# the first node that needs it beside the password:
#   DIR/database.crt   the certificate (PEM), which every node needs
#   DIR/database.key   its private key (PEM, 0600), which the listening
#                      node needs
# db_tls_names HOST: the names a new certificate holds: HOST (unless "*"),
# this host's names and the loopback ones.
db_tls_names() {
  local names=() name
  for name in "$1" localhost 127.0.0.1 ::1 "$(hostname 2>/dev/null)" "$(hostname -f 2>/dev/null)"; do
    [[ "$name" =~ ^[A-Za-z0-9.:-]+$ ]] || continue
    if [[ "$name" =~ ^[0-9.]+$ ]] || [[ "$name" == *:* ]]; then name="IP:$name"; else name="DNS:$name"; fi
    [[ " ${names[*]} " == *" $name "* ]] || names+=("$name")
  done
  local IFS=,
  echo "${names[*]}"
}
# db_tls_names_host CERT HOST: whether CERT names HOST (an address or a name).
db_tls_names_host() {
  local check=-checkhost
  [[ "$2" =~ ^[0-9.]+$ ]] || [[ "$2" == *:* ]] && check=-checkip
  openssl x509 -in "$1" -noout "$check" "$2" 2>/dev/null | grep -q ' does match certificate'
}
# db_tls_files DIR HOST: DIR/database.crt and DIR/database.key, made for HOST
# when missing (one node at a time: both appear together), and checked.
db_tls_files() {
  local dir=$1 host=$2
  db_cert=$dir/database.crt db_key=$dir/database.key
  ( umask 077
    flock 9
    if [ ! -f "$db_cert" ] && [ ! -f "$db_key" ]; then
      openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
        -subj "/CN=qvsystem database" -addext "subjectAltName=$(db_tls_names "$host")" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,digitalSignature,keyCertSign" \
        -addext "extendedKeyUsage=serverAuth" -keyout "$db_key.new" -out "$db_cert.new" 2>/dev/null &&
        mv "$db_key.new" "$db_key" && mv "$db_cert.new" "$db_cert"
      rm -f "$db_key.new" "$db_cert.new"
    fi ) 9>"$dir/.database-tls.lock"
  if ! openssl x509 -in "$db_cert" -noout 2>/dev/null; then
    echo "$db_cert holds no certificate (PEM)" >&2; return 1
  fi
  if [ -n "$db_listen_host" ] && ! openssl pkey -in "$db_key" -noout 2>/dev/null; then
    echo "$db_key holds no private key (PEM)" >&2; return 1
  fi
  # Another node verifies the name it connects to; a listening address of
  # all interfaces ("*") names none.
  if [ "$host" != '*' ] && ! db_tls_names_host "$db_cert" "$host"; then
    if [ -n "$db_host" ]; then
      echo "$db_cert does not name $host, which --db connects to (remove it and database.key to make one that does, and give every node the new one)" >&2
      return 1
    fi
    echo "warning: $db_cert does not name $host: the other nodes connect by a name it holds" >&2
  fi
  return 0
}
# db_tls_serve PGDIR: the certificate and its key in the cluster's data
# directory, its owner's, where PostgreSQL takes them (server.crt, server.key).
db_tls_serve() {
  local data=$1/data
  ( umask 077
    cp "$db_cert" "$data/server.crt.new" && cp "$db_key" "$data/server.key.new" || exit 1
    if [ "$(id -u)" -eq 0 ]; then chown postgres: "$data/server.crt.new" "$data/server.key.new" || exit 1; fi
    mv "$data/server.crt.new" "$data/server.crt" && mv "$data/server.key.new" "$data/server.key" )
}
# The password of the role postgres over TCP (--db-listen, --db): made by the
# first node that needs it, in the shared key directory when there is one.
# Letters and digits only: it goes into a password file and a statement.
keys=$run_dir/keys
mkdir -p "$keys"; chmod 700 "$keys"
db_password=
if [ -n "$db_listen" ] || [ -n "$db_host" ]; then
  password_file=${cluster_keys:-$keys}/database-password
  ( umask 077
    if [ ! -f "$password_file" ]; then
      new=$(mktemp "$(dirname "$password_file")/.password.XXXXXX")
      openssl rand -hex 24 >"$new" && ln "$new" "$password_file" 2>/dev/null || true
      rm -f "$new"
    fi )
  db_password=$(head -n 1 "$password_file" 2>/dev/null || true)
  if ! [[ "$db_password" =~ ^[A-Za-z0-9]{16,}$ ]]; then
    echo "$password_file holds no password (a first line of 16 or more letters and digits)" >&2
    exit 1
  fi
  db_tls_files "${cluster_keys:-$keys}" "${db_host:-$db_listen_host}" || exit 1
fi
if [ -n "$db_host" ]; then
  # Another node's database: the server and the script log in through
  # libpq's password file, private to this run.
  ( umask 077
    printf '%s:%s:qvsystem:postgres:%s\n' "${db_host//:/\\:}" "$db_port" "$db_password" >"$keys/pgpass.new"
    mv "$keys/pgpass.new" "$keys/pgpass" )
  # And over TLS only, to the server the shared certificate names.
  export PGPASSFILE=$keys/pgpass PGSSLMODE=verify-full PGSSLROOTCERT=$db_cert
  stop_pg() { :; }
  psql_run() { "$psql" -X -q -v ON_ERROR_STOP=1 -h "$db_host" -p "$db_port" -U postgres "$@"; }
else
  if [ ! -d "$pgdir/data" ]; then
    rm -rf "$pgdir"
    if [ -n "${QV_RUN_PG_TEMPLATES:-}" ]; then
      tpl=$(cluster_template) || exit 1
      mkdir -p "$pgdir"
      cp -a "$tpl/data" "$pgdir/data"
      [ "$(id -u)" -eq 0 ] && chown -R postgres: "$pgdir"
      chmod 700 "$pgdir"
    else
      new_cluster "$pgdir" || { rm -rf "$pgdir"; exit 1; }
      fresh_db=1
    fi
    mkdir -p "$sock"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$sock"
  fi
  write_hba "$pgdir" ${db_listen_host:+tcp}
  [ -z "$db_listen_host" ] || db_tls_serve "$pgdir" || { echo "cannot give the cluster its certificate" >&2; exit 1; }
  # On its socket only until the database and the password are there: a
  # node that logs in over TCP meanwhile is refused nothing it could take
  # for a wrong password or a missing database, it waits for the port.
  start_pg "$pgdir" "$sock" "" "$pg_port" || exit 1
  stop_pg() { stop_cluster "$pgdir"; }
  trap stop_pg EXIT
  psql_run() { PGPORT=$pg_port psql_at "$sock" "$@"; }
  if [ "${fresh_db:-0}" = 1 ] || ! psql_run -d qvsystem -c 'SELECT 1' >/dev/null 2>&1; then
    PGPORT=$pg_port load_schema "$sock"
  fi

  if [ -n "$db_listen_host" ]; then
    # The password from standard input, so that no process list shows it,
    # and never written to the server's log with a failed statement.
    psql_run -d postgres >/dev/null <<<"SET log_min_error_statement = panic; ALTER ROLE postgres PASSWORD '$db_password';" ||
      { echo "cannot set the password of the role postgres" >&2; exit 1; }
    stop_cluster "$pgdir"
    start_pg "$pgdir" "$sock" "$db_listen_host" "$pg_port" || exit 1
  fi
fi

shared_secret=
if [ -n "$cluster_keys" ]; then
  # The first node to start makes them.  Nodes that start at the same time
  # each make their own, and the first one linked into place is everyone's.
  ( umask 077
    if [ ! -f "$cluster_keys/handshake.der" ]; then
      new=$(mktemp "$cluster_keys/.handshake.XXXXXX")
      if openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 2>/dev/null |
           openssl pkcs8 -topk8 -nocrypt -outform DER -out "$new"; then
        ln "$new" "$cluster_keys/handshake.der" 2>/dev/null || true
      fi
      rm -f "$new"
    fi
    if [ ! -f "$cluster_keys/cluster-secret" ]; then
      new=$(mktemp "$cluster_keys/.secret.XXXXXX")
      printf 'Cluster Secret : %s\n' "$(openssl rand -hex 32 | tr 'a-f' 'A-F')" >"$new"
      ln "$new" "$cluster_keys/cluster-secret" 2>/dev/null || true
      rm -f "$new"
    fi )
  if ! openssl asn1parse -inform DER -in "$cluster_keys/handshake.der" 2>/dev/null | grep -q ':rsaEncryption'; then
    echo "$cluster_keys/handshake.der is no RSA key (DER PKCS #8)" >&2
    exit 1
  fi
  shared_secret=$(sed -n 's/^Cluster Secret *: *\([0-9A-Fa-f]\{64\}\) *$/\1/p' "$cluster_keys/cluster-secret" | head -n 1)
  if [ -z "$shared_secret" ]; then
    echo "$cluster_keys/cluster-secret holds no \"Cluster Secret\" line of 64 hexadecimal digits" >&2
    exit 1
  fi
  if ! cmp -s "$cluster_keys/handshake.der" "$keys/handshake.der"; then
    ( umask 077
      cp "$cluster_keys/handshake.der" "$keys/handshake.der.new"
      mv "$keys/handshake.der.new" "$keys/handshake.der" )
    rm -f "$keys/handshake_public.pem"
  fi
fi
if [ ! -f "$keys/handshake.der" ]; then
  ( umask 077
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out "$keys/handshake.pem.new" 2>/dev/null
    openssl pkcs8 -topk8 -nocrypt -in "$keys/handshake.pem.new" -outform DER -out "$keys/handshake.der.new"
    rm -f "$keys/handshake.pem.new"
    mv "$keys/handshake.der.new" "$keys/handshake.der" )
elif ! openssl asn1parse -inform DER -in "$keys/handshake.der" 2>/dev/null | grep -q ':rsaEncryption'; then
  # A key of an older run.sh (PKCS #1): the server reads PKCS #8 only.
  ( umask 077
    openssl pkcs8 -topk8 -nocrypt -inform DER -in "$keys/handshake.der" -outform DER -out "$keys/handshake.der.new"
    mv "$keys/handshake.der.new" "$keys/handshake.der" )
fi
[ -f "$keys/handshake_public.pem" ] ||
  openssl pkey -inform DER -in "$keys/handshake.der" -pubout -out "$keys/handshake_public.pem"
if [ ! -f "$keys/secrets.cfg" ]; then
  ( umask 077
    printf 'Stored Secrets Key : %s\n' "$(openssl rand -hex 32 | tr 'a-f' 'A-F')" >"$keys/secrets.cfg" )
fi
if [ -n "$shared_secret" ]; then
  # The shared secret in place of any other.
  ( umask 077
    { grep -v '^Cluster Secret *:' "$keys/secrets.cfg" || true; } >"$keys/secrets.cfg.new"
    [ -z "$(tail -c 1 "$keys/secrets.cfg.new")" ] || echo >>"$keys/secrets.cfg.new"
    printf 'Cluster Secret : %s\n' "$shared_secret" >>"$keys/secrets.cfg.new"
    mv "$keys/secrets.cfg.new" "$keys/secrets.cfg" )
fi
if [ -n "$cluster_id" ] && ! grep -q '^Cluster Secret *:' "$keys/secrets.cfg"; then
  # On a line of its own, also after a last line without its line end.
  [ -z "$(tail -c 1 "$keys/secrets.cfg")" ] || echo >>"$keys/secrets.cfg"
  printf 'Cluster Secret : %s\n' "$(openssl rand -hex 32 | tr 'a-f' 'A-F')" >>"$keys/secrets.cfg"
fi
if ! grep -q '^Billing Cookie Key *:' "$keys/secrets.cfg"; then
  # The key of the billing service's stored cookie; also on a line of its own.
  [ -z "$(tail -c 1 "$keys/secrets.cfg")" ] || echo >>"$keys/secrets.cfg"
  printf 'Billing Cookie Key : %s\n' "$(openssl rand -hex 32 | tr 'a-f' 'A-F')" >>"$keys/secrets.cfg"
fi
if [ -n "$cluster_keys" ]; then
  # The nodes share one system database, so they share the keys its
  # stored secrets and the billing cookie are kept under: the first node
  # to start gives its own (those it has been storing under), and every
  # node takes DIR's in place of its own.
  ( umask 077
    if [ ! -f "$cluster_keys/stored-secrets" ]; then
      new=$(mktemp "$cluster_keys/.stored.XXXXXX")
      grep -E '^(Stored Secrets Key|Billing Cookie Key) *:' "$keys/secrets.cfg" >"$new" || true
      ln "$new" "$cluster_keys/stored-secrets" 2>/dev/null || true
      rm -f "$new"
    fi )
  for key_name in 'Stored Secrets Key' 'Billing Cookie Key'; do
    key_line=$(grep -m 1 "^$key_name *: *[0-9A-Fa-f]\{64\} *\$" "$cluster_keys/stored-secrets" || true)
    if [ -z "$key_line" ]; then
      echo "$cluster_keys/stored-secrets holds no \"$key_name\" line of 64 hexadecimal digits" >&2
      exit 1
    fi
    ( umask 077
      { grep -v "^$key_name *:" "$keys/secrets.cfg" || true; } >"$keys/secrets.cfg.new"
      [ -z "$(tail -c 1 "$keys/secrets.cfg.new")" ] || echo >>"$keys/secrets.cfg.new"
      printf '%s\n' "$key_line" >>"$keys/secrets.cfg.new"
      mv "$keys/secrets.cfg.new" "$keys/secrets.cfg" )
  done
fi
chmod 600 "$keys/handshake.der" "$keys/secrets.cfg"
tool_cfg=$run_dir/qvusertool.cfg
if [ -n "$tool_settings" ] && [ ! -f "$tool_cfg" ]; then
  # Its password key is the tool's own (the text form of --enc), kept
  # between runs like the other keys.
  ( umask 077
    printf 'Tool Password Key      : %s\nServer Public Key File : %s\n' \
      "$(openssl rand -hex 16 | tr 'a-f' 'A-F')" "$keys/handshake_public.pem" >"$tool_cfg.new"
    mv "$tool_cfg.new" "$tool_cfg" )
fi
if [ -n "$command_service" ]; then
  if [ ! -f "$keys/qvcmdd.der" ]; then
    ( umask 077
      openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out "$keys/qvcmdd.pem.new" 2>/dev/null
      openssl pkcs8 -topk8 -nocrypt -in "$keys/qvcmdd.pem.new" -outform DER -out "$keys/qvcmdd.der.new"
      rm -f "$keys/qvcmdd.pem.new"
      mv "$keys/qvcmdd.der.new" "$keys/qvcmdd.der" )
  fi
  chmod 600 "$keys/qvcmdd.der"
  openssl pkey -inform DER -in "$keys/qvcmdd.der" -pubout -outform DER -out "$keys/qvcmdd_public.der"
fi

# ---- configuration and install root ----------------------------------------------
mkdir -p "$backup_root" "$run_dir/temp" "$run_dir/log" "$run_dir/home"
cp -f "$plugin" "$run_dir/home/"
[ -n "$lzo_plugin" ] && cp -f "$lzo_plugin" "$run_dir/home/"
client_port=$(chosen_port client "$client_port")
operator_port=$(chosen_port operator "$operator_port")
billing_port=$(chosen_port billing "$billing_port")
keep_ports client "$client_port" operator "$operator_port" billing "$billing_port"
cat >"$run_dir/qvsys.cfg" <<CFG
; Written by scripts/run.sh at each start.
Database Host          : ${db_host:-$sock}
Database Port          : ${db_port:-$pg_port}
Database User          : postgres
Database Name          : qvsystem
Database Type          : PostgreSQL
Secrets File           : $keys/secrets.cfg
Handshake Key File     : $keys/handshake.der
Backup Root            : $backup_root
Temp Root              : $run_dir/temp
Qv-Client Port         : $client_port
Qv-Operator Port       : $operator_port
Qv-System Billing Port : $billing_port
CFG
# A cluster node writes its role (joining, director, leaf of a director) to
# cluster-role: a leaf opens no operator or billing port.
role_file=$run_dir/cluster-role
rm -f "$role_file"
[ -z "$cluster_id" ] || printf 'ClusterID              : %s\nCluster Role File      : %s\n' "$cluster_id" "$role_file" >>"$run_dir/qvsys.cfg"
# Own settings of the installation go into qvsys.local.cfg, added each run.
[ ! -f "$run_dir/qvsys.local.cfg" ] || cat "$run_dir/qvsys.local.cfg" >>"$run_dir/qvsys.cfg"

# ---- the command service ---------------------------------------------------------
cmdd_pid=
stop_cmdd() {
  [ -n "$cmdd_pid" ] || return 0
  # Its supervisor first, so that no new worker follows, then the worker.
  local workers
  workers=$(pgrep -P "$cmdd_pid" 2>/dev/null || true)
  kill -KILL "$cmdd_pid" 2>/dev/null || true
  # shellcheck disable=SC2086
  [ -z "$workers" ] || kill -TERM $workers 2>/dev/null || true
  wait "$cmdd_pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    # shellcheck disable=SC2086
    [ -n "$workers" ] && kill -0 $workers 2>/dev/null || break
    sleep 0.1
  done
  cmdd_pid=
}
if [ -n "$command_service" ]; then
  command_port=$(chosen_port command "$command_port")
  keep_ports command "$command_port"
  mkdir -p "$run_dir/cmdd"
  cat >"$run_dir/qvcmdd.cfg" <<CFG
; Written by scripts/run.sh at each start; own lines go into qvcmdd.local.cfg.
Command Service Port             : $command_port
Command Service Private Key File : $keys/qvcmdd.der
Secrets File                     : $keys/secrets.cfg
CFG
  [ ! -f "$run_dir/qvcmdd.local.cfg" ] || cat "$run_dir/qvcmdd.local.cfg" >>"$run_dir/qvcmdd.cfg"
  printf 'Command Service Key File : %s\nCommand Service Port : %s\n' "$keys/qvcmdd_public.der" "$command_port" \
    >>"$run_dir/qvsys.cfg"
  trap 'stop_cmdd; stop_pg' EXIT
  QVCMDD_HOME_DIR=$run_dir/cmdd setsid "$cmdd" --no-daemon --config "$run_dir/qvcmdd.cfg" &
  cmdd_pid=$!
  cmdd_up=
  for _ in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$command_port") 2>/dev/null && { cmdd_up=1; break; }
    kill -0 "$cmdd_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$cmdd_up" ] || { echo "qvcmdd does not listen on port $command_port" >&2; exit 1; }
  echo "qvcmdd accepts: port $command_port"
fi

# ---- run -----------------------------------------------------------------------
# Ctrl-C reaches the whole foreground group: the supervisor dies by it and the
# worker stops.  The script only notes the signal (a handler, not "ignore",
# so the server starts with the default actions), waits for the worker, and
# then stops PostgreSQL.
trap ':' INT TERM
running() { pgrep -f -- "--config $run_dir/qvsys.cfg" >/dev/null 2>&1; }
qv_config_value() { psql_run -d qvsystem -At -c "SELECT cfg_value FROM qv_config WHERE cfg_id = $1" 2>/dev/null || true; }
accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# "N", once the port accepts within 20 s (the billing listener starts a
# second after the others); "N (not accepting)" when it does not.
port_state() {
  for _ in $(seq 1 200); do
    accepts "$1" && { echo "$1"; return; }
    sleep 0.1
  done
  echo "$1 (not accepting)"
}
(
  for n in $(seq 1 3000); do
    if accepts "$client_port"; then
      # A joined node's role: "director|leaf <director's id> <host> <link
      # port>" (the director's line of the node list).
      role=$(cat "$role_file" 2>/dev/null || true)
      read -r role_kind director_id director_host director_port <<<"$role" || true
      if [ "$role_kind" = leaf ]; then
        # A leaf opens no operator or billing port: its director does.
        echo "qvsystem_dc accepts: client port $client_port (a leaf of director node $director_id," \
             "$director_host link port $director_port, whose operator and billing ports serve the cluster)"
        echo "handshake public key: $keys/handshake_public.pem"
        exit 0
      fi
      operator_state=$(port_state "$operator_port")
      billing_state=$(port_state "$billing_port")
      # The group listener's port and switch are qv_config 56 (default 4409)
      # and 55 (off unless a non-zero number), as the server loaded them.
      group_port=$(qv_config_value 56); group_port=${group_port:-4409}
      group_state="not running: qv_config 55 is off"
      group_on=$(qv_config_value 55)
      if [[ "$group_on" =~ ^-?[0-9]+$ ]] && [ "$group_on" -ne 0 ]; then group_state="running"; fi
      role_text=
      [ "$role_kind" != director ] || role_text=" (the director, node $director_id)"
      echo "qvsystem_dc accepts: client port $client_port$role_text, operator port $operator_state," \
           "billing port $billing_state, group port $group_port (group listener $group_state)"
      echo "handshake public key: $keys/handshake_public.pem"
      if [ -f "$tool_cfg" ]; then
        echo "qv_user_tool: QV_USER_TOOL_CONFIG=$tool_cfg $user_tool -h 127.0.0.1 -n $operator_port test"
      else
        echo "qv_user_tool: $user_tool (\"Server Public Key File : $keys/handshake_public.pem\" in its settings;" \
             "--user-tool-settings writes them)"
      fi
      # The system database of this run's own cluster, for an operator's SQL.
      [ -n "$db_server" ] || echo "database: $psql -h $run_dir/pg/socket -p $pg_port -U postgres qvsystem"
      exit 0
    fi
    # The server gets a second to appear before its absence ends the wait;
    # asked once a second (a scan of every process's command line).
    if [ "$n" -gt 10 ] && [ $((n % 10)) -eq 0 ]; then running || exit 0; fi
    sleep 0.1
  done
) &
watcher=$!
server_env=()
if [ -n "${QV_RUN_SERVER_ENV:-}" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    [ -z "$line" ] || server_env+=("$line")
  done <"$QV_RUN_SERVER_ENV"
fi
QVSHOME_DIR=$run_dir/home LD_LIBRARY_PATH=$run_dir/home${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  env "${server_env[@]}" "$server" --no-daemon --config "$run_dir/qvsys.cfg" || true
kill "$watcher" 2>/dev/null || true
# The worker outlives the supervisor for the moment it needs to stop.
while running; do sleep 0.2; done
# The command service outlives the server, whose stop talks to it.
stop_cmdd
