#!/usr/bin/env bash
# Installs the built tree into a temp prefix and builds a consumer against it twice: with
# pkg-config and with find_package(VelkorFTP).
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
cmake --install "${build}" --prefix "${work}/prefix" >/dev/null
libdir=$(dirname "$(find "${work}/prefix" -name velkorftp.pc | head -n1)")
export PKG_CONFIG_PATH="${libdir}"
g++ -o "${work}/by-pkg-config" "${here}/consumer.cpp" $(pkg-config --cflags --libs velkorftp) \
  -Wl,-rpath,"$(pkg-config --variable=libdir velkorftp)"
"${work}/by-pkg-config"
cmake -S "${here}" -B "${work}/consumer" -G Ninja -DCMAKE_PREFIX_PATH="${work}/prefix" >/dev/null
cmake --build "${work}/consumer" >/dev/null
LD_LIBRARY_PATH="$(pkg-config --variable=libdir velkorftp)" "${work}/consumer/consumer"
# The registration tool finds the installed library by itself.
[[ $("${work}/prefix/bin/velkorftp-regsvr" version) == $'1.0.0.2\nVelkorFTP Library' ]]
# It registers the module by the versioned link it is given, never by the file behind it.
module="$(pkg-config --variable=libdir velkorftp)/libvelkorftp.so.1"
VELKORFTP_REGISTRY="${work}/registry" "${work}/prefix/bin/velkorftp-regsvr" register "${module}" \
  >/dev/null
grep -A1 -F '[HKEY_CLASSES_ROOT\CLSID\{4DD2BB71-49C1-4992-903A-4ADC991CFE9D}\InprocServer32]' \
  "${work}/registry" | grep -qxF "@=\"${module}\""
# The installed module exports only its public surface.
"${here}/check_exports.sh" "${module}" "$(pkg-config --variable=includedir velkorftp)"
echo "install check: pkg-config and find_package consumers both work, velkorftp-regsvr registers" \
  "the module as named, and the module exports only its public surface"
