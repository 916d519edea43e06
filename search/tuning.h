// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Every threshold of the indexed search, in one parameter set, grouped by
// the unit that uses it. None of them changes an answer (the differential
// tests and the search fuzzer draw every one of them and compare the finder
// with the literal search); they decide only how fast it is and how much
// memory it touches. SearchParams gives each its value with one line: what
// it bounds and why this value, and the benchmark whose input
// exercises it ("verto_bench" is the five pairs of testing/pairs.cc,
// "corners" is `verto_bench --corners`). What the code assumes of a value
// (a power of two, a count that fits its counter, a share with a
// denominator) is stated by SearchParamsHold, checked at compile time for
// the defaults and asserted when a finder is made. docs/search.md carries
// the same table, checked against these by the docs test.

#ifndef VERTO_SEARCH_TUNING_H_
#define VERTO_SEARCH_TUNING_H_

#include <bit>
#include <cstddef>
#include <cstdint>

namespace verto::search {

/// A share of a count, num/den: a threshold between one count and another.
struct Fraction {
  std::uint32_t num;
  std::uint32_t den;
};

// Bounds that are part of the code rather than tuning: the sizes of arrays
// on the stack and of counters.

/// The most queries that the visit count of a bucket holds beside its
/// sorted mark.
inline constexpr std::uint32_t kMaxScanVisits = 254;
/// The most positions sampled to see whether a bucket's suffixes agree far on.
inline constexpr std::uint32_t kMaxCommonKeySamples = 256;
/// The largest group sorted by insertion on the stack.
inline constexpr std::uint32_t kMaxInsertionSortLimit = 64;
/// The deepest radix pass (the suffixes shorter than it are set aside on
/// the stack).
inline constexpr std::uint32_t kMaxRadixDepthLimit = 64;
/// The filter's word comes from the hash's top bits, its three bits from
/// bits 26 to 43 (quad_hash.h): the word's bits lie above those.
inline constexpr std::uint32_t kMaxFilterWordBits = 64 - 44;
/// The most first steps of the chain over the suffix array noted, as a
/// power of two (from the top bits of a 32-bit hash).
inline constexpr std::uint32_t kMaxFirstStepBits = 16;
/// The bucket comes from bits 32 and up of the hash, 16 of them at most so
/// that the bucket starts stay within one large page.
inline constexpr std::uint32_t kMaxBucketBits = 16;

/// The thresholds of the indexed search, each with its value and its
/// reason. A finder with others is made with designated initialisers, for
/// instance SearchParams{.scan_limit = 0, .sort_work_per_byte = 1}.
struct SearchParams {
  // ---- quad_index: the filter and the buckets of four-byte strings.
  // Filter bits per image position: three set per four-byte string, so few
  // enough are set that most strings the image lacks fail (verto_bench random).
  std::uint32_t filter_bits_per_position = 16;
  // The filter's size in 64-bit words, at least and at most: 512 KiB for the
  // largest image, and the word number comes from the hash's top bits.
  std::uint32_t min_filter_words = 1u << 6;
  std::uint32_t max_filter_words = 1u << 16;
  // Positions a bucket holds on average: a small bucket is tried in turn at
  // once, and the bucket starts stay within one large page (verto_bench binary).
  std::uint32_t positions_per_bucket = 16;
  // The number of buckets, at least and at most (a power of two; the bucket
  // number comes from 16 bits of the hash).
  std::uint32_t min_buckets = 1u << 8;
  std::uint32_t max_buckets = 1u << 16;
  // A bucket larger than this share of the positions comes from long runs of
  // one byte value, whose positions are then placed a run at a time (verto_bench
  // zero-old, corners all zeros).
  Fraction run_bucket_share = {1, 8};
  // The smallest image whose index is built, and new file whose filter is
  // checked, four positions at a time with AVX2 (eight bytes must start at
  // each offset the vectors read); from this image size on the keys of a
  // bucket tried in turn are passed over eight at a time too.
  std::uint32_t four_at_a_time_min_bytes = 16;

