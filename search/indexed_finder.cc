// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The steps of a query and the state they keep; ChooseWay (query_way.h)
// says which step a query takes. In short: the filter first (no copy can
// start); then a bucket small enough is tried in turn; a bucket of up to
// about a thousand positions too, by its first few queries, over the keys
// noted beside it (sorting costs several times one such search, and most
// buckets are reached only a few times); a larger bucket is tried in turn
// until its scans have cost about as much as sorting it would. Any other
// bucket is sorted when a query first reaches it, and answered by the
// chain from then on. The comparisons that sorting and the searches of the
// larger buckets make count against a budget per image byte; an image on
// which it would run out (a short pattern repeated many times, say) gets
// all its suffixes sorted instead, in linear time, and the chain runs over
// the whole suffix array.

#include "search/indexed_finder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <new>
#include <utility>

#include "search/bytes.h"
#include "search/indexed_search.h"
#include "search/layout_rules.h"
#include "search/suffix_array.h"

namespace verto::search {
namespace {

// The pairs of bytes that start a suffix.
constexpr std::uint32_t kPairs = 1u << 16;

// Spreads four bytes over the first steps noted (Knuth's multiplier).
constexpr std::uint32_t kFirstStepMultiplier = 2654435761u;

// The bytes of each suffix that the keys of the suffix array hold: 2 to 5
// (the first two come from the pair's range).
constexpr std::uint32_t kRankKeyFrom = 2;
constexpr std::uint32_t kRankKeyTo = 6;

// The first of keys[lo..hi) whose bytes above `shift` are not below want
// (kAbove false) or are above it (kAbove true), or hi; the keys are in
// increasing order. Without branches on the keys, which a query reads at
// places no processor can guess.
template <bool kAbove>
std::uint32_t FirstKeyPast(const std::uint32_t* keys, std::uint32_t lo, std::uint32_t hi,
                           std::uint32_t shift, std::uint32_t want) {
  const auto before = [&](std::uint32_t key) {
    return kAbove ? (key >> shift) <= want : (key >> shift) < want;
  };
  const std::uint32_t* base = keys + lo;
  std::uint32_t n = hi - lo;
  if (n == 0) return lo;
  while (n > 1) {
    const std::uint32_t half = n / 2;
    base += before(base[half - 1]) ? half : 0;
    n -= half;
  }
  base += before(*base) ? 1 : 0;
  return static_cast<std::uint32_t>(base - keys);
}

}  // namespace

IndexedSearch::IndexedSearch(std::span<const std::uint8_t> image, const SearchParams& params,
                             std::span<std::uint8_t> memory)
    : image_(image),
      size_(static_cast<std::uint32_t>(image.size())),
      params_(params),
      budget_(std::uint64_t{params.sort_work_per_byte} * size_),
      sort_all_after_(std::uint64_t{params.sort_all_queries_per_byte} * size_),
      index_(image, memory, params),
      scanner_(image, index_.order(), index_.in_vectors()),
      sorter_(image, budget_, params),
      states_(index_.bucket_visits(), index_.bucket_places()),
      marks_(index_.unsorted_marks()),
      literal_(MakeLiteralFinder(image)) {
  assert(SearchParamsHold(params));
  params_.scan_visits = std::min(params_.scan_visits, kMaxScanVisits);
  sorter_.set_spare(index_.SpareAfter(keys_used_));
}

void IndexedSearch::SearchSmall(std::span<const std::uint8_t> current, std::uint32_t limit,
                                Match& match) {
  assert(current.size() >= limit);
  if (mode_ == SearchMode::kLiteral) return literal_->SearchSmall(current, limit, match);
  if (limit < kShortestCopy) {
    match.length = 1;
    return;
  }
  const Match before = match;
  const std::uint32_t best = Search(current.data(), SmallRules{size_, limit}, match);
  if (mode_ == SearchMode::kLiteral) [[unlikely]] {
    match = before;  // memory ran out part way
    return literal_->SearchSmall(current, limit, match);
  }
  match.length = best < kShortestCopy ? 1 : best;
}

void IndexedSearch::SearchLarge(std::span<const std::uint8_t> current, std::uint32_t limit,
                                std::uint32_t full_blocks, std::uint32_t last_block_size,
                                Match& match) {
  assert(current.size() >= limit);
  assert(std::uint64_t{full_blocks} * image::kBlockSize + last_block_size <= image_.size());
  if (mode_ == SearchMode::kLiteral) {
    return literal_->SearchLarge(current, limit, full_blocks, last_block_size, match);
  }
  if (limit < kShortestCopy) {
    match.length = 1;
    return;
  }
  const Match before = match;
  const std::uint32_t best =
      Search(current.data(), LargeRules{full_blocks, last_block_size, limit}, match);
  if (mode_ == SearchMode::kLiteral) [[unlikely]] {
    match = before;  // memory ran out part way
    return literal_->SearchLarge(current, limit, full_blocks, last_block_size, match);
  }
  match.length = best < kShortestCopy ? 1 : best;
}

template <typename Step>
inline bool IndexedSearch::WithMemory(Step step) {
  try {
    step();
    return true;
  } catch (const std::bad_alloc&) {
    // The index may be part way through a change; it is not asked again.
    mode_ = SearchMode::kLiteral;
    ++counters_.memory_fallbacks;
    return false;
  }
}

std::vector<std::int32_t> IndexedSearch::BucketInOrder(const std::uint8_t* quad) {
  const SlotRange range = index_.Bucket(index_.BucketOf(QuadHash(quad)));
  if (!sorter_.SortBucket(index_.Slice(range), range.lo, marks_)) return {};
  const std::span<const std::int32_t> slots = index_.Slice(range);
  return {slots.begin(), slots.end()};
}

// ---- The query.

// Asks ChooseWay for the way of the query and takes it; a step that only
// changed what the finder knows (sorted a bucket or every suffix, started
// a large scan, gave up) asks again. Each such step moves the bucket on
// (not started, scanning, done, sorted; or every suffix sorted, or the
// literal search), so the loop ends within a few rounds. kNoCopy when
// memory ran out: the caller then asks the literal search.
template <typename Rules>
inline std::uint32_t IndexedSearch::Search(const std::uint8_t* current, const Rules& rules,
                                           Match& match) {
  const std::uint64_t h = QuadHash(current);
  const std::uint32_t bucket = index_.BucketOf(h);
  // The buckets are not read once every suffix is sorted (the mode never
  // goes back).
  const SlotRange range = mode_ == SearchMode::kBuckets ? index_.Bucket(bucket) : SlotRange{0, 0};
  ++queries_;
  for (;;) {
    switch (ChooseWay(FactsOf(h, bucket, range), params_)) {
      case Way::kLiteralSearch:
        return kNoCopy;
      case Way::kFiltered:
        ++counters_.filtered;
        return kNoCopy;
      case Way::kWholeChain:
        return ChainOverSuffixArray(current, rules, match);
      case Way::kScan:
        ++counters_.scans;
        return scanner_.Scan(current, range, rules, match, nullptr);
      case Way::kKeyedScan:
        return ScanKeyedBucket(current, bucket, range, rules, match);
      case Way::kStartLargeScan:
        WithMemory([&] { StartLargeScan(bucket, range); });
        break;
      case Way::kLargeScan: {
        const Attempt scanned = ScanLargeBucket(current, bucket, range, rules, match);
        if (!scanned.gave_up()) return scanned.best();
        break;
      }
      case Way::kSortBucket:
        WithMemory([&] { SortBucket(bucket, range); });
        break;
      case Way::kSortSuffixes:
        WithMemory([&] { SortSuffixes(); });
        break;
      case Way::kChain: {
        const Attempt chained = ChainOverBucket(current, bucket, range, rules, match);
        if (!chained.gave_up()) return chained.best();
        // A group would have taken too long to sort.
        WithMemory([&] { SortSuffixes(); });
        break;
      }
    }
  }
}

inline QueryFacts IndexedSearch::FactsOf(std::uint64_t hash, std::uint32_t bucket,
                                         SlotRange range) const {
  QueryFacts facts;
  facts.mode = mode_;
  facts.may_occur = index_.MayOccur(hash);
  if (mode_ != SearchMode::kBuckets || !facts.may_occur) return facts;
  facts.many_queries = queries_ > sort_all_after_;
  if (facts.many_queries) return facts;
  facts.bucket_sorted = states_.sorted(bucket);
  if (facts.bucket_sorted) return facts;
  facts.positions = range.size();
  facts.budget_left = budget_.left();
  if (facts.positions <= params_.revisit_scan_limit) {
    facts.visits = states_.visits(bucket);
  } else if (facts.positions > params_.scan_limit) {
    facts.large = LargePhaseOf(bucket);
  }
  return facts;
}

inline LargeScanPhase IndexedSearch::LargePhaseOf(std::uint32_t bucket) const {
  for (const LargeScan& large : large_scans_) {
    if (large.bucket == bucket) {
      return large.left > 0 ? LargeScanPhase::kScanning : LargeScanPhase::kDone;
    }
  }
  return LargeScanPhase::kNotStarted;
}

// A bucket tried in turn by its first queries: the first notes its keys.
template <typename Rules>
inline std::uint32_t IndexedSearch::ScanKeyedBucket(const std::uint8_t* current,
                                                    std::uint32_t bucket, SlotRange range,
                                                    const Rules& rules, Match& match) {
  const bool first_visit = states_.visits(bucket) == 0;
  states_.AddVisit(bucket);
  if (first_visit) KeyBucket(bucket, range);
  ++counters_.keyed_scans;
  // Without an allowance the scan never gives up.
  return scanner_.ScanKeyed(current, range, KeysOf(bucket), rules, match, budget_).best();
}

// A bucket of more than revisit_scan_limit positions costs much to sort,
// while as a rule only a few queries reach it: it is tried in turn until
// its scans have taken mid_scan_work_per_position times its size in work,
// or scan_visits times when it is too large for the keyed radix sort, and
// never more than a share of what is left of the budget, so that sorting
// still fits in it; then it is sorted. Not so when most of its suffixes agree on their first eight
// bytes (SamplesShareOneKey): its keys would pass nearly every position,
// each then compared at length, while it sorts quickly or not at all (then
// every suffix is sorted); it is given no allowance. Any other is keyed
// first, its allowance then taken from what is left of the budget.
inline void IndexedSearch::StartLargeScan(std::uint32_t bucket, SlotRange range) {
  const std::uint32_t n = range.size();
  std::uint64_t left = 0;
  if (params_.scan_visits > 0 && !SamplesShareOneKey(range)) {
    KeyBucket(bucket, range);
    const std::uint64_t per_position =
        n > params_.keyed_sort_limit ? params_.scan_visits : params_.mid_scan_work_per_position;
    const Fraction share = params_.large_scan_budget_share;
    left = std::min(per_position * n, budget_.remaining() * share.num / share.den);
  }
  large_scans_.push_back({bucket, left});
}

// Whether common_key_share or more of the positions sampled evenly over
// range share their first eight bytes, as inside long runs of one byte
// value or of a short pattern.
inline bool IndexedSearch::SamplesShareOneKey(SlotRange range) const {
  const std::uint32_t n = range.size();
  const std::uint32_t samples = params_.common_key_samples;
  const std::span<const std::int32_t> order = index_.order();
  std::array<std::uint64_t, kMaxCommonKeySamples> keys;
  for (std::uint32_t k = 0; k < samples; ++k) {
    const auto p = static_cast<std::uint32_t>(order[range.lo + std::uint64_t{n} * k / samples]);
    keys[k] = EightBytesAt(image_, p).key;
  }
  std::sort(keys.begin(), keys.begin() + samples);
  std::uint32_t most = 0;
  for (std::uint32_t k = 0, j = 0; k < samples; k = j) {
    while (j < samples && keys[j] == keys[k]) ++j;
    most = std::max(most, j - k);
  }
  const Fraction share = params_.common_key_share;
  return std::uint64_t{share.den} * most >= std::uint64_t{share.num} * samples;
}

// A large bucket tried in turn over its keys while its allowance lasts;
// the work taken comes off it. Gives up when it ran out.
template <typename Rules>
inline Attempt IndexedSearch::ScanLargeBucket(const std::uint8_t* current, std::uint32_t bucket,
                                              SlotRange range, const Rules& rules, Match& match) {
  auto large = std::find_if(large_scans_.begin(), large_scans_.end(),
                            [&](const LargeScan& l) { return l.bucket == bucket; });
  assert(large != large_scans_.end() && large->left > 0);
  ++counters_.large_scans;
  const std::uint64_t before = budget_.used();
  const Attempt scanned =
      scanner_.ScanKeyed(current, range, KeysOf(bucket), rules, match, budget_, large->left);
  large->left -= std::min(large->left, budget_.used() - before);
  if (scanned.gave_up()) ++counters_.restarts;
  return scanned;
}

// The chain over a sorted bucket, from the suffixes that agree with
// current on four bytes.
template <typename Rules>
inline Attempt IndexedSearch::ChainOverBucket(const std::uint8_t* current, std::uint32_t bucket,
                                              SlotRange range, const Rules& rules, Match& match) {
  SlotRange agree = range;
  Narrow(current, 0, 4, agree);
  return Chain(current, agree, &sorted_[states_.sorted_index(bucket)], range, rules, match);
}

// Over the suffix array no group is left to sort: the chain never gives up.
// It starts from the suffixes that begin with current's first two bytes
// (and the last suffix, one byte long, when that is their first byte).
template <typename Rules>
inline std::uint32_t IndexedSearch::ChainOverSuffixArray(const std::uint8_t* current,
                                                         const Rules& rules, Match& match) {
  ++counters_.chains;
  const FirstStep& first = FirstStepOf(current);
  SlotRange range{first.lo, first.hi};
  const std::span<const std::int32_t> order = index_.order();
  const std::uint32_t end = rules.end();
  // Bytes 2 to 5 of current, read only when the search may read them.
  const std::uint32_t wanted =
      rules.limit >= kRankKeyTo ? LoadBig32(current + kRankKeyFrom) : std::uint32_t{0};
  std::uint32_t best = kNoCopy;
  // Invariant: range holds the suffixes that agree with current on
  // best + 1 bytes.
  while (range.lo < range.hi) {
    // The lowest position in range and, where known, bytes 2 to 5 of its
    // suffix: at the first step, from the step noted for the four bytes;
    // in a small range, found by reading it, which gives its slot.
    std::uint32_t p = first.position;
    std::uint32_t key = first.key;
    bool keyed = best == kNoCopy;
    if (!keyed) {
      if (range.size() <= params_.whole_scan_slots) {
        std::uint32_t slot = range.lo;
        p = static_cast<std::uint32_t>(order[slot]);
        for (std::uint32_t i = range.lo + 1; i < range.hi; ++i) {
          const auto q = static_cast<std::uint32_t>(order[i]);
          if (q < p) {
            p = q;
            slot = i;
          }
        }
        key = rank_keys_[slot];
        keyed = true;
      } else {
        p = static_cast<std::uint32_t>(minimum_.Min(range.lo, range.hi));
      }
    }
    if (p >= end || rules.EndsAt(p, best)) break;
    const std::uint32_t limit = rules.CompareLimit(p);  // above best
    const std::uint32_t known = best + 1;
    std::uint32_t m = 0;
    if (keyed && known < kRankKeyTo && limit >= kRankKeyTo) {
      // The key tells how far bytes 2 to 5 agree (the suffix holds them, as
      // its compare limit does); the image is read past them only.
      const std::uint32_t diff = key ^ wanted;
      m = diff != 0 ? kRankKeyFrom + static_cast<std::uint32_t>(std::countl_zero(diff)) / 8
                    : kRankKeyTo + CommonLength(current + kRankKeyTo,
                                                image_.data() + p + kRankKeyTo, limit - kRankKeyTo);
    } else {
      m = known + CommonLength(current + known, image_.data() + p + known, limit - known);
    }
    match.position = p;
    if (m == limit) return limit;
    best = m;
    // No suffix of the four bytes' range may go on with current's fifth.
    if (known == kShortestCopy && m == kShortestCopy &&
        ((first.fifths >> (current[kShortestCopy] & 63)) & 1) == 0) {
      break;
    }
    NarrowWhole(current, known, m + 1, range);
  }
  return best;
}

// The first step of the chain over the suffix array for current's first
// four bytes, from the steps noted, or worked out and noted: the range of
// the suffixes that start with them (from those that start with the first
// two), its lowest position, and bytes 2 to 5 there (zeros past the
// image's end).
inline const IndexedSearch::FirstStep& IndexedSearch::FirstStepOf(const std::uint8_t* current) {
  const std::uint32_t quad = LoadLittle32(current);
  const std::uint32_t hash = quad * kFirstStepMultiplier;  // its top bits pick the step
  FirstStep& first = first_steps_[static_cast<std::uint32_t>(
      (std::uint64_t{hash} << params_.first_step_bits) >> 32)];
  if (first.noted && first.quad == quad) return first;
  const std::uint32_t pair = std::uint32_t{current[0]} << 8 | current[1];
  SlotRange range{pair_starts_[pair], pair_starts_[pair + 1]};
  NarrowByKeys(current, kRankKeyFrom, kShortestCopy, range);
  first.quad = quad;
  first.lo = range.lo;
  first.hi = range.hi;
  first.noted = true;
  if (range.lo < range.hi) {
    first.position = static_cast<std::uint32_t>(minimum_.Min(range.lo, range.hi));
    first.key = FourBytesAt(image_, first.position, kRankKeyFrom);
  }
  first.fifths = ~std::uint64_t{0};
  if (range.size() <= params_.fifth_scan_slots) {
    first.fifths = 0;
    for (std::uint32_t i = range.lo; i < range.hi; ++i) {
      first.fifths |= std::uint64_t{1} << ((rank_keys_[i] >> 8) & 63);
    }
  }
  return first;
}

// ---- The steps that change what the finder knows.

// Sorts a bucket that a query reached, or every suffix when the budget
// does not reach or ran out.
inline void IndexedSearch::SortBucket(std::uint32_t bucket, SlotRange range) {
  if (budget_.limit() > 0 && sorter_.SortBucket(index_.Slice(range), range.lo, marks_)) {
    ++counters_.bucket_sorts;
    sorted_.push_back(
        SortedBucket{RangeMinimum(index_.Slice(range), params_.range_minimum_block_bits)});
    states_.SetSorted(bucket, static_cast<std::uint32_t>(sorted_.size() - 1));
  } else {
    SortSuffixes();
  }
}

// Notes the keys of a bucket that will be tried in turn, so that its
// searches pass over most slots without reading the image. The keys of the
// buckets are laid out in the order they are first tried, so that the
// memory touched grows with the slots keyed.
inline void IndexedSearch::KeyBucket(std::uint32_t bucket, SlotRange range) {
  states_.set_keys_from(bucket, keys_used_);
  scanner_.NoteKeys(range, index_.keys().data() + keys_used_);
  keys_used_ += range.size();
  budget_.Add(range.size());
  sorter_.set_spare(index_.SpareAfter(keys_used_));
}

// Sorts every suffix of the image; the buckets are no longer used. The
// suffixes by their first two bytes lie in that order in the suffix array,
// the last one (one byte long) first among those of its byte: counted, they
// give the range where each pair of bytes starts.
inline void IndexedSearch::SortSuffixes() {
  ++counters_.suffix_array_fallbacks;
  BuildSuffixArray(image_, index_.order(), params_.induce_spare_buckets);
  minimum_ = RangeMinimum(index_.order(), params_.range_minimum_block_bits);
  pair_starts_.assign(kPairs + 1, 0);
  for (std::uint32_t p = 0; p < size_; ++p) {
    const std::uint32_t next = p + 1 < size_ ? image_[p + 1] : 0;
    ++pair_starts_[(std::uint32_t{image_[p]} << 8 | next) + 1];
  }
  for (std::uint32_t k = 0; k < kPairs; ++k) pair_starts_[k + 1] += pair_starts_[k];
  first_steps_.assign(std::size_t{1} << params_.first_step_bits, FirstStep{});
  const std::span<const std::int32_t> order = index_.order();
  index_.KeepKeysInSmallPages();
  rank_keys_ = index_.keys().first(size_);
  for (std::uint32_t r = 0; r < size_; ++r) {
    rank_keys_[r] = FourBytesAt(image_, static_cast<std::uint32_t>(order[r]), kRankKeyFrom);
  }
  sorted_.clear();
  mode_ = SearchMode::kSuffixArray;
}

// Orders the suffix at p against current on bytes [from, to), where both
// agree on the bytes before from: below 0 when the suffix is smaller
// (also when it ends first), 0 when it holds those bytes.
inline int IndexedSearch::Compare(std::uint32_t p, const std::uint8_t* current, std::uint32_t from,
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
inline void IndexedSearch::Narrow(const std::uint8_t* current, std::uint32_t from, std::uint32_t to,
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
  if (lo == range.hi || Compare(static_cast<std::uint32_t>(order[lo]), current, from, to) != 0) {
    range.hi = lo;  // none holds them
    return;
  }
  ++lo;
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

// Narrow over the suffix array, where bytes 2 to 5 of every suffix are
// kept in slot order. REQUIRES: as for Narrow, and from >= 2.
inline void IndexedSearch::NarrowByKeys(const std::uint8_t* current,
                                        [[maybe_unused]] std::uint32_t from, std::uint32_t to,
                                        SlotRange& range) const {
  assert(kRankKeyFrom <= from && from < to && to <= kRankKeyTo);
  const std::uint32_t shift = 8 * (kRankKeyTo - to);
  std::uint32_t want = 0;
  for (std::uint32_t i = kRankKeyFrom; i < to; ++i) want = want << 8 | current[i];
  const std::uint32_t* keys = rank_keys_.data();
  const std::span<const std::int32_t> order = index_.order();
  std::uint32_t lo = FirstKeyPast<false>(keys, range.lo, range.hi, shift, want);
  // A suffix shorter than `to` bytes whose key (zeros past the image's end)
  // equals current's is a prefix of every other such suffix, so it comes
  // first among them, and it is below current's bytes.
  while (lo < range.hi && (keys[lo] >> shift) == want &&
         static_cast<std::uint32_t>(order[lo]) + to > size_) {
    ++lo;
  }
  range.lo = lo;
  if (lo == range.hi || (keys[lo] >> shift) != want) {
    range.hi = lo;
    return;
  }
  range.hi = FirstKeyPast<true>(keys, lo + 1, range.hi, shift, want);
}

// Narrow over the suffix array: by the keys up to six bytes, then over the
// image. REQUIRES: as for Narrow, and from >= 2.
inline void IndexedSearch::NarrowWhole(const std::uint8_t* current, std::uint32_t from,
                                       std::uint32_t to, SlotRange& range) const {
  if (from < kRankKeyTo) {
    const std::uint32_t keyed = std::min(to, kRankKeyTo);
    NarrowByKeys(current, from, keyed, range);
    from = keyed;
  }
  if (from < to && range.lo < range.hi) Narrow(current, from, to, range);
}

// ---- The chain.

// The chain of candidates over sorted suffixes; range holds those that
// agree with current on 4 bytes. In a bucket (whose slots are `slots`),
// the suffixes that agree on eight bytes may have been left in position
// order: the query then goes into that group (IntoGroup). Gives up when
// sorting the group ran out of budget.
template <typename Rules>
inline Attempt IndexedSearch::Chain(const std::uint8_t* current, SlotRange range,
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
        const std::optional<Attempt> grouped =
            IntoGroup(current, range, *bucket, slots, p, best, rules, match);
        if (grouped) return *grouped;
      }
    }
    if (bucket != nullptr) {
      Narrow(current, known, m + 1, range);
    } else {
      NarrowWhole(current, known, m + 1, range);
    }
  }
  return Attempt::Answer(best);
}

