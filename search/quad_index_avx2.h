// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The index's loops over four positions at a time with AVX2, chosen at run
// time where the processor has it (x86-64 only), and the pass over a
// bucket's keys eight at a time. Each gives exactly what the scalar loop
// (quad_index.cc, bucket_scan.h) gives for the same positions: the hashes,
// bucket numbers and filter bits are worked out in vectors, the counts,
// starts and filter words updated lane by lane with plain loads and stores
// (a gather is slower on these processors).

#ifndef VERTO_SEARCH_QUAD_INDEX_AVX2_H_
#define VERTO_SEARCH_QUAD_INDEX_AVX2_H_

#include <cstdint>

#if defined(__x86_64__)

namespace verto::search::avx2 {

/// Whether the processor has AVX2 (asked once).
[[nodiscard]] bool Available();

/// The filter check for the positions from c on: how many positions below
/// end pass it, that is the offset of the first one whose four bytes may
/// occur, or the first offset where four positions were no longer left.
/// REQUIRES: Available(); eight bytes start at each offset below end.
[[nodiscard]] std::uint32_t MayOccurInFours(const std::uint8_t* c, std::uint32_t end,
                                            const std::uint64_t* filter, std::uint32_t word_shift);

/// The first pass of the index build for the positions below end: adds
/// each position's bucket (its hash from bit 32 on, under mask) to counts.
/// REQUIRES: Available(); end a multiple of four below which eight bytes
/// start at each position.
void CountInFours(const std::uint8_t* image, std::uint32_t end, std::uint32_t* counts,
                  std::uint32_t mask);

/// The second pass: places each position below end at its bucket's start
/// (moving the start on) and sets its filter bits. With runs, four positions
/// that continue a run of one byte value are placed in one step.
/// REQUIRES: as CountInFours.
void PlaceInFours(bool runs, const std::uint8_t* image, std::uint32_t end, std::uint64_t* filter,
                  std::uint32_t word_shift, std::uint32_t* starts, std::uint32_t mask,
                  std::int32_t* order);

/// The first of the keys from i on, below hi, that agrees with wanted on
/// the bits of mask, or the first offset from which fewer than eight keys
/// are left before hi (the caller tries those one by one).
/// REQUIRES: Available(); i <= hi.
[[nodiscard]] std::uint32_t NextKeyedInEights(const std::uint32_t* keys, std::uint32_t i,
                                              std::uint32_t hi, std::uint32_t wanted,
                                              std::uint32_t mask);

}  // namespace verto::search::avx2

#endif  // defined(__x86_64__)

#endif  // VERTO_SEARCH_QUAD_INDEX_AVX2_H_
