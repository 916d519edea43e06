#!/usr/bin/env bash
# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# Checks the style, builds everything with the tests (preset dev, in
# build/dev, warnings as errors) and runs every test; then the web page, the
# Debian packages (lintian), the whole suite again under the sanitizers
# (preset asan), once more with the POSIX host's fallbacks (preset
# fallbacks), the library's tests under ThreadSanitizer (preset tsan),
# the unit and slow lanes on a big-endian host (s390x under qemu), a short
# run of every fuzz target (preset fuzz), and verto.exe, vtx.dll and the
# tests cross-built for Windows and run under Wine.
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

# ---- Package stage: the Debian packages built as Debian builds its own
# (build/package) and checked with lintian, which must find no error and no
# warning; SKIPPED with the reason where lintian cannot be had.
JOBS="$jobs" "$root/scripts/package.sh" --lintian

# ---- Sanitizer stage: the whole suite again, built with AddressSanitizer
# and UndefinedBehaviorSanitizer (preset asan, in build/asan).
cmake --preset asan
cmake --build --preset asan --parallel "$jobs"
ctest --preset asan --parallel "$jobs"

# ---- Host fallbacks: the whole suite again with the POSIX host built as on
# a system without statx, renameat2 and copy_file_range (preset fallbacks,
# in build/fallbacks), so that the paths taken there stay tested.
cmake --preset fallbacks
cmake --build --preset fallbacks --parallel "$jobs"
ctest --preset fallbacks --parallel "$jobs"

# ---- Thread stage: the library's tests, which call it from many threads at
# once, built with ThreadSanitizer (preset tsan, in build/tsan). Where the
# kernel's address-space layout keeps ThreadSanitizer from starting, they
# run without that randomization, or are SKIPPED when even that fails.
tsan_probe="$(mktemp -d)"
printf 'int main() { return 0; }\n' >"$tsan_probe/probe.cc"
tsan_run=()
tsan_ok=false
if c++ -fsanitize=thread "$tsan_probe/probe.cc" -o "$tsan_probe/probe" >/dev/null 2>&1; then
  if "$tsan_probe/probe" >/dev/null 2>&1; then
    tsan_ok=true
  elif setarch "$(uname -m)" -R "$tsan_probe/probe" >/dev/null 2>&1; then
    tsan_run=(setarch "$(uname -m)" -R)
    tsan_ok=true
  fi
fi
rm -rf "$tsan_probe"
if $tsan_ok; then
  cmake --preset tsan
  cmake --build --preset tsan --parallel "$jobs"
  "${tsan_run[@]}" ctest --preset tsan --parallel "$jobs"
else
  echo "check: ThreadSanitizer stage SKIPPED: a program built with -fsanitize=thread does not run here"
fi

# ---- Big-endian stage: the unit and slow lanes built for s390x and run
# under qemu user mode (build/s390x); SKIPPED without the cross compiler.
"$root/scripts/check-big-endian.sh" "$jobs"

# ---- Fuzz stage: every libFuzzer target for 30 s on its seeds (preset
# fuzz, in build/fuzz), skipped with a note where clang++ has no libFuzzer.
"$root/scripts/fuzz-smoke.sh" --if-available

# ---- Windows stage: the program, the library and the tests cross-built
# with MinGW-w64 (preset windows-test, in build/windows-test) and run under
# Wine; SKIPPED with the reason where MinGW-w64 or Wine cannot be had.
"$root/scripts/windows-test.sh"
