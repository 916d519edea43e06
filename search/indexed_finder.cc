// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Which way a query is answered: the filter first (no copy can start);
// then a bucket small enough is tried in turn; a bucket of up to about a
// thousand positions too, by its first few queries, over the keys noted
// beside it (sorting costs several times one such search, and most buckets
// are reached only a few times); a larger bucket is tried in turn until its
// scans have cost about as much as sorting it would. Any other bucket is sorted when a query first
// reaches it, and answered by the chain from then on. The comparisons that sorting and the searches
// of the larger buckets make count against a budget per image byte; an image on which it would run
// out (a short pattern repeated many times, say) gets all its suffixes sorted instead, in linear
// time, and the chain runs over the whole suffix array.

#include "search/indexed_finder.h"

#include <algorithm>
#include <array>
#include <new>
#include <utility>

#include "search/bytes.h"
#include "search/layout_rules.h"
#include "search/suffix_array.h"

namespace verto::create::search {

IndexedFinder::IndexedFinder(std::span<const std::uint8_t> image, const FinderLimits& limits,
                             std::span<std::uint8_t> memory)
    : image_(image),
      size_(static_cast<std::uint32_t>(image.size())),
      scan_limit_(limits.scan_limit),
      scan_visits_(static_cast<std::uint8_t>(
          std::min<std::uint32_t>(limits.scan_visits, BucketStates::kMaxVisits))),
      budget_(std::uint64_t{limits.sort_work_per_byte} * size_),
      index_(image, memory),
      scanner_(image, index_.order()),
      sorter_(image, budget_),
      states_(index_.bucket_visits(), index_.bucket_places()),
      marks_(index_.unsorted_marks()),
      literal_(MakeLiteralFinder(image)) {
  sorter_.set_spare(index_.SpareAfter(keys_used_));
}

void IndexedFinder::SearchSmall(std::span<const std::uint8_t> current, std::uint32_t limit,
                                Match& match) {
  assert(current.size() >= limit);
  if (literal_only_) return literal_->SearchSmall(current, limit, match);
  if (limit < kShortestCopy) {
    match.length = 1;
    return;
  }
  const Match before = match;
  const std::uint32_t best = Search(current.data(), SmallRules{size_, limit}, match);
  if (literal_only_) [[unlikely]] {
    match = before;  // memory ran out part way
    return literal_->SearchSmall(current, limit, match);
  }
  match.length = best < kShortestCopy ? 1 : best;
}

void IndexedFinder::SearchLarge(std::span<const std::uint8_t> current, std::uint32_t limit,
                                std::uint32_t full_blocks, std::uint32_t last_block_size,
                                Match& match) {
  assert(current.size() >= limit);
  assert(std::uint64_t{full_blocks} * kBlockSize + last_block_size <= image_.size());
  if (literal_only_) {
    return literal_->SearchLarge(current, limit, full_blocks, last_block_size, match);
  }
  if (limit < kShortestCopy) {
    match.length = 1;
    return;
  }
  const Match before = match;
  const std::uint32_t best =
      Search(current.data(), LargeRules{full_blocks, last_block_size, limit}, match);
  if (literal_only_) [[unlikely]] {
    match = before;  // memory ran out part way
    return literal_->SearchLarge(current, limit, full_blocks, last_block_size, match);
  }
  match.length = best < kShortestCopy ? 1 : best;
}

template <typename Step>
inline bool IndexedFinder::WithMemory(Step step) {
  try {
    step();
    return true;
  } catch (const std::bad_alloc&) {
    // The index may be part way through a change; it is not asked again.
    literal_only_ = true;
    ++counters_.memory_fallbacks;
    return false;
  }
}

std::vector<std::int32_t> IndexedFinder::BucketInOrder(const std::uint8_t* quad) {
  const SlotRange range = index_.Bucket(index_.BucketOf(QuadHash(quad)));
  if (!sorter_.SortBucket(index_.Slice(range), range.lo, marks_)) return {};
  const std::span<const std::int32_t> slots = index_.Slice(range);
  return {slots.begin(), slots.end()};
}

template <typename Rules>
inline std::uint32_t IndexedFinder::Search(const std::uint8_t* current, const Rules& rules,
                                           Match& match) {
  const std::uint64_t h = QuadHash(current);
  if (!index_.MayOccur(h)) {
    ++counters_.filtered;
    return kNoCopy;
  }
  if (!whole_sorted_) {
    const std::uint32_t bucket = index_.BucketOf(h);
    SlotRange range = index_.Bucket(bucket);
    if (!states_.sorted(bucket)) {
      const std::uint32_t positions = range.size();
      if (positions <= scan_limit_) {
        ++counters_.scans;
        return scanner_.Scan(current, range, rules, match, nullptr);
      }
      if (positions <= kRevisitScanLimit && states_.visits(bucket) < scan_visits_ &&
          budget_.left()) {
        const bool first_visit = states_.visits(bucket) == 0;
        states_.AddVisit(bucket);
        if (first_visit) KeyBucket(bucket, range);
        ++counters_.keyed_scans;
        // Without an allowance the scan never gives up.
        return scanner_.ScanKeyed(current, range, KeysOf(bucket), rules, match, budget_).best();
      }
      if (positions > kRevisitScanLimit && budget_.left()) {
        std::uint64_t* left_at = nullptr;
        if (!WithMemory([&] { left_at = &LargeScanLeft(bucket, range); })) return kNoCopy;
        std::uint64_t& left = *left_at;
        if (left > 0) {
          ++counters_.large_scans;
          const std::uint64_t before = budget_.used();
          const Attempt scanned =
              scanner_.ScanKeyed(current, range, KeysOf(bucket), rules, match, budget_, left);
          left -= std::min(left, budget_.used() - before);
          if (!scanned.gave_up()) return scanned.best();
          ++counters_.restarts;
        }
      }
      if (!WithMemory([&] { SortBucket(bucket, range); })) return kNoCopy;
    }
    if (!whole_sorted_) {
      const SlotRange whole_bucket = range;
      Narrow(current, 0, 4, range);
      const Attempt chained =
          Chain(current, range, &sorted_[states_.sorted_index(bucket)], whole_bucket, rules, match);
      if (!chained.gave_up() || literal_only_) return chained.best();
      // A group would have taken too long to sort.
      if (!WithMemory([&] { SortSuffixes(); })) return kNoCopy;
    }
  }
  SlotRange range{0, size_};
  Narrow(current, 0, 4, range);
  // Over the suffix array no group is left to sort: the chain never gives up.
  return Chain(current, range, nullptr, SlotRange{0, size_}, rules, match).best();
}

// Sorts a bucket that a query reached, or every suffix when the budget
// does not reach or ran out.
inline void IndexedFinder::SortBucket(std::uint32_t bucket, SlotRange range) {
  if (budget_.limit() > 0 && sorter_.SortBucket(index_.Slice(range), range.lo, marks_)) {
    ++counters_.bucket_sorts;
    sorted_.push_back(SortedBucket{RangeMinimum(index_.Slice(range))});
    states_.SetSorted(bucket, static_cast<std::uint32_t>(sorted_.size() - 1));
  } else {
    SortSuffixes();
  }
}

// Notes the keys of a bucket that will be tried in turn, so that its
// searches pass over most slots without reading the image. The keys of the
// buckets are laid out in the order they are first tried, so that the
// memory touched grows with the slots keyed.
inline void IndexedFinder::KeyBucket(std::uint32_t bucket, SlotRange range) {
  states_.set_keys_from(bucket, keys_used_);
  scanner_.NoteKeys(range, index_.keys().data() + keys_used_);
  keys_used_ += range.size();
  budget_.Add(range.size());
  sorter_.set_spare(index_.SpareAfter(keys_used_));
}

// A bucket of more than kRevisitScanLimit positions costs much to sort,
// while as a rule only a few queries reach it: it is tried in turn until
// its scans have taken kMidScanWorkPerPosition times its size in work, or
// scan_visits_ times when it is too large for the keyed radix sort, and
// never more than a share of what is left of the budget, so that sorting
// still fits in it; then it is sorted. Not so when
// most of its suffixes agree on their first eight bytes (seen from
// positions spread over it), as inside long runs of one byte value or of
// a short pattern: its keys would pass nearly every position, each then
// compared at length, while it sorts quickly or not at all (then every
// suffix is sorted). Returns the work its scans may still take; the first
// call for a bucket keys it when that is not 0.
inline std::uint64_t& IndexedFinder::LargeScanLeft(std::uint32_t bucket, SlotRange range) {
  for (LargeScan& large : large_scans_) {
    if (large.bucket == bucket) return large.left;
  }
  const std::uint32_t n = range.size();
  const std::span<const std::int32_t> order = index_.order();
  std::array<std::uint64_t, kCommonKeySamples> keys;
  for (std::uint32_t k = 0; k < kCommonKeySamples; ++k) {
    const auto p =
        static_cast<std::uint32_t>(order[range.lo + std::uint64_t{n} * k / kCommonKeySamples]);
    keys[k] = EightBytesAt(image_, p).key;
  }
  std::sort(keys.begin(), keys.end());
  std::uint32_t most = 0;
  for (std::uint32_t k = 0, j = 0; k < kCommonKeySamples; k = j) {
    while (j < kCommonKeySamples && keys[j] == keys[k]) ++j;
    most = std::max(most, j - k);
  }
  const bool common_key = std::uint64_t{kCommonKeyShare.den} * most >=
                          std::uint64_t{kCommonKeyShare.num} * kCommonKeySamples;
  std::uint64_t left = 0;
  if (!common_key && scan_visits_ > 0) {
    KeyBucket(bucket, range);
    const std::uint64_t per_position = n > kKeyedSortLimit ? scan_visits_ : kMidScanWorkPerPosition;
    left = std::min(per_position * n,
                    budget_.remaining() * kLargeScanBudgetShare.num / kLargeScanBudgetShare.den);
  }
  large_scans_.push_back({bucket, left});
  return large_scans_.back().left;
}

// Sorts every suffix of the image; the buckets are no longer used.
inline void IndexedFinder::SortSuffixes() {
  ++counters_.suffix_array_fallbacks;
  BuildSuffixArray(image_, index_.order());
  minimum_ = RangeMinimum(index_.order());
  sorted_.clear();
  whole_sorted_ = true;
}

// Orders the suffix at p against current on bytes [from, to), where both
// agree on the bytes before from: below 0 when the suffix is smaller
// (also when it ends first), 0 when it holds those bytes.
inline int IndexedFinder::Compare(std::uint32_t p, const std::uint8_t* current, std::uint32_t from,
                                  std::uint32_t to) const {
  const std::uint32_t available = size_ - p - from;
  const std::uint32_t wanted = to - from;
  const std::uint32_t common =
      CommonLength(image_.data() + p + from, current + from, std::min(available, wanted));
  if (common == wanted) return 0;
  if (common == available) return -1;
  return image_[p + from + common] < current[from + common] ? -1 : 1;
}

// REQUIRES: the suffixes in range are sorted, and every one agrees with
// current on its first `from` bytes. Leaves in range those that agree on
// the first `to` bytes.
inline void IndexedFinder::Narrow(const std::uint8_t* current, std::uint32_t from, std::uint32_t to,
                                  SlotRange& range) const {
  const std::span<const std::int32_t> order = index_.order();
  std::uint32_t lo = range.lo;
  std::uint32_t hi = range.hi;
  while (lo < hi) {  // the first suffix not below current's bytes
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (Compare(static_cast<std::uint32_t>(order[mid]), current, from, to) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  range.lo = lo;
  hi = range.hi;
  while (lo < hi) {  // the first suffix above them
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (Compare(static_cast<std::uint32_t>(order[mid]), current, from, to) <= 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  range.hi = lo;
}

// The chain of candidates over sorted suffixes; range holds those that
// agree with current on 4 bytes. In a bucket (whose slots are `slots`),
// the suffixes that agree on eight bytes may have been left in position
// order: a small group is then tried in turn, a larger one sorted now.
// Gives up when that sort ran out of budget.
template <typename Rules>
inline Attempt IndexedFinder::Chain(const std::uint8_t* current, SlotRange range,
                                    SortedBucket* bucket, SlotRange slots, const Rules& rules,
                                    Match& match) {
  ++counters_.chains;
  std::uint32_t best = kNoCopy;
  const std::uint32_t end = rules.end();
  const RangeMinimum& minimum = bucket != nullptr ? bucket->minimum : minimum_;
  // Invariant: range holds the suffixes that agree with current on
  // best + 1 bytes.
  while (range.lo < range.hi) {
    const std::uint32_t p =
        static_cast<std::uint32_t>(minimum.Min(range.lo - slots.lo, range.hi - slots.lo));
    if (p >= end || rules.EndsAt(p, best)) break;
    const std::uint32_t limit = rules.CompareLimit(p);  // above best
    std::uint32_t known = best + 1;
    const std::uint32_t m =
        known + CommonLength(current + known, image_.data() + p + known, limit - known);
    match.position = p;
    if (m == limit) return Attempt::Answer(limit);
    best = m;
    if (bucket != nullptr && best >= 8) {
      if (known < 8) {
        Narrow(current, known, 8, range);
        known = 8;
      }
      if (marks_.marked(range.lo)) {
        // The group holds every candidate still to come; those up to p
        // agree on fewer bytes than best.
        if (range.size() <= kGroupScanLimit) {
          return scanner_.TryInTurn(current, range, 8, p + 1, best, rules, match);
        }
        // A larger one too, by its first few queries, unless its suffixes
        // agree far on: then it is sorted at the first query that finds
        // that out.
        std::uint32_t* visits_at = nullptr;
        if (!WithMemory([&] { visits_at = &group_visits_[range.lo]; })) {
          return Attempt::Answer(kNoCopy);
        }
        std::uint32_t& visits = *visits_at;
        if (budget_.left() && visits < kGroupVisits) {
          ++visits;
          ++counters_.group_tries;
          const std::uint64_t allowance = std::uint64_t{kGroupTryWorkPerPosition} * range.size();
          const Attempt tried =
              scanner_.TryInTurn(current, range, 8, p + 1, best, rules, match, &budget_, allowance);
          if (!tried.gave_up()) return tried;
          ++counters_.group_restarts;
          visits = kGroupVisits;
          match.position = p;  // the chain's own candidate so far
        }
        ++counters_.group_sorts;
        bool sorted = false;
        if (!WithMemory([&] { sorted = sorter_.SortDeeper(index_.Slice(range), 8); })) {
          return Attempt::Answer(kNoCopy);
        }
        if (!sorted) return Attempt::GiveUp();
        for (std::uint32_t i = range.lo; i < range.hi; ++i) marks_.Clear(i);
        bucket->minimum.Update(range.lo - slots.lo, range.hi - slots.lo);
      }
    }
    Narrow(current, known, m + 1, range);
  }
  return Attempt::Answer(best);
}

std::unique_ptr<MatchFinder> MakeIndexedFinder(std::span<const std::uint8_t> image,
                                               const FinderLimits& limits) {
  try {
    return std::make_unique<IndexedFinder>(image, limits);
  } catch (const std::bad_alloc&) {
    return MakeLiteralFinder(image);
  }
}

std::unique_ptr<MatchFinder> MakeIndexedFinder(std::span<const std::uint8_t> image,
                                               std::span<std::uint8_t> memory) {
  try {
    return std::make_unique<IndexedFinder>(image, FinderLimits{}, memory);
  } catch (const std::bad_alloc&) {
    return MakeLiteralFinder(image);
  }
}

std::unique_ptr<MatchFinder> MakeIndexedFinder(std::span<const std::uint8_t> image) {
  return MakeIndexedFinder(image, FinderLimits{});
}

std::size_t IndexMemoryBytes(std::uint32_t image_size) {
  return QuadIndex::MemoryBytes(image_size);
}

std::vector<std::int32_t> SortedBucketOf(std::span<const std::uint8_t> image,
                                         std::uint32_t position) {
  assert(position + 4 <= image.size());
  IndexedFinder finder(image, FinderLimits{0, 1u << 20, 0});
  return finder.BucketInOrder(image.data() + position);
}

}  // namespace verto::create::search
