// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "search/suffix_array.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <vector>

namespace verto::search {
namespace {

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
  // spares: the induce_spare_buckets of the search's parameters, a power
  // of two.
  SuffixSorter(const Symbol* text, std::int32_t* sa, std::int32_t n, std::int32_t alphabet,
               std::size_t spares)
      : s_(text),
        sa_(sa),
        n_(n),
        spares_(spares),
        counts_(static_cast<std::size_t>(alphabet)),
        bucket_(static_cast<std::size_t>(alphabet) + spares) {}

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
      SuffixSorter<std::int32_t>(reduced, sa_, m, names, spares_).Run();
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
    std::fill(bucket_.end() - static_cast<std::ptrdiff_t>(spares_), bucket_.end(), 0);
  }
  void BucketEnds() {
    std::int32_t sum = 0;
    for (std::size_t c = 0; c < counts_.size(); ++c) {
      sum += counts_[c];
      bucket_[c] = sum;
    }
    std::fill(bucket_.end() - static_cast<std::ptrdiff_t>(spares_), bucket_.end(), 0);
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
      const std::size_t b = induce ? c0 : spare + (static_cast<std::size_t>(i) & (spares_ - 1));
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
      const std::size_t b = induce ? c0 : spare + (static_cast<std::size_t>(i) & (spares_ - 1));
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
  std::size_t spares_;
  std::vector<std::int32_t> counts_;
  std::vector<std::int32_t> bucket_;
  std::vector<std::uint64_t> lms_;
};

}  // namespace

void BuildSuffixArray(std::span<const std::uint8_t> text, std::span<std::int32_t> sa,
                      std::uint32_t spare_buckets) {
  assert(sa.size() == text.size());
  assert(std::has_single_bit(spare_buckets));
  SuffixSorter<std::uint8_t>(text.data(), sa.data(), static_cast<std::int32_t>(text.size()), 256,
                             spare_buckets)
      .Run();
}

}  // namespace verto::search
