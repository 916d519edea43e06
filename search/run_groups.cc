// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "search/run_groups.h"

#include <cassert>
#include <cstddef>

#include "search/bytes.h"
#include "search/suffix_order.h"

namespace verto::search {

bool OrderRunGroup(std::span<const std::uint8_t> image, std::span<std::int32_t> group,
                   std::uint8_t c, WorkBudget& budget, std::vector<Run>& scratch,
                   std::size_t in_turn) {
  std::vector<Run> runs[2];  // [0]: byte after smaller, [1]: larger
  for (std::size_t i = 0; i < group.size();) {
    // The positions rise, one apart inside a run.
    const std::size_t j = RisingEnd(group, i, in_turn);
    const std::uint32_t end = static_cast<std::uint32_t>(group[j - 1]) + 8;
    const std::uint32_t start = static_cast<std::uint32_t>(group[i]);
    const bool larger_after = end < image.size() && image[end] > c;
    runs[larger_after ? 1 : 0].push_back({end, end - start, EightBytesAt(image, end).key});
    i = j;
  }
  std::size_t out = 0;
  for (int kind = 0; kind < 2; ++kind) {
    std::vector<Run>& list = runs[kind];
    if (scratch.size() < list.size()) scratch.resize(list.size());
    const bool sorted = MergeSort(
        std::span<Run>(list), std::span<Run>(scratch),
        [&](const Run& a, const Run& b) {
          if (a.after != b.after) return a.after < b.after;
          return CompareSuffixes(image, a.end, b.end, 0, budget) < 0;
        },
        budget);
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
          const std::size_t slot = kind == 0 ? first + placed + k : first + total - placed - 1 - k;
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

}  // namespace verto::search
