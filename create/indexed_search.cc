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
// agrees with the current string on at least best + 1 bytes: the suffix
// array range of those suffixes is narrowed by binary search, and its lowest
// position is a range-minimum query. Every step of the chain raises best, and
// the narrowing costs a logarithmic number of probes per byte of best, so a
// query costs about (match length + 1) times log(image size).

#include "create/indexed_search.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>
#include <utility>

#include "create/match_search.h"
#include "create/old_image.h"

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
      : s_(text), sa_(sa), n_(n), counts_(static_cast<std::size_t>(alphabet)),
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
                      (std::size_t{static_cast<std::uint32_t>(length)} + 1) * sizeof(Symbol)) != 0) {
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

constexpr std::uint32_t kPairs = 1u << 16;

// The small layout: one run of image bytes; a candidate's room is the rest of
// the image.
struct SmallRules {
  std::uint32_t size;
  std::uint32_t limit;

  std::uint32_t end() const { return size; }
  bool EndsAt(std::uint32_t p, std::uint32_t best) const { return size - p - 1 <= best; }
  std::uint32_t CompareLimit(std::uint32_t p) const { return std::min(size - p, limit); }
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
};

class IndexedFinder final : public MatchFinder {
 public:
  IndexedFinder(std::span<const std::uint8_t> image, std::uint32_t scan_limit)
      : image_(image),
        scan_limit_(scan_limit),
        // Every entry is written before it is read: no need to clear them.
        order_storage_(std::make_unique_for_overwrite<std::int32_t[]>(image.size())),
        order_(order_storage_.get(), image.size()),
        pair_start_(kPairs + 1) {
    MarkQuads();
    IndexPairs();
  }

  void SearchSmall(std::span<const std::uint8_t> current, std::uint32_t limit,
                   Match& match) override {
    assert(current.size() >= limit);
    if (limit <= 3) {
      match.length = 1;
      return;
    }
    const std::uint32_t best =
        Search(current.data(), SmallRules{static_cast<std::uint32_t>(image_.size()), limit}, match);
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

  std::uint32_t CountCertainLiterals(std::span<const std::uint8_t> current,
                                     std::uint32_t max) override {
    assert(max <= current.size());
    const std::uint32_t size = static_cast<std::uint32_t>(current.size());
    const std::uint32_t checked = std::min(max, size < 4 ? 0 : size - 3);
    std::uint32_t i = 0;
    while (i < checked && !MayOccur(current.data() + i)) ++i;
    return i < checked ? i : max;
  }

 private:
  struct Range {
    std::uint32_t lo;
    std::uint32_t hi;
  };

  static std::uint32_t PairAt(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

  // The filter's word for the four bytes at p, and the three bits of it
  // that stand for them.
  std::pair<std::uint32_t, std::uint64_t> QuadKey(const std::uint8_t* p) const {
    std::uint32_t quad;
    std::memcpy(&quad, p, 4);
    std::uint64_t h = quad * 0x9E3779B97F4A7C15ull;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    const std::uint64_t bits = (std::uint64_t{1} << (h & 63)) |
                               (std::uint64_t{1} << ((h >> 6) & 63)) |
                               (std::uint64_t{1} << ((h >> 12) & 63));
    return {static_cast<std::uint32_t>(h >> quad_shift_), bits};
  }

  // A filter of about 16 bits per position, three bits for each four-byte
  // string of the image, all in one word: a bit clear proves that no copy
  // can start with the current string.
  void MarkQuads() {
    const std::size_t n = image_.size();
    std::uint32_t words = 64;
    quad_shift_ = 58;
    while (64 * std::uint64_t{words} < 16 * std::uint64_t{n} && words < (1u << 16)) {
      words <<= 1;
      --quad_shift_;
    }
    quads_.assign(words, 0);
    for (std::size_t p = 0; p + 4 <= n; ++p) {
      const auto [word, bits] = QuadKey(image_.data() + p);
      quads_[word] |= bits;
    }
  }

  bool MayOccur(const std::uint8_t* current) const {
    const auto [word, bits] = QuadKey(current);
    return (quads_[word] & bits) == bits;
  }

  // Orders the image positions by their first two bytes, and within one
  // pair by position; pair_start_[k] is where the pair k (high byte first)
  // begins. The one-byte suffix x takes the slot just before the pair
  // (x, 0), where the suffix array has it too, so that the pair ranges stay
  // valid once the suffixes are sorted. When most positions lie in pairs too
  // frequent to be tried in turn, the suffixes would be sorted at one of the
  // first queries anyway: they are sorted at once.
  void IndexPairs() {
    const std::uint32_t n = static_cast<std::uint32_t>(image_.size());
    for (std::uint32_t p = 0; p + 1 < n; ++p) ++pair_start_[PairAt(image_.data() + p)];
    const std::uint32_t one_byte_pair = n > 0 ? std::uint32_t{image_[n - 1]} << 8 : kPairs;
    std::uint32_t one_byte_slot = 0;
    std::uint32_t sum = 0;
    std::uint32_t in_frequent_pairs = 0;
    for (std::uint32_t k = 0; k < kPairs; ++k) {
      if (k == one_byte_pair) one_byte_slot = sum++;
      const std::uint32_t count = pair_start_[k];
      if (count > scan_limit_) in_frequent_pairs += count;
      pair_start_[k] = sum;
      sum += count;
    }
    pair_start_[kPairs] = n;
    if (2 * std::uint64_t{in_frequent_pairs} > n) {
      SortSuffixes();
      return;
    }
    // Each start moves on to its pair's end, then is set back.
    for (std::uint32_t p = 0; p + 1 < n; ++p) {
      order_[pair_start_[PairAt(image_.data() + p)]++] = static_cast<std::int32_t>(p);
    }
    if (n > 0) order_[one_byte_slot] = static_cast<std::int32_t>(n - 1);
    for (std::uint32_t k = kPairs - 1; k > 0; --k) {
      pair_start_[k] = pair_start_[k - 1] + (k == one_byte_pair ? 1 : 0);
    }
    pair_start_[0] = one_byte_pair == 0 ? 1 : 0;
  }

  void SortSuffixes() {
    BuildSuffixArray(image_, order_);
    minimum_ = RangeMinimum(order_);
    sorted_ = true;
  }

  // The suffixes that start with the first two bytes of current.
  Range PairRange(const std::uint8_t* current) const {
    const std::uint32_t pair = PairAt(current);
    Range range{pair_start_[pair], pair_start_[pair + 1]};
    // The one-byte suffix (pair >> 8) + 1 ends the range of the pair
    // (x, 255) below it.
    if (range.hi > range.lo &&
        static_cast<std::uint32_t>(order_[range.hi - 1]) + 1 == image_.size()) {
      --range.hi;
    }
    return range;
  }

  template <typename Rules>
  std::uint32_t Search(const std::uint8_t* current, const Rules& rules, Match& match) {
    if (!MayOccur(current)) return 3;
    Range range = PairRange(current);
    if (!sorted_) {
      if (range.hi - range.lo <= scan_limit_) return Scan(current, range, rules, match);
      SortSuffixes();
    }
    Narrow(current, 2, 4, range);
    return Chain(current, range, rules, match);
  }

  // The exhaustive search over the positions of one pair, in increasing
  // order. Positions with another second byte compare fewer than 2 bytes, so
  // they never change the result, and an early end that they would meet is
  // met at the next position tried.
  template <typename Rules>
  std::uint32_t Scan(const std::uint8_t* current, Range range, const Rules& rules,
                     Match& match) const {
    std::uint32_t best = 3;
    const std::uint32_t end = rules.end();
    for (std::uint32_t i = range.lo; i < range.hi; ++i) {
      const std::uint32_t p = static_cast<std::uint32_t>(order_[i]);
      if (p >= end || rules.EndsAt(p, best)) break;
      const std::uint32_t limit = rules.CompareLimit(p);  // above best
      const std::uint32_t m = 2 + CommonLength(current + 2, image_.data() + p + 2, limit - 2);
      if (m == limit) {
        match.position = p;
        return limit;
      }
      if (m > best) {
        best = m;
        match.position = p;
      }
    }
    return best;
  }

  // Orders the suffix at p against current on bytes [from, to), where both
  // agree on the bytes before from: below 0 when the suffix is smaller
  // (also when it ends first), 0 when it holds those bytes.
  int Compare(std::uint32_t p, const std::uint8_t* current, std::uint32_t from,
              std::uint32_t to) const {
    const std::uint32_t available = static_cast<std::uint32_t>(image_.size()) - p - from;
    const std::uint32_t wanted = to - from;
    const std::uint32_t common =
        CommonLength(image_.data() + p + from, current + from, std::min(available, wanted));
    if (common == wanted) return 0;
    if (common == available) return -1;
    return image_[p + from + common] < current[from + common] ? -1 : 1;
  }

  // REQUIRES: the suffixes are sorted, and every one in range agrees with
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
  // agree with current on 4 bytes.
  template <typename Rules>
  std::uint32_t Chain(const std::uint8_t* current, Range range, const Rules& rules,
                      Match& match) const {
    std::uint32_t best = 3;
    const std::uint32_t end = rules.end();
    // Invariant: range holds the suffixes that agree with current on
    // best + 1 bytes.
    while (range.lo < range.hi) {
      const std::uint32_t p = static_cast<std::uint32_t>(minimum_.Min(range.lo, range.hi));
      if (p >= end || rules.EndsAt(p, best)) break;
      const std::uint32_t limit = rules.CompareLimit(p);  // above best
      const std::uint32_t known = best + 1;
      const std::uint32_t m =
          known + CommonLength(current + known, image_.data() + p + known, limit - known);
      match.position = p;
      if (m == limit) return limit;
      Narrow(current, known, m + 1, range);
      best = m;
    }
    return best;
  }

  std::span<const std::uint8_t> image_;
  std::uint32_t scan_limit_;
  // The image positions ordered by pair, then the suffix array once sorted_.
  std::unique_ptr<std::int32_t[]> order_storage_;
  std::span<std::int32_t> order_;
  std::vector<std::uint32_t> pair_start_;
  std::vector<std::uint64_t> quads_;
  std::uint32_t quad_shift_ = 58;
  bool sorted_ = false;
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
                                               std::uint32_t scan_limit) {
  return std::make_unique<IndexedFinder>(image, scan_limit);
}

std::unique_ptr<MatchFinder> MakeIndexedFinder(std::span<const std::uint8_t> image) {
  return MakeIndexedFinder(image, kDefaultScanLimit);
}

}  // namespace verto::create
