// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The suffix array of the image, for the indexed search's fallback when
// sorting buckets one by one would take too long.

#ifndef VERTO_SEARCH_SUFFIX_ARRAY_H_
#define VERTO_SEARCH_SUFFIX_ARRAY_H_

#include <cstdint>
#include <span>

#include "search/tuning.h"

namespace verto::search {

/// Sorts the suffixes of text (SA-IS, linear time). On return sa holds the
/// start positions of all suffixes in increasing lexicographic order; a
/// suffix that is a proper prefix of another sorts first.
/// spare_buckets is the induce_spare_buckets of the search's parameters.
/// REQUIRES: sa.size() == text.size(); text.size() < 2^31; spare_buckets a
/// power of two.
void BuildSuffixArray(std::span<const std::uint8_t> text, std::span<std::int32_t> sa,
                      std::uint32_t spare_buckets = kDefaultSearchParams.induce_spare_buckets);

}  // namespace verto::search

#endif  // VERTO_SEARCH_SUFFIX_ARRAY_H_
