// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The policy of the indexed search, apart from its mechanics: which way a
// query goes, from what the finder knows of the query's bucket, and which
// way a query that reached a group of suffixes left unsorted goes. Both are
// pure functions over a table of facts, so that a threshold or a rule is
// changed here and tested by a table (query_way_test.cc); indexed_finder.cc
// gathers the facts, runs the step chosen and asks again when a step only
// changed what it knows (a bucket sorted, a large scan started, every
// suffix sorted).

#ifndef VERTO_SEARCH_QUERY_WAY_H_
#define VERTO_SEARCH_QUERY_WAY_H_

#include <cstdint>

#include "search/tuning.h"

namespace verto::search {

/// What answers the queries of a finder: the buckets of its index (tried
/// in turn or sorted one by one), the whole suffix array (once the budget
/// ran out), or the literal search (once memory ran out).
enum class SearchMode : std::uint8_t { kBuckets, kSuffixArray, kLiteral };

/// Where a bucket too large to be tried in turn by its first queries
/// stands: never reached, tried in turn while its allowance lasts, or done
/// with that (its allowance spent, or none given) and to be sorted.
enum class LargeScanPhase : std::uint8_t { kNotStarted, kScanning, kDone };

/// What the finder knows when it chooses the way of a query.
struct QueryFacts {
  SearchMode mode = SearchMode::kBuckets;
  bool may_occur = true;        ///< The filter lets the first four bytes through.
  bool bucket_sorted = false;   ///< The bucket of those four bytes is sorted.
  std::uint32_t positions = 0;  ///< The bucket's positions.
  std::uint32_t visits = 0;     ///< Queries that tried it in turn over its keys.
  bool budget_left = true;      ///< Some of the work budget is left.
  LargeScanPhase large = LargeScanPhase::kNotStarted;  ///< Of a bucket above revisit_scan_limit.
  bool many_queries = false;  ///< Past sort_all_queries_per_byte queries an image byte.
};

/// The ways of a query; those marked "then again" change what the finder
/// knows and the query chooses once more.
enum class Way : std::uint8_t {
  kLiteralSearch,   ///< The literal search answers (memory ran out).
  kFiltered,        ///< No copy starts here: a literal.
  kWholeChain,      ///< The chain over the suffix array.
  kScan,            ///< The bucket is tried in turn.
  kKeyedScan,       ///< The bucket is tried in turn over its keys (keyed at the first).
  kStartLargeScan,  ///< Sample the bucket, key it, give it an allowance; then again.
  kLargeScan,       ///< The bucket is tried in turn over its keys; if it gives up, again.
  kSortBucket,      ///< Sort the bucket (or every suffix); then again.
  kChain,           ///< The chain over the sorted bucket; if it gives up, every suffix is
                    ///< sorted and again.
  kSortSuffixes,    ///< Sort every suffix; then again.
};

/// The way of a query.
constexpr Way ChooseWay(const QueryFacts& f, const SearchParams& p) {
  if (f.mode == SearchMode::kLiteral) return Way::kLiteralSearch;
  if (!f.may_occur) return Way::kFiltered;
  if (f.mode == SearchMode::kSuffixArray) return Way::kWholeChain;
  if (f.many_queries) return Way::kSortSuffixes;
  if (f.bucket_sorted) return Way::kChain;
  if (f.positions <= p.scan_limit) return Way::kScan;
  if (f.positions <= p.revisit_scan_limit) {
    return f.visits < p.scan_visits && f.budget_left ? Way::kKeyedScan : Way::kSortBucket;
  }
  if (!f.budget_left) return Way::kSortBucket;
  switch (f.large) {
    case LargeScanPhase::kNotStarted:
      return Way::kStartLargeScan;
    case LargeScanPhase::kScanning:
      return Way::kLargeScan;
    case LargeScanPhase::kDone:
      break;
  }
  return Way::kSortBucket;
}

/// What the chain knows when it reaches a group of suffixes that agree on
/// eight bytes and were left in position order.
struct GroupFacts {
  std::uint32_t positions = 0;  ///< The group's suffixes that can still change the answer.
  std::uint32_t visits = 0;     ///< Queries that tried the group in turn.
  bool budget_left = true;
};

enum class GroupWay : std::uint8_t {
  kTryInTurn,    ///< A small group: tried in turn, the answer.
  kTryThenSort,  ///< Tried in turn with an allowance; sorted further if it gives up.
  kSort,         ///< Sorted further, and the chain goes on.
};

/// The way of a query into a group left unsorted.
constexpr GroupWay ChooseGroupWay(const GroupFacts& f, const SearchParams& p) {
  if (f.positions <= p.group_scan_limit) return GroupWay::kTryInTurn;
  if (f.budget_left && f.visits < p.group_visits) return GroupWay::kTryThenSort;
  return GroupWay::kSort;
}

}  // namespace verto::search

#endif  // VERTO_SEARCH_QUERY_WAY_H_
