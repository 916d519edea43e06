// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Sorting the suffixes of one bucket of the index, when a query first
// reaches a bucket too large to try in turn, and sorting a group of them
// further when a query gets that far.
//
// A bucket is sorted by the first eight bytes of its suffixes with a radix
// sort. Suffixes inside a run of one byte value are ordered from the run
// lengths at once (run_groups.h); other groups that agree on eight bytes
// stay in position order, marked, until a query gets that far, which then
// sorts the group further (SortDeeper): four bytes at a time by radix sort
// while it is large, by comparison once it is small or deep. Every step
// charges its work to the budget and stops once that is exceeded.

#ifndef VERTO_SEARCH_BUCKET_SORTER_H_
#define VERTO_SEARCH_BUCKET_SORTER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "search/run_groups.h"
#include "search/sort_scratch.h"
#include "search/tuning.h"
#include "search/work_budget.h"

namespace verto::search {

/// A mark per slot of the positions: the slot lies in a group of suffixes
/// that agree on their first eight bytes and were left in increasing
/// position. Over bits that start all clear and outlive this.
class UnsortedMarks {
 public:
  explicit UnsortedMarks(std::span<std::uint64_t> bits) : bits_(bits) {}
  void Mark(std::size_t slot) { bits_[slot >> 6] |= std::uint64_t{1} << (slot & 63); }
  void Clear(std::size_t slot) { bits_[slot >> 6] &= ~(std::uint64_t{1} << (slot & 63)); }
  bool marked(std::size_t slot) const { return ((bits_[slot >> 6] >> (slot & 63)) & 1) != 0; }

 private:
  std::span<std::uint64_t> bits_;
};

class BucketSorter {
 public:
  /// image and budget must outlive the sorter.
  BucketSorter(std::span<const std::uint8_t> image, WorkBudget& budget, const SearchParams& params)
      : image_(image),
        size_(static_cast<std::uint32_t>(image.size())),
        budget_(budget),
        params_(params) {}

  /// The spare memory of the index that the sorts may use for a while.
  void set_spare(std::span<std::uint8_t> spare) { scratch_.set_spare(spare); }

  /// Sorts the suffixes of one bucket, slots (from slot first_slot of the
  /// positions, in increasing position), in place: by their first eight
  /// bytes, runs of one byte value wholly, and marks the other groups that
  /// agree on eight bytes, which stay in increasing position. False when
  /// the budget ran out (the order is then unspecified).
  [[nodiscard]] bool SortBucket(std::span<std::int32_t> slots, std::uint32_t first_slot,
                                UnsortedMarks& marks);

  /// Sorts group, suffixes equal on their first depth bytes and in
  /// increasing position, by what follows; false when the budget ran out.
  [[nodiscard]] bool SortDeeper(std::span<std::int32_t> group, std::uint32_t depth);

 private:
  // counts[d][v]: how many items have the value v in byte d, 0 the last.
  using ByteCounts = std::uint32_t[4][256];
  // On how many of their first bytes (zero past the image's end) all the
  // suffixes of a set agree: fewer than four, four, or eight.
  enum class Agreement { kFourDiffer, kFour, kEight };
  struct KeyedSuffix {
    std::uint64_t key;
    std::uint32_t position;
  };

  std::size_t GroupEnd(std::span<const std::int32_t> slots, std::size_t i, std::uint64_t key) const;
  void ShortestFirst(std::span<std::int32_t> positions, std::uint32_t length) const;
  void RadixSortByEightBytes(std::span<std::int32_t> positions);
  Agreement FirstBytesAgreement(std::span<const std::int32_t> positions) const;
  void RadixSortByFourBytes(std::span<std::int32_t> positions, std::uint32_t offset);
  bool MiddleKeyLooksCommon(std::span<const std::int32_t> positions, std::uint32_t offset) const;
  bool SplitAroundCommonKey(std::span<std::int32_t> positions, std::uint32_t offset);
  template <typename T, typename Byte>
  static std::span<T> RadixPasses(std::span<T> items, std::span<T> scratch,
                                  const ByteCounts& counts, std::uint32_t first_key, Byte byte);
  bool SortBySuffix(std::span<std::int32_t> group, std::uint32_t depth);

  std::span<const std::uint8_t> image_;
  std::uint32_t size_;
  WorkBudget& budget_;
  SearchParams params_;
  SortScratch scratch_;
  // Room for the sorts when the spare memory is too small (see SortScratch).
  std::vector<std::uint64_t> keyed_;
  std::vector<std::int32_t> positions_;
  std::vector<KeyedSuffix> keyed_suffixes_;
  std::vector<std::int32_t> merge_;
  std::vector<Run> runs_;
};

}  // namespace verto::search

#endif  // VERTO_SEARCH_BUCKET_SORTER_H_
