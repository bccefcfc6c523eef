#!/usr/bin/env bash
# The package's tests against a library built with AddressSanitizer and UBSan (a
# VELKORFTP_SANITIZE=ON build): the sanitizers' runtimes are preloaded into the interpreter, so
# a reference released twice or a variant read past its end is reported, not left to chance.
#
#   bindings/python/tests/run_sanitized.sh BUILD_DIR
#
# Leaks are not reported: the interpreter keeps its own allocations until it ends. The real
# servers the tests start run without the preload (tests/support.py).
set -euo pipefail
build=$(cd "$1" && pwd)
package=$(cd "$(dirname "$0")/.." && pwd)
top=$(cd "${package}/../.." && pwd)
cmake --build "${build}" --target velkorftp velkorftp-regsvr velkorftp_real_server
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "${build}/CMakeCache.txt")
runtimes="$("${compiler}" -print-file-name=libasan.so) $("${compiler}" -print-file-name=libubsan.so)"
cd "${package}"
LD_PRELOAD="${runtimes}" ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  PYTHONPATH="${package}" VELKORFTP_LIBRARY="${build}/libvelkorftp.so.1" \
  VELKORFTP_REAL_SERVER="${build}/tests/velkorftp_real_server" \
  VELKORFTP_REGSVR="${build}/tools/velkorftp-regsvr" VELKORFTP_README="${top}/README.md" \
  python3 -m unittest discover -s tests -t .
