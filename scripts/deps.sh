#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is missing.
# Quick when everything is present; works as root or through sudo.
# scripts/test.sh and scripts/run.sh run it first.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build ccache mold pkg-config binutils util-linux hostname
  clang libclang-rt-dev
  libicu-dev icu-devtools
  googletest libgtest-dev
  libpq-dev postgresql-15 postgresql-client-15
  libcrypto++-dev zlib1g-dev openssl libssl-dev liblzo2-dev
  libsqlite3-dev sqlite3
  libbz2-dev bzip2
  tzdata
  libboost-serialization-dev
  libldap-dev slapd ldap-utils python3-aiosmtpd
  exim4-daemon-light   # the real mail server of the TLS mail tests (started by the tests on their own ports)
  snmptrapd   # the trap receiver of the SNMP tests
  libtirpc-dev
  libssh2-1-dev openssh-server   # the ZFS plug-in; sshd for its tests
  libpam0g-dev libpam-wrapper libnss-wrapper   # operator logins; PAM and NSS stand-ins for their tests
  chromium fonts-dejavu-core python3-html5lib python3-pil   # report tests: a browser's and a CSV reader's view
  libgsoap-dev gsoap   # the outside login check: the SOAP runtime and its code generator
)

# The operator logins' PAM service, installed when the host has none of its own.
install_pam_service() {
  local service=/etc/pam.d/qvsystem
  [ -e "$service" ] && return 0
  local source
  source="$(dirname "$0")/../qvsystem/operator/pam.d/qvsystem"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo install -D -m 644 "$source" "$service" || echo "Could not install $service." >&2
}

# One query for every package (scripts/run.sh asks at each start): a package
# unknown to dpkg has no line.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  grep -Fqx "$p install ok installed" <<<"$installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then install_pam_service; exit 0; fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "Missing packages (${missing[*]}) and no root rights to install them." >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
# The services among the packages (sshd, slapd, snmptrapd) are not started by their
# installation: the tests start their own, on ports of their own.  Where the
# machine has no policy of its own, one that refuses every start stands in
# for the install's duration.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  own_policy=1
fi
rc=0
$SUDO apt-get update -q && $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" || rc=$?
[ "$own_policy" -eq 0 ] || $SUDO rm -f "$policy"
[ "$rc" -ne 0 ] || install_pam_service
exit "$rc"
