// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Pieces that the sorts of suffixes share: comparing two suffixes on from a
// depth they agree on, comparison sorts that stop when the work budget runs
// out, and measuring a stretch of slots that all hold some property, as
// the inside of a long run makes them.

#ifndef VERTO_SEARCH_SUFFIX_ORDER_H_
#define VERTO_SEARCH_SUFFIX_ORDER_H_

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

#include "search/bytes.h"
#include "search/work_budget.h"

namespace verto::search {

/// Orders the suffixes at p and q of image, both at least depth bytes long
/// and equal on those: below 0 when p's is smaller. Charges its work.
inline int CompareSuffixes(std::span<const std::uint8_t> image, std::uint32_t p, std::uint32_t q,
                           std::uint32_t depth, WorkBudget& budget) {
  const auto size = static_cast<std::uint32_t>(image.size());
  const std::uint32_t p_left = size - p - depth;
  const std::uint32_t q_left = size - q - depth;
  const std::uint32_t both = std::min(p_left, q_left);
  const std::uint32_t common =
      CommonLength(image.data() + p + depth, image.data() + q + depth, both);
  budget.Add(common / 8 + 1);
  if (common == both) return p_left < q_left ? -1 : (p_left > q_left ? 1 : 0);
  return image[p + depth + common] < image[q + depth + common] ? -1 : 1;
}

/// Sorts items by less, merging runs of growing width; false as soon as the
/// budget is exceeded (the order is then unspecified).
/// REQUIRES: scratch.size() >= items.size().
template <typename T, typename Less>
[[nodiscard]] inline bool MergeSort(std::span<T> items, std::span<T> scratch, Less less,
                                    const WorkBudget& budget) {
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
      if (budget.exceeded()) return false;
    }
    std::swap(from, to);
  }
  if (from.data() != items.data()) std::copy(from.begin(), from.end(), items.begin());
  return true;
}

/// Sorts items by less, one insertion at a time; false as soon as the
/// budget is exceeded (the order is then unspecified).
template <typename T, typename Less>
[[nodiscard]] inline bool InsertionSort(std::span<T> items, Less less, const WorkBudget& budget) {
  for (std::size_t i = 1; i < items.size(); ++i) {
    const T item = items[i];
    std::size_t j = i;
    for (; j > 0 && less(item, items[j - 1]); --j) items[j] = items[j - 1];
    items[j] = item;
    if (budget.exceeded()) return false;
  }
  return true;
}

/// The first index from i + 1 on (below n) at which holds(index) fails,
/// where holds is true up to some index and false from there. A long
/// stretch, as the inside of a long run makes, is measured by steps that
/// double and then halve instead of one by one, after in_turn steps one at
/// a time (stretch_steps_in_turn; at least 1).
template <typename Holds>
inline std::size_t StretchEnd(std::size_t i, std::size_t n, std::size_t in_turn, Holds holds) {
  std::size_t j = i + 1;
  while (j < n && j - i < in_turn && holds(j)) ++j;
  if (j == n || j - i < in_turn) return j;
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

/// The end of the stretch of positions from slot i on that rise one at a
/// time (i + 1 when the next one does not).
inline std::size_t RisingEnd(std::span<const std::int32_t> positions, std::size_t i,
                             std::size_t in_turn) {
  return StretchEnd(i, positions.size(), in_turn, [&](std::size_t k) {
    return static_cast<std::size_t>(positions[k] - positions[i]) == k - i;
  });
}

}  // namespace verto::search

#endif  // VERTO_SEARCH_SUFFIX_ORDER_H_
