#!/usr/bin/env bash
# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# The layering check of the sources (tests/check_layers.h says what it
# holds them to), built on the spot for a tree without a build; the test
# suite runs the same check as Layering.EveryIncludePointsDown.
#
#   scripts/check-layers.sh [ROOT]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
"${CXX:-c++}" -std=c++20 -O1 -I"$root" -o "$scratch/check_layers" \
  "$root/tests/check_layers.cc" "$root/tests/check_layers_main.cc"
"$scratch/check_layers" "${1:-$root}"
