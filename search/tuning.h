// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Every threshold of the indexed search, grouped by the unit that uses it.
// None of them changes an answer (the differential tests and the search
// fuzzer run the finder with others); they decide only how fast it is and
// how much memory it touches. Each has one line: what it bounds and why
// this value, and the benchmark whose input exercises it ("verto_bench" is
// the five pairs of testing/pairs.cc, "corners" is `verto_bench --corners`).
// docs/search.md carries the same table, checked against these by the docs
// test.

#ifndef VERTO_SEARCH_TUNING_H_
#define VERTO_SEARCH_TUNING_H_

#include <cstddef>
#include <cstdint>

namespace verto::create::search {

/// A share of a count, num/den: a threshold between one count and another.
struct Fraction {
  std::uint32_t num;
  std::uint32_t den;
};

// ---- quad_index: the filter and the buckets of four-byte strings.

// Filter bits per image position: three set per four-byte string, so few
// enough are set that most strings the image lacks fail (verto_bench random).
inline constexpr std::uint32_t kFilterBitsPerPosition = 16;
// The filter's size in 64-bit words, at least and at most: 512 KiB for the
// largest image, and the word number comes from the hash's top bits.
inline constexpr std::uint32_t kMinFilterWords = 64;
inline constexpr std::uint32_t kMaxFilterWords = 1u << 16;
// Positions a bucket holds on average: a small bucket is tried in turn at
// once, and the bucket starts stay within one large page (verto_bench binary).
inline constexpr std::uint32_t kPositionsPerBucket = 16;
// The number of buckets, at least and at most (a power of two; the bucket
// number comes from 16 bits of the hash).
inline constexpr std::uint32_t kMinBuckets = 1u << 8;
inline constexpr std::uint32_t kMaxBuckets = 1u << 16;
// A bucket larger than this share of the positions comes from long runs of
// one byte value, whose positions are then placed a run at a time (verto_bench
// zero-old, corners all zeros).
inline constexpr Fraction kRunBucketShare = {1, 8};
// The smallest image whose index is built, and new file whose filter is
// checked, four positions at a time with AVX2 (eight bytes must start at
// each offset the vectors read).
inline constexpr std::uint32_t kFourAtATimeMinBytes = 16;

// ---- indexed_finder: when a bucket is tried in turn and when it is sorted.

// The size of a bucket up to which it is always tried in turn instead of
// sorted: sorting costs several times one such search (verto_bench text).
inline constexpr std::uint32_t kDefaultScanLimit = 48;
// The size up to which a bucket is also tried in turn, with its keys, by
// its first kDefaultScanVisits queries before it is sorted: most buckets
// are reached a few times only (verto_bench text, binary).
inline constexpr std::uint32_t kRevisitScanLimit = 1024;
// How many queries try such a bucket in turn before it is sorted (at most
// 254, which the visit count holds beside the sorted mark).
inline constexpr std::uint32_t kDefaultScanVisits = 32;
// The work (comparisons of eight bytes) that sorting and trying buckets in
// turn may take per image byte before every suffix is sorted instead (SA-IS,
// linear time): a short pattern repeated many times (corners period 2, 7).
inline constexpr std::uint32_t kDefaultSortWorkPerByte = 16;
// A bucket of more than kRevisitScanLimit positions is tried in turn at
// most until its scans took this share of the budget left, so that sorting
// it still fits, even where its own limit (below, or scan_visits times its
// size when it is too large to radix-sort with its keys) is higher (the
// four zero bytes of a program file: the cmake program pair of the README).
inline constexpr Fraction kLargeScanBudgetShare = {1, 2};
// A bucket of more than kRevisitScanLimit positions that can be radix-sorted
// with its keys is tried in turn the same way until its scans took this
// many times its size in work: only a few queries reach most of them (the
// four zero bytes of a library, real pairs curl and zstd), and sorting one
// at the first query cost more than all of theirs.
inline constexpr std::uint32_t kMidScanWorkPerPosition = 8;
// Positions spread over such a bucket whose first eight bytes are read to
// see whether its suffixes agree far on (corners all zeros, period 2).
inline constexpr std::uint32_t kCommonKeySamples = 64;
// The share of those samples with one key from which the bucket is sorted
// at once: its keys would pass nearly every position (corners period 7).
inline constexpr Fraction kCommonKeyShare = {1, 2};
// The size up to which a group of suffixes that agree on eight bytes is
// tried in turn instead of being sorted further (verto_bench binary).
inline constexpr std::uint32_t kGroupScanLimit = 64;
// How many queries try a larger group in turn before it is sorted further:
// most groups are reached once or twice, and sorting one costs some fifty
// times more than trying a position (the cmake program pair of the README).
inline constexpr std::uint32_t kGroupVisits = 8;
// The work a position that trying a group in turn may take before the
// group is sorted instead: more shows suffixes that agree far on (corners
// period 1000, Fibonacci).
inline constexpr std::uint32_t kGroupTryWorkPerPosition = 4;

// ---- bucket_sorter: sorting the suffixes of one bucket or group.

// The number of positions up to which a radix sort keeps their bytes beside
// them (16 bytes a position while it sorts); more take their bytes from the
// image at each pass (verto_bench zero-old).
inline constexpr std::uint32_t kKeyedSortLimit = 1u << 15;
// The depth from which a large group is sorted by comparison only: radix
// passes that hardly split it cost more than comparing (corners Fibonacci).
inline constexpr std::uint32_t kRadixDepthLimit = 64;
// The size up to which a group is sorted further by comparison instead of
// four bytes at a time by radix sort.
inline constexpr std::uint32_t kComparisonSortLimit = 64;
// Positions a radix pass over a group counts as one unit of sorting work.
inline constexpr std::uint32_t kPositionsPerRadixWork = 4;
// A part of a group that keeps more than this share of it after four more
// bytes shares a long prefix (a period): it is sorted by comparison, with
// its budget, at once (corners period 1000).
inline constexpr Fraction kHardlySplitShare = {7, 8};
// The size up to which a group is sorted by insertion, from the stack.
inline constexpr std::uint32_t kInsertionSortLimit = 64;
// The size up to which a group sorted by comparison keeps the eight bytes
// after the depth reached beside each suffix; larger, by comparison alone.
inline constexpr std::uint32_t kKeyedMergeLimit = 1u << 13;
// The share of a large set of positions that one key of theirs must have
// for them to be split around it, as inside long runs (verto_bench zero-old).
inline constexpr Fraction kSplitKeyShare = {1, 2};
// Steps taken one at a time before a stretch of equal positions or keys is
// measured by doubling steps, as the inside of a long run makes it.
inline constexpr std::uint32_t kStretchStepsInTurn = 8;

// ---- range_minimum.

// Entries of a block of the range-minimum table, as a power of two: about
// 0.4 bytes an entry besides the values, scanned at the two ends of a query.
inline constexpr std::uint32_t kRangeMinimumBlockBits = 5;

// ---- suffix_array: SA-IS.

// Spare buckets that the branch-free induction counts its empty slots in,
// taking turns so that such slots do not wait on each other.
inline constexpr std::uint32_t kInduceSpareBuckets = 8;

}  // namespace verto::create::search

#endif  // VERTO_SEARCH_TUNING_H_
