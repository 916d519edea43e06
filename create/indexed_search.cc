// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The indexed search answers each query by following the chain of candidates
// that can change the result, instead of trying every occurrence of the first
// byte:
//
// * A candidate that is compared always has a compare limit above best, so
//   one that agrees with the current string on best bytes or fewer can never
//   change best or the position; it may be skipped.
// * For a fixed best, an early end that holds at one candidate holds at
//   every later one, so the early end need only be tested at the candidates
//   that are not skipped.
//
// The next candidate is therefore the lowest image position whose suffix
// agrees with the current string on at least best + 1 bytes. The positions
// are kept in buckets by the hash of their first four bytes; a bucket that
// a query reaches and that is too large to try in turn is sorted once into
// the order of its suffixes, so that the suffixes agreeing with the current
// string on k bytes form one range, narrowed by binary search, whose lowest
// position is a range-minimum query. Every step of the chain raises best,
// and the narrowing costs a logarithmic number of probes per byte of best,
// so a query costs about (match length + 1) times log(image size).
//
// A bucket that holds no more than a thousand or so positions is tried in
// turn by its first few queries before it is sorted: sorting costs several
// times one such search, and most buckets are reached only a few times. The
// comparisons those searches make count against the budget below. The
// first of them notes bytes 4 to 7 of each position's suffix beside it;
// then the searches read the image only where those bytes can beat best.
//
// A bucket is sorted by the first eight bytes of its suffixes with a radix
// sort. Suffixes inside a run of one byte value are ordered from the run
// lengths at once; other groups that agree on eight bytes stay in position
// order until a query gets that far, which then tries a small group in turn
// and sorts a larger one further (four bytes at a time by radix sort, by
// comparison once small). That work counts against a budget per image
// byte; an image on which it would run long (a short pattern repeated many
// times, say) gets all its suffixes sorted instead, in linear time (SA-IS),
// and the buckets are dropped.

#include "create/indexed_search.h"

#include <algorithm>
#include <array>
#include <bit>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cassert>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "create/match_search.h"
#include "create/old_image.h"
#include "create/zeroed_block.h"

namespace verto::create {
namespace {

// ---------------------------------------------------------------------------
// Suffix array construction by induced sorting (SA-IS). The text is followed
// by a virtual sentinel that is smaller than every symbol and never stored.
//
// The induction reads no table of suffix types: while the L-type suffixes
// are induced, a suffix whose predecessor is S-type is stored complemented
// (negative), so that it is passed over there and picked up by the S-type
// pass, where the complement is undone; the S-type pass does the same for
// predecessors of L-type. Empty slots hold 0, which no LMS position takes.

template <typename Symbol>
class SuffixSorter {
 public:
  SuffixSorter(const Symbol* text, std::int32_t* sa, std::int32_t n, std::int32_t alphabet)
      : s_(text),
        sa_(sa),
        n_(n),
        counts_(static_cast<std::size_t>(alphabet)),
        bucket_(static_cast<std::size_t>(alphabet) + kSpares) {}

  static constexpr std::size_t kSpares = 8;

  void Run() {
    if (n_ <= 1) {
      if (n_ == 1) sa_[0] = 0;
      return;
    }
    Count();
    Classify();

    // Stage 1: sort the LMS substrings.
    std::fill(sa_, sa_ + n_, 0);
    BucketEnds();
    std::int32_t m = 0;
    ForEachLmsRightToLeft([&](std::int32_t p) {
      sa_[--bucket_[Sym(p)]] = p;
      ++m;
    });
    Induce();
    if (m == 0) return;  // all suffixes L-type: the sentinel alone induced them in order

    // Move the sorted LMS positions to the front (there are at most n / 2).
    // Every slot is filled, and a slot is read before any write reaches it.
    m = 0;
    for (std::int32_t i = 0; i < n_; ++i) {
      const std::int32_t p = sa_[i];
      sa_[m] = p;
      m += IsLms(p) ? 1 : 0;
    }
    const std::int32_t names = NameLmsSubstrings(m);

    // Stage 2: sort the LMS suffixes through the reduced text, the names in
    // text order, which now fills the last m slots.
    std::int32_t* reduced = sa_ + n_ - m;
    if (names < m) {
      SuffixSorter<std::int32_t>(reduced, sa_, m, names).Run();
    } else {
      for (std::int32_t i = 0; i < m; ++i) sa_[reduced[i]] = i;
    }

    // Stage 3: seed the LMS suffixes in their order and induce the rest.
    std::int32_t k = m;
    ForEachLmsRightToLeft([&](std::int32_t p) { reduced[--k] = p; });
    for (std::int32_t i = 0; i < m; ++i) sa_[i] = reduced[sa_[i]];
    std::fill(sa_ + m, sa_ + n_, 0);
    BucketEnds();
    for (std::int32_t i = m - 1; i >= 0; --i) {
      const std::int32_t p = sa_[i];
      sa_[i] = 0;
      sa_[--bucket_[Sym(p)]] = p;
    }
    Induce();
  }

 private:
  std::size_t Sym(std::int32_t i) const { return static_cast<std::size_t>(s_[i]); }

  // The number of each symbol. Bytes are counted in four tables, so that
  // a run of one byte value does not wait on one counter.
  void Count() {
    if constexpr (sizeof(Symbol) == 1) {
      std::int32_t part[4][256] = {};
      std::int32_t i = 0;
      for (; i + 4 <= n_; i += 4) {
        ++part[0][s_[i]];
        ++part[1][s_[i + 1]];
        ++part[2][s_[i + 2]];
        ++part[3][s_[i + 3]];
      }
      for (; i < n_; ++i) ++part[0][s_[i]];
      for (std::size_t c = 0; c < counts_.size(); ++c) {
        counts_[c] = part[0][c] + part[1][c] + part[2][c] + part[3][c];
      }
    } else {
      for (std::int32_t i = 0; i < n_; ++i) ++counts_[Sym(i)];
    }
  }

  // Also clear the spare buckets (see Induce).
  void BucketStarts() {
    std::int32_t sum = 0;
    for (std::size_t c = 0; c < counts_.size(); ++c) {
      bucket_[c] = sum;
      sum += counts_[c];
    }
    std::fill(bucket_.end() - kSpares, bucket_.end(), 0);
  }
  void BucketEnds() {
    std::int32_t sum = 0;
    for (std::size_t c = 0; c < counts_.size(); ++c) {
      sum += counts_[c];
      bucket_[c] = sum;
    }
    std::fill(bucket_.end() - kSpares, bucket_.end(), 0);
  }

  // Bit i of lms_: suffix i is an LMS suffix, S-type (smaller than suffix
  // i + 1) after an L-type one. The last suffix is L-type, as the sentinel
  // after it is smaller; suffix 0 has no predecessor and is no LMS suffix.
  void Classify() {
    const std::size_t words = (static_cast<std::size_t>(n_) + 63) / 64;
    lms_.resize(words);
    std::uint64_t next_is_s = 0;
    std::uint64_t word = 0;  // the types of the positions of the current word
    if (((n_ - 1) & 63) == 0) lms_[static_cast<std::size_t>(n_ - 1) >> 6] = 0;
    for (std::int32_t i = n_ - 2; i >= 0; --i) {
      const std::uint64_t is_s = static_cast<std::uint64_t>(s_[i] < s_[i + 1]) |
                                 (static_cast<std::uint64_t>(s_[i] == s_[i + 1]) & next_is_s);
      word |= is_s << (i & 63);
      next_is_s = is_s;
      if ((i & 63) == 0) {
        lms_[static_cast<std::size_t>(i) >> 6] = word;
        word = 0;
      }
    }
    // Turn the S-type bits into LMS bits, from the left, each word with
    // the last type of the word before.
    std::uint64_t before = 1;  // position 0 is no LMS
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t types = lms_[w];
      lms_[w] = types & ~((types << 1) | before);
      before = types >> 63;
    }
  }

  bool IsLms(std::int32_t i) const {
    return ((lms_[static_cast<std::size_t>(i) >> 6] >> (i & 63)) & 1) != 0;
  }

  // Calls visit(p) for every LMS position p, from the right.
  template <typename Visit>
  void ForEachLmsRightToLeft(Visit visit) const {
    for (std::size_t w = lms_.size(); w-- > 0;) {
      for (std::uint64_t bits = lms_[w]; bits != 0;) {
        const int b = 63 - std::countl_zero(bits);
        visit(static_cast<std::int32_t>(w * 64 + static_cast<std::size_t>(b)));
        bits &= ~(std::uint64_t{1} << b);
      }
    }
  }

