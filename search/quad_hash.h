// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The one hash of the four bytes at a position that the index uses for its
// filter and its buckets, in the scalar form; quad_index_avx2.cc works out
// the same numbers four positions at a time.

#ifndef VERTO_SEARCH_QUAD_HASH_H_
#define VERTO_SEARCH_QUAD_HASH_H_

#include <cstdint>

#include "search/bytes.h"

namespace verto::search {

/// The hash of four bytes (read as a number, the first byte lowest) is
/// their product with kQuadMultiplier; the filter takes three bit numbers
/// from it at these shifts.
inline constexpr std::uint64_t kQuadMultiplier = 0x9E3779B97F4A7C15ull;
inline constexpr int kFilterBitShifts[3] = {26, 32, 38};

/// One hash of the four bytes at p: the four bytes times an odd constant.
/// The top bits choose the filter's word, bits 26 to 43 three bits in that
/// word (apart from the word's bits, which would make them agree more
/// often), bits 32 and up the bucket. The bits from 32 up depend on all 32
/// bits of the bytes; those below, on most of them.
inline std::uint64_t QuadHash(const std::uint8_t* p) { return LoadLittle32(p) * kQuadMultiplier; }

/// The three bits of the filter word that the hash h sets.
inline std::uint64_t FilterBits(std::uint64_t h) {
  return (std::uint64_t{1} << ((h >> kFilterBitShifts[0]) & 63)) |
         (std::uint64_t{1} << ((h >> kFilterBitShifts[1]) & 63)) |
         (std::uint64_t{1} << ((h >> kFilterBitShifts[2]) & 63));
}

}  // namespace verto::search

#endif  // VERTO_SEARCH_QUAD_HASH_H_
