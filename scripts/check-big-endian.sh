#!/usr/bin/env bash
# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# The unit and slow lanes of the tests on a big-endian host: built for
# s390x by Debian's cross compiler and run under qemu user mode, so that
# the code that reads bytes as numbers is shown to give the same results
# (and the search the same tokens) whatever the host's byte order. SKIPPED
# where the cross compiler or qemu is missing (apt-get install
# g++-s390x-linux-gnu qemu-user, as .ci/run does).
#
#   scripts/check-big-endian.sh [JOBS]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${1:-$(nproc 2>/dev/null || echo 2)}"
build="$root/build/s390x"

for tool in s390x-linux-gnu-g++ qemu-s390x; do
  if ! command -v "$tool" >/dev/null; then
    echo "check-big-endian: SKIPPED: no $tool (apt-get install g++-s390x-linux-gnu qemu-user)"
    exit 0
  fi
done
if [[ ! -f /usr/src/googletest/CMakeLists.txt ]]; then
  echo "check-big-endian: SKIPPED: no GoogleTest sources in /usr/src/googletest (libgtest-dev)"
  exit 0
fi

# GoogleTest for s390x, from the sources libgtest-dev ships.
export VERTO_CROSS_PREFIX="$build/gtest-prefix"
if [[ ! -f $VERTO_CROSS_PREFIX/lib/libgtest.a ]]; then
  cmake -S /usr/src/googletest -B "$build/gtest" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/scripts/s390x-toolchain.cmake" \
    -DCMAKE_INSTALL_PREFIX="$VERTO_CROSS_PREFIX" -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
  cmake --build "$build/gtest" --parallel "$jobs" >/dev/null
  cmake --install "$build/gtest" >/dev/null
fi

cmake -S "$root" -B "$build/verto" -DCMAKE_TOOLCHAIN_FILE="$root/scripts/s390x-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERTO_BUILD_TESTS=ON -DVERTO_WERROR=ON \
  -DVERTO_BUILD_SHARED=OFF >/dev/null
cmake --build "$build/verto" --parallel "$jobs"
# The program lane (terminals, signals, installs) is about the host's file
# system, not its byte order, and qemu user mode does not carry all of it;
# nor does it keep an address-space limit apart from its own mappings,
# which the free-memory figure of the POSIX host reads.
ctest --test-dir "$build/verto" --label-regex '^(unit|slow)$' --parallel "$jobs" \
  --exclude-regex '^PosixDosMemoryTest\.FigureFollowsTheAddressSpaceLimit$' --output-on-failure
