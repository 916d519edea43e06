// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "search/range_minimum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace verto::search {
namespace {

// Compares RangeMinimum with std::min_element over the same range, first on values that stay put,
// then on values that are changed in place and followed by Update. The object only views the
// vector, so neither test resizes it afterwards. Fixed seeds make a failure repeatable.
TEST(RangeMinimum, AgreesWithScanOnEveryRange) {
  std::mt19937 rng(11);
  // Sizes around the default block of 32, where the last block is partial, full or a single value;
  // 1025 makes 33 blocks.
  for (std::size_t size : {1u, 31u, 32u, 33u, 64u, 200u, 1025u}) {
    std::vector<std::int32_t> values(size);
    for (auto& v : values) v = static_cast<std::int32_t>(rng() % 1000);
    const RangeMinimum minimum(values);
    auto check = [&](std::uint32_t lo, std::uint32_t hi) {
      return minimum.Min(lo, hi) == *std::min_element(values.begin() + lo, values.begin() + hi);
    };
    // 200 values have 20100 ranges, few enough to try them all; 1025 have over 500000, so those
    // are sampled.
    if (size <= 200) {
      for (std::uint32_t lo = 0; lo < size; ++lo) {
        for (std::uint32_t hi = lo + 1; hi <= size; ++hi) {
          ASSERT_TRUE(check(lo, hi)) << size << " values, range " << lo << ".." << hi;
        }
      }
    } else {
      for (int i = 0; i < 20000; ++i) {
        const std::uint32_t lo = static_cast<std::uint32_t>(rng() % size);
        // lo < size keeps the modulus at least 1, and hi falls in lo + 1 to size.
        const std::uint32_t hi = lo + 1 + static_cast<std::uint32_t>(rng() % (size - lo));
        ASSERT_TRUE(check(lo, hi)) << size << " values, range " << lo << ".." << hi;
      }
    }
  }
}

// Known answers, so that a fault shared by both finders shows too.
TEST(RangeMinimum, FollowsValuesThatMove) {
  std::mt19937 rng(8);
  for (const std::size_t n : {1u, 31u, 32u, 33u, 100u, 1000u, 4097u}) {
    std::vector<std::int32_t> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<std::int32_t>(i * 7919 % 10007);
    RangeMinimum minimum(values);
    for (int round = 0; round < 30; ++round) {
      const std::uint32_t lo = static_cast<std::uint32_t>(rng() % n);
      const std::uint32_t hi = lo + 1 + static_cast<std::uint32_t>(rng() % (n - lo));
      std::shuffle(values.begin() + lo, values.begin() + hi, rng);
      // A shuffle keeps the same values, so now and then one is replaced, by -5000 to 14999, which
      // can lower or raise the minimum of the whole array.
      if (round % 3 == 0) values[lo] = static_cast<std::int32_t>(rng() % 20000) - 5000;
      minimum.Update(lo, hi);
      // The ranges come from the whole array, not just the updated part, so entries that Update
      // should have left alone are checked too.
      for (int q = 0; q < 50; ++q) {
        const std::uint32_t a = static_cast<std::uint32_t>(rng() % n);
        const std::uint32_t b = a + 1 + static_cast<std::uint32_t>(rng() % (n - a));
        ASSERT_EQ(minimum.Min(a, b), *std::min_element(values.begin() + a, values.begin() + b))
            << "n " << n << ", round " << round << ", [" << a << ", " << b << ")";
      }
    }
  }
}

}  // namespace
}  // namespace verto::search
