#!/usr/bin/env bash
# The demo: installs what is missing, builds and installs the library and the demo, starts two
# throw-away FTP servers and an HTTP proxy on 127.0.0.1 in a temp folder (one virtual user,
# explicit TLS, nothing installed as a daemon), runs DIRIR from C++ in a plain and in two secure
# sessions, then registers the module in a registry file of its own and runs every component
# by ProgID from Python (tools/demo/demo.py), writes the design-time pictures, and stops
# everything it started.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
say() { printf 'demo: %s\n' "$*"; }

packages=(g++ cmake ninja-build pkg-config libssl-dev libcairo2-dev openssl python3 python3-pyftpdlib python3-openssl squid)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ ${EUID} -ne 0 ]] && sudo=sudo
  say "installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The library is built and installed into build-demo/prefix; the demo is then compiled like any
# program of a user, against the installed package through pkg-config. The build of the tests
# (build/, made by scripts/test.sh) already holds the library and is reused when there is one
# without sanitizers; otherwise the demo makes a Release build of its own.
build="${top}/build-demo"
tree="${build}"
cache="${top}/build/CMakeCache.txt"
if [[ -f ${cache} ]] && grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=${top}" "${cache}" &&
  grep -qxF 'VELKORFTP_SANITIZE:BOOL=OFF' "${cache}"; then
  tree="${top}/build"
else
  cmake -S "${top}" -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVELKORFTP_BUILD_TESTS=OFF -DVELKORFTP_BUILD_BENCH=OFF >/dev/null
fi
mkdir -p "${build}"
cmake --build "${tree}" --target velkorftp velkorftp-regsvr >/dev/null
cmake --install "${tree}" --prefix "${build}/prefix" >/dev/null
say "library built in ${tree}, installed into ${build}/prefix"
PKG_CONFIG_PATH=$(dirname "$(find "${build}/prefix" -name velkorftp.pc | head -n1)")
export PKG_CONFIG_PATH
demo="${build}/velkorftp_demo"
# shellcheck disable=SC2046  # pkg-config's words are meant to split
g++ -O2 -Wall -o "${demo}" "${top}/tools/demo/demo.cpp" $(pkg-config --cflags --libs velkorftp) \
  -Wl,-rpath,"$(pkg-config --variable=libdir velkorftp)"
say "built ${demo} against the installed package (pkg-config velkorftp)"

work=$(mktemp -d)
server_pid=""
second_pid=""
squid_pid=""
squid_dir=""
cleanup() {
  local pid
  for pid in ${server_pid} ${second_pid}; do
    kill "${pid}" 2>/dev/null || true
    wait "${pid}" 2>/dev/null || true
  done
  if [[ -n ${squid_pid} ]]; then
    kill "${squid_pid}" 2>/dev/null || true
    # squid takes a second or more to stop; after five it is killed.
    for _ in $(seq 50); do kill -0 "${squid_pid}" 2>/dev/null || break; sleep 0.1; done
    kill -9 "${squid_pid}" 2>/dev/null || true
    wait "${squid_pid}" 2>/dev/null || true
  fi
  rm -rf "${work}"
  if [[ -n ${squid_dir} ]]; then rm -rf "${squid_dir}"; fi
}
trap cleanup EXIT

# A CA of our own and a certificate for 127.0.0.1 signed by it: the client checks both the
# chain and that the certificate names the host it logged in to.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=velkorftp-demo-ca \
  -keyout "${work}/ca.key" -out "${work}/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 \
  -keyout "${work}/server.key" -out "${work}/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"${work}/san.ext"
openssl x509 -req -in "${work}/server.csr" -CA "${work}/ca.pem" -CAkey "${work}/ca.key" \
  -CAcreateserial -days 1 -extfile "${work}/san.ext" -out "${work}/server.pem" 2>/dev/null

