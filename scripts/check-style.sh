#!/usr/bin/env bash
# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# The style checks of the test command; each fails the script:
#   - clang-format 14 (.clang-format) over every C and C++ source: a file
#     that it would change fails;
#   - clang-tidy 14 (.clang-tidy) over every source of the program and the
#     library, with the compile commands of BUILD_DIR (default build/dev).
#
#   scripts/check-style.sh [BUILD_DIR]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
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
  'image/*.cc' 'search/*.cc' 'create/*.cc' 'extract/*.cc' 'lib/*.cc' 'shell/*.cc' 'main.cpp' | grep -zv '_test\.cc$')
if ! printf '%s\0' "${units[@]}" |
    xargs -0 -P "$jobs" -n 4 "$tidy" -p "$build" --quiet 2>/dev/null; then
  echo "check-style: clang-tidy found the faults above" >&2
  exit 1
fi
echo "check-style: clang-tidy: ${#units[@]} sources clean"
