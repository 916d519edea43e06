#!/usr/bin/env bash
# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# Builds a release binary (preset release, in build/release), then makes an
# old and a new version of a sample file in a scratch directory, writes the
# difference file with `verto c` and rebuilds the new version from it with
# `verto x`.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/release"
jobs="$(nproc 2>/dev/null || echo 2)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "Building the release binary in $build ..."
if ! {
  cd "$root" && cmake --preset release &&
    cmake --build --preset release --parallel "$jobs" --target verto
} >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi
verto="$build/verto"

mkdir "$work/sample"
cd "$work/sample"

# The sample: a text of 600 lines, and a new version of it with lines
# changed, removed, inserted and moved.
for i in $(seq 1 600); do
  printf 'Line %04d of the sample: the old version of this text.\r\n' "$i"
done >old.txt
{
  printf 'A new first line.\r\n'
  sed -n '301,400p' old.txt
  sed -n '1,150p' old.txt | sed 's/^Line 0077 .*/Line 0077 was changed in the new version./'
  sed -n '201,300p' old.txt
  for i in $(seq 1 20); do printf 'Inserted line %d.\r\n' "$i"; done
  sed -n '401,600p' old.txt
} >new.txt
cp new.txt expected.txt

run() {
  printf '\n$ verto %s\n' "$*"
  "$verto" "$@"
}

run c old.txt new.txt
printf '\nold.txt %s bytes, new.txt %s bytes, NEW.VTX %s bytes\n' \
  "$(wc -c <old.txt)" "$(wc -c <new.txt)" "$(wc -c <NEW.VTX)"

rm new.txt
run x new
if cmp -s NEW.TXT expected.txt; then
  printf '\nRound trip done: NEW.TXT is byte for byte the new version.\n'
else
  printf '\nRound trip FAILED: NEW.TXT differs from the new version.\n' >&2
  exit 1
fi