  // Calls visit(p) for every LMS position p, from the left.
  template <typename Visit>
  void ForEachLmsLeftToRight(Visit visit) const {
    for (std::size_t w = 0; w < lms_.size(); ++w) {
      for (std::uint64_t bits = lms_[w]; bits != 0; bits &= bits - 1) {
        visit(static_cast<std::int32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits))));
      }
    }
  }

  void Induce() {
    // L-type suffixes, left to right; the sentinel comes first and induces
    // the last suffix.
    BucketStarts();
    std::int32_t j = n_ - 1;
    sa_[bucket_[Sym(j)]++] = (j > 0 && Sym(j - 1) < Sym(j)) ? ~j : j;
    // The loops are written without branches on the slots' contents, which
    // follow no pattern a branch predictor could learn: a slot with
    // nothing to induce rewrites itself instead, and counts in one of the
    // spare buckets, which take turns so that such slots do not wait on
    // each other.
    const std::size_t spare = counts_.size();
    for (std::int32_t i = 0; i < n_; ++i) {
      j = sa_[i];
      sa_[i] = ~j;
      const bool induce = j > 0;
      const std::int32_t k = induce ? j - 1 : 0;
      const std::size_t c0 = Sym(k);
      const bool before_s = k > 0 && Sym(k > 0 ? k - 1 : 0) < c0;
      const std::size_t b = induce ? c0 : spare + (static_cast<std::size_t>(i) & (kSpares - 1));
      std::int32_t* const to = induce ? sa_ + bucket_[b] : sa_ + i;
      *to = induce ? k ^ -static_cast<std::int32_t>(before_s) : ~j;
      ++bucket_[b];
    }
    // S-type suffixes, right to left.
    BucketEnds();
    for (std::int32_t i = n_ - 1; i >= 0; --i) {
      j = sa_[i];
      const bool induce = j > 0;
      const std::int32_t k = induce ? j - 1 : 0;
      const std::size_t c0 = Sym(k);
      const bool before_l = k == 0 || Sym(k > 0 ? k - 1 : 0) > c0;
      const std::size_t b = induce ? c0 : spare + (static_cast<std::size_t>(i) & (kSpares - 1));
      const std::int32_t at = --bucket_[b];
      std::int32_t* const to = induce ? sa_ + at : sa_ + i;
      *to = induce ? k ^ -static_cast<std::int32_t>(before_l) : ~j;
    }
  }

  // Names the m sorted LMS substrings at the front of sa_, equal ones
  // alike, and leaves the names in text order in the last m slots. Returns
  // the number of distinct names.
  //
  // An LMS substring runs from its LMS symbol up to and with the next one;
  // two of the same length and the same symbols also have the same types,
  // as the types follow from the symbols and the last type. The last LMS
  // substring reaches the sentinel and equals no other.
  std::int32_t NameLmsSubstrings(std::int32_t m) {
    std::fill(sa_ + m, sa_ + n_, 0);
    // LMS positions are at least two apart, so p / 2 is a slot of its own:
    // first the length of each LMS substring, then its name.
    std::int32_t last = -1;
    ForEachLmsLeftToRight([&](std::int32_t p) {
      if (last >= 0) sa_[m + last / 2] = p - last;
      last = p;
    });
    sa_[m + last / 2] = n_ - last;
    std::int32_t names = 0;
    std::int32_t q = -1;
    std::int32_t q_length = 0;
    for (std::int32_t i = 0; i < m; ++i) {
      const std::int32_t p = sa_[i];
      const std::int32_t length = sa_[m + p / 2];
      if (length != q_length || p == last || q == last ||
          std::memcmp(s_ + p, s_ + q,
                      (std::size_t{static_cast<std::uint32_t>(length)} + 1) * sizeof(Symbol)) !=
              0) {
        ++names;
      }
      q = p;
      q_length = length;
      sa_[m + p / 2] = names;  // from 1, so that 0 still marks a free slot
    }
    // Without a branch: a free slot leaves a stray value at j, which the
    // next name overwrites or which stays in the unused middle.
    for (std::int32_t i = n_ - 1, j = n_ - 1; i >= m; --i) {
      const std::int32_t name = sa_[i];
      sa_[j] = name - 1;
      j -= name != 0 ? 1 : 0;
    }
    return names;
  }

  const Symbol* s_;
  std::int32_t* sa_;
  std::int32_t n_;
  std::vector<std::int32_t> counts_;
  std::vector<std::int32_t> bucket_;
  std::vector<std::uint64_t> lms_;
};

// ---------------------------------------------------------------------------

// The number of leading bytes on which a and b agree, at most limit.
std::uint32_t CommonLength(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t limit) {
  std::uint32_t n = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (limit - n >= 8) {
      std::uint64_t x;
      std::uint64_t y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) return n + static_cast<std::uint32_t>(std::countr_zero(x ^ y) / 8);
      n += 8;
    }
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// The size up to which a bucket that has not been sorted yet is tried in
// turn by its first queries (at most scan_visits of them).
constexpr std::uint32_t kRevisitScanLimit = 1024;

// The size up to which a group of suffixes that agree on their first eight
// bytes is tried in turn instead of being sorted further.
constexpr std::size_t kGroupScanLimit = 64;

// The answer of a search that gave up part way, to be asked again another
// way: a sort ran out of budget, or a scan went on too long.
constexpr std::uint32_t kStartOver = 0xFFFFFFFF;

// How many queries try a group larger than that in turn before it is
// sorted further.
constexpr std::uint32_t kGroupVisits = 8;

// The depth from which a large group is sorted by comparison only.
constexpr std::uint32_t kRadixDepthLimit = 64;

// The number of positions up to which a radix sort keeps their bytes beside
// them (16 bytes a position while it sorts).
constexpr std::size_t kKeyedSortLimit = 1u << 15;

// The small layout: one run of image bytes; a candidate's room is the rest of
// the image.
struct SmallRules {
  std::uint32_t size;
  std::uint32_t limit;

  std::uint32_t end() const { return size; }
  bool EndsAt(std::uint32_t p, std::uint32_t best) const { return size - p - 1 <= best; }
  std::uint32_t CompareLimit(std::uint32_t p) const { return std::min(size - p, limit); }
  // The lowest position at which EndsAt(p, best) holds (it holds at every
  // later one), and a position below which every compare limit is limit.
  std::uint32_t FirstEnd(std::uint32_t best) const { return size > best ? size - 1 - best : 0; }
  std::uint32_t WholeLimitBelow() const { return size >= limit ? size - limit + 1 : 0; }
};

// The large layout: full blocks, then a last block; a comparison may run on
// into the block after the candidate's.
struct LargeRules {
  std::uint32_t full_blocks;
  std::uint32_t last_block_size;
  std::uint32_t limit;

  std::uint32_t end() const { return full_blocks * kBlockSize + last_block_size; }
  std::uint32_t After(std::uint32_t p) const {  // bytes of p's block after p
    const std::uint32_t block = p / kBlockSize;
    const std::uint32_t block_size = block < full_blocks ? kBlockSize : last_block_size;
    return block * kBlockSize + block_size - p - 1;
  }
  bool EndsAt(std::uint32_t p, std::uint32_t best) const {
    if (After(p) > best) return false;
    const std::uint32_t block = p / kBlockSize;
    return block == full_blocks || (block + 1 == full_blocks && last_block_size < best);
  }
  std::uint32_t CompareLimit(std::uint32_t p) const {
    const std::uint32_t block = p / kBlockSize;
    const std::uint32_t next = block + 1 < full_blocks    ? kBlockSize
                               : block + 1 == full_blocks ? last_block_size
                                                          : 0;
    const std::uint32_t room = After(p) + 1;
    return room > limit ? limit : std::min(room + next, limit);
  }
  // The lowest position at which EndsAt(p, best) holds (it holds at every
  // later one): the last best + 1 positions of the last block, or from
  // those of the last full block on when the last block is shorter than
  // best. And a position below which every compare limit is limit: before
  // the last full block, a comparison may always run on through a whole
  // block (limit stays below 32,768).
  std::uint32_t FirstEnd(std::uint32_t best) const {
    const std::uint32_t block_end = full_blocks > 0 && last_block_size < best
                                        ? full_blocks * kBlockSize
                                        : full_blocks * kBlockSize + last_block_size;
    return block_end > best ? block_end - 1 - best : 0;
  }
  std::uint32_t WholeLimitBelow() const {
    return full_blocks > 0 ? (full_blocks - 1) * kBlockSize : 0;
  }
};

// The hash of four bytes (read as a number in the host's byte order) is
// their product with kQuadMultiplier; the filter takes three bit numbers
// from it at these shifts.
constexpr std::uint64_t kQuadMultiplier = 0x9E3779B97F4A7C15ull;
constexpr int kFilterBitShifts[3] = {26, 32, 38};

#if defined(__x86_64__)
// Whether the processor has AVX2, asked once.
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}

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

// The filter check of IndexedFinder for the positions from c on: how many
// positions below end pass it, that is the offset of the first one whose
// four bytes may occur, or the first offset where four positions were no
// longer left. Eight bytes must start at each offset below end.
__attribute__((target("avx2"))) std::uint32_t MayOccurInFours(const std::uint8_t* c,
                                                              std::uint32_t end,
                                                              const std::uint64_t* filter,
                                                              std::uint32_t word_shift) {
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(word_shift));
  std::uint32_t i = 0;
  for (; i + 4 <= end; i += 4) {
    const __m256i h = QuadHashesOfFour(c + i);
    const Lanes at = LanesOf(_mm256_srl_epi64(h, shift));
    const __m256i words = _mm256_set_epi64x(
        static_cast<long long>(filter[at.lane[3]]), static_cast<long long>(filter[at.lane[2]]),
        static_cast<long long>(filter[at.lane[1]]), static_cast<long long>(filter[at.lane[0]]));
    const __m256i bits = FilterBitsOfFour(h);
    const int passed = _mm256_movemask_pd(
        _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(words, bits), bits)));
    if (passed != 0)
      return i + static_cast<std::uint32_t>(std::countr_zero(static_cast<unsigned>(passed)));
  }
  return i;
}

// The two passes of the index build (see IndexedFinder::IndexQuads) for the
// positions below end, a multiple of four below which eight bytes start at
// each position: counting the buckets (into counts, one per bucket), and
// placing the positions at their buckets' starts while filling the filter.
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

