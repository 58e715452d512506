#!/usr/bin/env bash
# Sets everything up and runs the whole test suite twice: the normal build and
# the sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer with
# float-cast-overflow, LeakSanitizer; any report fails the run), then runs every
# fuzz harness over a fixed number of inputs from a fixed seed (scripts/fuzz.sh;
# FUZZ_SCALE=0 skips it).
# The Python package's pytest suite runs inside the normal build's ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --sanitize
jobs=$(nproc 2>/dev/null || echo 2)
echo "== tests (normal build) =="
ctest --test-dir build --output-on-failure -j "$jobs"
echo "== tests (sanitizer build) =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS="suppressions=$PWD/support/lsan.supp:print_suppressions=0" UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-san --output-on-failure -j "$jobs"
if [ "${FUZZ_SCALE:-1}" != "0" ]; then
  echo "== fuzzing (fixed seeds and inputs, scale ${FUZZ_SCALE:-1}) =="
  scripts/fuzz.sh
fi
echo "== all tests passed =="
