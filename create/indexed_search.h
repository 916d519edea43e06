// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Internals of the indexed match search, exposed for its tests and
// benchmarks. The finder itself is made by MakeIndexedFinder
// (create/match_search.h).
//
// The finder puts the image positions in buckets by the hash of the four
// bytes that follow them. A small bucket is searched by trying its positions
// in turn; a larger one is sorted once, when a query first reaches it, into
// the order of its suffixes, and from then on answered with binary searches
// and range-minimum queries over it ("the lowest image position whose
// suffix starts with these k bytes"). When sorting buckets turns out costly,
// the finder sorts all suffixes of the image (a suffix array) and uses that.

#ifndef VERTO_CREATE_INDEXED_SEARCH_H_
#define VERTO_CREATE_INDEXED_SEARCH_H_

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "create/match_search.h"

namespace verto::create {

/// The size of a bucket up to which the finder tries its positions in turn
/// instead of sorting its suffixes.
inline constexpr std::uint32_t kDefaultScanLimit = 48;

/// The work (in comparisons of eight bytes) that sorting buckets may take,
/// per byte of the image, before the finder sorts every suffix instead.
inline constexpr std::uint32_t kDefaultSortWorkPerByte = 16;

/// How many queries try a bucket of up to about a thousand positions in turn
/// before it is sorted (at most 254).
inline constexpr std::uint32_t kDefaultScanVisits = 32;

/// MakeIndexedFinder with other limits; the answers are the same for every
/// choice. A sort_work_per_byte of 0 sorts every suffix at the first bucket
/// too large to scan (scan_visits then has no effect).
std::unique_ptr<MatchFinder> MakeIndexedFinder(std::span<const std::uint8_t> image,
                                               std::uint32_t scan_limit,
                                               std::uint32_t sort_work_per_byte,
                                               std::uint32_t scan_visits);

/// The memory, all zero, that the index over an image of this size takes;
/// MakeIndexedFinder takes memory given to it when it is as large.
std::size_t IndexMemoryBytes(std::uint32_t image_size);

/// The positions of the bucket that holds the four bytes at position, in
/// the order the finder sorts a bucket into when a query first reaches it:
/// by the first eight bytes of their suffixes, those inside a run of one
/// byte value wholly, other groups equal on eight bytes in position order.
/// REQUIRES: position + 4 <= image.size().
std::vector<std::int32_t> SortedBucketOf(std::span<const std::uint8_t> image,
                                         std::uint32_t position);

/// Sorts the suffixes of text (SA-IS, linear time). On return sa holds the
/// start positions of all suffixes in increasing lexicographic order; a
/// suffix that is a proper prefix of another sorts first.
/// REQUIRES: sa.size() == text.size(); text.size() < 2^31.
void BuildSuffixArray(std::span<const std::uint8_t> text, std::span<std::int32_t> sa);

/// Minimum of the values of a fixed array over any index range, answered
/// from a sparse table over blocks of 32 entries plus scans inside the two
/// end blocks. Takes about 0.4 bytes per entry besides the array.
class RangeMinimum {
 public:
  RangeMinimum() = default;
  /// values must stay alive and unchanged while this is used.
  explicit RangeMinimum(std::span<const std::int32_t> values);
  /// Minimum of values[lo..hi). REQUIRES: lo < hi <= values.size().
  std::int32_t Min(std::uint32_t lo, std::uint32_t hi) const;
  /// After values[lo..hi) changed (their order, say). REQUIRES: lo < hi <= values.size().
  void Update(std::uint32_t lo, std::uint32_t hi);

 private:
  static constexpr std::uint32_t kBlockBits = 5;
  static constexpr std::uint32_t kBlock = 1u << kBlockBits;
  std::int32_t ScanMin(std::uint32_t lo, std::uint32_t hi) const;

  std::span<const std::int32_t> values_;
  std::uint32_t blocks_ = 0;
  // Level j, entry i: the minimum over blocks i .. i + 2^j - 1; the levels
  // lie back to back, level j from level_start_[j].
  std::vector<std::int32_t> table_;
  std::vector<std::uint32_t> level_start_;
};

}  // namespace verto::create

#endif  // VERTO_CREATE_INDEXED_SEARCH_H_
