#!/usr/bin/env bash
# The tests: installs what is missing (packages, the unpacked servers, the test login), builds,
# and runs every test with ctest. The real FTP servers are started by the tests themselves.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"${top}/scripts/install-deps.sh"
cmake -S "${top}" -B "${top}/build" -G Ninja -DVELKORFTP_BUILD_BENCH=ON >/dev/null
cmake --build "${top}/build"
# The tests mostly wait on servers and time-outs: at least four run at once, even on two cores.
jobs=$(nproc)
ctest --test-dir "${top}/build" --output-on-failure -j "$((jobs > 4 ? jobs : 4))" "$@"
