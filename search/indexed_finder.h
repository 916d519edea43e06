// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The indexed match search, exposed for its tests and benchmarks; Create
// makes it through MakeIndexedFinder (match_finder.h). docs/search.md gives
// the design; this unit holds only the policy: which way each query is
// answered, the chain of candidates over sorted suffixes, and the
// fallbacks. The index (quad_index.h), trying buckets in turn
// (bucket_scan.h), sorting them (bucket_sorter.h), the suffix array and
// the range minimum are units of their own; every threshold is in tuning.h.
//
// The chain answers each query by following the candidates that can change
// the result, instead of trying every occurrence of the first byte:
//
// * A candidate that is compared always has a compare limit above best, so
//   one that agrees with the current string on best bytes or fewer can never
//   change best or the position; it may be skipped.
// * For a fixed best, an early end that holds at one candidate holds at
//   every later one, so the early end need only be tested at the candidates
//   that are not skipped.
//
// The next candidate is therefore the lowest image position whose suffix
// agrees with the current string on at least best + 1 bytes: in a sorted
// bucket those suffixes form one range, narrowed by binary search, whose
// lowest position is a range-minimum query. Every step of the chain raises
// best, so a query costs about (match length + 1) times log(image size).

#ifndef VERTO_SEARCH_INDEXED_FINDER_H_
#define VERTO_SEARCH_INDEXED_FINDER_H_

#include <cassert>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "search/bucket_scan.h"
#include "search/bucket_sorter.h"
#include "search/match_finder.h"
#include "search/quad_index.h"
#include "search/range_minimum.h"
#include "search/tuning.h"
#include "search/work_budget.h"

namespace verto::create::search {

/// The limits of an indexed finder; the answers are the same for every
/// choice. A sort_work_per_byte of 0 sorts every suffix at the first bucket
/// too large to scan (scan_visits then has no effect).
struct FinderLimits {
  /// The size of a bucket up to which its positions are tried in turn.
  std::uint32_t scan_limit = kDefaultScanLimit;
  /// The work that sorting may take per image byte (see WorkBudget).
  std::uint32_t sort_work_per_byte = kDefaultSortWorkPerByte;
  /// How many queries try a bucket of up to kRevisitScanLimit positions in
  /// turn before it is sorted (at most 254).
  std::uint32_t scan_visits = kDefaultScanVisits;
};

/// How often each way of answering a query ran over a finder's life, so
/// that a test can prove it reached the path it is named after.
struct SearchCounters {
  std::uint64_t filtered = 0;        ///< Queries the filter answered: no copy starts there.
  std::uint64_t scans = 0;           ///< Small buckets tried in turn.
  std::uint64_t keyed_scans = 0;     ///< Buckets tried in turn over their keys by a first query.
  std::uint64_t large_scans = 0;     ///< Buckets above kRevisitScanLimit tried in turn.
  std::uint64_t restarts = 0;        ///< Of those, scans that gave up: asked again, sorted.
  std::uint64_t bucket_sorts = 0;    ///< Buckets sorted.
  std::uint64_t chains = 0;          ///< Queries answered over sorted suffixes.
  std::uint64_t group_tries = 0;     ///< Large groups equal on eight bytes tried in turn.
  std::uint64_t group_restarts = 0;  ///< Of those, tries that gave up.
  std::uint64_t group_sorts = 0;     ///< Groups sorted further.
  std::uint64_t suffix_array_fallbacks = 0;  ///< Every suffix sorted (once at most).
  std::uint64_t memory_fallbacks = 0;        ///< Memory ran out: the literal search took over.
};

class IndexedFinder final : public MatchFinder {
 public:
  /// Builds the index over image in memory given (see QuadIndex) or of its
  /// own; throws std::bad_alloc when that cannot be had.
  IndexedFinder(std::span<const std::uint8_t> image, const FinderLimits& limits,
                std::span<std::uint8_t> memory = {});

  void SearchSmall(std::span<const std::uint8_t> current, std::uint32_t limit,
                   Match& match) override;
  void SearchLarge(std::span<const std::uint8_t> current, std::uint32_t limit,
                   std::uint32_t full_blocks, std::uint32_t last_block_size, Match& match) override;
  std::uint32_t CountCertainLiterals(std::span<const std::uint8_t> current,
                                     std::uint32_t max) override {
    return index_.CountCertainLiterals(current, max);
  }

  const SearchCounters& counters() const { return counters_; }