mkdir -p "${work}/root"
user=demo
password=$(openssl rand -hex 12)  # made for this run only
/usr/bin/python3 "${top}/tools/demo/demo_server.py" "${work}/root" "${work}/server.pem" \
  "${work}/server.key" "${user}" "${password}" "${work}/port" >"${work}/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do [[ -s ${work}/port ]] && break; sleep 0.05; done
[[ -s ${work}/port ]] || { cat "${work}/server.log" >&2; say "the demo server did not start"; exit 1; }
port=$(cat "${work}/port")
say "FTP server (pyftpdlib) on 127.0.0.1:${port}, pid ${server_pid}, root ${work}/root"
# A second server, the target of the site-to-site transfer.
mkdir -p "${work}/root2"
/usr/bin/python3 "${top}/tools/demo/demo_server.py" "${work}/root2" "${work}/server.pem" \
  "${work}/server.key" "${user}" "${password}" "${work}/port2" >"${work}/server2.log" 2>&1 &
second_pid=$!
for _ in $(seq 100); do [[ -s ${work}/port2 ]] && break; sleep 0.05; done
[[ -s ${work}/port2 ]] || { cat "${work}/server2.log" >&2; say "the second server did not start"; exit 1; }
port2=$(cat "${work}/port2")
say "second FTP server (pyftpdlib) on 127.0.0.1:${port2}, pid ${second_pid}, root ${work}/root2"
echo

status=0
for secure in 0 1 2; do
  SSL_CERT_FILE="${work}/ca.pem" VELKORFTP_DEMO_PASSWORD="${password}" \
    "${demo}" 127.0.0.1 "${port}" "${user}" "${secure}" || status=1
done
# The Python part: the module registered in a registry file of the demo's own, every component
# created by ProgID, and an HTTP proxy (squid on a free loopback port, in the temp folder) in
# front of the same FTP server.
libdir=$(pkg-config --variable=libdir velkorftp)
export VELKORFTP_REGISTRY="${work}/registry"
"${build}/prefix/bin/velkorftp-regsvr" register "${libdir}/libvelkorftp.so.1"
proxy_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# A folder of its own: started as root, squid runs as its user "proxy", which must be able to
# reach and write it (the main temp folder is the invoking user's only).
squid_dir=$(mktemp -d)
sed -e "s|@PORT@|${proxy_port}|" -e "s|@DIR@|${squid_dir}|" "${top}/tools/demo/squid.conf.in" \
  >"${squid_dir}/squid.conf"
if [[ ${EUID} -eq 0 ]]; then chown -R proxy: "${squid_dir}"; fi
/usr/sbin/squid -N -f "${squid_dir}/squid.conf" >"${squid_dir}/out.log" 2>&1 &
squid_pid=$!
proxy_up=""
for _ in $(seq 300); do  # squid needs a second or two, more on a busy machine
  if (exec 3<>"/dev/tcp/127.0.0.1/${proxy_port}") 2>/dev/null; then proxy_up=yes; break; fi
  sleep 0.1
done
if [[ -z ${proxy_up} ]]; then
  tail -n 20 "${squid_dir}/out.log" >&2 || true
  say "squid did not start"; exit 1
fi
say "HTTP proxy (squid) on 127.0.0.1:${proxy_port}, pid ${squid_pid}"
pictures="${build}/pictures"
PYTHONPATH="${top}/bindings/python" VELKORFTP_LIBRARY="${libdir}/libvelkorftp.so.1" \
  VELKORFTP_DEMO_PASSWORD="${password}" \
  python3 "${top}/tools/demo/demo.py" --pictures "${pictures}" --work "${work}/py" \
  --host 127.0.0.1 --port "${port}" --user "${user}" --proxy-port "${proxy_port}" \
  --second-port "${port2}" --second-root "${work}/root2" || status=1
"${build}/prefix/bin/velkorftp-regsvr" unregister "${libdir}/libvelkorftp.so.1"
say "design-time pictures in ${pictures}"

say "stopping the servers"
[[ ${status} -eq 0 ]] && say "all steps gave the expected result codes" || say "some steps failed"
exit ${status}