  // ---- indexed_finder: when a bucket is tried in turn and when it is sorted.
  // The size of a bucket up to which it is always tried in turn instead of
  // sorted: sorting costs several times one such search (verto_bench text).
  std::uint32_t scan_limit = 48;
  // The size up to which a bucket is also tried in turn, with its keys, by
  // its first scan_visits queries before it is sorted: most buckets are
  // reached a few times only (verto_bench text, binary).
  std::uint32_t revisit_scan_limit = 1024;
  // How many queries try such a bucket in turn before it is sorted (at most
  // kMaxScanVisits, which the visit count holds beside the sorted mark).
  std::uint32_t scan_visits = 32;
  // The work (comparisons of eight bytes) that sorting and trying buckets in
  // turn may take per image byte before every suffix is sorted instead
  // (SA-IS, linear time): a short pattern repeated many times (corners
  // period 2, 7). 0 sorts every suffix at the first bucket too large to
  // scan.
  std::uint32_t sort_work_per_byte = 16;
  // A bucket of more than revisit_scan_limit positions is tried in turn at
  // most until its scans took this share of the budget left, so that sorting
  // it still fits, even where its own limit (below, or scan_visits times its
  // size when it is too large to radix-sort with its keys) is higher (the
  // four zero bytes of a program file: the cmake program pair of the README).
  Fraction large_scan_budget_share = {1, 2};
  // A bucket of more than revisit_scan_limit positions that can be
  // radix-sorted with its keys is tried in turn the same way until its scans
  // took this many times its size in work: only a few queries reach most of
  // them (the four zero bytes of a library, real pairs curl and zstd), and
  // sorting one at the first query cost more than all of theirs.
  std::uint32_t mid_scan_work_per_position = 8;
  // Positions spread over such a bucket whose first eight bytes are read to
  // see whether its suffixes agree far on (corners all zeros, period 2);
  // and over a set of positions to be radix-sorted, to see whether one key
  // is common enough to split it around (the four zero bytes of a program
  // file: verto_bench small, zlib).
  std::uint32_t common_key_samples = 64;
  // The share of those samples with one key from which the bucket is sorted
  // at once: its keys would pass nearly every position (corners period 7).
  Fraction common_key_share = {1, 2};
  // The size up to which a group of suffixes that agree on eight bytes is
  // tried in turn instead of being sorted further (verto_bench binary).
  std::uint32_t group_scan_limit = 64;
  // How many queries try a larger group in turn before it is sorted further:
  // most groups are reached once or twice, and sorting one costs some fifty
  // times more than trying a position (the cmake program pair of the README).
  std::uint32_t group_visits = 8;
  // The work a position that trying a group in turn may take before the
  // group is sorted instead: more shows suffixes that agree far on (corners
  // period 1000, Fibonacci).
  std::uint32_t group_try_work_per_position = 4;

  // ---- bucket_sorter: sorting the suffixes of one bucket or group.
  // The number of positions up to which a radix sort keeps their bytes beside
  // them (16 bytes a position while it sorts); more take their bytes from the
  // image at each pass (verto_bench zero-old).
  std::uint32_t keyed_sort_limit = 1u << 15;
  // The depth from which a large group is sorted by comparison only: radix
  // passes that hardly split it cost more than comparing (corners Fibonacci).
  std::uint32_t radix_depth_limit = 64;
  // The size up to which a group is sorted further by comparison instead of
  // four bytes at a time by radix sort.
  std::uint32_t comparison_sort_limit = 64;
  // Positions a radix pass over a group counts as one unit of sorting work.
  std::uint32_t positions_per_radix_work = 4;
  // A part of a group that keeps more than this share of it after four more
  // bytes shares a long prefix (a period): it is sorted by comparison, with
  // its budget, at once (corners period 1000).
  Fraction hardly_split_share = {7, 8};
  // The size up to which a group is sorted by insertion, from the stack.
  std::uint32_t insertion_sort_limit = 64;
  // The size up to which a group sorted by comparison keeps the eight bytes
  // after the depth reached beside each suffix; larger, by comparison alone.
  std::uint32_t keyed_merge_limit = 1u << 13;
  // The share of a set of positions that one key of theirs must have for
  // them to be split around it, as inside long runs (verto_bench zero-old),
  // and of the samples of a set small enough to sort with its keys.
  Fraction split_key_share = {1, 2};
  // Steps taken one at a time before a stretch of equal positions or keys is
  // measured by doubling steps, as the inside of a long run makes it.
  std::uint32_t stretch_steps_in_turn = 8;

  // The queries, as a multiple of the image's size, after which every suffix
  // is sorted at once (SA-IS, linear time) and the chain runs over the
  // whole suffix array: for a new file many times longer than the old one,
  // that costs less than trying and sorting buckets for the rest of it,
  // while the queries of a new file about as long as the old one end before
  // (the long pair libs-long; the other pairs of verto_bench).
  std::uint32_t sort_all_queries_per_byte = 1;

