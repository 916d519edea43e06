#!/usr/bin/env bash
# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# The style checks of the test command; each fails the script:
#   - clang-format 14 (.clang-format) over every C and C++ source: a file
#     that it would change fails;
#   - clang-tidy 14 (.clang-tidy) over every source of the program and the
#     library, with the compile commands of BUILD_DIR (default build/dev);
#     the Win32 host's sources with those of WINDOWS_BUILD_DIR (default
#     build/windows-test, else build/windows), as MinGW-w64 compiles them.
#
#   scripts/check-style.sh [BUILD_DIR]
#   scripts/check-style.sh --win32-only WINDOWS_BUILD_DIR
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
win32_only=false
if [[ ${1:-} == --win32-only ]]; then
  win32_only=true
  WINDOWS_BUILD_DIR="${2:?usage: check-style.sh --win32-only WINDOWS_BUILD_DIR}"
  set -- "$root/build/dev"
fi
build="${1:-$root/build/dev}"
jobs="$(nproc 2>/dev/null || echo 2)"

pick() {
  local tool
  for tool in "$1-14" "$1"; do
    if command -v "$tool" >/dev/null && "$tool" --version | grep -q 'version 14\.'; then
      echo "$tool"
      return 0
    fi
  done
  echo "check-style: $1 14 is needed (apt-get install $1-14)" >&2
  return 1
}
format="$(pick clang-format)"
tidy="$(pick clang-tidy)"

if ! $win32_only; then

mapfile -d '' sources < <(git ls-files -z -- '*.cc' '*.h' '*.hpp' '*.c' '*.cpp')
if ! printf '%s\0' "${sources[@]}" | xargs -0 -P "$jobs" -n 16 "$format" --dry-run --Werror; then
  echo "check-style: clang-format would change the files above (run: $format -i FILE)" >&2
  exit 1
fi
echo "check-style: clang-format: ${#sources[@]} files as formatted"

if [[ ! -f "$build/compile_commands.json" ]]; then
  echo "check-style: no $build/compile_commands.json; configure first (cmake --preset dev)" >&2
  exit 1
fi
mapfile -d '' units < <(git ls-files -z -- 'base/*.cc' 'files/*.cc' 'format/*.cc' \
  'image/*.cc' 'search/*.cc' 'create/*.cc' 'extract/*.cc' 'lib/*.cc' 'shell/*.cc' 'main.cpp' |
  grep -zv '_test\.cc$' | grep -zv 'win32')
if ! printf '%s\0' "${units[@]}" |
    xargs -0 -P "$jobs" -n 4 "$tidy" -p "$build" --quiet 2>/dev/null; then
  echo "check-style: clang-tidy found the faults above" >&2
  exit 1
fi
echo "check-style: clang-tidy: ${#units[@]} sources clean"
fi

# The Win32 host, as the cross-compiler sees it: clang told the target and
# the MinGW-w64 C++ headers.
mapfile -d '' win32_units < <(git ls-files -z -- 'files/*win32*.cc')
windows_build="${WINDOWS_BUILD_DIR:-}"
if [[ -z $windows_build ]]; then
  for candidate in "$root/build/windows-test" "$root/build/windows"; do
    [[ -f $candidate/compile_commands.json ]] && windows_build="$candidate" && break
  done
fi
cxx_include="$(ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-posix/include/c++ 2>/dev/null | tail -1 || true)"
if [[ -z $windows_build || ! -f $windows_build/compile_commands.json || -z $cxx_include ]]; then
  echo "check-style: clang-tidy of the Win32 host: SKIPPED (no MinGW-w64 build configured;" \
       "scripts/windows-test.sh makes one)"
  exit 0
fi
if ! "$tidy" -p "$windows_build" --quiet --extra-arg=--target=x86_64-w64-mingw32 \
    --extra-arg=-Wno-unused-command-line-argument --extra-arg="-isystem$cxx_include" \
    --extra-arg="-isystem$cxx_include/x86_64-w64-mingw32" --extra-arg="-isystem$cxx_include/backward" \
    "${win32_units[@]}" 2>/dev/null; then
  echo "check-style: clang-tidy found the faults above in the Win32 host" >&2
  exit 1
fi
echo "check-style: clang-tidy: ${#win32_units[@]} sources of the Win32 host clean"
