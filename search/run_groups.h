// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Groups of suffixes inside runs of one byte value, ordered at once from
// the run lengths instead of compared.

#ifndef VERTO_SEARCH_RUN_GROUPS_H_
#define VERTO_SEARCH_RUN_GROUPS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "search/work_budget.h"

namespace verto::search {

/// One run of a byte value that suffixes of a group lie in.
struct Run {
  std::uint32_t end;
  std::uint32_t length;
  std::uint64_t after;  ///< The eight bytes from end, as EightBytesAt gives them.
};

/// Orders group: the suffixes of image that start with at least eight bytes
/// of value c, in increasing position. Each lies in a run of c, at r bytes
/// before its end e. Where the byte after the run is smaller than c (or the
/// image ends there), a shorter r sorts first; where it is larger, a longer
/// r does; the first kind all sort before the second. Suffixes with the
/// same r are ordered as the suffixes after their runs. Charges its
/// comparisons to budget; false when it was exceeded (the order is then
/// unspecified). scratch is room the call may grow and keep; in_turn is
/// the stretch_steps_in_turn of the search's parameters.
[[nodiscard]] bool OrderRunGroup(std::span<const std::uint8_t> image, std::span<std::int32_t> group,
                                 std::uint8_t c, WorkBudget& budget, std::vector<Run>& scratch,
                                 std::size_t in_turn);

}  // namespace verto::search

#endif  // VERTO_SEARCH_RUN_GROUPS_H_