// A query of the chain reached range, a group of suffixes that agree on
// eight bytes and were left in position order; it holds every candidate
// still to come (those up to p agree on fewer bytes than best). The
// group is tried in turn (ChooseGroupWay), the answer; or sorted further,
// and nothing when the chain is to go on over it.
template <typename Rules>
inline std::optional<Attempt> IndexedSearch::IntoGroup(const std::uint8_t* current, SlotRange range,
                                                       SortedBucket& bucket, SlotRange slots,
                                                       std::uint32_t p, std::uint32_t best,
                                                       const Rules& rules, Match& match) {
  GroupFacts facts{.positions = range.size(), .visits = 0, .budget_left = budget_.left()};
  std::uint32_t* visits = nullptr;
  if (facts.positions > params_.group_scan_limit) {
    if (!WithMemory([&] { visits = &group_visits_[range.lo]; })) return Attempt::Answer(kNoCopy);
    facts.visits = *visits;
  }
  switch (ChooseGroupWay(facts, params_)) {
    case GroupWay::kTryInTurn:
      return scanner_.TryInTurn(current, range, 8, p + 1, best, rules, match);
    case GroupWay::kTryThenSort: {
      // Unless its suffixes agree far on: then it is sorted at the first
      // query that finds that out.
      ++*visits;
      ++counters_.group_tries;
      const std::uint64_t allowance =
          std::uint64_t{params_.group_try_work_per_position} * range.size();
      const Attempt tried =
          scanner_.TryInTurn(current, range, 8, p + 1, best, rules, match, &budget_, allowance);
      if (!tried.gave_up()) return tried;
      ++counters_.group_restarts;
      *visits = params_.group_visits;
      match.position = p;  // the chain's own candidate so far
      break;
    }
    case GroupWay::kSort:
      break;
  }
  bool sorted = false;
  if (!WithMemory([&] { sorted = SortGroup(range, bucket, slots); })) {
    return Attempt::Answer(kNoCopy);
  }
  if (!sorted) return Attempt::GiveUp();
  return std::nullopt;
}

