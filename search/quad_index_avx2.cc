// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "search/quad_index_avx2.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <bit>
#include <cstring>

#include "base/processor.h"
#include "search/quad_hash.h"

namespace verto::search::avx2 {

bool Available() { return base::HasAvx2(); }

namespace {

// Four positions at a time with AVX2 (chosen at run time): the hashes of
// the four bytes at c, c + 1, c + 2 and c + 3, one in each 64-bit lane.
// Eight bytes must start at c.
__attribute__((target("avx2"))) inline __m256i QuadHashesOfFour(const std::uint8_t* c) {
  std::uint64_t eight;
  std::memcpy(&eight, c, 8);
  // Lane k holds the bytes from c + k in its low 32 bits, which are all the
  // multiplications below look at; the 64-bit product is the low product
  // plus the high one moved up.
  const __m256i quads = _mm256_srlv_epi64(_mm256_set1_epi64x(static_cast<long long>(eight)),
                                          _mm256_set_epi64x(24, 16, 8, 0));
  return _mm256_add_epi64(
      _mm256_mul_epu32(quads, _mm256_set1_epi64x(kQuadMultiplier & 0xFFFFFFFFu)),
      _mm256_slli_epi64(_mm256_mul_epu32(quads, _mm256_set1_epi64x(kQuadMultiplier >> 32)), 32));
}

// The three filter bits of each lane's hash, in one word.
__attribute__((target("avx2"))) inline __m256i FilterBitsOfFour(__m256i h) {
  const __m256i low_six = _mm256_set1_epi64x(63);
  const __m256i one = _mm256_set1_epi64x(1);
  __m256i bits = _mm256_setzero_si256();
  for (const int at : kFilterBitShifts) {
    bits = _mm256_or_si256(
        bits, _mm256_sllv_epi64(one, _mm256_and_si256(_mm256_srli_epi64(h, at), low_six)));
  }
  return bits;
}

// The lanes of v, to be used one by one: plain loads and stores at the
// numbers a vector worked out are quicker on these processors than gathers.
struct Lanes {
  alignas(32) std::uint64_t lane[4];
};
__attribute__((target("avx2"))) inline Lanes LanesOf(__m256i v) {
  Lanes lanes;
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.lane), v);
  return lanes;
}

// Which of the four positions from c the filter lets through, one bit each
// (the lowest for c). Eight bytes must start at c.
__attribute__((target("avx2"))) inline unsigned PassedOfFour(const std::uint8_t* c,
                                                             const std::uint64_t* filter,
                                                             __m128i shift) {
  const __m256i h = QuadHashesOfFour(c);
  const Lanes at = LanesOf(_mm256_srl_epi64(h, shift));
  const __m256i words = _mm256_set_epi64x(
      static_cast<long long>(filter[at.lane[3]]), static_cast<long long>(filter[at.lane[2]]),
      static_cast<long long>(filter[at.lane[1]]), static_cast<long long>(filter[at.lane[0]]));
  const __m256i bits = FilterBitsOfFour(h);
  return static_cast<unsigned>(_mm256_movemask_pd(
      _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(words, bits), bits))));
}

}  // namespace

__attribute__((target("avx2"))) std::uint32_t MayOccurInFours(const std::uint8_t* c,
                                                              std::uint32_t end,
                                                              const std::uint64_t* filter,
                                                              std::uint32_t word_shift) {
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(word_shift));
  std::uint32_t i = 0;
  for (; i + 4 <= end; i += 4) {
    const unsigned passed = PassedOfFour(c + i, filter, shift);
    if (passed != 0) return i + static_cast<std::uint32_t>(std::countr_zero(passed));
  }
  return i;
}

__attribute__((target("avx2"))) void MarkInFours(const std::uint8_t* c, std::uint32_t count,
                                                 const std::uint64_t* filter,
                                                 std::uint32_t word_shift, std::uint64_t* marks) {
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(word_shift));
  for (std::uint32_t w = 0; w < count / 64; ++w) {
    std::uint64_t word = 0;
    for (std::uint32_t f = 0; f < 16; ++f) {
      word |= std::uint64_t{PassedOfFour(c + std::size_t{w} * 64 + f * 4, filter, shift)}
              << (f * 4);
    }
    marks[w] = word;
  }
}

