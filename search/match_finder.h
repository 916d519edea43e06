// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The match search: for the current position of the new file, the longest
// string that also occurs in the old-file image, as a copy (position and
// length of at least 4) or a literal (length 1). Two variants follow the two
// token layouts. Every finder gives exactly the answers of the literal
// exhaustive search, early ends and compare limits included; the literal
// finder is the reference. docs/search.md describes the indexed one.

#ifndef VERTO_SEARCH_MATCH_FINDER_H_
#define VERTO_SEARCH_MATCH_FINDER_H_

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace verto::search {

struct Match {
  std::uint32_t length = 1;    ///< 1: a literal; else 4 <= length <= limit.
  std::uint32_t position = 0;  ///< Image position of the copy; kept unchanged after a literal.
};

/// A match finder over one old-file image. The image must stay alive and unchanged while
/// the finder is used.
class MatchFinder {
 public:
  virtual ~MatchFinder() = default;
  /// Small layout: the image is old_size bytes (below 65,536). REQUIRES: current.size() >= limit.
  virtual void SearchSmall(std::span<const std::uint8_t> current, std::uint32_t limit,
                           Match& match) = 0;
  /// Large layout: full_blocks blocks of 32,768 bytes, then a last block of last_block_size.
  /// REQUIRES: current.size() >= limit; the blocks lie inside the image given at construction.
  virtual void SearchLarge(std::span<const std::uint8_t> current, std::uint32_t limit,
                           std::uint32_t full_blocks, std::uint32_t last_block_size,
                           Match& match) = 0;
  /// How many positions from the start of current, at most max, certainly
  /// start no copy, whatever the layout and limit of their search (a
  /// position with fewer than 4 bytes left starts none). 0 is always a
  /// correct answer. REQUIRES: max <= current.size().
  virtual std::uint32_t CountCertainLiterals([[maybe_unused]] std::span<const std::uint8_t> current,
                                             [[maybe_unused]] std::uint32_t max) {
    return 0;
  }
  /// The same for many positions at once: bit k % 64 of marks[k / 64], for
  /// each k below count, is cleared where the position k of bytes certainly
  /// starts no copy and set where one may start; the bits from count to the
  /// end of the last word are cleared. Setting every bit is always correct.
  /// REQUIRES: count + 3 <= bytes.size(); marks.size() >= (count + 63) / 64.
  virtual void MarkCopyStarts(std::span<const std::uint8_t> bytes, std::uint32_t count,
                              std::span<std::uint64_t> marks);
};

/// MatchFinder::MarkCopyStarts where nothing is known: every bit below count set.
void MarkAllCopyStarts(std::uint32_t count, std::span<std::uint64_t> marks);

inline void MarkAllCopyStarts(std::uint32_t count, std::span<std::uint64_t> marks) {
  const std::uint32_t words = (count + 63) / 64;
  assert(marks.size() >= words);
  for (std::uint32_t w = 0; w < words; ++w) {
    const std::uint32_t bits = std::min<std::uint32_t>(64, count - w * 64);
    marks[w] = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  }
}

inline void MatchFinder::MarkCopyStarts([[maybe_unused]] std::span<const std::uint8_t> bytes,
                                        std::uint32_t count, std::span<std::uint64_t> marks) {
  MarkAllCopyStarts(count, marks);
}

/// The literal exhaustive search, the reference for every other finder.
std::unique_ptr<MatchFinder> MakeLiteralFinder(std::span<const std::uint8_t> image);
/// The indexed search: the same answers, near-linear time. Builds its index
/// once, in memory of its own; where that memory cannot be had, or runs out
/// later, the finder goes on as the literal search, with the same answers.
std::unique_ptr<MatchFinder> MakeIndexedFinder(std::span<const std::uint8_t> image);
/// The same, its index kept in memory given to it (all zero, untouched and
/// living as long as the finder) when that is large enough, as kIndexRoom is
/// for any image; else in memory of its own.
std::unique_ptr<MatchFinder> MakeIndexedFinder(std::span<const std::uint8_t> image,
                                               std::span<std::uint8_t> memory);
/// The memory that Create keeps after the old-file image for the index.
inline constexpr std::size_t kIndexRoom = std::size_t{11} << 18;  // 2.75 MiB

}  // namespace verto::search

#endif  // VERTO_SEARCH_MATCH_FINDER_H_