// Sorts a group further and updates the bucket's minima over it; false
// when the budget ran out.
inline bool IndexedSearch::SortGroup(SlotRange range, SortedBucket& bucket, SlotRange slots) {
  ++counters_.group_sorts;
  if (!sorter_.SortDeeper(index_.Slice(range), 8)) return false;
  for (std::uint32_t i = range.lo; i < range.hi; ++i) marks_.Clear(i);
  bucket.minimum.Update(range.lo - slots.lo, range.hi - slots.lo);
  return true;
}

// ---- The finder.

IndexedFinder::IndexedFinder(std::span<const std::uint8_t> image, const SearchParams& params,
                             std::span<std::uint8_t> memory)
    : search_(std::make_unique<IndexedSearch>(image, params, memory)) {}

IndexedFinder::~IndexedFinder() = default;

void IndexedFinder::SearchSmall(std::span<const std::uint8_t> current, std::uint32_t limit,
                                Match& match) {
  search_->SearchSmall(current, limit, match);
}

void IndexedFinder::SearchLarge(std::span<const std::uint8_t> current, std::uint32_t limit,
                                std::uint32_t full_blocks, std::uint32_t last_block_size,
                                Match& match) {
  search_->SearchLarge(current, limit, full_blocks, last_block_size, match);
}

