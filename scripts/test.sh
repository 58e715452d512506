#!/usr/bin/env bash
# Sets everything up and runs the whole test suite twice: the normal build and
# the sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer with
# float-cast-overflow, LeakSanitizer; any report fails the run).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --sanitize
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
echo "== tests (normal build) =="
ctest --test-dir build --output-on-failure -j "$jobs"
echo "== tests (sanitizer build) =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-san --output-on-failure -j "$jobs"
echo "== all tests passed =="
