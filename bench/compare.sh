#!/bin/sh
# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# Whole-process Create and Extract of verto against zstd --patch-from,
# xdelta3, bsdiff/bspatch and the floor `cat OLD NEW`, on the benchmark
# pairs, the tools taken in turn in every round. Prints wall time (median),
# peak resident memory and patch size per tool and pair.
#
# Usage: bench/compare.sh [BUILD_DIR [ROUNDS [OPTION...]]]
#   BUILD_DIR  Release build with the benchmarks (default: build/bench, where
#              `cmake --preset bench` puts it)
#   ROUNDS     rounds per pair (default: 21)
#   OPTION     passed on to verto_bench: --long adds the long pair (120 MiB
#              new file, old file its first 256 KiB; --long-rounds N, 5
#              unless told)
# Environment: CPUS=0,1 runs every process on those processors only
# (taskset), as on a machine with two.
#
# Besides the generated pairs, the pairs of real programs and libraries
# that bench/real_pairs.sh writes into BUILD_DIR/real-pairs (pinned Debian
# packages, fetched once with apt-get download); without them the generated
# pairs alone are run.
#
# The peers are benchmark programs only; on Debian:
#   apt-get install zstd xdelta3 bsdiff
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
rounds=${2:-21}
[ $# -gt 2 ] && shift 2 || set --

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

real=""
if "$root/bench/real_pairs.sh" "$build/real-pairs"; then
  real="--pairs $build/real-pairs"
else
  echo "without the pairs of real programs" >&2
fi
pin=""
if [ -n "${CPUS:-}" ]; then pin="taskset -c $CPUS"; fi
# shellcheck disable=SC2086
exec $pin "$build/bench/verto_bench" --compare "$build/verto" --rounds "$rounds" $real "$@"
