// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The minimum of a fixed array over any index range: the indexed search's
// "lowest image position whose suffix starts with these k bytes" over a
// range of sorted suffixes.

#ifndef VERTO_SEARCH_RANGE_MINIMUM_H_
#define VERTO_SEARCH_RANGE_MINIMUM_H_

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <span>
#include <vector>

#include "search/tuning.h"

namespace verto::search {

/// Minimum of the values of a fixed array over any index range, answered
/// from a sparse table over blocks of 2^block_bits entries (32 by default)
/// plus scans inside the two end blocks. Takes about 0.4 bytes per entry
/// besides the array with blocks of 32.
class RangeMinimum {
 public:
  RangeMinimum() = default;
  /// values must stay alive and unchanged while this is used.
  explicit RangeMinimum(std::span<const std::int32_t> values,
                        std::uint32_t block_bits = kDefaultSearchParams.range_minimum_block_bits);
  /// Minimum of values[lo..hi). REQUIRES: lo < hi <= values.size().
  std::int32_t Min(std::uint32_t lo, std::uint32_t hi) const;
  /// After values[lo..hi) changed (their order, say). REQUIRES: lo < hi <= values.size().
  void Update(std::uint32_t lo, std::uint32_t hi);

 private:
  std::int32_t ScanMin(std::uint32_t lo, std::uint32_t hi) const;

  std::span<const std::int32_t> values_;
  std::uint32_t block_bits_ = 0;
  std::uint32_t block_ = 1;
  std::uint32_t blocks_ = 0;
  // Level j, entry i: the minimum over blocks i .. i + 2^j - 1; the levels
  // lie back to back, level j from level_start_[j].
  std::vector<std::int32_t> table_;
  std::vector<std::uint32_t> level_start_;
};

// Min and ScanMin are asked at every step of a query's chain.

inline std::int32_t RangeMinimum::ScanMin(std::uint32_t lo, std::uint32_t hi) const {
  std::int32_t m = values_[lo];
  for (std::uint32_t i = lo + 1; i < hi; ++i) m = std::min(m, values_[i]);
  return m;
}

inline std::int32_t RangeMinimum::Min(std::uint32_t lo, std::uint32_t hi) const {
  assert(lo < hi && hi <= values_.size());
  const std::uint32_t first_full = (lo + block_ - 1) >> block_bits_;
  const std::uint32_t end_full = hi >> block_bits_;
  if (first_full >= end_full) return ScanMin(lo, hi);
  std::int32_t m = values_[lo];
  if (lo < first_full * block_) m = ScanMin(lo, first_full * block_);
  if (end_full * block_ < hi) m = std::min(m, ScanMin(end_full * block_, hi));
  const std::uint32_t count = end_full - first_full;
  const std::uint32_t j = static_cast<std::uint32_t>(std::bit_width(count)) - 1;
  const std::int32_t* level = table_.data() + level_start_[j];
  return std::min({m, level[first_full], level[end_full - (1u << j)]});
}

}  // namespace verto::search

#endif  // VERTO_SEARCH_RANGE_MINIMUM_H_