  /// The bucket of the four bytes at quad, sorted as the first query to
  /// reach it would sort it; empty if the budget ran out.
  std::vector<std::int32_t> BucketInOrder(const std::uint8_t* quad);

 private:
  // A sorted bucket: the lowest positions of its ranges of suffixes.
  struct SortedBucket {
    RangeMinimum minimum;
  };

  // What the finder knows of each bucket, in two arrays of the index's
  // memory: a byte, how many queries tried it in turn while it was
  // unsorted or that it is sorted; and a word, where its keys start while
  // it is unsorted or its place among the sorted buckets.
  class BucketStates {
   public:
    BucketStates(std::span<std::uint8_t> visits, std::span<std::uint32_t> places)
        : visits_(visits), places_(places) {}
    static constexpr std::uint32_t kMaxVisits = 254;

    bool sorted(std::uint32_t b) const { return visits_[b] == kSortedMark; }
    std::uint32_t visits(std::uint32_t b) const {
      assert(!sorted(b));
      return visits_[b];
    }
    void AddVisit(std::uint32_t b) {
      assert(visits(b) < kMaxVisits);
      ++visits_[b];
    }
    std::uint32_t keys_from(std::uint32_t b) const {
      assert(!sorted(b));
      return places_[b];
    }
    void set_keys_from(std::uint32_t b, std::uint32_t offset) {
      assert(!sorted(b));
      places_[b] = offset;
    }
    std::uint32_t sorted_index(std::uint32_t b) const {
      assert(sorted(b));
      return places_[b];
    }
    void SetSorted(std::uint32_t b, std::uint32_t index) {
      visits_[b] = kSortedMark;
      places_[b] = index;
    }

   private:
    static constexpr std::uint8_t kSortedMark = 255;
    std::span<std::uint8_t> visits_;
    std::span<std::uint32_t> places_;
  };

  // The work a large bucket's scans may still take.
  struct LargeScan {
    std::uint32_t bucket;
    std::uint64_t left;
  };

  template <typename Rules>
  std::uint32_t Search(const std::uint8_t* current, const Rules& rules, Match& match);
  template <typename Rules>
  Attempt Chain(const std::uint8_t* current, SlotRange range, SortedBucket* bucket, SlotRange slots,
                const Rules& rules, Match& match);
  int Compare(std::uint32_t p, const std::uint8_t* current, std::uint32_t from,
              std::uint32_t to) const;
  void Narrow(const std::uint8_t* current, std::uint32_t from, std::uint32_t to,
              SlotRange& range) const;
  const std::uint32_t* KeysOf(std::uint32_t bucket) const {
    return index_.keys().data() + states_.keys_from(bucket);
  }
  void KeyBucket(std::uint32_t bucket, SlotRange range);
  std::uint64_t& LargeScanLeft(std::uint32_t bucket, SlotRange range);
  void SortBucket(std::uint32_t bucket, SlotRange range);
  void SortSuffixes();
  // Runs step, which may take memory; false, with the literal search taking
  // over from the next query on, when that ran out. Only the steps that
  // take memory run so, the queries' common paths take none.
  template <typename Step>
  bool WithMemory(Step step);

  std::span<const std::uint8_t> image_;
  std::uint32_t size_;
  std::uint32_t scan_limit_;
  std::uint8_t scan_visits_;
  WorkBudget budget_;
  QuadIndex index_;
  BucketScanner scanner_;
  BucketSorter sorter_;
  BucketStates states_;
  UnsortedMarks marks_;
  std::uint32_t keys_used_ = 0;
  std::vector<SortedBucket> sorted_;
  std::vector<LargeScan> large_scans_;
  // How many queries have tried each large unsorted group in turn, by its
  // first slot.
  std::unordered_map<std::uint32_t, std::uint32_t> group_visits_;
  // Once every suffix is sorted, the index's positions are the suffix array
  // and minimum_ is over it.
  bool whole_sorted_ = false;
  RangeMinimum minimum_;
  SearchCounters counters_;
  // The search that takes over when memory runs out (the query under way is
  // asked again of it); made up front, so that taking over needs none.
  std::unique_ptr<MatchFinder> literal_;
  bool literal_only_ = false;
};

/// MakeIndexedFinder with other limits.
std::unique_ptr<MatchFinder> MakeIndexedFinder(std::span<const std::uint8_t> image,
                                               const FinderLimits& limits);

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

}  // namespace verto::create::search

#endif  // VERTO_SEARCH_INDEXED_FINDER_H_
