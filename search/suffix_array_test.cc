// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "search/suffix_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "testing/generators.h"

namespace verto::search {
namespace {

using namespace test_support;  // NOLINT(build/namespaces): the generators

// Checks BuildSuffixArray against a plain comparison sort of all start positions, slot by slot.
// The suffixes of one text differ in length, so no two are equal and just one order is right.
TEST(SuffixArray, SortsEverySuffix) {
  std::mt19937 rng(7);
  // The empty and the one-byte text take the early return of Run; the 100 zeros have no LMS
  // suffix, so sorting ends after the first induction.
  std::vector<Bytes> texts = {{},
                              {5},
                              FromText("banana"),
                              FromText("mississippi"),
                              FromText("abracadabra"),
                              Bytes(100, 0),
                              Repeated("ab", 101),
                              Repeated("aab", 300),
                              Repeated("abcabcabd", 500),
                              Bytes{255, 0, 255, 0, 255, 255, 0, 0}};
  // Few symbols make equal LMS substrings likely, and with them the recursion on the reduced text.
  for (int alphabet : {2, 3, 256}) {
    // 65 and 129: the last suffix alone in a 64-position word of types.
    for (std::size_t size : {2u, 17u, 64u, 65u, 129u, 1000u, 5000u}) {
      texts.push_back(Random(rng, size, alphabet));
    }
  }
  texts.push_back(Mutated(rng, Repeated("xyz", 3000), 20));
  texts.push_back(Mutated(rng, Bytes(4000, 0), 40));  // long runs between the edits
  for (const Bytes& text : texts) {
    std::vector<std::int32_t> sa(text.size());
    BuildSuffixArray(text, sa);
    std::vector<std::int32_t> want(text.size());
    std::iota(want.begin(), want.end(), 0);
    // A proper prefix compares smaller, as the sorter's virtual sentinel has it: "banana" gives 5,
    // 3, 1, 0, 4, 2.
    std::sort(want.begin(), want.end(), [&](std::int32_t a, std::int32_t b) {
      return std::lexicographical_compare(text.begin() + a, text.end(), text.begin() + b,
                                          text.end());
    });
    // A mismatch does not end the loop, so the remaining texts are still checked.
    EXPECT_EQ(sa, want) << "text of " << text.size() << " bytes";
  }
}

}  // namespace
}  // namespace verto::search
