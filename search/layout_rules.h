// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The rules of the two token layouts as the indexed search asks them of a
// candidate position: where the search ends early for the best length so
// far, and how far a comparison may run. They are those of the literal
// search (literal_finder.cc), which walks the image in the same order.

#ifndef VERTO_SEARCH_LAYOUT_RULES_H_
#define VERTO_SEARCH_LAYOUT_RULES_H_

#include <algorithm>
#include <cstdint>

#include "image/old_image.h"

namespace verto::search {

/// The shortest copy; a search answers with a literal until it finds a
/// candidate that shares more than kNoCopy bytes.
inline constexpr std::uint32_t kShortestCopy = 4;
inline constexpr std::uint32_t kNoCopy = kShortestCopy - 1;

/// The small layout: one run of image bytes; a candidate's room is the rest
/// of the image.
struct SmallRules {
  std::uint32_t size;
  std::uint32_t limit;

  std::uint32_t end() const { return size; }
  bool EndsAt(std::uint32_t p, std::uint32_t best) const { return size - p - 1 <= best; }
  std::uint32_t CompareLimit(std::uint32_t p) const { return std::min(size - p, limit); }
  /// The lowest position at which EndsAt(p, best) holds (it holds at every
  /// later one), and a position below which every compare limit is limit.
  std::uint32_t FirstEnd(std::uint32_t best) const { return size > best ? size - 1 - best : 0; }
  std::uint32_t WholeLimitBelow() const { return size >= limit ? size - limit + 1 : 0; }
};

/// The large layout: full blocks, then a last block; a comparison may run
/// on into the block after the candidate's.
struct LargeRules {
  std::uint32_t full_blocks;
  std::uint32_t last_block_size;
  std::uint32_t limit;

  std::uint32_t end() const { return full_blocks * image::kBlockSize + last_block_size; }
  /// The bytes of p's block after p.
  std::uint32_t After(std::uint32_t p) const {
    const std::uint32_t block = p / image::kBlockSize;
    const std::uint32_t block_size = block < full_blocks ? image::kBlockSize : last_block_size;
    return block * image::kBlockSize + block_size - p - 1;
  }
  bool EndsAt(std::uint32_t p, std::uint32_t best) const {
    if (After(p) > best) return false;
    const std::uint32_t block = p / image::kBlockSize;
    return block == full_blocks || (block + 1 == full_blocks && last_block_size < best);
  }
  std::uint32_t CompareLimit(std::uint32_t p) const {
    const std::uint32_t block = p / image::kBlockSize;
    const std::uint32_t next = block + 1 < full_blocks    ? image::kBlockSize
                               : block + 1 == full_blocks ? last_block_size
                                                          : 0;
    const std::uint32_t room = After(p) + 1;
    return room > limit ? limit : std::min(room + next, limit);
  }
  /// The lowest position at which EndsAt(p, best) holds (it holds at every
  /// later one): the last best + 1 positions of the last block, or from
  /// those of the last full block on when the last block is shorter than
  /// best. And a position below which every compare limit is limit: before
  /// the last full block, a comparison may always run on through a whole
  /// block (limit stays below 32,768).
  std::uint32_t FirstEnd(std::uint32_t best) const {
    const std::uint32_t block_end = full_blocks > 0 && last_block_size < best
                                        ? full_blocks * image::kBlockSize
                                        : full_blocks * image::kBlockSize + last_block_size;
    return block_end > best ? block_end - 1 - best : 0;
  }
  std::uint32_t WholeLimitBelow() const {
    return full_blocks > 0 ? (full_blocks - 1) * image::kBlockSize : 0;
  }
};

}  // namespace verto::search

#endif  // VERTO_SEARCH_LAYOUT_RULES_H_
