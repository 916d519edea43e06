// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The old/new file pairs of the benchmarks and of the tests that run on
// them, made from fixed seeds so that every run measures the same bytes.

#ifndef VERTO_TESTING_PAIRS_H_
#define VERTO_TESTING_PAIRS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace verto::test_support {

using Bytes = std::vector<std::uint8_t>;

struct Pair {
  std::string name;
  std::string what;  ///< One line on how the pair was made.
  Bytes old_file;
  Bytes new_file;
};

/// random, binary, text, zero-old, small: see what of each.
std::vector<Pair> MakePairs();

/// The pairs under dir, as bench/real_pairs.sh writes them: every
/// dir/<name>/ that holds OLD.BIN and NEW.BIN, in the order of the names,
/// what taken from dir/<name>/WHAT. Empty when dir holds none.
std::vector<Pair> ReadPairs(const std::string& dir);

/// long: a new file of 120 MiB (the first 256 KiB program-like, then
/// pieces of 64 KiB: random bytes as in compressed data, program-like and
/// text-like stretches made afresh, and edited copies of the first 256 KiB),
/// and its first 256 KiB as the old file.
Pair MakeLongPair();

}  // namespace verto::test_support

#endif  // VERTO_TESTING_PAIRS_H_