// The lanes' words and starts are updated one after the other, so that two
// positions of one group that meet in one are both counted.

__attribute__((target("avx2"))) void CountInFours(const std::uint8_t* image, std::uint32_t end,
                                                  std::uint32_t* counts, std::uint32_t mask) {
  const __m256i bucket_mask = _mm256_set1_epi64x(mask);
  for (std::uint32_t p = 0; p < end; p += 4) {
    const Lanes bucket =
        LanesOf(_mm256_and_si256(_mm256_srli_epi64(QuadHashesOfFour(image + p), 32), bucket_mask));
    for (const std::uint64_t b : bucket.lane) ++counts[b];
  }
}

namespace {

template <bool kRuns>
__attribute__((target("avx2"))) void PlaceInFoursOf(const std::uint8_t* image, std::uint32_t end,
                                                    std::uint64_t* filter, std::uint32_t word_shift,
                                                    std::uint32_t* starts, std::uint32_t mask,
                                                    std::int32_t* order) {
  const __m256i bucket_mask = _mm256_set1_epi64x(mask);
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(word_shift));
  // The seven bytes that continue a run, or a value no seven bytes are.
  std::uint64_t run_seven = ~std::uint64_t{0};
  std::uint64_t run_bucket = 0;
  for (std::uint32_t p = 0; p < end; p += 4) {
    std::uint64_t eight;
    std::memcpy(&eight, image + p, 8);
    const std::uint64_t seven = eight & 0x00FFFFFFFFFFFFFFull;
    if (kRuns && seven == run_seven) {
      std::uint32_t& start = starts[run_bucket];
      for (std::uint32_t k = 0; k < 4; ++k) order[start + k] = static_cast<std::int32_t>(p + k);
      start += 4;
      continue;
    }
    const __m256i h = QuadHashesOfFour(image + p);
    const Lanes word = LanesOf(_mm256_srl_epi64(h, shift));
    const Lanes bits = LanesOf(FilterBitsOfFour(h));
    const Lanes bucket = LanesOf(_mm256_and_si256(_mm256_srli_epi64(h, 32), bucket_mask));
    for (std::uint32_t k = 0; k < 4; ++k) {
      filter[word.lane[k]] |= bits.lane[k];
      order[starts[bucket.lane[k]]++] = static_cast<std::int32_t>(p + k);
    }
    if (kRuns) {
      // When the last lane's four bytes are one value c, a next group of
      // seven bytes c has the same four bytes in each lane.
      const std::uint64_t last = eight >> 24 & 0xFFFFFFFF;
      run_seven = last == (last & 0xFF) * 0x01010101u ? (last & 0xFF) * 0x0001010101010101ull
                                                      : ~std::uint64_t{0};
      run_bucket = bucket.lane[3];
    }
  }
}

}  // namespace

__attribute__((target("avx2"))) std::uint32_t NextKeyedInEights(const std::uint32_t* keys,
                                                                std::uint32_t i, std::uint32_t hi,
                                                                std::uint32_t wanted,
                                                                std::uint32_t mask) {
  const __m256i want = _mm256_set1_epi32(static_cast<int>(wanted));
  const __m256i bits = _mm256_set1_epi32(static_cast<int>(mask));
  const __m256i zero = _mm256_setzero_si256();
  for (; hi - i >= 8; i += 8) {
    const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + i));
    const __m256i agree =
        _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_xor_si256(eight, want), bits), zero);
    const int found = _mm256_movemask_ps(_mm256_castsi256_ps(agree));
    if (found != 0)
      return i + static_cast<std::uint32_t>(std::countr_zero(static_cast<unsigned>(found)));
  }
  return i;
}

void PlaceInFours(bool runs, const std::uint8_t* image, std::uint32_t end, std::uint64_t* filter,
                  std::uint32_t word_shift, std::uint32_t* starts, std::uint32_t mask,
                  std::int32_t* order) {
  (runs ? PlaceInFoursOf<true> : PlaceInFoursOf<false>)(image, end, filter, word_shift, starts,
                                                        mask, order);
}

}  // namespace verto::search::avx2

#endif  // defined(__x86_64__)
