#!/bin/sh
# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# Whole-process Create and Extract of verto against zstd --patch-from,
# xdelta3, bsdiff/bspatch and the floor `cat OLD NEW`, on the benchmark
# pairs, the tools taken in turn in every round. Prints wall time (median),
# peak resident memory and patch size per tool and pair.
#
# Usage: bench/compare.sh [BUILD_DIR [ROUNDS]]
#   BUILD_DIR  Release build with the benchmarks (default: build-bench)
#   ROUNDS     rounds per pair (default: 21)
#
# The peers are benchmark programs only; on Debian:
#   apt-get install zstd xdelta3 bsdiff
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
rounds=${2:-21}

missing=""
for tool in zstd xdelta3 bsdiff bspatch; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  echo "not installed:$missing (their columns stay empty; apt-get install zstd xdelta3 bsdiff)" >&2
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVERTO_BUILD_BENCH=ON \
  -DVERTO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target verto verto_bench >/dev/null

exec "$build/bench/verto_bench" --compare "$build/verto" --rounds "$rounds"
