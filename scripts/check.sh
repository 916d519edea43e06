#!/usr/bin/env bash
# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# Checks the style, builds everything with the tests (preset dev, in
# build/dev, warnings as errors) and runs every test; then the web page, the
# whole suite again under the sanitizers (preset asan) and a short run of
# every fuzz target (preset fuzz); then verto.exe, vtx.dll and the tests
# cross-built for Windows and run under Wine.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="$root/build/dev"
jobs="$(nproc 2>/dev/null || echo 2)"

cmake --preset dev
# ---- Style: clang-format and clang-tidy (the layering of the includes is a test).
"$root/scripts/check-style.sh" "$build"
cmake --build --preset dev --parallel "$jobs"
ctest --preset dev --parallel "$jobs"

# ---- Web page stage: the page built with emscripten (build-web) and tested
# in headless Chromium against the program just built; SKIPPED with the
# reason where emscripten or Chromium cannot be had.
"$root/web/test/run.sh" "$build/verto"

# ---- Sanitizer stage: the whole suite again, built with AddressSanitizer
# and UndefinedBehaviorSanitizer (preset asan, in build/asan).
cmake --preset asan
cmake --build --preset asan --parallel "$jobs"
ctest --preset asan --parallel "$jobs"

# ---- Fuzz stage: every libFuzzer target for 30 s on its seeds (preset
# fuzz, in build/fuzz), skipped with a note where clang++ has no libFuzzer.
"$root/scripts/fuzz-smoke.sh" --if-available

# ---- Windows stage: the program, the library and the tests cross-built
# with MinGW-w64 (preset windows-test, in build/windows-test) and run under
# Wine; SKIPPED with the reason where MinGW-w64 or Wine cannot be had.
"$root/scripts/windows-test.sh"
