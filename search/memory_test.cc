// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The indexed search when memory runs out: at its construction, and part
// way through a query in each of the steps that take memory. This program
// replaces the global operator new with one that can be told to fail, so
// it is a test program of its own.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "image/old_image.h"
#include "search/indexed_finder.h"
#include "search/match_finder.h"
#include "testing/generators.h"

namespace {

// The number of allocations still allowed before one fails; negative: all.
long g_allocations_left = -1;

}  // namespace

void* operator new(std::size_t size) {
  if (g_allocations_left == 0) {
    g_allocations_left = -1;  // one failure, then memory again
    throw std::bad_alloc();
  }
  if (g_allocations_left > 0) --g_allocations_left;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Kept out of line, so that the compiler does not pair the free inside with
// the operator new it sees at the call.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace verto::search {
namespace {

using namespace test_support;  // NOLINT(build/namespaces): the generators

constexpr std::uint32_t kLargeLimit = 16387;

// The answers of one finder to the encoder's queries over new_file, as the
// encoder asks them of an old file in the large layout.
std::vector<Match> Answers(MatchFinder& finder, const Bytes& old_file, const Bytes& new_file) {
  const auto size = static_cast<std::uint32_t>(new_file.size());
  const auto full_blocks = static_cast<std::uint32_t>(old_file.size() / image::kBlockSize);
  const auto last_block = static_cast<std::uint32_t>(old_file.size() % image::kBlockSize);
  std::vector<Match> answers;
  answers.reserve(size);
  Match match;
  for (std::uint32_t at = 0; at < size; at += match.length) {
    const std::uint32_t limit = std::min(kLargeLimit, size - at);
    finder.SearchLarge(std::span<const std::uint8_t>(new_file).subspan(at), limit, full_blocks,
                       last_block, match);
    answers.push_back(match);
  }
  return answers;
}

TEST(IndexedSearchMemory, FinderThatCannotBeBuiltIsTheLiteralSearch) {
  std::mt19937 rng(5);
  const Bytes old_file = BinaryLike(rng, 20000);
  const Bytes new_file = Mutated(rng, old_file, 20);
  const auto literal = MakeLiteralFinder(old_file);
  const std::vector<Match> want = Answers(*literal, old_file, new_file);
  g_allocations_left = 0;
  const auto finder = MakeIndexedFinder(old_file);
  g_allocations_left = -1;
  ASSERT_NE(finder, nullptr);
  EXPECT_EQ(dynamic_cast<IndexedFinder*>(finder.get()), nullptr);
  const std::vector<Match> got = Answers(*finder, old_file, new_file);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(got[i].length, want[i].length) << "query " << i;
    ASSERT_EQ(got[i].position, want[i].position) << "query " << i;
  }
}

// Memory fails at the n-th allocation after the finder was built, for n
// from 0 on: in sorting a bucket, in the suffix array, in noting a large
// bucket or a group. The query under way and every one after are answered
// as the literal search answers them.
TEST(IndexedSearchMemory, RunningOutPartWayHandsOverToTheLiteralSearch) {
  std::mt19937 rng(6);
  // Text and runs: buckets to sort, groups to sort further; and a short
  // period, whose budget runs out into the suffix array.
  Bytes old_file = TextLike(rng, 30000);
  const Bytes runs = BinaryLike(rng, 20000);
  old_file.insert(old_file.end(), runs.begin(), runs.end());
  const Bytes period = Repeated("abcab", 20000);
  old_file.insert(old_file.end(), period.begin(), period.end());
  const Bytes new_file = Mutated(rng, old_file, 60);
  const auto literal = MakeLiteralFinder(old_file);
  const std::vector<Match> want = Answers(*literal, old_file, new_file);
  int handed_over = 0;
  for (long n = 0; n < 60; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
    IndexedFinder finder(old_file);
    std::vector<Match> got;
    got.reserve(want.size());
    g_allocations_left = n;
    const auto size = static_cast<std::uint32_t>(new_file.size());
    Match match;
    for (std::uint32_t at = 0; at < size; at += match.length) {
      finder.SearchLarge(std::span<const std::uint8_t>(new_file).subspan(at),
                         std::min(kLargeLimit, size - at),
                         static_cast<std::uint32_t>(old_file.size() / image::kBlockSize),
                         static_cast<std::uint32_t>(old_file.size() % image::kBlockSize), match);
      got.push_back(match);
    }
    g_allocations_left = -1;
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got[i].length, want[i].length) << "query " << i;
      ASSERT_EQ(got[i].position, want[i].position) << "query " << i;
    }
    handed_over += finder.counters().memory_fallbacks > 0 ? 1 : 0;
  }
  // Most of the failures fell inside the search (the rest came after its
  // last allocation).
  EXPECT_GT(handed_over, 10);
}

}  // namespace
}  // namespace verto::search
