#!/usr/bin/env bash
# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# Fails on an #include that breaks the layering of the sources:
#
#   base/ <- files/ <- format/ <- image/ <- search/ <- create/ | extract/
#         <- lib/ <- shell/
#
# Each folder may include its own headers and those of the folders below
# it; extract/ takes image/, never search/ nor create/. Tests, fuzzers,
# benchmarks and what the tests share (testing/) are not held to it, and no
# layer may include testing/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

declare -A allowed=(
  [base]="^base/"
  [files]="^(base|files)/"
  [format]="^(base|files|format)/"
  [image]="^(base|files|format|image)/"
  [search]="^(base|files|format|image|search)/"
  [create]="^(base|files|format|image|search|create)/"
  [extract]="^(base|files|format|image|extract)/"
  [lib]="^(base|files|format|image|search|create|extract|lib|vtx)/"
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
