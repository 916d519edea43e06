#!/usr/bin/env bash
# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# The Windows stage of the test command: cross-builds verto.exe, vtx.dll
# and the tests with MinGW-w64 (preset windows-test, in build/windows-test)
# and runs the tests under Wine, headless, in a fresh Wine prefix of its
# own. Installs what it needs where it is missing (MinGW-w64, Wine and
# GoogleTest's sources from Debian); GoogleTest is built with the same
# toolchain into build/windows-gtest. Where that cannot be done it prints
# SKIPPED with the reason and ends with 0.
#
#   scripts/windows-test.sh [CTEST ARGS...]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/install-missing.sh
source "$root/scripts/install-missing.sh"
cd "$root"
build="$root/build/windows-test"
gtest="$root/build/windows-gtest"
jobs="$(nproc 2>/dev/null || echo 2)"
wine64=/usr/lib/wine/wine64

skip() {
  echo "windows test: SKIPPED: $*"
  exit 0
}

mkdir -p "$root/build"
missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64-posix)
[[ -x $wine64 ]] || missing+=(wine64 wine)
[[ -f /usr/src/googletest/CMakeLists.txt ]] || missing+=(googletest)
[[ -f /usr/share/zoneinfo/Europe/Berlin ]] || missing+=(tzdata)
if ((${#missing[@]} > 0)); then
  echo "windows test: installing ${missing[*]}"
  status=0
  install_missing "$root/build/windows-install.log" "${missing[@]}" || status=$?
  ((status != 1)) || skip "${missing[*]} missing, and no root to install them"
  ((status != 2)) || skip "apt-get could not install ${missing[*]} (see build/windows-install.log)"
fi

started=$SECONDS
if [[ ! -f $gtest/lib/cmake/GTest/GTestConfig.cmake ]]; then
  echo "windows test: building GoogleTest with MinGW-w64"
  rm -rf "$gtest.build"
  { cmake -S /usr/src/googletest -B "$gtest.build" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$gtest" -Dgtest_disable_pthreads=OFF &&
    cmake --build "$gtest.build" --parallel "$jobs" && cmake --install "$gtest.build"; } \
    >"$root/build/windows-gtest.log" 2>&1 ||
    { cat "$root/build/windows-gtest.log"; exit 1; }
fi

cmake --preset windows-test -DCMAKE_PREFIX_PATH="$gtest" >/dev/null
cmake --build --preset windows-test --parallel "$jobs"
echo "windows test: built in $((SECONDS - started)) s"
"$root/scripts/check-style.sh" --win32-only "$build"

# A Wine prefix of its own, made before the tests: the first program would
# otherwise start Wine's services, which keep its standard error open, and
# ctest would wait for them for ever. No display: Wine runs headless.
prefix="$(mktemp -d "${TMPDIR:-/tmp}/verto-wine.XXXXXX")"
# A zone with summer time, so that a stamp taken at today's offset instead
# of its own date's shows.
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= \
  TZ=Europe/Berlin
unset WAYLAND_DISPLAY
export PATH="/usr/lib/wine:$PATH"
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
wineserver -p
"$wine64" wineboot -i </dev/null >/dev/null 2>&1 || skip "Wine could not make a prefix"

ctest --preset windows-test --parallel "$jobs" "$@" </dev/null
