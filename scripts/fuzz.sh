#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, clang with ASan and UBSan) into build-fuzz/ and runs each
# from its committed seeds (fuzz/corpus/<target>/). What a run finds is kept in
# build-fuzz/corpus/<target>/ (reused by the next long run); a crash leaves its input in
# build-fuzz/artifacts/ and fails the script.
#
#   scripts/fuzz.sh                  every target for 120 s
#   scripts/fuzz.sh --seconds 600    every target for 600 s
#   scripts/fuzz.sh --ci             the bounded CI form: a fixed number of runs per target
#   scripts/fuzz.sh ... NAME...      only the named targets (reply_reader_fuzz, ...)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${top}/build-fuzz
seconds=120
ci=0
only=()
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --ci) ci=1; shift ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) only+=("$1"); shift ;;
  esac
done

# Runs per target in the CI form. Targets that talk to a loopback peer run fewer.
ciRuns() {
  case $1 in
    reply_reader_fuzz) echo 4000 ;;
    *) echo 30000 ;;
  esac
}

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ missing (Debian package clang)" >&2; exit 1; }
CC=clang CXX=clang++ cmake -S "${top}" -B "${build}" -G Ninja -DVELKORFTP_FUZZ=ON \
  -DVELKORFTP_BUILD_TESTS=OFF -DVELKORFTP_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "${build}" --target velkorftp_fuzzers

targets=()
for seeds in "${top}"/fuzz/corpus/*_fuzz; do
  name=$(basename "${seeds}")
  if ((${#only[@]})) && [[ " ${only[*]} " != *" ${name} "* ]]; then continue; fi
  targets+=("${name}")
done
mkdir -p "${build}/artifacts"
# Leaks are reported per input; the trust store is never read (see the targets' initialiser).
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=0
total=0
for name in "${targets[@]}"; do
  work=${build}/corpus/${name}
  # The CI form starts from the seeds alone each time, so that its runs are the same every time.
  ((ci)) && work=${build}/ci-corpus/${name} && rm -rf "${work}"
  mkdir -p "${work}"
  if ((ci)); then
    limit=(-runs="$(ciRuns "${name}")")
  else
    limit=(-max_total_time="${seconds}")
  fi
  log=${build}/${name}.log
  # New inputs go to the first folder only, so the committed seeds stay as they are.
  if "${build}/fuzz/${name}" "${limit[@]}" -seed=1 -max_len=8192 -timeout=25 -print_final_stats=1 \
      -artifact_prefix="${build}/artifacts/${name}-" "${work}" "${top}/fuzz/corpus/${name}" \
      >"${log}" 2>&1; then
    status=ok
  else
    status=FAILED
    failed=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "${log}" | tail -1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "${log}" | tail -1)
  total=$((total + ${runs:-0}))
  printf 'fuzz: %-22s %-6s %10s runs  corpus %5s  peak RSS %s MB\n' "${name}" "${status}" \
    "${runs:-?}" "$(find "${work}" -type f | wc -l)" "${rss:-?}"
  if [[ ${status} != ok ]]; then
    grep -E 'ERROR|SUMMARY|Test unit written|deadly signal' "${log}" | head -5 | sed 's/^/fuzz:   /'
  fi
done
printf 'fuzz: %d targets, %d runs in all%s\n' "${#targets[@]}" "${total}" \
  "$( ((failed)) && echo ', FAILURES (inputs in build-fuzz/artifacts/)')"
exit "${failed}"
