// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The filter check eight positions at a time with AVX-512, chosen at run
// time where the processor has it (x86-64 hosts other than Windows, whose
// compilers do not align the stack for these registers). It gives exactly
// what the scalar check of quad_index.cc gives for the same positions.

#ifndef VERTO_SEARCH_QUAD_INDEX_AVX512_H_
#define VERTO_SEARCH_QUAD_INDEX_AVX512_H_

#include <cstdint>

#if defined(__x86_64__) && !defined(_WIN32)
#define VERTO_SEARCH_AVX512 1

namespace verto::search::avx512 {

/// Whether the processor has AVX-512 F, DQ and BW (asked once).
[[nodiscard]] bool Available();

/// Sets bit k % 64 of marks[k / 64] for each k below count (a multiple of
/// 64) whose four bytes at c + k may occur in the filter, and clears the
/// others. REQUIRES: Available(); sixteen bytes start at each multiple of
/// eight below count.
void MarkInEights(const std::uint8_t* c, std::uint32_t count, const std::uint64_t* filter,
                  std::uint32_t word_shift, std::uint64_t* marks);

}  // namespace verto::search::avx512

#endif  // defined(__x86_64__) && !defined(_WIN32)

#endif  // VERTO_SEARCH_QUAD_INDEX_AVX512_H_