template <bool kRuns>
__attribute__((target("avx2"))) void PlaceInFours(const std::uint8_t* image, std::uint32_t end,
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

#endif

class IndexedFinder final : public MatchFinder {
 public:
  IndexedFinder(std::span<const std::uint8_t> image, std::uint32_t scan_limit,
                std::uint32_t sort_work_per_byte, std::uint32_t scan_visits,
                std::span<std::uint8_t> given = {})
      : image_(image),
        size_(static_cast<std::uint32_t>(image.size())),
        starts_(size_ >= 4 ? size_ - 3 : 0),
        scan_limit_(scan_limit),
        scan_visits_(static_cast<std::uint8_t>(std::min<std::uint32_t>(scan_visits, kSorted - 1))),
        sort_budget_(std::uint64_t{sort_work_per_byte} * size_),
        filter_shift_(FilterShift(size_)),
        bucket_mask_(BucketCount(size_) - 1),
        layout_(MemoryLayout(size_)),
        memory_(Memory(given, layout_)) {
    const Layout& layout = layout_;
    std::uint8_t* base = memory_.data();
    filter_ = {reinterpret_cast<std::uint64_t*>(base + layout.filter), FilterWords(size_)};
    unsorted_ = {reinterpret_cast<std::uint64_t*>(base + layout.unsorted), (size_ + 63) / 64};
    order_ = {reinterpret_cast<std::int32_t*>(base + layout.order), size_};
    bucket_start_ = {reinterpret_cast<std::uint32_t*>(base + layout.bucket_start),
                     bucket_mask_ + 2};
    visits_ = {base + layout.visits, bucket_mask_ + 1};
    key_start_ = {reinterpret_cast<std::uint32_t*>(base + layout.key_start), bucket_mask_ + 1};
    keys_ = {reinterpret_cast<std::uint32_t*>(base + layout.keys), size_};
    IndexQuads();
  }

  void SearchSmall(std::span<const std::uint8_t> current, std::uint32_t limit,
                   Match& match) override {
    assert(current.size() >= limit);
    if (limit <= 3) {
      match.length = 1;
      return;
    }
    const std::uint32_t best = Search(current.data(), SmallRules{size_, limit}, match);
    match.length = best <= 3 ? 1 : best;
  }

  void SearchLarge(std::span<const std::uint8_t> current, std::uint32_t limit,
                   std::uint32_t full_blocks, std::uint32_t last_block_size,
                   Match& match) override {
    assert(current.size() >= limit);
    assert(std::uint64_t{full_blocks} * kBlockSize + last_block_size <= image_.size());
    if (limit <= 3) {
      match.length = 1;
      return;
    }
    const std::uint32_t best =
        Search(current.data(), LargeRules{full_blocks, last_block_size, limit}, match);
    match.length = best <= 3 ? 1 : best;
  }

  static std::size_t MemoryBytes(std::uint32_t size) { return MemoryLayout(size).total; }

  // The bucket of the four bytes at quad, sorted as the first query to reach
  // it would sort it; empty if the budget ran out.
  std::vector<std::int32_t> BucketInOrder(const std::uint8_t* quad) {
    const Range range{bucket_start_[BucketOf(QuadHash(quad))],
                      bucket_start_[BucketOf(QuadHash(quad)) + 1]};
    if (!SortBucket(range)) return {};
    const std::span<const std::int32_t> slots = Slice(range);
    return {slots.begin(), slots.end()};
  }

  std::uint32_t CountCertainLiterals(std::span<const std::uint8_t> current,
                                     std::uint32_t max) override {
    assert(max <= current.size());
    const std::uint32_t size = static_cast<std::uint32_t>(current.size());
    const std::uint32_t checked = std::min(max, size < 4 ? 0 : size - 3);
    if (checked == 0) return max;
    if (MayOccur(current.data())) return 0;  // the common case after a copy
    std::uint32_t i = 1;
#if defined(__x86_64__)
    // Four positions at a time where eight bytes start at each.
    if (HasAvx2() && size >= 16) {
      i += MayOccurInFours(current.data() + 1, std::min(checked, size - 7) - 1, filter_.data(),
                           filter_shift_);
    }
#endif
    while (i < checked && !MayOccur(current.data() + i)) ++i;
    return i < checked ? i : max;
  }

 private:
  struct Range {
    std::uint32_t lo;
    std::uint32_t hi;
  };

  // A sorted bucket: its suffixes in order, and their lowest positions.
  struct SortedBucket {
    RangeMinimum minimum;
  };

  // One hash of the four bytes at p: the four bytes times an odd constant.
  // The top bits choose the filter's word, bits 26 to 43 three bits in that
  // word (apart from the word's bits, which would make them agree more
  // often), bits 32 and up the bucket. The bits from 32 up depend on all 32
  // bits of the bytes; those below, on most of them.
  static std::uint64_t QuadHash(const std::uint8_t* p) {
    std::uint32_t quad;
    std::memcpy(&quad, p, 4);
    return quad * kQuadMultiplier;
  }
  std::uint32_t FilterWord(std::uint64_t h) const {
    return static_cast<std::uint32_t>(h >> filter_shift_);
  }
  static std::uint64_t FilterBits(std::uint64_t h) {
    return (std::uint64_t{1} << ((h >> kFilterBitShifts[0]) & 63)) |
           (std::uint64_t{1} << ((h >> kFilterBitShifts[1]) & 63)) |
           (std::uint64_t{1} << ((h >> kFilterBitShifts[2]) & 63));
  }
  std::uint32_t BucketOf(std::uint64_t h) const {
    return static_cast<std::uint32_t>(h >> 32) & bucket_mask_;
  }

  bool MayOccur(std::uint64_t h) const {
    const std::uint64_t bits = FilterBits(h);
    return (filter_[FilterWord(h)] & bits) == bits;
  }
  bool MayOccur(const std::uint8_t* current) const { return MayOccur(QuadHash(current)); }

  // The filter, about 16 bits per position with three bits in one word for
  // each four-byte string of the image (a bit clear proves that no copy can
  // start with the current string), and the buckets: the positions with
  // four bytes after them, ordered by the hash of those four bytes, and in
  // one bucket by position.
  static std::uint32_t FilterWords(std::uint32_t size) {
    std::uint32_t words = 64;
    while (64 * std::uint64_t{words} < 16 * std::uint64_t{size} && words < (1u << 16)) words <<= 1;
    return words;
  }
  static std::uint32_t FilterShift(std::uint32_t size) {
    return 64 - static_cast<std::uint32_t>(std::countr_zero(FilterWords(size)));
  }
  static std::uint32_t BucketCount(std::uint32_t size) {
    std::uint32_t buckets = 1u << 8;
    while (buckets < size / 16 && buckets < (1u << 16)) buckets <<= 1;
    return buckets;
  }

  // Where the index's arrays lie in its one block of memory, which starts
  // all zero: the filter and the unsorted marks (eight-byte words), the
  // positions, the bucket starts, the visit counts, the key starts and the
  // keys. The keys are touched only as buckets are keyed, the other arrays
  // always (they fit in one large page for the largest image).
  struct Layout {
    std::size_t filter;
    std::size_t unsorted;
    std::size_t order;
    std::size_t bucket_start;
    std::size_t key_start;
    std::size_t visits;
    std::size_t keys;
    std::size_t total;
  };
  // The index's memory: the memory given, when large enough, or a block of
  // the finder's own.
  std::span<std::uint8_t> Memory(std::span<std::uint8_t> given, const Layout& layout) {
    if (given.size() >= layout.total) {
      scratch_end_ = given.size();
      return given;
    }
    own_memory_.emplace(layout.total, layout.keys);
    scratch_end_ = std::min(own_memory_->capacity(), (layout.keys + kLargePageBytes - 1) /
                                                         kLargePageBytes * kLargePageBytes);
    return {own_memory_->data(), own_memory_->capacity()};
  }

  static Layout MemoryLayout(std::uint32_t size) {
    Layout layout{};
    layout.filter = 0;
    layout.unsorted = layout.filter + std::size_t{FilterWords(size)} * 8;
    layout.order = layout.unsorted + (std::size_t{size} + 63) / 64 * 8;
    layout.bucket_start = layout.order + std::size_t{size} * 4;
    layout.key_start = layout.bucket_start + (std::size_t{BucketCount(size)} + 2) * 4;
    layout.visits = layout.key_start + std::size_t{BucketCount(size)} * 4;
    layout.keys = (layout.visits + BucketCount(size) + 3) / 4 * 4;
    layout.total = layout.keys + std::size_t{size} * 4;
    return layout;
  }

  void IndexQuads() {
    const std::uint32_t buckets = bucket_mask_ + 1;
    const std::uint8_t* image = image_.data();
    // The positions below in_fours go four at a time where the processor
    // can, the rest one at a time.
    std::uint32_t in_fours = 0;
#if defined(__x86_64__)
    if (HasAvx2() && size_ >= 16) {
      in_fours = (size_ - 7) / 4 * 4;
      CountInFours(image, in_fours, bucket_start_.data() + 1, bucket_mask_);
    }
#endif
    for (std::uint32_t p = in_fours; p < starts_; ++p) {
      ++bucket_start_[BucketOf(QuadHash(image + p)) + 1];
    }
    std::uint32_t largest = 0;
    for (std::uint32_t b = 0; b < buckets; ++b) {
      largest = std::max(largest, bucket_start_[b + 1]);
      bucket_start_[b + 1] += bucket_start_[b];
    }
    // Each start moves on to its bucket's end, then is set back. The filter
    // is filled in the same pass: its scattered writes and those of the
    // positions then wait for memory side by side (the counts of the first
    // pass stay in the cache).
    // A bucket that holds more than an eighth of the positions comes from
    // long runs of one byte value, inside which position after position has
    // the same four bytes: one update after another of the same filter word
    // and start would wait for each other, so such positions are placed
    // together (four at a time), or from a register.
    const bool runs = largest > starts_ / 8;
#if defined(__x86_64__)
    if (in_fours > 0) {
      (runs ? PlaceInFours<true> : PlaceInFours<false>)(image, in_fours, filter_.data(),
                                                        filter_shift_, bucket_start_.data(),
                                                        bucket_mask_, order_.data());
    }
#endif
    if (!runs) {
      for (std::uint32_t p = in_fours; p < starts_; ++p) {
        const std::uint64_t h = QuadHash(image + p);
        filter_[FilterWord(h)] |= FilterBits(h);
        order_[bucket_start_[BucketOf(h)]++] = static_cast<std::int32_t>(p);
      }
    } else {
      std::uint32_t quad = 0;
      std::uint32_t slot = 0;  // where the next position with quad goes
      std::uint32_t bucket = 0;
      bool in_run = false;
      for (std::uint32_t p = in_fours; p < starts_; ++p) {
        std::uint32_t next;
        std::memcpy(&next, image + p, 4);
        if (in_run && next == quad) {
          order_[slot++] = static_cast<std::int32_t>(p);
          continue;
        }
        if (in_run) bucket_start_[bucket] = slot;
        const std::uint64_t h = QuadHash(image + p);
        filter_[FilterWord(h)] |= FilterBits(h);
        quad = next;
        bucket = BucketOf(h);
        slot = bucket_start_[bucket];
        order_[slot++] = static_cast<std::int32_t>(p);
        in_run = true;
      }
      if (in_run) bucket_start_[bucket] = slot;
    }
    for (std::uint32_t b = buckets; b > 0; --b) bucket_start_[b] = bucket_start_[b - 1];
    bucket_start_[0] = 0;
  }

  template <typename Rules>
  std::uint32_t Search(const std::uint8_t* current, const Rules& rules, Match& match) {
    const std::uint64_t h = QuadHash(current);
    if (!MayOccur(h)) return 3;
    if (!whole_sorted_) {
      const std::uint32_t bucket = BucketOf(h);
      Range range{bucket_start_[bucket], bucket_start_[bucket + 1]};
      if (visits_[bucket] != kSorted) {
        const std::uint32_t positions = range.hi - range.lo;
        if (positions <= scan_limit_) return Scan(current, range, rules, match, nullptr);
        if (positions <= kRevisitScanLimit && visits_[bucket] < scan_visits_ &&
            sort_work_ < sort_budget_) {
          if (visits_[bucket]++ == 0) KeyBucket(bucket, range);
          return ScanKeyed(current, range, keys_.data() + key_start_[bucket], rules, match,
                           &sort_work_);
        }
        if (positions > kKeyedSortLimit && sort_work_ < sort_budget_) {
          std::uint64_t& left = LargeScanLeft(bucket, range);
          if (left > 0) {
            const std::uint64_t before = sort_work_;
            const std::uint32_t best = ScanKeyed(current, range, keys_.data() + key_start_[bucket],
                                                 rules, match, &sort_work_, left);
            left -= std::min(left, sort_work_ - before);
            if (best != kStartOver) return best;
          }
        }
        if (sort_budget_ > 0 && SortBucket(range)) {
          visits_[bucket] = kSorted;
          key_start_[bucket] = static_cast<std::uint32_t>(sorted_.size());
          sorted_.push_back(SortedBucket{RangeMinimum(Slice(range))});
        } else {
          SortSuffixes();
        }
      }
      if (!whole_sorted_) {
        const Range whole_bucket = range;
        Narrow(current, 0, 4, range);
        const std::uint32_t best =
            Chain(current, range, &sorted_[key_start_[bucket]], whole_bucket, rules, match);
        if (best != kStartOver) return best;
        SortSuffixes();  // a group would have taken too long to sort
      }
    }
    Range range{0, size_};
    Narrow(current, 0, 4, range);
    return Chain(current, range, nullptr, Range{0, size_}, rules, match);
  }

  std::span<std::int32_t> Slice(Range range) {
    return order_.subspan(range.lo, range.hi - range.lo);
  }

  // The exhaustive search over the positions of one unsorted bucket, in
  // increasing order, from best so far (3, or a length found at
  // match.position). Positions with other first four bytes compare fewer
  // than 4 bytes, so they never change the result, and an early end that
  // they would meet is met at the next position tried. Adds the work of its
  // comparisons to *work unless that is null.
  template <typename Rules>
  std::uint32_t Scan(const std::uint8_t* current, Range range, const Rules& rules, Match& match,
                     std::uint64_t* work, std::uint32_t best = 3) const {
    if constexpr (std::endian::native != std::endian::little) {
      return TryInTurn(current, range, 4, 0, best, rules, match, work);
    }
    if (rules.limit < 8) return TryInTurn(current, range, 4, 0, best, rules, match, work);
    // The same loop with the rules worked out ahead: the first position at
    // which the search ends for this best, and up to where every compare
    // limit is the search's limit; and one load of eight bytes to compare
    // the first four and find most common lengths.
    std::uint64_t wanted;
    std::memcpy(&wanted, current, 8);
    const std::uint32_t whole_limit_below = rules.WholeLimitBelow();
    const std::uint32_t eight_below = EightBelow();
    std::uint32_t stop = std::min(rules.end(), rules.FirstEnd(best));
    for (std::uint32_t i = range.lo; i < range.hi; ++i) {
      const auto p = static_cast<std::uint32_t>(order_[i]);
      if (p >= stop) break;
      Shared shared;
      if (p < eight_below) {
        shared = CompareEight(current, wanted, p, rules, whole_limit_below);
        if (shared.length == 0) continue;  // other first four bytes
      } else {
        if (std::memcmp(current, image_.data() + p, 4) != 0) continue;
        shared.limit = rules.CompareLimit(p);
        shared.length = 4 + CommonLength(current + 4, image_.data() + p + 4, shared.limit - 4);
      }
      if (work != nullptr) *work += shared.length / 8 + 1;
      if (shared.length == shared.limit) {
        match.position = p;
        return shared.limit;
      }
      if (shared.length > best) {
        best = shared.length;
        match.position = p;
        stop = std::min(rules.end(), rules.FirstEnd(best));
      }
    }
    return best;
  }

  // Below this position, eight bytes of the image start at each one.
  std::uint32_t EightBelow() const { return size_ >= 8 ? size_ - 7 : 0; }

  // What a candidate shares with the current string: a length and the
  // compare limit it is capped at.
  struct Shared {
    std::uint32_t length = 0;
    std::uint32_t limit = 0;
  };

  // Compares the suffix at p, which has eight image bytes, with current,
  // whose first eight bytes are wanted; a length of 0 when their first four
  // bytes differ.
  template <typename Rules>
  Shared CompareEight(const std::uint8_t* current, std::uint64_t wanted, std::uint32_t p,
                      const Rules& rules, std::uint32_t whole_limit_below) const {
    std::uint64_t bytes;
    std::memcpy(&bytes, image_.data() + p, 8);
    const std::uint64_t diff = bytes ^ wanted;
    if ((diff & 0xFFFFFFFFu) != 0) return {};
    const std::uint32_t limit = p < whole_limit_below ? rules.limit : rules.CompareLimit(p);
    if (diff != 0) {
      return {std::min(static_cast<std::uint32_t>(std::countr_zero(diff)) / 8, limit), limit};
    }
    return {limit <= 8 ? limit : 8 + CommonLength(current + 8, image_.data() + p + 8, limit - 8),
            limit};
  }

  // Notes bytes 4 to 7 of the suffix at each slot of a bucket that will be
  // tried in turn (0 for the last few positions, which lack them), so that
  // its searches pass over most slots without reading the image. The keys
  // of the buckets are laid out in the order they are first tried, so that
  // the memory touched grows with the slots keyed.
  void KeyBucket(std::uint32_t bucket, Range range) {
    key_start_[bucket] = keys_used_;
    if constexpr (std::endian::native != std::endian::little) return;
    std::uint32_t* keys = keys_.data() + keys_used_;
    const std::uint32_t eight_below = EightBelow();
    for (std::uint32_t i = range.lo; i < range.hi; ++i) {
      const auto p = static_cast<std::uint32_t>(order_[i]);
      std::uint32_t key = 0;
      if (p < eight_below) std::memcpy(&key, image_.data() + p + 4, 4);
      keys[i - range.lo] = key;
    }
    keys_used_ += range.hi - range.lo;
    sort_work_ += range.hi - range.lo;
  }

  // A bucket too large for the keyed radix sort costs much to sort, while
  // as a rule only a few queries reach it: it is tried in turn until its
  // scans have taken scan_visits_ times its size in work (or half of what
  // is left of the budget, so that sorting still fits in it). Not so when half
  // of its suffixes or more agree on their first eight bytes (seen from
  // positions spread over it), as inside long runs of one byte value or of
  // a short pattern: its keys would pass nearly every position, each then
  // compared at length, while it sorts quickly or not at all (then every
  // suffix is sorted). Returns the work its scans may still take; the first
  // call for a bucket keys it when that is not 0.
  std::uint64_t& LargeScanLeft(std::uint32_t bucket, Range range) {
    for (LargeScan& large : large_scans_) {
      if (large.bucket == bucket) return large.left;
    }
    const std::uint32_t n = range.hi - range.lo;
    constexpr std::uint32_t kSamples = 64;
    std::array<std::uint64_t, kSamples> keys;
    for (std::uint32_t k = 0; k < kSamples; ++k) {
      keys[k] =
          KeyAt(static_cast<std::uint32_t>(order_[range.lo + std::uint64_t{n} * k / kSamples])).key;
    }
    std::sort(keys.begin(), keys.end());
    std::uint32_t most = 0;
    for (std::uint32_t k = 0, j = 0; k < kSamples; k = j) {
      while (j < kSamples && keys[j] == keys[k]) ++j;
      most = std::max(most, j - k);
    }
    std::uint64_t left = 0;
    if (2 * most < kSamples && scan_visits_ > 0) {
      KeyBucket(bucket, range);
      left = std::min(std::uint64_t{scan_visits_} * n,
                      (sort_budget_ - std::min(sort_budget_, sort_work_)) / 2);
    }
    large_scans_.push_back({bucket, left});
    return large_scans_.back().left;
  }

  // The first slot from i below hi whose key agrees with wanted on the bits
  // of mask, or hi. Kept apart so that its loop has registers to itself.
  [[gnu::noinline]] static std::uint32_t NextKeyed(const std::uint32_t* keys, std::uint32_t i,
                                                   std::uint32_t hi, std::uint32_t wanted,
                                                   std::uint32_t mask) {
    while (i < hi && ((keys[i] ^ wanted) & mask) != 0) ++i;
    return i;
  }

  // Scan over a bucket that KeyBucket has keyed, its keys from keys on.
  // Once best is b, a position can change the result only if its bytes 4 to
  // b agree with the current string, which its key tells; the image is read
  // only at the positions that pass. The last few positions, which have no
  // key, are tried as Scan tries them.
  template <typename Rules>
  std::uint32_t ScanKeyed(const std::uint8_t* current, Range range, const std::uint32_t* keys,
                          const Rules& rules, Match& match, std::uint64_t* work,
                          std::uint64_t allowance = ~std::uint64_t{0}) const {
    if constexpr (std::endian::native != std::endian::little) {
      return Scan(current, range, rules, match, work);
    }
    if (rules.limit < 8) return Scan(current, range, rules, match, work);
    std::uint64_t wanted;
    std::memcpy(&wanted, current, 8);
    const auto wanted_key = static_cast<std::uint32_t>(wanted >> 32);
    const std::uint32_t whole_limit_below = rules.WholeLimitBelow();
    const std::uint32_t eight_below = EightBelow();
    std::uint32_t keyed_hi = range.hi;
    while (keyed_hi > range.lo && static_cast<std::uint32_t>(order_[keyed_hi - 1]) >= eight_below) {
      --keyed_hi;
    }
    std::uint32_t best = 3;
    std::uint32_t mask = 0;  // the key bytes a position must share to beat best
    std::uint32_t stop = std::min(rules.end(), rules.FirstEnd(best));
    std::uint64_t compared = 0;
    std::uint32_t i = range.lo;
    for (;; ++i) {
      i = range.lo + NextKeyed(keys, i - range.lo, keyed_hi - range.lo, wanted_key, mask);
      if (i >= keyed_hi) break;
      const auto p = static_cast<std::uint32_t>(order_[i]);
      if (p >= stop) break;
      const Shared shared = CompareEight(current, wanted, p, rules, whole_limit_below);
      if (shared.length == 0) continue;  // other first four bytes
      compared += shared.length / 8;
      if (shared.length == shared.limit) {
        match.position = p;
        *work += compared + (i - range.lo) + 1;
        return shared.limit;
      }
      if (compared + (i - range.lo) > allowance) {
        *work += compared + (i - range.lo) + 1;
        return kStartOver;
      }
      if (shared.length > best) {
        best = shared.length;
        match.position = p;
        stop = std::min(rules.end(), rules.FirstEnd(best));
        mask = best >= 7 ? 0xFFFFFFFFu : (1u << (8 * (best - 3))) - 1;
      }
    }
    *work += compared + (i - range.lo) + 1;
    if (i < keyed_hi) return best;  // the search ended
    return Scan(current, Range{i, range.hi}, rules, match, work, best);
  }

  // Tries the positions of the slots in range from the first at or above
  // `from`, in increasing order, as the literal search would, with best so
  // far; the caller knows that every position that can still change the
  // result lies there, and that such a position agrees with current on its
  // first `known` bytes (those that do not are passed over). Adds its work
  // (eight-byte words compared, and one a candidate) to *work unless that
  // is null; kStartOver, with match.position changed, when that went past
  // allowance before the answer was known.
  template <typename Rules>
  std::uint32_t TryInTurn(const std::uint8_t* current, Range range, std::uint32_t known,
                          std::uint32_t from, std::uint32_t best, const Rules& rules, Match& match,
                          std::uint64_t* work = nullptr,
                          std::uint64_t allowance = ~std::uint64_t{0}) const {
    std::uint64_t done = 0;
    const std::uint32_t end = rules.end();
    for (std::uint32_t i = range.lo; i < range.hi; ++i) {
      const std::uint32_t p = static_cast<std::uint32_t>(order_[i]);
      if (p < from) continue;
      if (p >= end || rules.EndsAt(p, best)) break;
      if (std::memcmp(current, image_.data() + p, known) != 0) continue;
      const std::uint32_t limit = rules.CompareLimit(p);  // above best
      const std::uint32_t m =
          known + CommonLength(current + known, image_.data() + p + known, limit - known);
      done += m / 8 + 1;
      if (m == limit) {
        match.position = p;
        best = limit;
        break;
      }
      if (done > allowance) {
        best = kStartOver;
        break;
      }
      if (m > best) {
        best = m;
        match.position = p;
      }
    }
    if (work != nullptr) *work += done;
    return best;
  }

  // ---- Sorting one bucket ---------------------------------------------------

  // Room for n items that one sorting step needs for a while (no step that
  // uses it calls another before it is done with it): the block's memory
  // after the keys noted so far, up to the end of its large page, which is
  // in memory already; else the vector given, which grows as needed.
  template <typename T>
  std::span<T> Scratch(std::size_t n, std::vector<T>& fallback) {
    const std::size_t from =
        (layout_.keys + std::size_t{keys_used_} * 4 + alignof(T) - 1) / alignof(T) * alignof(T);
    if (from + n * sizeof(T) <= scratch_end_) {
      return {reinterpret_cast<T*>(memory_.data() + from), n};
    }
    if (fallback.size() < n) fallback.resize(n);
    return {fallback.data(), n};
  }

  // The first eight bytes of the suffix at p, high byte first, zeros past the
  // image's end, and how many of them the image holds (up to 8).
  struct EightBytes {
    std::uint64_t key;
    std::uint32_t present;
  };

  EightBytes KeyAt(std::uint32_t p) const {
    const std::uint32_t present = std::min<std::uint32_t>(8, size_ - p);
    std::uint64_t key = 0;
    if (present == 8) {
      std::memcpy(&key, image_.data() + p, 8);
      if constexpr (std::endian::native == std::endian::little) key = ByteSwap(key);
    } else {
      for (std::uint32_t i = 0; i < present; ++i) {
        key |= std::uint64_t{image_[p + i]} << (56 - 8 * i);
      }
    }
    return {key, present};
  }

  static std::uint64_t ByteSwap(std::uint64_t v) {
    v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
    v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
    return (v << 32) | (v >> 32);
  }

  // The byte `at` places into the suffix at p, 0 past the image's end.
  std::uint8_t ByteOf(std::uint32_t p, std::uint32_t at) const {
    return p + at < size_ ? image_[p + at] : std::uint8_t{0};
  }

  // The first index from i + 1 on (below n) at which holds(index) fails,
  // where holds is true up to some index and false from there. A long
  // stretch, as the inside of a long run makes, is measured by steps that
  // double and then halve instead of one by one.
  template <typename Holds>
  static std::size_t StretchEnd(std::size_t i, std::size_t n, Holds holds) {
    constexpr std::size_t kInTurn = 8;
    std::size_t j = i + 1;
    while (j < n && j - i < kInTurn && holds(j)) ++j;
    if (j == n || j - i < kInTurn) return j;
    // holds(j - 1); find the first index after it where it fails.
    std::size_t lo = j - 1;
    std::size_t step = 1;
    std::size_t hi = j;
    while (hi < n && holds(hi)) {
      lo = hi;
      step *= 2;
      hi = std::min(n, lo + step);
    }
    while (hi - lo > 1) {
      const std::size_t mid = lo + (hi - lo) / 2;
      (holds(mid) ? lo : hi) = mid;
    }
    return hi;
  }

  // The end of the stretch of positions from slot i on that rise one at a
  // time (i + 1 when the next one does not).
  static std::size_t RisingEnd(std::span<const std::int32_t> positions, std::size_t i) {
    return StretchEnd(i, positions.size(), [&](std::size_t k) {
      return static_cast<std::size_t>(positions[k] - positions[i]) == k - i;
    });
  }

  // Whether the eight bytes of key are all one value.
  static bool OneValue(std::uint64_t key) { return key == (key & 0xFF) * 0x0101010101010101ull; }

  // The end of the group of slots from i on whose suffixes have all eight
  // bytes of key, in slots sorted by their eight bytes (the shorter
  // suffixes, which sort before those that agree with them, come before i).
  std::size_t GroupEnd(std::span<const std::int32_t> slots, std::size_t i,
                       std::uint64_t key) const {
    return StretchEnd(i, slots.size(), [&](std::size_t j) {
      const auto p = static_cast<std::uint32_t>(slots[j]);
      return p + 8 <= size_ && KeyAt(p).key == key;
    });
  }

  // Sorts the suffixes of one bucket in place: by their first eight bytes,
  // then each group that agrees on those as far as it needs (see the top
  // of this file); false when the budget ran out (the bucket's order is
  // then unspecified).
  bool SortBucket(Range range) {
    const std::span<std::int32_t> slots = Slice(range);
    // The suffixes shorter than eight bytes (at most four, the last
    // positions) go first, the shortest first: as they sort before the
    // longer ones that agree with them (as far as they go, the others
    // holding zeros there), a stable sort by the eight bytes, zero past the
    // end, then leaves them in their place.
    ShortestFirst(slots, 8);
    RadixSortByEightBytes(slots);
    // Groups of suffixes with the same eight bytes, all present.
    for (std::size_t i = 0; i < slots.size();) {
      const EightBytes first = KeyAt(static_cast<std::uint32_t>(slots[i]));
      const std::size_t j = first.present == 8 ? GroupEnd(slots, i, first.key) : i + 1;
      if (j - i > 1) {
        const std::span<std::int32_t> group = slots.subspan(i, j - i);
        const bool one_value = OneValue(first.key);
        if (one_value) {
          if (!OrderRunGroup(group, static_cast<std::uint8_t>(first.key))) return false;
        } else {
          // Left in increasing position until a query gets this far.
          for (std::size_t k = i; k < j; ++k) MarkUnsorted(range.lo + k);
        }
      }
      i = j;
    }
    return true;
  }

  // Moves the positions whose suffix holds fewer than `length` bytes (the
  // last ones of positions, which are in increasing order) to the front,
  // the shortest first. There are fewer than `length` of them; the others
  // move up in one block, as a long run of one byte value makes them many.
  void ShortestFirst(std::span<std::int32_t> positions, std::uint32_t length) const {
    assert(length <= kRadixDepthLimit + 4);
    std::size_t full = positions.size();
    while (full > 0 && static_cast<std::uint32_t>(positions[full - 1]) + length > size_) --full;
    const std::size_t short_ones = positions.size() - full;
    if (short_ones == 0) return;
    std::int32_t aside[kRadixDepthLimit + 4];
    std::reverse_copy(positions.begin() + static_cast<std::ptrdiff_t>(full), positions.end(),
                      aside);
    std::memmove(positions.data() + short_ones, positions.data(), full * sizeof(std::int32_t));
    std::copy(aside, aside + short_ones, positions.begin());
  }

  // Sorts positions by their first eight bytes (zero past the image's end),
  // stably: by the first four, then each run that agrees on those by the
  // next four.
  void RadixSortByEightBytes(std::span<std::int32_t> positions) {
    const std::size_t n = positions.size();
    if (n < 2) return;
    switch (FirstBytesAgreement(positions)) {
      case Agreement::kFourDiffer:
        RadixSortByFourBytes(positions, 0);
        for (std::size_t i = 0; i < n;) {
          std::size_t j = i + 1;
          while (j < n &&
                 std::memcmp(image_.data() + positions[j], image_.data() + positions[i], 4) == 0) {
            ++j;
          }
          RadixSortByFourBytes(positions.subspan(i, j - i), 4);
          i = j;
        }
        return;
      case Agreement::kFour:
        RadixSortByFourBytes(positions, 4);
        return;
      case Agreement::kEight:  // in order already, as inside one long run
        return;
    }
  }

  // On how many of their first bytes (zero past the image's end) all the
  // suffixes at positions agree: fewer than four, four, or eight.
  enum class Agreement { kFourDiffer, kFour, kEight };
  Agreement FirstBytesAgreement(std::span<const std::int32_t> positions) const {
    const std::uint64_t first = KeyAt(static_cast<std::uint32_t>(positions[0])).key;
    const bool one_value = OneValue(first);
    bool eight = true;
    for (std::size_t i = 0; i < positions.size();) {
      const auto p = static_cast<std::uint32_t>(positions[i]);
      if (one_value && p + 8 <= size_) {
        // Rising positions one apart whose eight bytes lie inside one run
        // of that value, as a long run makes them, are passed at once.
        const std::size_t j = RisingEnd(positions, i);
        const std::uint32_t run_end =
            RunEnd(p, std::min<std::uint32_t>(size_, p + static_cast<std::uint32_t>(j - i) + 7),
                   static_cast<std::uint8_t>(first));
        if (run_end >= p + 8) {
          i += std::min<std::size_t>(j - i, run_end - p - 7);
          continue;
        }
      }
      const std::uint64_t key = KeyAt(p).key;
      if ((key ^ first) >> 32 != 0) return Agreement::kFourDiffer;
      eight &= key == first;
      ++i;
    }
    return eight ? Agreement::kEight : Agreement::kFour;
  }

  // The first position from p on below limit that does not hold c, or limit.
  std::uint32_t RunEnd(std::uint32_t p, std::uint32_t limit, std::uint8_t c) const {
    const std::uint8_t* image = image_.data();
    const std::uint64_t value = c * 0x0101010101010101ull;
    std::uint32_t q = p;
    if constexpr (std::endian::native == std::endian::little) {
      for (; limit - q >= 8; q += 8) {
        std::uint64_t bytes;
        std::memcpy(&bytes, image + q, 8);
        if (bytes != value)
          return q + static_cast<std::uint32_t>(std::countr_zero(bytes ^ value)) / 8;
      }
    }
    while (q < limit && image[q] == c) ++q;
    return q;
  }

  // The four bytes at p + offset, high byte first, zero past the end.
  std::uint32_t FourBytesAt(std::uint32_t p, std::uint32_t offset) const {
    std::uint32_t key = 0;
    if (p + offset + 4 <= size_) {
      std::memcpy(&key, image_.data() + p + offset, 4);
      if constexpr (std::endian::native == std::endian::little) {
        key = static_cast<std::uint32_t>(ByteSwap(key) >> 32);
      }
    } else {
      for (std::uint32_t d = offset; d < offset + 4; ++d) key = key << 8 | ByteOf(p, d);
    }
    return key;
  }

  // counts[d][v]: how many items have the value v in byte d, 0 the last.
  using ByteCounts = std::uint32_t[4][256];

  // Sorts positions stably by the four bytes at offset after them: a pass
  // per byte from the last, skipping bytes in which they all agree. Up to
  // kKeyedSortLimit positions, the bytes and the position travel in one
  // integer while they sort; more would take too much memory, and take
  // their bytes from the image at each pass.
  void RadixSortByFourBytes(std::span<std::int32_t> positions, std::uint32_t offset) {
    const std::size_t n = positions.size();
    if (n < 2) return;
    if (n > kKeyedSortLimit && SplitAroundCommonKey(positions, offset)) return;
    ByteCounts counts = {};
    for (const std::int32_t p : positions) {
      const std::uint32_t key = FourBytesAt(static_cast<std::uint32_t>(p), offset);
      for (int d = 0; d < 4; ++d) ++counts[d][(key >> (8 * d)) & 0xFF];
    }
    const std::uint32_t first_key = FourBytesAt(static_cast<std::uint32_t>(positions[0]), offset);
    bool any_pass = false;
    for (int d = 0; d < 4; ++d) any_pass |= counts[d][(first_key >> (8 * d)) & 0xFF] != n;
    if (!any_pass) return;
    if (n <= kKeyedSortLimit) {
      const std::span<std::uint64_t> both = Scratch(2 * n, keyed_);
      const std::span<std::uint64_t> keyed = both.first(n);
      for (std::size_t i = 0; i < n; ++i) {
        const auto p = static_cast<std::uint32_t>(positions[i]);
        keyed[i] = std::uint64_t{FourBytesAt(p, offset)} << 32 | p;
      }
      const std::span<const std::uint64_t> sorted =
          RadixPasses(keyed, both.subspan(n), counts, first_key, [](std::uint64_t v, int d) {
            return static_cast<std::uint32_t>(v >> (32 + 8 * d)) & 0xFF;
          });
      for (std::size_t i = 0; i < n; ++i) {
        positions[i] = static_cast<std::int32_t>(sorted[i] & 0xFFFFFFFFu);
      }
      return;
    }
    const std::span<const std::int32_t> sorted = RadixPasses(
        positions, Scratch(n, position_scratch_), counts, first_key, [&](std::int32_t p, int d) {
          return (FourBytesAt(static_cast<std::uint32_t>(p), offset) >> (8 * d)) & 0xFF;
        });
    if (sorted.data() != positions.data())
      std::copy(sorted.begin(), sorted.end(), positions.begin());
  }

  // A large set of positions is mostly one key, as a long run of one byte
  // value makes it: when the key of the middle position is that of half of
  // them or more, they are split stably into those below it, those with it
  // and those above it, and the first and last parts (few, as a rule) are
  // sorted on their own. False, with nothing moved, when that key is rarer.
  bool SplitAroundCommonKey(std::span<std::int32_t> positions, std::uint32_t offset) {
    const std::size_t n = positions.size();
    const std::uint32_t pivot = FourBytesAt(static_cast<std::uint32_t>(positions[n / 2]), offset);
    std::size_t below = 0;
    std::size_t equal = 0;
    for (const std::int32_t p : positions) {
      const std::uint32_t key = FourBytesAt(static_cast<std::uint32_t>(p), offset);
      below += key < pivot ? 1 : 0;
      equal += key == pivot ? 1 : 0;
    }
    if (2 * equal < n) return false;
    if (equal == n) return true;
    // Those with the key move up in place; only the others (at most half)
    // wait aside, then the ones with the key shift over to make room for
    // those below.
    const std::size_t others = n - equal;
    const std::span<std::int32_t> aside = Scratch(others, position_scratch_);
    std::size_t next_below = 0;
    std::size_t next_above = below;
    std::size_t kept = 0;
    for (const std::int32_t p : positions) {
      const std::uint32_t key = FourBytesAt(static_cast<std::uint32_t>(p), offset);
      if (key == pivot) {
        positions[kept++] = p;
      } else {
        aside[key < pivot ? next_below++ : next_above++] = p;
      }
    }
    std::copy_backward(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(equal),
                       positions.begin() + static_cast<std::ptrdiff_t>(below + equal));
    std::copy(aside.begin(), aside.begin() + static_cast<std::ptrdiff_t>(below), positions.begin());
    std::copy(aside.begin() + static_cast<std::ptrdiff_t>(below), aside.end(),
              positions.begin() + static_cast<std::ptrdiff_t>(below + equal));
    RadixSortByFourBytes(positions.first(below), offset);
    RadixSortByFourBytes(positions.subspan(below + equal), offset);
    return true;
  }

  // The passes of a radix sort over items, moving them between items and
  // scratch; byte(item, d) gives byte d (0 the last). Returns where they
  // ended up.
  template <typename T, typename Byte>
  static std::span<T> RadixPasses(std::span<T> items, std::span<T> scratch,
                                  const ByteCounts& counts, std::uint32_t first_key, Byte byte) {
    std::span<T> from = items;
    std::span<T> to = scratch;
    for (int d = 0; d < 4; ++d) {
      if (counts[d][(first_key >> (8 * d)) & 0xFF] == items.size()) continue;
      std::uint32_t start[256];
      std::uint32_t sum = 0;
      for (int v = 0; v < 256; ++v) {
        start[v] = sum;
        sum += counts[d][v];
      }
      for (const T item : from) to[start[byte(item, d)]++] = item;
      std::swap(from, to);
    }
    return from;
  }

  void MarkUnsorted(std::size_t slot) { unsorted_[slot >> 6] |= std::uint64_t{1} << (slot & 63); }
  void MarkSorted(std::size_t slot) { unsorted_[slot >> 6] &= ~(std::uint64_t{1} << (slot & 63)); }
  bool IsUnsorted(std::size_t slot) const {
    return ((unsorted_[slot >> 6] >> (slot & 63)) & 1) != 0;
  }

  // Orders the suffixes at p and q, both at least depth bytes long and equal
  // on those: below 0 when p's is smaller.
  int CompareSuffixes(std::uint32_t p, std::uint32_t q, std::uint32_t depth) {
    const std::uint32_t p_left = size_ - p - depth;
    const std::uint32_t q_left = size_ - q - depth;
    const std::uint32_t both = std::min(p_left, q_left);
    const std::uint32_t common =
        CommonLength(image_.data() + p + depth, image_.data() + q + depth, both);
    sort_work_ += common / 8 + 1;
    if (common == both) return p_left < q_left ? -1 : (p_left > q_left ? 1 : 0);
    return image_[p + depth + common] < image_[q + depth + common] ? -1 : 1;
  }

  // Sorts items by less, merging runs of growing width; false as soon as the
  // sort work exceeds the budget (the order is then unspecified).
  template <typename T, typename Less>
  bool MergeSort(std::span<T> items, std::span<T> scratch, Less less) {
    const std::size_t n = items.size();
    assert(scratch.size() >= n);
    std::span<T> from = items;
    std::span<T> to(scratch.data(), n);
    for (std::size_t width = 1; width < n; width *= 2) {
      for (std::size_t lo = 0; lo < n; lo += 2 * width) {
        const std::size_t mid = std::min(lo + width, n);
        const std::size_t hi = std::min(lo + 2 * width, n);
        std::size_t a = lo;
        std::size_t b = mid;
        std::size_t out = lo;
        while (a < mid && b < hi) to[out++] = less(from[b], from[a]) ? from[b++] : from[a++];
        while (a < mid) to[out++] = from[a++];
        while (b < hi) to[out++] = from[b++];
        if (sort_work_ > sort_budget_) return false;
      }
      std::swap(from, to);
    }
    if (from.data() != items.data()) std::copy(from.begin(), from.end(), items.begin());
    return true;
  }

  // Sorts group, suffixes equal on their first depth bytes and in increasing
  // position, by what follows: four bytes at a time by radix sort while
  // the groups are large, by comparison once they are small (or deep);
  // false when the budget ran out.
  bool SortDeeper(std::span<std::int32_t> group, std::uint32_t depth) {
    if (group.size() <= kGroupScanLimit || depth >= kRadixDepthLimit) {
      return SortBySuffix(group, depth);
    }
    sort_work_ += group.size() / 4 + 1;  // a radix pass costs about that much
    if (sort_work_ > sort_budget_) return false;
    // Suffixes that end within the next four bytes go first, the shortest
    // first (as in SortBucket).
    ShortestFirst(group, depth + 4);
    RadixSortByFourBytes(group, depth);
    for (std::size_t i = 0; i < group.size();) {
      const auto p = static_cast<std::uint32_t>(group[i]);
      std::size_t j = i + 1;
      if (p + depth + 4 <= size_) {
        const std::uint32_t key = FourBytesAt(p, depth);
        while (j < group.size() && static_cast<std::uint32_t>(group[j]) + depth + 4 <= size_ &&
               FourBytesAt(static_cast<std::uint32_t>(group[j]), depth) == key) {
          ++j;
        }
      }
      // A group that four more bytes hardly split shares a long prefix (a
      // period, say): comparisons, with their budget, find out sooner.
      const std::span<std::int32_t> sub = group.subspan(i, j - i);
      if (sub.size() > 1 && !(8 * sub.size() > 7 * group.size() ? SortBySuffix(sub, depth + 4)
                                                                : SortDeeper(sub, depth + 4))) {
        return false;
      }
      i = j;
    }
    return true;
  }

  // Sorts group, suffixes equal on their first depth bytes, by what
  // follows. The eight bytes after depth of each suffix (zeros past the end,
  // which keeps their order) are read once and settle most comparisons;
  // suffixes that agree on them are compared on. A group too large to keep
  // those beside it is sorted by comparisons alone.
  static constexpr std::size_t kKeyedGroupLimit = 64;
  static constexpr std::size_t kKeyedMergeLimit = 1u << 13;
  struct KeyedSuffix {
    std::uint64_t key;
    std::uint32_t position;
  };
  bool SortBySuffix(std::span<std::int32_t> group, std::uint32_t depth) {
    const std::size_t n = group.size();
    if (n > kKeyedMergeLimit) {
      if (merge_.size() < n) merge_.resize(n);
      return MergeSort(group, std::span<std::int32_t>(merge_), [&](std::int32_t a, std::int32_t b) {
        return CompareSuffixes(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
                               depth) < 0;
      });
    }
    // A small group sorts by insertion from the stack, a larger one by
    // merging, with room for the merge.
    std::array<KeyedSuffix, kKeyedGroupLimit> small;
    const bool insertion = n <= kKeyedGroupLimit;
    const std::span<KeyedSuffix> both =
        insertion ? std::span<KeyedSuffix>(small.data(), n) : Scratch(2 * n, keyed_suffixes_);
    const std::span<KeyedSuffix> items = both.first(n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto p = static_cast<std::uint32_t>(group[i]);
      items[i] = {KeyAt(p + depth).key, p};
    }
    sort_work_ += n;
    const auto before = [&](const KeyedSuffix& a, const KeyedSuffix& b) {
      if (a.key != b.key) return a.key < b.key;
      return CompareSuffixes(a.position, b.position, depth) < 0;
    };
    if (!(insertion ? InsertionSort(items, before) : MergeSort(items, both.subspan(n), before))) {
      return false;
    }
    for (std::size_t i = 0; i < n; ++i) group[i] = static_cast<std::int32_t>(items[i].position);
    return true;
  }

  // Sorts items by less, one insertion at a time; false as soon as the sort
  // work exceeds the budget (the order is then unspecified).
  template <typename T, typename Less>
  bool InsertionSort(std::span<T> items, Less less) {
    for (std::size_t i = 1; i < items.size(); ++i) {
      const T item = items[i];
      std::size_t j = i;
      for (; j > 0 && less(item, items[j - 1]); --j) items[j] = items[j - 1];
      items[j] = item;
      if (sort_work_ > sort_budget_) return false;
    }
    return true;
  }

  // Orders group: the suffixes that start with at least eight bytes of
  // value c, in increasing position. Each lies in a run of c, at r bytes
  // before its end e. Where the byte after the run is smaller than c (or
  // the image ends there), a shorter r sorts first; where it is larger, a
  // longer r does; the first kind all sort before the second. Suffixes with
  // the same r are ordered as the suffixes after their runs.
  struct Run {
    std::uint32_t end;
    std::uint32_t length;
    std::uint64_t after;  // the eight bytes from end, as KeyAt gives them
  };

  bool OrderRunGroup(std::span<std::int32_t> group, std::uint8_t c) {
    std::vector<Run> runs[2];  // [0]: byte after smaller, [1]: larger
    for (std::size_t i = 0; i < group.size();) {
      // The positions rise, one apart inside a run.
      const std::size_t j = RisingEnd(group, i);
      const std::uint32_t end = static_cast<std::uint32_t>(group[j - 1]) + 8;
      const std::uint32_t start = static_cast<std::uint32_t>(group[i]);
      const bool larger_after = end < size_ && image_[end] > c;
      runs[larger_after ? 1 : 0].push_back({end, end - start, KeyAt(end).key});
      i = j;
    }
    std::size_t out = 0;
    for (int kind = 0; kind < 2; ++kind) {
      std::vector<Run>& list = runs[kind];
      if (run_scratch_.size() < list.size()) run_scratch_.resize(list.size());
      const bool sorted = MergeSort(std::span<Run>(list), std::span<Run>(run_scratch_),
                                    [&](const Run& a, const Run& b) {
                                      if (a.after != b.after) return a.after < b.after;
                                      return CompareSuffixes(a.end, b.end, 0) < 0;
                                    });
      if (!sorted) return false;
      // Suffix lengths r = 8, 9, ... in turn; each run with room for r gives
      // the suffix at its end - r, in the order of the runs. Where a longer
      // r sorts first, the suffixes of each r go before those of the
      // shorter ones: counted from the end of this kind's part.
      std::size_t total = 0;
      for (const Run& run : list) total += run.length - 7;
      const std::size_t first = out;
      std::size_t placed = 0;
      std::size_t active = list.size();
      for (std::uint32_t r = 8; active > 0; ++r) {
        if (active == 1) {
          // One run left: its remaining suffixes, longest last, in one go.
          const Run run = list[0];
          const std::size_t rest = run.length - r + 1;
          for (std::size_t k = 0; k < rest; ++k) {
            const std::size_t slot =
                kind == 0 ? first + placed + k : first + total - placed - 1 - k;
            group[slot] = static_cast<std::int32_t>(run.end - r - k);
          }
          break;
        }
        std::size_t at = kind == 0 ? first + placed : first + total - placed - active;
        placed += active;
        std::size_t kept = 0;
        for (std::size_t k = 0; k < active; ++k) {
          group[at++] = static_cast<std::int32_t>(list[k].end - r);
          if (list[k].length > r) list[kept++] = list[k];
        }
        active = kept;
      }
      out = first + total;
    }
    assert(out == group.size());
    return true;
  }

  // ---------------------------------------------------------------------------

  // Sorts every suffix of the image; the buckets are no longer used.
  void SortSuffixes() {
    BuildSuffixArray(image_, order_);
    minimum_ = RangeMinimum(order_);
    sorted_.clear();
    whole_sorted_ = true;
  }

  // Orders the suffix at p against current on bytes [from, to), where both
  // agree on the bytes before from: below 0 when the suffix is smaller
  // (also when it ends first), 0 when it holds those bytes.
  int Compare(std::uint32_t p, const std::uint8_t* current, std::uint32_t from,
              std::uint32_t to) const {
    const std::uint32_t available = size_ - p - from;
    const std::uint32_t wanted = to - from;
    const std::uint32_t common =
        CommonLength(image_.data() + p + from, current + from, std::min(available, wanted));
    if (common == wanted) return 0;
    if (common == available) return -1;
    return image_[p + from + common] < current[from + common] ? -1 : 1;
  }

  // REQUIRES: the suffixes in range are sorted, and every one agrees with
  // current on its first `from` bytes. Leaves in range those that agree on
  // the first `to` bytes.
  void Narrow(const std::uint8_t* current, std::uint32_t from, std::uint32_t to,
              Range& range) const {
    std::uint32_t lo = range.lo;
    std::uint32_t hi = range.hi;
    while (lo < hi) {  // the first suffix not below current's bytes
      const std::uint32_t mid = lo + (hi - lo) / 2;
      if (Compare(static_cast<std::uint32_t>(order_[mid]), current, from, to) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    range.lo = lo;
    hi = range.hi;
    while (lo < hi) {  // the first suffix above them
      const std::uint32_t mid = lo + (hi - lo) / 2;
      if (Compare(static_cast<std::uint32_t>(order_[mid]), current, from, to) <= 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    range.hi = lo;
  }

  // The chain of candidates over sorted suffixes; range holds those that
  // agree with current on 4 bytes. In a bucket (whose slots are `slots`),
  // the suffixes that agree on eight bytes may have been left in position
  // order: a small group is then tried in turn, a larger one sorted now.
  // Returns best, or kStartOver when that sort ran out of budget.
  template <typename Rules>
  std::uint32_t Chain(const std::uint8_t* current, Range range, SortedBucket* bucket, Range slots,
                      const Rules& rules, Match& match) {
    std::uint32_t best = 3;
    const std::uint32_t end = rules.end();
    const RangeMinimum& minimum = bucket != nullptr ? bucket->minimum : minimum_;
    // Invariant: range holds the suffixes that agree with current on
    // best + 1 bytes.
    while (range.lo < range.hi) {
      const std::uint32_t p =
          static_cast<std::uint32_t>(minimum.Min(range.lo - slots.lo, range.hi - slots.lo));
      if (p >= end || rules.EndsAt(p, best)) break;
      const std::uint32_t limit = rules.CompareLimit(p);  // above best
      std::uint32_t known = best + 1;
      const std::uint32_t m =
          known + CommonLength(current + known, image_.data() + p + known, limit - known);
      match.position = p;
      if (m == limit) return limit;
      best = m;
      if (bucket != nullptr && best >= 8) {
        if (known < 8) {
          Narrow(current, known, 8, range);
          known = 8;
        }
        if (IsUnsorted(range.lo)) {
          // The group holds every candidate still to come; those up to p
          // agree on fewer bytes than best.
          if (range.hi - range.lo <= kGroupScanLimit) {
            return TryInTurn(current, range, 8, p + 1, best, rules, match);
          }
          // A larger one too, by its first few queries (most are reached
          // once or twice, and sorting costs some fifty times more than
          // trying a position), unless its suffixes agree far on: then it
          // is sorted at the first query that finds that out.
          std::uint32_t& visits = group_visits_[range.lo];
          if (sort_work_ < sort_budget_ && visits < kGroupVisits) {
            ++visits;
            const std::uint32_t n = range.hi - range.lo;
            const std::uint32_t found =
                TryInTurn(current, range, 8, p + 1, best, rules, match, &sort_work_, 4 * n);
            if (found != kStartOver) return found;
            visits = kGroupVisits;
            match.position = p;  // the chain's own candidate so far
          }
          if (!SortDeeper(Slice(range), 8)) return kStartOver;
          for (std::uint32_t i = range.lo; i < range.hi; ++i) MarkSorted(i);
          bucket->minimum.Update(range.lo - slots.lo, range.hi - slots.lo);
        }
      }
      Narrow(current, known, m + 1, range);
    }
    return best;
  }

  std::span<const std::uint8_t> image_;
  std::uint32_t size_;
  std::uint32_t starts_;  // positions with four bytes after them
  std::uint32_t scan_limit_;
  std::uint8_t scan_visits_;
  std::uint64_t sort_budget_;
  std::uint64_t sort_work_ = 0;
  std::uint32_t filter_shift_;
  std::uint32_t bucket_mask_;
  Layout layout_;
  std::optional<ZeroedBlock> own_memory_;
  // Scratch room for the sorts ends here: the end of the memory given, or
  // of the large pages of the finder's own block.
  std::size_t scratch_end_ = 0;
  std::span<std::uint8_t> memory_;  // holds the arrays below
  std::span<std::uint64_t> filter_;
  // The positions ordered by bucket (some buckets sorted), or once
  // whole_sorted_, the suffix array.
  std::span<std::int32_t> order_;
  std::span<std::uint32_t> bucket_start_;
  // How many queries have tried each bucket in turn while it was unsorted,
  // or kSorted.
  static constexpr std::uint8_t kSorted = 255;
  std::span<std::uint8_t> visits_;
  // For the buckets tried in turn by their first queries (on little-endian
  // hosts): bytes 4 to 7 of the suffix at each slot, a bucket's from
  // key_start_[bucket] on; for a sorted bucket, its place in sorted_.
  std::span<std::uint32_t> key_start_;
  std::span<std::uint32_t> keys_;
  std::uint32_t keys_used_ = 0;
  std::vector<SortedBucket> sorted_;
  struct LargeScan {
    std::uint32_t bucket;
    std::uint64_t left;
  };
  std::vector<LargeScan> large_scans_;
  // How many queries have tried each large unsorted group in turn, by its
  // first slot.
  std::unordered_map<std::uint32_t, std::uint32_t> group_visits_;
  std::vector<std::int32_t> merge_;
  std::vector<KeyedSuffix> keyed_suffixes_;
  std::vector<Run> run_scratch_;
  // Scratch for the sorts when the block has no room for it (see Scratch).
  std::vector<std::uint64_t> keyed_;
  std::vector<std::int32_t> position_scratch_;
  // Bit i: slot i lies in a group left in increasing position.
  std::span<std::uint64_t> unsorted_;
  bool whole_sorted_ = false;
  RangeMinimum minimum_;
};

}  // namespace

void BuildSuffixArray(std::span<const std::uint8_t> text, std::span<std::int32_t> sa) {
  assert(sa.size() == text.size());
  SuffixSorter<std::uint8_t>(text.data(), sa.data(), static_cast<std::int32_t>(text.size()), 256)
      .Run();
}

RangeMinimum::RangeMinimum(std::span<const std::int32_t> values) : values_(values) {
  const std::uint32_t n = static_cast<std::uint32_t>(values.size());
  blocks_ = (n + kBlock - 1) / kBlock;
  if (blocks_ == 0) return;
  std::uint32_t levels = 1;
  while ((2u << (levels - 1)) <= blocks_) ++levels;
  std::uint32_t total = 0;
  for (std::uint32_t j = 0; j < levels; ++j) {
    level_start_.push_back(total);
    total += blocks_ - (1u << j) + 1;
  }
  table_.resize(total);
  for (std::uint32_t i = 0; i < blocks_; ++i) {
    table_[i] = ScanMin(i * kBlock, std::min(n, (i + 1) * kBlock));
  }
  for (std::uint32_t j = 1; j < levels; ++j) {
    const std::int32_t* below = table_.data() + level_start_[j - 1];
    std::int32_t* level = table_.data() + level_start_[j];
    const std::uint32_t count = blocks_ - (1u << j) + 1;
    const std::uint32_t half = 1u << (j - 1);
    for (std::uint32_t i = 0; i < count; ++i) level[i] = std::min(below[i], below[i + half]);
  }
}

void RangeMinimum::Update(std::uint32_t lo, std::uint32_t hi) {
  assert(lo < hi && hi <= values_.size());
  const std::uint32_t n = static_cast<std::uint32_t>(values_.size());
  const std::uint32_t first = lo >> kBlockBits;  // the blocks whose values changed
  const std::uint32_t last = (hi - 1) >> kBlockBits;
  for (std::uint32_t i = first; i <= last; ++i) {
    table_[i] = ScanMin(i * kBlock, std::min(n, (i + 1) * kBlock));
  }
  for (std::uint32_t j = 1; j < level_start_.size(); ++j) {
    // Entry i covers blocks i to i + 2^j - 1.
    const std::uint32_t span = 1u << j;
    const std::int32_t* below = table_.data() + level_start_[j - 1];
    std::int32_t* level = table_.data() + level_start_[j];
    const std::uint32_t count = blocks_ - span + 1;
    const std::uint32_t from = first >= span - 1 ? first - (span - 1) : 0;
    const std::uint32_t to = std::min(last, count - 1);
    for (std::uint32_t i = from; i <= to; ++i) level[i] = std::min(below[i], below[i + span / 2]);
  }
}

std::int32_t RangeMinimum::ScanMin(std::uint32_t lo, std::uint32_t hi) const {
  std::int32_t m = values_[lo];
  for (std::uint32_t i = lo + 1; i < hi; ++i) m = std::min(m, values_[i]);
  return m;
}

std::int32_t RangeMinimum::Min(std::uint32_t lo, std::uint32_t hi) const {
  assert(lo < hi && hi <= values_.size());
  const std::uint32_t first_full = (lo + kBlock - 1) >> kBlockBits;
  const std::uint32_t end_full = hi >> kBlockBits;
  if (first_full >= end_full) return ScanMin(lo, hi);
  std::int32_t m = values_[lo];
  if (lo < first_full * kBlock) m = ScanMin(lo, first_full * kBlock);
  if (end_full * kBlock < hi) m = std::min(m, ScanMin(end_full * kBlock, hi));
  const std::uint32_t count = end_full - first_full;
  const std::uint32_t j = static_cast<std::uint32_t>(std::bit_width(count)) - 1;
  const std::int32_t* level = table_.data() + level_start_[j];
  return std::min({m, level[first_full], level[end_full - (1u << j)]});
}

std::unique_ptr<MatchFinder> MakeIndexedFinder(std::span<const std::uint8_t> image,
                                               std::uint32_t scan_limit,
                                               std::uint32_t sort_work_per_byte,
                                               std::uint32_t scan_visits) {
  return std::make_unique<IndexedFinder>(image, scan_limit, sort_work_per_byte, scan_visits);
}

std::size_t IndexMemoryBytes(std::uint32_t image_size) {
  return IndexedFinder::MemoryBytes(image_size);
}

std::vector<std::int32_t> SortedBucketOf(std::span<const std::uint8_t> image,
                                         std::uint32_t position) {
  assert(position + 4 <= image.size());
  IndexedFinder finder(image, 0, 1u << 20, 0);
  return finder.BucketInOrder(image.data() + position);
}

std::unique_ptr<MatchFinder> MakeIndexedFinder(std::span<const std::uint8_t> image,
                                               std::span<std::uint8_t> memory) {
  return std::make_unique<IndexedFinder>(image, kDefaultScanLimit, kDefaultSortWorkPerByte,
                                         kDefaultScanVisits, memory);
}

std::unique_ptr<MatchFinder> MakeIndexedFinder(std::span<const std::uint8_t> image) {
  return MakeIndexedFinder(image, kDefaultScanLimit, kDefaultSortWorkPerByte, kDefaultScanVisits);
}

}  // namespace verto::create
