// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The inside of the indexed finder (indexed_finder.h is its face): the state
// it keeps per bucket and the steps a query is answered by. Only
// indexed_finder.cc includes this; the policy that chooses among the steps
// is query_way.h.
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

#ifndef VERTO_SEARCH_INDEXED_SEARCH_H_
#define VERTO_SEARCH_INDEXED_SEARCH_H_

#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "search/bucket_scan.h"
#include "search/bucket_sorter.h"
#include "search/indexed_finder.h"
#include "search/match_finder.h"
#include "search/quad_index.h"
#include "search/query_way.h"
#include "search/range_minimum.h"
#include "search/tuning.h"
#include "search/work_budget.h"

namespace verto::search {

// What the finder knows of each bucket, in two arrays of the index's memory
// (all zero at first), a byte and a word a bucket. A bucket is either
//
// * unsorted: the byte counts the queries that tried it in turn over its
//   keys (0 to kMaxScanVisits), the word tells where its keys start once
//   it is keyed; or
// * sorted: the byte holds kSortedMark, the word its index among the
//   sorted buckets (a sorted bucket has no keys to find).
//
// The two meanings share the word so that the memory touched per bucket
// stays five bytes; each is read only through the accessor of its phase.
class BucketStates {
 public:
  BucketStates(std::span<std::uint8_t> phases, std::span<std::uint32_t> places)
      : phases_(phases), places_(places) {}

  bool sorted(std::uint32_t b) const { return phases_[b] == kSortedMark; }

  // ---- An unsorted bucket.
  std::uint32_t visits(std::uint32_t b) const {
    assert(!sorted(b));
    return phases_[b];
  }
  void AddVisit(std::uint32_t b) {
    assert(visits(b) < kMaxScanVisits);
    ++phases_[b];
  }
  std::uint32_t keys_from(std::uint32_t b) const {
    assert(!sorted(b));
    return places_[b];
  }
  void set_keys_from(std::uint32_t b, std::uint32_t offset) {
    assert(!sorted(b));
    places_[b] = offset;
  }

  // ---- A sorted bucket.
  std::uint32_t sorted_index(std::uint32_t b) const {
    assert(sorted(b));
    return places_[b];
  }
  void SetSorted(std::uint32_t b, std::uint32_t index) {
    phases_[b] = kSortedMark;
    places_[b] = index;
  }

 private:
  static constexpr std::uint8_t kSortedMark = 255;
  static_assert(kMaxScanVisits < kSortedMark, "a visit count is never the sorted mark");
  std::span<std::uint8_t> phases_;
  std::span<std::uint32_t> places_;
};

class IndexedSearch {
 public:
  IndexedSearch(std::span<const std::uint8_t> image, const SearchParams& params,
                std::span<std::uint8_t> memory);

  void SearchSmall(std::span<const std::uint8_t> current, std::uint32_t limit, Match& match);
  void SearchLarge(std::span<const std::uint8_t> current, std::uint32_t limit,
                   std::uint32_t full_blocks, std::uint32_t last_block_size, Match& match);
  std::uint32_t CountCertainLiterals(std::span<const std::uint8_t> current, std::uint32_t max) {
    return index_.CountCertainLiterals(current, max);
  }
  void MarkCopyStarts(std::span<const std::uint8_t> bytes, std::uint32_t count,
                      std::uint64_t* marks) const {
    index_.MarkMayOccur(bytes, count, marks);
  }
  const SearchCounters& counters() const { return counters_; }
  std::vector<std::int32_t> BucketInOrder(const std::uint8_t* quad);

 private:
  // A sorted bucket: the lowest positions of its ranges of suffixes.
  struct SortedBucket {
    RangeMinimum minimum;
  };

  // The work a large bucket's scans may still take.
  struct LargeScan {
    std::uint32_t bucket;
    std::uint64_t left;
  };

