#!/usr/bin/env bash
# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# Builds everything with the tests in build-check and runs every test.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-check"
jobs="$(nproc 2>/dev/null || echo 2)"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERTO_BUILD_TESTS=ON
cmake --build "$build" --parallel "$jobs"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs"

# ---- Web page stage: the page built with emscripten (build-web) and tested
# in headless Chromium against the program just built; SKIPPED with the
# reason where emscripten or Chromium cannot be had.
"$root/web/test/run.sh" "$build/verto"

# ---- Sanitizer stage: the whole suite again, built with AddressSanitizer
# and UndefinedBehaviorSanitizer in build-check-sanitize.
sanitize_build="$root/build-check-sanitize"
cmake -S "$root" -B "$sanitize_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERTO_BUILD_TESTS=ON \
  -DVERTO_SANITIZE=ON
cmake --build "$sanitize_build" --parallel "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$sanitize_build" --output-on-failure --parallel "$jobs"

# ---- Fuzz stage: every libFuzzer target for 30 s on its seeds (build-fuzz),
# skipped with a note where clang++ has no libFuzzer.
"$root/scripts/fuzz-smoke.sh" --if-available
