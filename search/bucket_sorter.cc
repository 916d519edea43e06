// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "search/bucket_sorter.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <utility>

#include "search/bytes.h"
#include "search/suffix_order.h"
#include "search/tuning.h"

namespace verto::search {

// The end of the group of slots from i on whose suffixes have all eight
// bytes of key, in slots sorted by their eight bytes (the shorter
// suffixes, which sort before those that agree with them, come before i).
inline std::size_t BucketSorter::GroupEnd(std::span<const std::int32_t> slots, std::size_t i,
                                          std::uint64_t key) const {
  return StretchEnd(i, slots.size(), params_.stretch_steps_in_turn, [&](std::size_t j) {
    const auto p = static_cast<std::uint32_t>(slots[j]);
    return p + 8 <= size_ && EightBytesAt(image_, p).key == key;
  });
}

// Sorts the suffixes of one bucket in place: by their first eight bytes,
// then each group that agrees on those as far as it needs (see
// bucket_sorter.h); false when the budget ran out (the bucket's order is
// then unspecified).
bool BucketSorter::SortBucket(std::span<std::int32_t> slots, std::uint32_t first_slot,
                              UnsortedMarks& marks) {
  // The suffixes shorter than eight bytes (at most four, the last
  // positions) go first, the shortest first: as they sort before the
  // longer ones that agree with them (as far as they go, the others
  // holding zeros there), a stable sort by the eight bytes, zero past the
  // end, then leaves them in their place.
  ShortestFirst(slots, 8);
  RadixSortByEightBytes(slots);
  // Groups of suffixes with the same eight bytes, all present.
  for (std::size_t i = 0; i < slots.size();) {
    const EightBytes first = EightBytesAt(image_, static_cast<std::uint32_t>(slots[i]));
    const std::size_t j = first.present == 8 ? GroupEnd(slots, i, first.key) : i + 1;
    if (j - i > 1) {
      const std::span<std::int32_t> group = slots.subspan(i, j - i);
      const bool one_value = OneValue(first.key);
      if (one_value) {
        if (!OrderRunGroup(image_, group, static_cast<std::uint8_t>(first.key), budget_, runs_,
                           params_.stretch_steps_in_turn)) {
          return false;
        }
      } else {
        // Left in increasing position until a query gets this far.
        for (std::size_t k = i; k < j; ++k) marks.Mark(first_slot + k);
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
inline void BucketSorter::ShortestFirst(std::span<std::int32_t> positions,
                                        std::uint32_t length) const {
  assert(length <= kMaxRadixDepthLimit + 4);
  std::size_t full = positions.size();
  while (full > 0 && static_cast<std::uint32_t>(positions[full - 1]) + length > size_) --full;
  const std::size_t short_ones = positions.size() - full;
  if (short_ones == 0) return;
  std::int32_t aside[kMaxRadixDepthLimit + 4];
  std::reverse_copy(positions.begin() + static_cast<std::ptrdiff_t>(full), positions.end(), aside);
  std::memmove(positions.data() + short_ones, positions.data(), full * sizeof(std::int32_t));
  std::copy(aside, aside + short_ones, positions.begin());
}

// Sorts positions by their first eight bytes (zero past the image's end),
// stably: by the first four, then each run that agrees on those by the
// next four.
inline void BucketSorter::RadixSortByEightBytes(std::span<std::int32_t> positions) {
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

inline BucketSorter::Agreement BucketSorter::FirstBytesAgreement(
    std::span<const std::int32_t> positions) const {
  const std::uint64_t first = EightBytesAt(image_, static_cast<std::uint32_t>(positions[0])).key;
  const bool one_value = OneValue(first);
  bool eight = true;
  for (std::size_t i = 0; i < positions.size();) {
    const auto p = static_cast<std::uint32_t>(positions[i]);
    if (one_value && p + 8 <= size_) {
      // Rising positions one apart whose eight bytes lie inside one run
      // of that value, as a long run makes them, are passed at once.
      const std::size_t j = RisingEnd(positions, i, params_.stretch_steps_in_turn);
      const std::uint32_t run_end = RunEnd(
          image_, p, std::min<std::uint32_t>(size_, p + static_cast<std::uint32_t>(j - i) + 7),
          static_cast<std::uint8_t>(first));
      if (run_end >= p + 8) {
        i += std::min<std::size_t>(j - i, run_end - p - 7);
        continue;
      }
    }
    const std::uint64_t key = EightBytesAt(image_, p).key;
    if ((key ^ first) >> 32 != 0) return Agreement::kFourDiffer;
    eight &= key == first;
    ++i;
  }
  return eight ? Agreement::kEight : Agreement::kFour;
}

// Sorts positions stably by the four bytes at offset after them: a pass
// per byte from the last, skipping bytes in which they all agree. Up to
// keyed_sort_limit positions, the bytes and the position travel in one
// integer while they sort; more would take too much memory, and take
// their bytes from the image at each pass.
inline void BucketSorter::RadixSortByFourBytes(std::span<std::int32_t> positions,
                                               std::uint32_t offset) {
  const std::size_t n = positions.size();
  if (n < 2) return;
  // A set too large to sort with its keys is split around its most common
  // key whenever that is possible; a smaller one when its samples show one
  // key that common, as the four zero bytes of a program file make it
  // (most of its positions lie inside runs of zeros): the counting pass
  // of a split that cannot be made then costs nothing.
  if ((n > params_.keyed_sort_limit || MiddleKeyLooksCommon(positions, offset)) &&
      SplitAroundCommonKey(positions, offset)) {
    return;
  }
  ByteCounts counts = {};
  for (const std::int32_t p : positions) {
    const std::uint32_t key = FourBytesAt(image_, static_cast<std::uint32_t>(p), offset);
    for (int d = 0; d < 4; ++d) ++counts[d][(key >> (8 * d)) & 0xFF];
  }
  const std::uint32_t first_key =
      FourBytesAt(image_, static_cast<std::uint32_t>(positions[0]), offset);
  bool any_pass = false;
  for (int d = 0; d < 4; ++d) any_pass |= counts[d][(first_key >> (8 * d)) & 0xFF] != n;
  if (!any_pass) return;
  if (n <= params_.keyed_sort_limit) {
    const std::span<std::uint64_t> both = scratch_.Take(2 * n, keyed_);
    const std::span<std::uint64_t> keyed = both.first(n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto p = static_cast<std::uint32_t>(positions[i]);
      keyed[i] = std::uint64_t{FourBytesAt(image_, p, offset)} << 32 | p;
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
      positions, scratch_.Take(n, positions_), counts, first_key, [&](std::int32_t p, int d) {
        return (FourBytesAt(image_, static_cast<std::uint32_t>(p), offset) >> (8 * d)) & 0xFF;
      });
  if (sorted.data() != positions.data()) std::copy(sorted.begin(), sorted.end(), positions.begin());
}

// Whether split_key_share or more of common_key_samples positions spread
// over positions have the key of the middle one, the key SplitAroundCommonKey
// splits around.
inline bool BucketSorter::MiddleKeyLooksCommon(std::span<const std::int32_t> positions,
                                               std::uint32_t offset) const {
  const std::size_t n = positions.size();
  const std::uint32_t samples = params_.common_key_samples;
  if (n <= samples) return false;
  const std::uint32_t pivot =
      FourBytesAt(image_, static_cast<std::uint32_t>(positions[n / 2]), offset);
  std::uint32_t equal = 0;
  for (std::uint32_t k = 0; k < samples; ++k) {
    const auto p = static_cast<std::uint32_t>(positions[n * k / samples]);
    equal += FourBytesAt(image_, p, offset) == pivot ? 1 : 0;
  }
  const Fraction share = params_.split_key_share;
  return std::uint64_t{share.den} * equal >= std::uint64_t{share.num} * samples;
}

// A large set of positions is mostly one key, as a long run of one byte
// value makes it: when the key of the middle position is that of half of
// them or more, they are split stably into those below it, those with it
// and those above it, and the first and last parts (few, as a rule) are
// sorted on their own. False, with nothing moved, when that key is rarer.
inline bool BucketSorter::SplitAroundCommonKey(std::span<std::int32_t> positions,
                                               std::uint32_t offset) {
  const std::size_t n = positions.size();
  const std::uint32_t pivot =
      FourBytesAt(image_, static_cast<std::uint32_t>(positions[n / 2]), offset);
  std::size_t below = 0;
  std::size_t equal = 0;
  for (const std::int32_t p : positions) {
    const std::uint32_t key = FourBytesAt(image_, static_cast<std::uint32_t>(p), offset);
    below += key < pivot ? 1 : 0;
    equal += key == pivot ? 1 : 0;
  }
  const Fraction share = params_.split_key_share;
  if (std::uint64_t{share.den} * equal < std::uint64_t{share.num} * n) {
    return false;
  }
  if (equal == n) return true;
  // Those with the key move up in place; only the others (at most half)
  // wait aside, then the ones with the key shift over to make room for
  // those below.
  const std::size_t others = n - equal;
  const std::span<std::int32_t> aside = scratch_.Take(others, positions_);
  std::size_t next_below = 0;
  std::size_t next_above = below;
  std::size_t kept = 0;
  for (const std::int32_t p : positions) {
    const std::uint32_t key = FourBytesAt(image_, static_cast<std::uint32_t>(p), offset);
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
inline std::span<T> BucketSorter::RadixPasses(std::span<T> items, std::span<T> scratch,
                                              const ByteCounts& counts, std::uint32_t first_key,
                                              Byte byte) {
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

// Sorts group, suffixes equal on their first depth bytes and in increasing
// position, by what follows: four bytes at a time by radix sort while
// the groups are large, by comparison once they are small (or deep);
// false when the budget ran out.
bool BucketSorter::SortDeeper(std::span<std::int32_t> group, std::uint32_t depth) {
  if (group.size() <= params_.comparison_sort_limit || depth >= params_.radix_depth_limit) {
    return SortBySuffix(group, depth);
  }
  budget_.Add(group.size() / params_.positions_per_radix_work + 1);  // what a radix pass costs
  if (budget_.exceeded()) return false;
  // Suffixes that end within the next four bytes go first, the shortest
  // first (as in SortBucket).
  ShortestFirst(group, depth + 4);
  RadixSortByFourBytes(group, depth);
  for (std::size_t i = 0; i < group.size();) {
    const auto p = static_cast<std::uint32_t>(group[i]);
    std::size_t j = i + 1;
    if (p + depth + 4 <= size_) {
      const std::uint32_t key = FourBytesAt(image_, p, depth);
      while (j < group.size() && static_cast<std::uint32_t>(group[j]) + depth + 4 <= size_ &&
             FourBytesAt(image_, static_cast<std::uint32_t>(group[j]), depth) == key) {
        ++j;
      }
    }
    // A group that four more bytes hardly split shares a long prefix (a
    // period, say): comparisons, with their budget, find out sooner.
    const std::span<std::int32_t> sub = group.subspan(i, j - i);
    const Fraction share = params_.hardly_split_share;
    const bool hardly_split =
        std::uint64_t{share.den} * sub.size() > std::uint64_t{share.num} * group.size();
    if (sub.size() > 1 &&
        !(hardly_split ? SortBySuffix(sub, depth + 4) : SortDeeper(sub, depth + 4))) {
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
inline bool BucketSorter::SortBySuffix(std::span<std::int32_t> group, std::uint32_t depth) {
  const std::size_t n = group.size();
  if (n > params_.keyed_merge_limit) {
    if (merge_.size() < n) merge_.resize(n);
    return MergeSort(
        group, std::span<std::int32_t>(merge_),
        [&](std::int32_t a, std::int32_t b) {
          return CompareSuffixes(image_, static_cast<std::uint32_t>(a),
                                 static_cast<std::uint32_t>(b), depth, budget_) < 0;
        },
        budget_);
  }
  // A small group sorts by insertion from the stack, a larger one by
  // merging, with room for the merge.
  std::array<KeyedSuffix, kMaxInsertionSortLimit> small;
  const bool insertion = n <= params_.insertion_sort_limit;
  const std::span<KeyedSuffix> both =
      insertion ? std::span<KeyedSuffix>(small.data(), n) : scratch_.Take(2 * n, keyed_suffixes_);
  const std::span<KeyedSuffix> items = both.first(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto p = static_cast<std::uint32_t>(group[i]);
    items[i] = {EightBytesAt(image_, p + depth).key, p};
  }
  budget_.Add(n);
  const auto before = [&](const KeyedSuffix& a, const KeyedSuffix& b) {
    if (a.key != b.key) return a.key < b.key;
    return CompareSuffixes(image_, a.position, b.position, depth, budget_) < 0;
  };
  if (!(insertion ? InsertionSort(items, before, budget_)
                  : MergeSort(items, both.subspan(n), before, budget_))) {
    return false;
  }
  for (std::size_t i = 0; i < n; ++i) group[i] = static_cast<std::int32_t>(items[i].position);
  return true;
}

}  // namespace verto::search
