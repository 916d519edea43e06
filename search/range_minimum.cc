// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "search/range_minimum.h"

namespace verto::search {

// Builds the sparse table that Min reads and repairs it after the values change. Level 0 holds
// each block's minimum, and each higher level joins two neighbouring spans of the level below, so
// both functions work from the bottom up. The values are viewed, not copied: Update rereads them
// from the caller's array.
RangeMinimum::RangeMinimum(std::span<const std::int32_t> values, std::uint32_t block_bits)
    : values_(values), block_bits_(block_bits), block_(1u << block_bits) {
  const std::uint32_t n = static_cast<std::uint32_t>(values.size());
  // Rounded up, so a partial last block gets an entry: 33 values in blocks of 32 make 2.
  blocks_ = (n + block_ - 1) / block_;
  if (blocks_ == 0) return;
  // Levels go on while 2^j blocks fit: 5 blocks give 3 levels of 5, 4 and 2 entries, starting at
  // 0, 5 and 9.
  std::uint32_t levels = 1;
  while ((2u << (levels - 1)) <= blocks_) ++levels;
  std::uint32_t total = 0;
  for (std::uint32_t j = 0; j < levels; ++j) {
    level_start_.push_back(total);
    total += blocks_ - (1u << j) + 1;
  }
  table_.resize(total);
  for (std::uint32_t i = 0; i < blocks_; ++i) {
    table_[i] = ScanMin(i * block_, std::min(n, (i + 1) * block_));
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
  const std::uint32_t first = lo >> block_bits_;  // the blocks whose values changed
  // hi is exclusive: with blocks of 32, hi = 64 ends in block 1, not 2.
  const std::uint32_t last = (hi - 1) >> block_bits_;
  for (std::uint32_t i = first; i <= last; ++i) {
    table_[i] = ScanMin(i * block_, std::min(n, (i + 1) * block_));
  }
  for (std::uint32_t j = 1; j < level_start_.size(); ++j) {
    // Entry i covers blocks i to i + 2^j - 1.
    const std::uint32_t span = 1u << j;
    const std::int32_t* below = table_.data() + level_start_[j - 1];
    std::int32_t* level = table_.data() + level_start_[j];
    const std::uint32_t count = blocks_ - span + 1;
    // Entry i reaches first only if i + span - 1 >= first; the test keeps the unsigned difference
    // from wrapping. With 5 blocks and only block 3 changed, level 1 redoes entries 2 to 3 and
    // level 2 entries 0 to 1.
    const std::uint32_t from = first >= span - 1 ? first - (span - 1) : 0;
    const std::uint32_t to = std::min(last, count - 1);
    for (std::uint32_t i = from; i <= to; ++i) level[i] = std::min(below[i], below[i + span / 2]);
  }
}

}  // namespace verto::search