  // ---- The query: the facts, the way, the steps.
  template <typename Rules>
  std::uint32_t Search(const std::uint8_t* current, const Rules& rules, Match& match);
  QueryFacts FactsOf(std::uint64_t hash, std::uint32_t bucket, SlotRange range) const;
  LargeScanPhase LargePhaseOf(std::uint32_t bucket) const;
  template <typename Rules>
  std::uint32_t ScanKeyedBucket(const std::uint8_t* current, std::uint32_t bucket, SlotRange range,
                                const Rules& rules, Match& match);
  void StartLargeScan(std::uint32_t bucket, SlotRange range);
  bool SamplesShareOneKey(SlotRange range) const;
  template <typename Rules>
  Attempt ScanLargeBucket(const std::uint8_t* current, std::uint32_t bucket, SlotRange range,
                          const Rules& rules, Match& match);
  template <typename Rules>
  Attempt ChainOverBucket(const std::uint8_t* current, std::uint32_t bucket, SlotRange range,
                          const Rules& rules, Match& match);
  template <typename Rules>
  std::uint32_t ChainOverSuffixArray(const std::uint8_t* current, const Rules& rules, Match& match);
  // The first step of the chain over the suffix array for four bytes.
  struct FirstStep {
    // Bit b % 64 set for each byte b that follows the four bytes in one of
    // those suffixes (every bit, when there were too many to read).
    std::uint64_t fifths = 0;
    std::uint32_t quad = 0;  // the four bytes, LoadLittle32
    std::uint32_t lo = 0;    // the slots of the suffixes that start with them
    std::uint32_t hi = 0;
    std::uint32_t position = 0;  // the lowest position among those, when any
    std::uint32_t key = 0;       // bytes 2 to 5 of its suffix
    bool noted = false;
  };
  static_assert(sizeof(FirstStep) <= 32, "a first step noted takes half a cache line");
  const FirstStep& FirstStepOf(const std::uint8_t* current);

  // ---- The chain and the groups it reaches.
  template <typename Rules>
  Attempt Chain(const std::uint8_t* current, SlotRange range, SortedBucket* bucket, SlotRange slots,
                const Rules& rules, Match& match);
  template <typename Rules>
  std::optional<Attempt> IntoGroup(const std::uint8_t* current, SlotRange range,
                                   SortedBucket& bucket, SlotRange slots, std::uint32_t p,
                                   std::uint32_t best, const Rules& rules, Match& match);
  bool SortGroup(SlotRange range, SortedBucket& bucket, SlotRange slots);
  int Compare(std::uint32_t p, const std::uint8_t* current, std::uint32_t from,
              std::uint32_t to) const;
  void Narrow(const std::uint8_t* current, std::uint32_t from, std::uint32_t to,
              SlotRange& range) const;
  void NarrowByKeys(const std::uint8_t* current, std::uint32_t from, std::uint32_t to,
                    SlotRange& range) const;
  void NarrowWhole(const std::uint8_t* current, std::uint32_t from, std::uint32_t to,
                   SlotRange& range) const;

  // ---- The steps that change what the finder knows.
  const std::uint32_t* KeysOf(std::uint32_t bucket) const {
    return index_.keys().data() + states_.keys_from(bucket);
  }
  void KeyBucket(std::uint32_t bucket, SlotRange range);
  void SortBucket(std::uint32_t bucket, SlotRange range);
  void SortSuffixes();
  // Runs step, which may take memory; false, with the literal search taking
  // over from the next query on, when that ran out. Only the steps that
  // take memory run so, the queries' common paths take none.
  template <typename Step>
  bool WithMemory(Step step);

  std::span<const std::uint8_t> image_;
  std::uint32_t size_;
  SearchParams params_;
  WorkBudget budget_;
  // The queries after which every suffix is sorted, and those asked so far.
  std::uint64_t sort_all_after_;
  std::uint64_t queries_ = 0;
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
  // Once the mode is kSuffixArray, the index's positions are the suffix
  // array, minimum_ is over it, pair_starts_[k] is the first slot of
  // the suffixes whose first two bytes (the byte after the last one read
  // as 0) make k or more as a big-endian number, and rank_keys_ (in the
  // memory of the buckets' keys, no longer used) holds bytes 2 to 5 of
  // each suffix in slot order (FourBytesAt), so that the chain narrows to
  // six bytes without reading the image.
  SearchMode mode_ = SearchMode::kBuckets;
  RangeMinimum minimum_;
  std::vector<std::uint32_t> pair_starts_;
  std::span<std::uint32_t> rank_keys_;
  // The first steps of the chain, by a hash of the four bytes: most queries
  // start with one of a few thousand four-byte strings.
  std::vector<FirstStep> first_steps_;
  SearchCounters counters_;
  // The search that takes over when memory runs out (the query under way is
  // asked again of it); made up front, so that taking over needs none.
  std::unique_ptr<MatchFinder> literal_;
};

}  // namespace verto::search

#endif  // VERTO_SEARCH_INDEXED_SEARCH_H_
