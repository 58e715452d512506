#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (AddressSanitizer and UBSan on)
# into build-fuzz/ (only the harnesses and the modules they load, not the
# rest of the tree) and runs each from a fresh copy of its seed corpus with a
# fixed seed for a fixed number of inputs (its RUNS in CMake), so every
# machine tries the same inputs and a finding reproduces anywhere. At most
# one harness per core runs at a time, so no input is slowed by the others.
#
# FUZZ_SCALE multiplies every harness's number of inputs (default 1; a
# fraction such as 0.1 for a quick look, 0 skips fuzzing). An input slower
# than FUZZ_INPUT_SECONDS (default 60; the slowest input of a healthy harness
# takes well under a second) is a finding, as is any crash, leak or sanitizer
# report; the reproducer is left in build-fuzz/fuzz/. FUZZ_CAP_SECONDS
# (default 900) bounds a harness's whole run as a guard against a runaway.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
scale=${FUZZ_SCALE:-1}
input_seconds=${FUZZ_INPUT_SECONDS:-60}
cap_seconds=${FUZZ_CAP_SECONDS:-900}
jobs=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOOLKIT_FUZZ=ON \
  -DTOOLKIT_BENCHMARKS=OFF >/dev/null
mapfile -t harnesses < <(cut -d'|' -f1 build-fuzz/fuzzers.txt | grep -v '^$')
cmake --build build-fuzz -j "$jobs" --target "${harnesses[@]}"

# One harness: NAME CORPUS RUNS. Prints one line; exits non-zero on a finding.
run_one() {
  local name=$1 corpus=$2 runs=$3
  local work="build-fuzz/fuzz/$name.corpus"
  rm -rf "$work"
  mkdir -p "$work"
  [ -d "$corpus" ] && cp "$corpus"/* "$work"/ 2>/dev/null || true
  runs=$(awk -v r="$runs" -v s="$scale" 'BEGIN { n = int(r * s); print (n < 1 ? 1 : n) }')
  if ( cd build-fuzz/fuzz && ASAN_OPTIONS=detect_leaks=1 \
         LSAN_OPTIONS="suppressions=$top/support/lsan.supp:print_suppressions=0" \
         UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
         ./"$name" -seed=1 -runs="$runs" -max_total_time="$cap_seconds" -timeout="$input_seconds" \
           -rss_limit_mb=2048 -print_final_stats=1 "$name.corpus" >"$name.log" 2>&1 ); then
    local done_runs
    done_runs=$(awk '/stat::number_of_executed_units/ { print $2 }' "build-fuzz/fuzz/$name.log")
    echo "fuzz $name: no finding in ${done_runs:-?} of $runs inputs"
  else
    echo "fuzz $name: FAILED (see build-fuzz/fuzz/$name.log)"
    tail -n 30 "build-fuzz/fuzz/$name.log"
    return 1
  fi
}
export -f run_one
export top scale input_seconds cap_seconds

# xargs runs one harness per core and exits non-zero when any of them did.
grep -v '^$' build-fuzz/fuzzers.txt | tr '|' ' ' |
  xargs -r -P "$jobs" -L 1 bash -c 'run_one "$0" "$1" "${2:-100000}"'
