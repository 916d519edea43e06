// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Parameter sets of the indexed search drawn for the differential tests and
// the search fuzzer: every threshold from a few values that reach its
// extremes (each way always or never taken) besides its default, so that
// a run shows that no threshold changes an answer. Every set drawn holds
// what the code assumes (SearchParamsHold).

#ifndef VERTO_TESTING_DRAWN_PARAMS_H_
#define VERTO_TESTING_DRAWN_PARAMS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "search/tuning.h"

namespace verto::test_support {

using search::Fraction;
using search::kMaxCommonKeySamples;
using search::kMaxInsertionSortLimit;
using search::kMaxRadixDepthLimit;
using search::kMaxScanVisits;
using search::SearchParams;

/// How many choices a draw takes: one a parameter.
inline constexpr std::size_t kDrawnParameters = 34;

/// A parameter set from kDrawnParameters calls of choose(), each any
/// number (taken modulo the number of values offered).
template <typename Choose>
SearchParams DrawSearchParams(Choose choose) {
  auto pick = [&](auto first, auto... more) {
    const decltype(first) all[] = {first, more...};
    return all[static_cast<std::size_t>(choose()) % (1 + sizeof...(more))];
  };
  constexpr std::uint32_t kHuge = 1u << 20;
  constexpr std::uint32_t kAll = 0xFFFFFFFFu;
  SearchParams p;
  p.filter_bits_per_position = pick(1u, 4u, 16u, 64u);
  p.min_filter_words = pick(2u, 1u << 6, 1u << 10);
  p.max_filter_words = std::max(p.min_filter_words, pick(2u, 1u << 8, 1u << 16, kHuge));
  p.positions_per_bucket = pick(1u, 3u, 16u, 1000u);
  p.min_buckets = pick(1u, 1u << 4, 1u << 8);
  p.max_buckets = std::max(p.min_buckets, pick(1u, 1u << 6, 1u << 16));
  p.run_bucket_share = pick(Fraction{0, 1}, Fraction{1, 8}, Fraction{1, 2}, Fraction{1, 1});
  p.four_at_a_time_min_bytes = pick(16u, 17u, 4096u, kAll);
  p.scan_limit = pick(0u, 4u, 48u, kAll);
  p.revisit_scan_limit = pick(0u, 64u, 1024u, kHuge);
  p.scan_visits = pick(0u, 1u, 32u, kMaxScanVisits);
  p.sort_work_per_byte = pick(0u, 1u, 16u, 1000u);
  p.large_scan_budget_share =
      pick(Fraction{0, 1}, Fraction{1, 1000}, Fraction{1, 2}, Fraction{1, 1});
  p.mid_scan_work_per_position = pick(0u, 1u, 8u, 1000u);
  p.common_key_samples = pick(1u, 7u, 64u, kMaxCommonKeySamples);
  p.common_key_share = pick(Fraction{0, 1}, Fraction{1, 64}, Fraction{1, 2}, Fraction{1, 1});
  p.group_scan_limit = pick(0u, 2u, 64u, kHuge);
  p.group_visits = pick(0u, 1u, 8u, 1000u);
  p.group_try_work_per_position = pick(0u, 1u, 4u, 1000u);
  p.keyed_sort_limit = pick(0u, 16u, 1u << 15, kHuge);
  p.radix_depth_limit = pick(0u, 12u, 32u, kMaxRadixDepthLimit);
  p.comparison_sort_limit = pick(0u, 2u, 64u, kHuge);
  p.positions_per_radix_work = pick(1u, 4u, 1000u);
  p.hardly_split_share = pick(Fraction{0, 1}, Fraction{1, 2}, Fraction{7, 8}, Fraction{1, 1});
  p.insertion_sort_limit = pick(0u, 1u, 16u, kMaxInsertionSortLimit);
  p.keyed_merge_limit = pick(0u, 64u, 1u << 13, kHuge);
  // Not much below a half: each split must leave parts a good deal smaller
  // than the whole, or the sort of a set of many keys recurses deeply.
  p.split_key_share = pick(Fraction{1, 4}, Fraction{1, 2}, Fraction{3, 4}, Fraction{1, 1});
  p.stretch_steps_in_turn = pick(1u, 2u, 8u, 1000u);
  p.sort_all_queries_per_byte = pick(0u, 1u, 4u, kAll);
  p.whole_scan_slots = pick(0u, 1u, 16u, kAll);
  p.first_step_bits = pick(0u, 1u, 12u, search::kMaxFirstStepBits);
  p.fifth_scan_slots = pick(0u, 1u, 4096u, kAll);
  p.range_minimum_block_bits = pick(0u, 1u, 5u, 16u);
  p.induce_spare_buckets = pick(1u, 2u, 8u, 64u);
  return p;
}

}  // namespace verto::test_support

#endif  // VERTO_TESTING_DRAWN_PARAMS_H_
