#!/usr/bin/env bash
# Usage: check_exports.sh LIBRARY INCLUDE_FOLDER
# The module exports its four entry points, the C functions that c_api.h declares and the C++
# names that the public headers declare, and nothing else: no internals and none of the standard
# library's template code, so a second copy of the module never binds to the first.
set -euo pipefail
library=$1
headers=$2/velkorftp
status=0
fail() {
  echo "check_exports: ${library}: $*" >&2
  status=1
}
declared() { grep -qw -- "$1" "${headers}"/*.h; }

names=$(nm -D --defined-only "${library}" | awk '{ print $NF }')
for entry in DllGetClassObject DllRegisterServer DllUnregisterServer DllCanUnloadNow; do
  grep -qx "${entry}" <<<"${names}" || fail "the entry point ${entry} is not exported"
done
while read -r symbol; do
  name=$(c++filt <<<"${symbol}")
  case ${name} in
    Dll* | velkor_*)
      declared "${name}" || fail "exports ${name}, which no public header declares" ;;
    velkor::detail::*)
      fail "exports an internal: ${name}" ;;
    velkor::*)
      # Each part of the qualified name (before the parameters, templates left out) is declared.
      qualified=$(sed -e 's/(.*//' -e 's/<.*>//g' -e 's/^velkor:://' <<<"${name}")
      for part in ${qualified//::/ }; do
        declared "${part#\~}" || fail "exports ${name}, which no public header declares"
      done ;;
    *)
      fail "exports ${name}, which is not the module's public surface" ;;
  esac
done <<<"${names}"
exit "${status}"
