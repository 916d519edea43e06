// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "search/quad_index_avx512.h"

#ifdef VERTO_SEARCH_AVX512

#include <immintrin.h>

#include "base/processor.h"
#include "search/quad_hash.h"

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 takes the undefined vectors inside its own AVX-512 intrinsics for
// uninitialised variables.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace verto::search::avx512 {

bool Available() { return base::HasAvx512(); }

namespace {

// The byte numbers that put the four bytes at k + 0 to k + 7 of sixteen
// bytes, copied into each 128-bit lane, into the low half of 64-bit lane k
// (the high half zero): lane k lies in 128-bit lane k / 2.
__attribute__((target("avx512f,avx512bw"))) inline __m512i QuadBytes() {
  constexpr char z = -128;                                                 // a zero byte
  return _mm512_set_epi8(z, z, z, z, 10, 9, 8, 7, z, z, z, z, 9, 8, 7, 6,  //
                         z, z, z, z, 8, 7, 6, 5, z, z, z, z, 7, 6, 5, 4,   //
                         z, z, z, z, 6, 5, 4, 3, z, z, z, z, 5, 4, 3, 2,   //
                         z, z, z, z, 4, 3, 2, 1, z, z, z, z, 3, 2, 1, 0);
}

}  // namespace

__attribute__((target("avx512f,avx512dq,avx512bw"))) void MarkInEights(const std::uint8_t* c,
                                                                       std::uint32_t count,
                                                                       const std::uint64_t* filter,
                                                                       std::uint32_t word_shift,
                                                                       std::uint64_t* marks) {
  const __m512i pick = QuadBytes();
  const __m512i multiplier = _mm512_set1_epi64(static_cast<long long>(kQuadMultiplier));
  const __m512i one = _mm512_set1_epi64(1);
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(word_shift));
  for (std::uint32_t w = 0; w < count / 64; ++w) {
    std::uint64_t word = 0;
    for (std::uint32_t e = 0; e < 8; ++e) {
      const std::uint8_t* at = c + std::size_t{w} * 64 + e * 8;
      const __m512i sixteen =
          _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
      const __m512i h = _mm512_mullo_epi64(_mm512_shuffle_epi8(sixteen, pick), multiplier);
      const __m512i words = _mm512_i64gather_epi64(_mm512_srl_epi64(h, shift), filter, 8);
      // A rotation takes its count modulo 64: 1 rotated by h >> s is the
      // bit that FilterBits takes from those six bits.
      const __m512i bits = _mm512_ternarylogic_epi64(
          _mm512_rolv_epi64(one, _mm512_srli_epi64(h, kFilterBitShifts[0])),
          _mm512_rolv_epi64(one, _mm512_srli_epi64(h, kFilterBitShifts[1])),
          _mm512_rolv_epi64(one, _mm512_srli_epi64(h, kFilterBitShifts[2])), 0xFE);
      const __mmask8 passed = _mm512_testn_epi64_mask(_mm512_andnot_si512(words, bits),
                                                      _mm512_andnot_si512(words, bits));
      word |= std::uint64_t{passed} << (e * 8);
    }
    marks[w] = word;
  }
}

}  // namespace verto::search::avx512

#endif  // VERTO_SEARCH_AVX512
