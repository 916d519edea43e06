// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The indexed match search, exposed for its tests and benchmarks: the
// finder, the counters of the ways its queries took, and its parameters
// (tuning.h). Create makes it through MakeIndexedFinder (match_finder.h).
// docs/search.md gives the design. Which way each query goes is
// query_way.h; the steps, the chain over sorted suffixes and the fallbacks
// are indexed_search.h, private to the finder; the index (quad_index.h),
// trying buckets in turn (bucket_scan.h), sorting them (bucket_sorter.h),
// the suffix array and the range minimum are units of their own.

#ifndef VERTO_SEARCH_INDEXED_FINDER_H_
#define VERTO_SEARCH_INDEXED_FINDER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "search/match_finder.h"
#include "search/tuning.h"

namespace verto::search {

/// How often each way of answering a query ran over a finder's life, so
/// that a test can prove it reached the path it is named after.
struct SearchCounters {
  std::uint64_t filtered = 0;        ///< Queries the filter answered: no copy starts there.
  std::uint64_t scans = 0;           ///< Small buckets tried in turn.
  std::uint64_t keyed_scans = 0;     ///< Buckets tried in turn over their keys by a first query.
  std::uint64_t large_scans = 0;     ///< Buckets above revisit_scan_limit tried in turn.
  std::uint64_t restarts = 0;        ///< Of those, scans that gave up: asked again, sorted.
  std::uint64_t bucket_sorts = 0;    ///< Buckets sorted.
  std::uint64_t chains = 0;          ///< Queries answered over sorted suffixes.
  std::uint64_t group_tries = 0;     ///< Large groups equal on eight bytes tried in turn.
  std::uint64_t group_restarts = 0;  ///< Of those, tries that gave up.
  std::uint64_t group_sorts = 0;     ///< Groups sorted further.
  std::uint64_t suffix_array_fallbacks = 0;  ///< Every suffix sorted (once at most).
  std::uint64_t memory_fallbacks = 0;        ///< Memory ran out: the literal search took over.
};

class IndexedSearch;

class IndexedFinder final : public MatchFinder {
 public:
  /// Builds the index over image, with params (SearchParamsHold), in memory
  /// given (see QuadIndex) or of its own; throws std::bad_alloc when that
  /// cannot be had. The answers are the same for every params.
  explicit IndexedFinder(std::span<const std::uint8_t> image,
                         const SearchParams& params = kDefaultSearchParams,
                         std::span<std::uint8_t> memory = {});
  ~IndexedFinder() override;
  IndexedFinder(const IndexedFinder&) = delete;
  IndexedFinder& operator=(const IndexedFinder&) = delete;

  void SearchSmall(std::span<const std::uint8_t> current, std::uint32_t limit,
                   Match& match) override;
  void SearchLarge(std::span<const std::uint8_t> current, std::uint32_t limit,
                   std::uint32_t full_blocks, std::uint32_t last_block_size, Match& match) override;
  std::uint32_t CountCertainLiterals(std::span<const std::uint8_t> current,
                                     std::uint32_t max) override;
  void MarkCopyStarts(std::span<const std::uint8_t> bytes, std::uint32_t count,
                      std::span<std::uint64_t> marks) override;

  const SearchCounters& counters() const;

  /// The bucket of the four bytes at quad, sorted as the first query to
  /// reach it would sort it; empty if the budget ran out.
  std::vector<std::int32_t> BucketInOrder(const std::uint8_t* quad);

 private:
  std::unique_ptr<IndexedSearch> search_;
};

/// MakeIndexedFinder with other parameters.
std::unique_ptr<MatchFinder> MakeIndexedFinder(std::span<const std::uint8_t> image,
                                               const SearchParams& params);

/// The memory, all zero, that the index over an image of this size takes;
/// MakeIndexedFinder takes memory given to it when it is as large.
std::size_t IndexMemoryBytes(std::uint32_t image_size,
                             const SearchParams& params = kDefaultSearchParams);

/// The positions of the bucket that holds the four bytes at position, in
/// the order the finder sorts a bucket into when a query first reaches it:
/// by the first eight bytes of their suffixes, those inside a run of one
/// byte value wholly, other groups equal on eight bytes in position order.
/// REQUIRES: position + 4 <= image.size().
std::vector<std::int32_t> SortedBucketOf(std::span<const std::uint8_t> image,
                                         std::uint32_t position);

}  // namespace verto::search

#endif  // VERTO_SEARCH_INDEXED_FINDER_H_