  // ---- indexed_finder over the suffix array.
  // The size up to which a range of suffixes is read whole for its lowest
  // position instead of asking the range-minimum table, which also gives
  // the suffix's key of bytes 2 to 5 (the long pair libs-long).
  std::uint32_t whole_scan_slots = 16;
  // The first steps of the chain noted, by the hash of their four bytes, as
  // a power of two: 4,096 of them answer about 96 % of the queries of a
  // program file by the one noted (the long pair libs-long).
  std::uint32_t first_step_bits = 12;
  // The most suffixes of a first step whose fifth bytes are noted with it
  // (as bits of one word, reading their keys once), so that a query whose
  // fifth byte none of them has ends without narrowing the range: about half
  // of those of a program file copy four bytes (the long pair libs-long).
  std::uint32_t fifth_scan_slots = 4096;

  // ---- range_minimum.
  // Entries of a block of the range-minimum table, as a power of two: about
  // 0.4 bytes an entry besides the values, scanned at the two ends of a query.
  std::uint32_t range_minimum_block_bits = 5;

  // ---- suffix_array: SA-IS.
  // Spare buckets that the branch-free induction counts its empty slots in,
  // taking turns so that such slots do not wait on each other.
  std::uint32_t induce_spare_buckets = 8;
};

/// The parameters Create runs with.
inline constexpr SearchParams kDefaultSearchParams{};

// ---- What the code assumes of the parameters.

/// A share that is a share: a denominator, and no more than the whole.
constexpr bool IsShare(Fraction f) { return f.den != 0 && f.num <= f.den; }

/// The filter's and the buckets' sizes are powers of two (a shift and a
/// mask choose the word and the bucket), within the hash's bits; the
/// filter has two words at least, as the shift that picks one of them is
/// below 64.
constexpr bool IndexSizesHold(const SearchParams& p) {
  return p.min_filter_words >= 2 && std::has_single_bit(p.min_filter_words) &&
         std::has_single_bit(p.max_filter_words) && p.min_filter_words <= p.max_filter_words &&
         p.max_filter_words <= (1u << kMaxFilterWordBits) && std::has_single_bit(p.min_buckets) &&
         std::has_single_bit(p.max_buckets) && p.min_buckets <= p.max_buckets &&
         p.max_buckets <= (1u << kMaxBucketBits) && p.positions_per_bucket > 0;
}

/// The visit counts fit their counters; the arrays on the stack hold what
/// the limits put there; every divisor is not 0; the spare buckets of the
/// induction are taken in turn by a mask.
constexpr bool CountsHold(const SearchParams& p) {
  return p.scan_visits <= kMaxScanVisits && p.common_key_samples > 0 &&
         p.common_key_samples <= kMaxCommonKeySamples &&
         p.insertion_sort_limit <= kMaxInsertionSortLimit &&
         p.radix_depth_limit <= kMaxRadixDepthLimit && p.positions_per_radix_work > 0 &&
         p.stretch_steps_in_turn > 0 && std::has_single_bit(p.induce_spare_buckets);
}

/// Every share is a share.
constexpr bool SharesHold(const SearchParams& p) {
  return IsShare(p.run_bucket_share) && IsShare(p.large_scan_budget_share) &&
         IsShare(p.common_key_share) && IsShare(p.hardly_split_share) && IsShare(p.split_key_share);
}

/// Eight bytes start at every offset that the four-at-a-time loops read;
/// a range-minimum block holds at most 2^16 entries (its index times the
/// block's size stays below 2^32); the first steps noted are chosen by
/// bits of a 32-bit hash.
constexpr bool LoopsHold(const SearchParams& p) {
  return p.four_at_a_time_min_bytes >= 16 && p.range_minimum_block_bits <= 16 &&
         p.first_step_bits <= kMaxFirstStepBits;
}

/// Everything the code assumes of a parameter set.
constexpr bool SearchParamsHold(const SearchParams& p) {
  return IndexSizesHold(p) && CountsHold(p) && SharesHold(p) && LoopsHold(p);
}

static_assert(IndexSizesHold(kDefaultSearchParams), "the index's sizes must be powers of two");
static_assert(CountsHold(kDefaultSearchParams), "a count must fit its counter or array");
static_assert(SharesHold(kDefaultSearchParams), "a share must have a denominator");
static_assert(LoopsHold(kDefaultSearchParams), "the four-at-a-time loops need eight bytes");

}  // namespace verto::search

#endif  // VERTO_SEARCH_TUNING_H_
