#!/usr/bin/env bash
# The demo: installs what is missing, builds the library and the demo, starts a throw-away FTP
# server on 127.0.0.1 in a temp folder (one virtual user, explicit TLS, nothing installed as a
# daemon), runs DIRIR against it in a plain and in two secure sessions, and stops the server.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
say() { printf 'demo: %s\n' "$*"; }

packages=(g++ cmake ninja-build pkg-config libssl-dev libcairo2-dev openssl python3 python3-pyftpdlib python3-openssl)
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
# program of a user, against the installed package through pkg-config.
build="${top}/build-demo"
cmake -S "${top}" -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELKORFTP_BUILD_TESTS=OFF -DVELKORFTP_BUILD_BENCH=OFF >/dev/null
cmake --build "${build}" --target velkorftp velkorftp-regsvr >/dev/null
cmake --install "${build}" --prefix "${build}/prefix" >/dev/null
PKG_CONFIG_PATH=$(dirname "$(find "${build}/prefix" -name velkorftp.pc | head -n1)")
export PKG_CONFIG_PATH
demo="${build}/velkorftp_demo"
# shellcheck disable=SC2046  # pkg-config's words are meant to split
g++ -O2 -Wall -o "${demo}" "${top}/tools/demo/demo.cpp" $(pkg-config --cflags --libs velkorftp) \
  -Wl,-rpath,"$(pkg-config --variable=libdir velkorftp)"
say "built ${demo} against the installed package (pkg-config velkorftp)"

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [[ -n ${server_pid} ]]; then kill "${server_pid}" 2>/dev/null || true; wait "${server_pid}" 2>/dev/null || true; fi
  rm -rf "${work}"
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
echo

status=0
for secure in 0 1 2; do
  SSL_CERT_FILE="${work}/ca.pem" VELKORFTP_DEMO_PASSWORD="${password}" \
    "${demo}" 127.0.0.1 "${port}" "${user}" "${secure}" || status=1
done
say "stopping the server"
[[ ${status} -eq 0 ]] && say "all steps gave the expected result codes" || say "some steps failed"
exit ${status}
