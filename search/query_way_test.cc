// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "search/query_way.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace verto::search {
namespace {

// Checks ChooseWay and ChooseGroupWay as pure functions: facts and limits go in, and the way that
// comes back is compared with the expected one. Nothing is searched or sorted, and no state passes
// between tests or rows, so a row can be added or moved freely. These limits serve the two table
// tests, whose rows sit on both sides of them; the remaining test builds its own SearchParams
// instead, moving one limit at a time.
constexpr SearchParams kParams{.scan_limit = 48,
                               .revisit_scan_limit = 1024,
                               .scan_visits = 32,
                               .group_scan_limit = 64,
                               .group_visits = 8};

// Many rows pin the order of the rules, not just their outcome: kLiteral wins over a filter that
// says no, the filter wins over kSuffixArray and many_queries, and many_queries wins over a sorted
// bucket.
TEST(QueryWay, ChoosesByTheTable) {
  using enum Way;
  using enum SearchMode;
  using enum LargeScanPhase;
  struct Row {
    // Filled by position, so the rows depend on the order of the fields in QueryFacts; rows that
    // stop after the large phase leave many_queries false.
    QueryFacts facts;
    Way way;
  };
  // mode, may_occur, sorted, positions, visits, budget_left, large phase,
  // many_queries.
  const Row rows[] = {
      {{kLiteral, true, false, 10, 0, true, kNotStarted}, kLiteralSearch},
      {{kLiteral, false, false, 10, 0, true, kNotStarted}, kLiteralSearch},
      {{kBuckets, false, false, 10, 0, true, kNotStarted}, kFiltered},
      {{kSuffixArray, false, false, 10, 0, true, kNotStarted}, kFiltered},
      {{kSuffixArray, true, false, 10, 0, true, kNotStarted}, kWholeChain},
      {{kBuckets, true, true, 10, 0, true, kNotStarted}, kChain},
      {{kBuckets, true, true, 5000, 0, false, kDone}, kChain},
      // Small buckets: always in turn, budget or not.
      {{kBuckets, true, false, 0, 0, true, kNotStarted}, kScan},
      {{kBuckets, true, false, 48, 200, false, kNotStarted}, kScan},
      // Mid-size buckets: in turn by their first queries while budget lasts.
      {{kBuckets, true, false, 49, 0, true, kNotStarted}, kKeyedScan},
      {{kBuckets, true, false, 1024, 31, true, kNotStarted}, kKeyedScan},
      {{kBuckets, true, false, 1024, 32, true, kNotStarted}, kSortBucket},
      {{kBuckets, true, false, 500, 3, false, kNotStarted}, kSortBucket},
      // Large buckets: started, scanned while their allowance lasts, sorted.
      {{kBuckets, true, false, 1025, 0, true, kNotStarted}, kStartLargeScan},
      {{kBuckets, true, false, 1025, 0, true, kScanning}, kLargeScan},
      {{kBuckets, true, false, 1025, 0, true, kDone}, kSortBucket},
      {{kBuckets, true, false, 90000, 0, false, kNotStarted}, kSortBucket},
      {{kBuckets, true, false, 90000, 0, false, kScanning}, kSortBucket},
      // Past so many queries every suffix is sorted, whatever the bucket.
      {{kBuckets, true, false, 10, 0, true, kNotStarted, true}, kSortSuffixes},
      {{kBuckets, true, true, 5000, 0, false, kDone, true}, kSortSuffixes},
      {{kBuckets, false, false, 10, 0, true, kNotStarted, true}, kFiltered},
      {{kSuffixArray, true, false, 10, 0, true, kNotStarted, true}, kWholeChain},
  };
  for (const Row& row : rows) {
    const QueryFacts& f = row.facts;
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The message spells
    // out the facts because the rows have no names.
    EXPECT_EQ(ChooseWay(f, kParams), row.way)
        << "mode " << static_cast<int>(f.mode) << ", filter " << f.may_occur << ", sorted "
        << f.bucket_sorted << ", positions " << f.positions << ", visits " << f.visits
        << ", budget " << f.budget_left << ", large " << static_cast<int>(f.large)
        << ", many queries " << f.many_queries;
  }
}

// The limits move the boundaries: no scans at all, or every bucket tried
// in turn.
TEST(QueryWay, LimitsMoveTheBoundaries) {
  // The other facts keep their defaults (buckets, unsorted, no visits, budget left, scan not
  // started), so the size limits decide.
  const QueryFacts mid{.positions = 100};
  const QueryFacts large{.positions = 5000};
  // The limit is inclusive: 100 positions against 100 is still a small bucket.
  EXPECT_EQ(ChooseWay(mid, SearchParams{.scan_limit = 100}), Way::kScan);
  // With no visits allowed, 0 < 0 fails at the first query, so a mid-size bucket is sorted at
  // once.
  EXPECT_EQ(ChooseWay(mid, SearchParams{.scan_visits = 0}), Way::kSortBucket);
  // At 99 the 100 positions exceed the mid-size limit and count as a large bucket.
  EXPECT_EQ(ChooseWay(mid, SearchParams{.revisit_scan_limit = 99}), Way::kStartLargeScan);
  // No 32-bit count of positions exceeds this limit, so every unsorted bucket counts as small.
  EXPECT_EQ(ChooseWay(large, SearchParams{.scan_limit = 0xFFFFFFFF}), Way::kScan);
  EXPECT_EQ(ChooseWay(large, SearchParams{.revisit_scan_limit = 5000}), Way::kKeyedScan);
}

TEST(QueryWay, ChoosesTheWayIntoAGroup) {
  struct Row {
    GroupFacts facts;
    GroupWay way;
  };
  // The size limit is inclusive and the visit limit exclusive: 64 positions are tried in turn
  // whatever else holds, while at 65 the eighth query (visits 7) still tries and the ninth (visits
  // 8) sorts.
  const Row rows[] = {
      {{.positions = 2, .visits = 100, .budget_left = false}, GroupWay::kTryInTurn},
      {{.positions = 64, .visits = 0, .budget_left = true}, GroupWay::kTryInTurn},
      {{.positions = 65, .visits = 0, .budget_left = true}, GroupWay::kTryThenSort},
      {{.positions = 65, .visits = 7, .budget_left = true}, GroupWay::kTryThenSort},
      {{.positions = 65, .visits = 8, .budget_left = true}, GroupWay::kSort},
      {{.positions = 9000, .visits = 0, .budget_left = false}, GroupWay::kSort},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ChooseGroupWay(row.facts, kParams), row.way)
        << "positions " << row.facts.positions << ", visits " << row.facts.visits << ", budget "
        << row.facts.budget_left;
  }
}

}  // namespace
}  // namespace verto::search
