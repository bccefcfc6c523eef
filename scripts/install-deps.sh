#!/usr/bin/env bash
# Installs everything VelkorFTP needs to build and to run its tests on Debian 12.
# Idempotent: a second run only checks. Runs as root, or re-runs itself through sudo.
#
#   scripts/install-deps.sh            install / check
#   VELKORFTP_PEERS_DIR=/path ...      unpack proftpd and pure-ftpd there (default /opt/velkorftp-peers)
set -euo pipefail

if [[ ${EUID} -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1; then
    exec sudo --preserve-env=VELKORFTP_PEERS_DIR "$0" "$@"
  fi
  echo "install-deps.sh: needs root (no sudo found)" >&2
  exit 1
fi

peersDir=${VELKORFTP_PEERS_DIR:-/opt/velkorftp-peers}
testUser=ftptest
testPassword=secret
oddUser=ftpodd
oddPassword='p@ss/w#rd%:x y'
export DEBIAN_FRONTEND=noninteractive

say() { printf 'install-deps: %s\n' "$*"; }

# A package's postinst must never start a daemon here: policy-rc.d answering 101 forbids it.
# Put a temporary one in place when the machine has none, and take it away again at exit.
policy=/usr/sbin/policy-rc.d
if [[ -e ${policy} ]]; then
  say "keeping the existing ${policy}"
else
  printf '#!/bin/sh\nexit 101\n' >"${policy}"
  chmod 755 "${policy}"
  trap 'rm -f "${policy}"; say "removed the temporary ${policy}"' EXIT
  say "installed a temporary ${policy} (exit 101) so that no daemon starts"
fi

buildPackages=(g++ cmake ninja-build pkg-config libssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcairo2-dev)
toolPackages=(openssl curl lftp python3 python3-venv python3-pyftpdlib)
# vsftpd is installed for real; proftpd and pure-ftpd conflict with it (all three provide
# ftp-server), so they are only unpacked below and need these runtime libraries.
serverPackages=(vsftpd libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3 libsodium23)
# HTTP proxies that fetch ftp:// URLs, for the proxy component's tests.
proxyPackages=(squid apache2)
# clang with its libFuzzer runtime, for the fuzz targets (scripts/fuzz.sh).
fuzzPackages=(clang libclang-rt-14-dev)
allPackages=("${buildPackages[@]}" "${toolPackages[@]}" "${serverPackages[@]}" "${proxyPackages[@]}"
  "${fuzzPackages[@]}")

missing=()
for p in "${allPackages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "${p}" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("${p}")
  fi
done
say "apt-get update"
apt-get update -qq
if ((${#missing[@]})); then
  say "installing: ${missing[*]}"
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  say "all ${#allPackages[@]} packages already installed"
fi

# Unpack proftpd (with mod_tls from proftpd-mod-crypto) and pure-ftpd next to each other.
Unpack() {  # Unpack <folder> <binary inside it> <package>...
  local dest=$1 binary=$2
  shift 2
  if [[ -x ${dest}/${binary} ]]; then
    say "${dest}/${binary} already there"
    return
  fi
  local debs
  debs=$(mktemp -d)
  chown _apt "${debs}" 2>/dev/null || true  # apt fetches as _apt and warns when it cannot write there
  (cd "${debs}" && apt-get download -q "$@")
  mkdir -p "${dest}"
  local deb
  for deb in "${debs}"/*.deb; do
    dpkg-deb -x "${deb}" "${dest}"
  done
  rm -rf "${debs}"
  say "unpacked $* into ${dest}"
}
Unpack "${peersDir}/proftpd" usr/sbin/proftpd proftpd-core proftpd-mod-crypto
Unpack "${peersDir}/pure" usr/sbin/pure-ftpd pure-ftpd pure-ftpd-common
# A failed download leaves a partial tree; check that the binaries really arrived.
for binary in proftpd/usr/sbin/proftpd proftpd/usr/lib/proftpd/mod_tls.so \
  pure/usr/sbin/pure-ftpd pure/usr/bin/pure-pw; do
  [[ -e ${peersDir}/${binary} ]] || { echo "install-deps: ${peersDir}/${binary} is missing" >&2; exit 1; }
done

# vsftpd logs in through PAM, so the test login is a real user with a real home folder.
if id "${testUser}" >/dev/null 2>&1; then
  say "user ${testUser} exists"
else
  useradd -m -d "/home/${testUser}" -s /bin/sh "${testUser}"
  say "created user ${testUser} with home /home/${testUser}"
fi
mkdir -p "/home/${testUser}"
chown "${testUser}:" "/home/${testUser}"
echo "${testUser}:${testPassword}" | chpasswd
say "password of ${testUser} set"
# A second login whose password holds every byte a URL gives a meaning to (the proxy tests send
# it as "user:password@" in FTP URLs). chpasswd splits its line at the first ":" only.
if ! id "${oddUser}" >/dev/null 2>&1; then
  useradd -M -d "/home/${testUser}" -s /bin/sh "${oddUser}"
  say "created user ${oddUser}"
fi
echo "${oddUser}:${oddPassword}" | chpasswd
say "password of ${oddUser} set"

# The tests start the daemons themselves; nothing should start them at boot.
for service in vsftpd squid apache2 apache-htcacheclean; do
  if [[ -e /etc/init.d/${service} ]]; then
    update-rc.d "${service}" disable >/dev/null 2>&1 || true
    rm -f "/etc/systemd/system/multi-user.target.wants/${service}.service"
    say "boot links of ${service} disabled"
  fi
done

say "done (servers unpacked under ${peersDir})"
