#!/usr/bin/env bash
# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# Fails on an #include that breaks the layering of the sources:
#
#   files/  <-  format/  <-  create/ | extract/  <-  lib/  <-  shell/
#
# Each folder may include its own headers and those of the folders below
# it; everything may include the floor, the message numbers and the error
# stop (shell/messages.h, shell/error_stop.h); extract/ takes from create/
# only the old-file image and the CRC-16. Tests, fuzzers, benchmarks and
# what the tests share (testing/) are not held to it, and no layer may
# include testing/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

floor='shell/(messages|error_stop)\.h'
declare -A allowed=(
  [files]="^(files/|$floor$)"
  [format]="^(files/|format/|$floor$)"
  [create]="^(files/|format/|create/|$floor$)"
  [extract]="^(files/|format/|extract/|create/(old_image|crc16|zeroed_block)\.h$|$floor$)"
  [lib]="^(files/|format/|create/|extract/|lib/|vtx/|$floor$)"
  [include]="^(vtx/)"
)

status=0
for layer in "${!allowed[@]}"; do
  [[ -d $layer ]] || continue
  while IFS= read -r -d '' source; do
    while IFS= read -r line; do
      header="${line#*\"}"
      header="${header%%\"*}"
      if ! [[ $header =~ ${allowed[$layer]} ]]; then
        echo "layering: $source includes \"$header\", which $layer/ may not use" >&2
        status=1
      fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$source" || true)
  done < <(find "$layer" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cc' \) \
             ! -name '*_test.cc' ! -name 'fake_dos.*' ! -name 'test_*.h' -print0)
done

if ((status == 0)); then
  echo "layering: every include points down"
fi
exit "$status"