std::uint32_t IndexedFinder::CountCertainLiterals(std::span<const std::uint8_t> current,
                                                  std::uint32_t max) {
  return search_->CountCertainLiterals(current, max);
}

void IndexedFinder::MarkCopyStarts(std::span<const std::uint8_t> bytes, std::uint32_t count,
                                   std::span<std::uint64_t> marks) {
  assert(std::size_t{count} + 3 <= bytes.size() && marks.size() >= (count + 63) / 64);
  search_->MarkCopyStarts(bytes, count, marks.data());
}

const SearchCounters& IndexedFinder::counters() const { return search_->counters(); }

std::vector<std::int32_t> IndexedFinder::BucketInOrder(const std::uint8_t* quad) {
  return search_->BucketInOrder(quad);
}

std::unique_ptr<MatchFinder> MakeIndexedFinder(std::span<const std::uint8_t> image,
                                               const SearchParams& params) {
  try {
    return std::make_unique<IndexedFinder>(image, params);
  } catch (const std::bad_alloc&) {
    return MakeLiteralFinder(image);
  }
}

std::unique_ptr<MatchFinder> MakeIndexedFinder(std::span<const std::uint8_t> image,
                                               std::span<std::uint8_t> memory) {
  try {
    return std::make_unique<IndexedFinder>(image, kDefaultSearchParams, memory);
  } catch (const std::bad_alloc&) {
    return MakeLiteralFinder(image);
  }
}

std::unique_ptr<MatchFinder> MakeIndexedFinder(std::span<const std::uint8_t> image) {
  return MakeIndexedFinder(image, kDefaultSearchParams);
}

std::size_t IndexMemoryBytes(std::uint32_t image_size, const SearchParams& params) {
  return QuadIndex::MemoryBytes(image_size, params);
}

std::vector<std::int32_t> SortedBucketOf(std::span<const std::uint8_t> image,
                                         std::uint32_t position) {
  assert(position + 4 <= image.size());
  SearchParams params = kDefaultSearchParams;
  params.scan_limit = 0;
  params.sort_work_per_byte = 1u << 20;
  params.scan_visits = 0;
  IndexedFinder finder(image, params);
  return finder.BucketInOrder(image.data() + position);
}

}  // namespace verto::search
