// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The old/new file pairs of the benchmarks, made from fixed seeds so that
// every run measures the same bytes.

#ifndef VERTO_BENCH_PAIRS_H_
#define VERTO_BENCH_PAIRS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace verto::bench {

using Bytes = std::vector<std::uint8_t>;

struct Pair {
  std::string name;
  std::string what;  ///< One line on how the pair was made.
  Bytes old_file;
  Bytes new_file;
};

/// random, binary, text, zero-old, small: see what of each.
std::vector<Pair> MakePairs();

}  // namespace verto::bench

#endif  // VERTO_BENCH_PAIRS_H_
