// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "search/indexed_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "create/encoder.h"
#include "files/fake_dos.h"
#include "image/old_image.h"
#include "search/match_finder.h"
#include "search/quad_index.h"
#include "testing/drawn_params.h"
#include "testing/generators.h"
#include "testing/pairs.h"

namespace verto::search {
namespace {

using namespace test_support;  // NOLINT(build/namespaces): the generators

constexpr std::uint32_t kLargeLimit = 16387;

// ---------------------------------------------------------------------------
// Drivers that ask both finders the same questions.

enum class Layout { kSmall, kLarge };

struct Blocks {
  std::uint32_t full;
  std::uint32_t last;
};

// The blocks of an old file of this size that the image can hold.
Blocks BlocksOf(std::size_t old_size) {
  if (old_size >= image::kImageCapacity) return {image::kImageBlocks, 0};
  return {static_cast<std::uint32_t>(old_size / image::kBlockSize),
          static_cast<std::uint32_t>(old_size % image::kBlockSize)};
}

// The literal finder and five indexed ones: one that sorts all suffixes at
// the first bucket it cannot scan, one that never sorts (it tries the
// positions of a bucket in turn), the default one (in memory given to it,
// no more than it needs, as Create gives it), one that sorts nearly
// every bucket on its own with so little budget that it may have to sort all
// suffixes part way through, and one that tries a bucket in turn twice
// before sorting it.
class Differential {
 public:
  Differential(const Bytes& old_file, Layout layout)
      : image_(old_file.begin(),
               old_file.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                      old_file.size(), image::kImageCapacity))),
        old_size_(old_file.size()),
        layout_(layout),
        blocks_(BlocksOf(old_file.size())),
        literal_(MakeLiteralFinder(image_)),
        memory_(IndexMemoryBytes(static_cast<std::uint32_t>(image_.size()))) {
    const SearchParams limits[kIndexed] = {
        {.scan_limit = 0, .sort_work_per_byte = 0},
        {.scan_limit = std::numeric_limits<std::uint32_t>::max()},
        {},
        {.scan_limit = 1, .scan_visits = 0, .sort_work_per_byte = 1},
        {.scan_limit = 1, .scan_visits = 2},
    };
    for (int i = 0; i < kIndexed; ++i) {
      indexed_[i] = std::make_unique<IndexedFinder>(
          image_, limits[i],
          i == kDefault ? std::span<std::uint8_t>(memory_) : std::span<std::uint8_t>());
    }
  }

  // One query to all; false (with a message) when they disagree.
  ::testing::AssertionResult Ask(std::span<const std::uint8_t> current, std::uint32_t limit) {
    Ask(*literal_, current, limit, want_);
    for (int i = 0; i < kIndexed; ++i) {
      Ask(*indexed_[i], current, limit, got_[i]);
      if (want_.length != got_[i].length || want_.position != got_[i].position) {
        return ::testing::AssertionFailure()
               << "limit " << limit << ": literal " << want_.length << "@" << want_.position
               << ", indexed " << i << " " << got_[i].length << "@" << got_[i].position;
      }
    }
    return ::testing::AssertionSuccess();
  }

  // The encoder's sequence of queries over the whole new file.
  void Encode(const Bytes& new_file) {
    std::uint64_t cap = std::min<std::uint64_t>(old_size_, new_file.size());
    if (layout_ == Layout::kLarge) cap = std::min<std::uint64_t>(cap, kLargeLimit);
    for (std::size_t pos = 0; pos < new_file.size();) {
      const std::uint32_t limit =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(cap, new_file.size() - pos));
      const auto current = std::span<const std::uint8_t>(new_file).subspan(pos);
      ASSERT_TRUE(Ask(current, limit)) << "at new-file position " << pos;
      pos += want_.length;
    }
  }

  // Queries at every stride-th position, with the encoder's limit and with
  // a few smaller ones.
  void Probe(const Bytes& new_file, std::size_t stride, std::mt19937& rng) {
    std::uint64_t cap = old_size_;
    if (layout_ == Layout::kLarge) cap = std::min<std::uint64_t>(cap, kLargeLimit);
    for (std::size_t pos = 0; pos < new_file.size(); pos += stride) {
      const std::uint32_t top =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(cap, new_file.size() - pos));
      const auto current = std::span<const std::uint8_t>(new_file).subspan(pos);
      for (std::uint32_t limit :
           {top, top / 2,
            std::min<std::uint32_t>(top, static_cast<std::uint32_t>(4 + rng() % 9))}) {
        ASSERT_TRUE(Ask(current, limit)) << "at new-file position " << pos;
      }
    }
  }

  const Match& result() const { return want_; }

  // The finders by their limits, as made above.
  enum Finder { kSortsAll, kNeverSorts, kDefault, kTinyBudget, kTwoVisits };
  // The paths that one of them took so far.
  const SearchCounters& counters(Finder finder) const { return indexed_[finder]->counters(); }

 private:
  void Ask(MatchFinder& finder, std::span<const std::uint8_t> current, std::uint32_t limit,
           Match& match) {
    if (layout_ == Layout::kSmall) {
      finder.SearchSmall(current, limit, match);
    } else {
      finder.SearchLarge(current, limit, blocks_.full, blocks_.last, match);
    }
  }

  Bytes image_;
  std::uint64_t old_size_;
  Layout layout_;
  Blocks blocks_;
  std::unique_ptr<MatchFinder> literal_;
  Bytes memory_;
  static constexpr int kIndexed = 5;
  std::unique_ptr<IndexedFinder> indexed_[kIndexed];
  Match want_;
  Match got_[kIndexed];
};

// ---------------------------------------------------------------------------

// The order a bucket is sorted into, checked against the suffixes
// themselves, for buckets sorted with keys beside the positions and for
// buckets too large for that.
TEST(IndexedSearch, BucketsSortIntoSuffixOrder) {
  std::mt19937 rng(47);
  auto runs_with_noise = [&](std::size_t size, std::uint8_t value) {
    Bytes out;
    while (out.size() < size) {
      out.insert(out.end(), 20 + rng() % 600, value);
      const Bytes noise = Random(rng, 1 + rng() % 6, 4);
      out.insert(out.end(), noise.begin(), noise.end());
    }
    out.resize(size);
    return out;
  };
  struct Case {
    const char* name;
    Bytes image;
    std::uint32_t at;  // a position of the bucket to look at
  };
  // One four-byte string more than 32,768 times, each followed by a
  // random byte: no key is common enough to split the bucket around.
  Bytes varied;
  while (varied.size() < 220000) {
    varied.insert(varied.end(), {'w', 'x', 'y', 'z', static_cast<std::uint8_t>(rng())});
  }
  std::vector<Case> cases = {
      {"small runs", runs_with_noise(3000, 0), 0},
      {"one quad above 32,768, varied after it", varied, 0},
      {"runs, a bucket above 32,768", runs_with_noise(70000, 0), 0},
      {"runs of 0xFF", runs_with_noise(70000, 0xFF), 0},
      {"text", TextLike(rng, 50000), 100},
      {"one run to the image's end", Bytes(70000, 0), 5},
      {"four letters", Random(rng, 60000, 4), 10},
  };
  cases.back().image.insert(cases.back().image.end(), 7, 'a');  // short suffixes at the end
  // Runs of every byte value: in a small image, some buckets hold the runs
  // of two or more values.
  Bytes every_value;
  for (int value = 0; value < 256; ++value)
    every_value.insert(every_value.end(), 12, static_cast<std::uint8_t>(value));
  for (std::uint32_t at = 0; at < every_value.size(); at += 12) {
    cases.push_back({"runs of every value", every_value, at});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::span<const std::uint8_t> image(c.image);
    const std::vector<std::int32_t> order = SortedBucketOf(image, c.at);
    ASSERT_FALSE(order.empty());
    // Every position with the bucket's four bytes is in it, once.
    std::size_t with_quad = 0;
    for (std::size_t p = 0; p + 4 <= image.size(); ++p) {
      with_quad += std::memcmp(&image[p], &image[c.at], 4) == 0 ? 1 : 0;
    }
    std::size_t seen = 0;
    std::vector<bool> present(image.size(), false);
    for (const std::int32_t p : order) {
      ASSERT_FALSE(present[static_cast<std::size_t>(p)]);
      present[static_cast<std::size_t>(p)] = true;
      seen += std::memcmp(&image[static_cast<std::size_t>(p)], &image[c.at], 4) == 0 ? 1 : 0;
    }
    EXPECT_EQ(seen, with_quad);
    auto suffix = [&](std::int32_t p, std::size_t length) {
      const std::size_t from = static_cast<std::size_t>(p);
      return Bytes(
          image.begin() + static_cast<std::ptrdiff_t>(from),
          image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), from + length)));
    };
    for (std::size_t i = 1; i < order.size(); ++i) {
      const Bytes a8 = suffix(order[i - 1], 8);
      const Bytes b8 = suffix(order[i], 8);
      ASSERT_LE(a8, b8) << "slots " << i - 1 << " and " << i;
      if (a8 != b8 || a8.size() < 8) continue;
      const bool run =
          std::all_of(a8.begin(), a8.end(), [&](std::uint8_t x) { return x == a8[0]; });
      if (run) {
        ASSERT_LT(suffix(order[i - 1], image.size()), suffix(order[i], image.size())) << i;
      } else {
        ASSERT_LT(order[i - 1], order[i]) << i;
      }
    }
  }
}

TEST(IndexedSearch, KnownAnswers) {
  struct Case {
    const char* name;
    Bytes old_file;
    Bytes current;
    Layout layout;
    std::uint32_t limit;
    std::uint32_t length;
    std::uint32_t position;
  };
  std::mt19937 rng(3);
  Bytes r32770 = Random(rng, 32770);
  Bytes r32772 = Random(rng, 32772);
  Bytes r65546 = Random(rng, 65546);
  auto slice = [](const Bytes& b, std::size_t from, std::size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(from + n));
  };
  auto with_tail = [](Bytes b) {
    b.insert(b.end(), {0xA5, 0x5A, 0xC3, 0x3C});
    return b;
  };
  const std::vector<Case> cases = {
      {"whole old file", FromText("abcde"), FromText("abcde"), Layout::kSmall, 5, 5, 0},
      {"only in last four bytes", FromText("xxxabcd"), FromText("abcd"), Layout::kSmall, 4, 1, 0},
      {"tie keeps the lower", FromText("abcdXabcdYzzzzzz"), FromText("abcdZ"), Layout::kSmall, 5, 4,
       0},
      {"longer later match", FromText("abcdXabcdeYYYYY"), FromText("abcde"), Layout::kSmall, 5, 5,
       5},
      {"four-byte old file", FromText("abcd"), FromText("abcd"), Layout::kSmall, 4, 1, 0},
      {"large: R < best ends", r32770, with_tail(slice(r32770, 32764, 6)), Layout::kLarge, 10, 1,
       0},
      {"small: same bytes copy", r32770, with_tail(slice(r32770, 32764, 6)), Layout::kSmall, 10, 6,
       32764},
      {"large: runs into last block", r32772, slice(r32772, 32764, 8), Layout::kLarge, 8, 8, 32764},
      {"large: full block follows", r65546, with_tail(slice(r65546, 32764, 8)), Layout::kLarge, 12,
       8, 32764},
      {"large: in last block", r65546, slice(r65546, 65541, 5), Layout::kLarge, 5, 5, 65541},
  };
  for (const Case& c : cases) {
    Differential both(c.old_file, c.layout);
    ASSERT_GE(c.current.size(), c.limit) << c.name;
    EXPECT_TRUE(both.Ask(c.current, c.limit)) << c.name;
    EXPECT_EQ(both.result().length, c.length) << c.name;
    if (c.length > 1) {
      EXPECT_EQ(both.result().position, c.position) << c.name;
    }
  }
}

// Crafted pairs around the places where the early ends and compare limits
// change: block ends, the small/large boundary, files above the image.
TEST(IndexedSearch, SameTokensOnCraftedPairs) {
  std::mt19937 rng(17);
  struct Case {
    std::string name;
    Bytes old_file;
    Bytes new_file;
    Layout layout;
  };
  std::vector<Case> cases;
  // Both searches where the small one applies: the layout depends on the new
  // file's size too, so either may meet any old file below 65,536 bytes.
  auto add = [&](std::string name, Bytes old_file, Bytes new_file) {
    if (old_file.size() < 65536)
      cases.push_back({name + " small", old_file, new_file, Layout::kSmall});
    cases.push_back({std::move(name), std::move(old_file), std::move(new_file), Layout::kLarge});
  };
  // Old files that end near a block boundary; new files built from the
  // bytes around every block end, so candidates sit at every distance from
  // it.
  for (std::size_t k : {1u, 2u, 3u}) {
    for (int d : {-5, -3, -1, 0, 1, 3, 5}) {
      const std::size_t size = k * image::kBlockSize + d;
      Bytes old_file = Random(rng, size, 4);  // few symbols: many candidates
      Bytes new_file;
      for (std::size_t b = image::kBlockSize; b <= size + 8; b += image::kBlockSize) {
        for (std::size_t back : {1u, 3u, 4u, 5u, 7u, 12u}) {
          const std::size_t from = std::min(b, size) - std::min(back, std::min(b, size));
          new_file.insert(
              new_file.end(), old_file.begin() + static_cast<std::ptrdiff_t>(from),
              old_file.begin() + static_cast<std::ptrdiff_t>(std::min(size, from + back + 9)));
          new_file.push_back(static_cast<std::uint8_t>(rng() % 4));
        }
      }
      const std::string name = std::to_string(k) + " blocks " + std::to_string(d);
      add(name, old_file, new_file);
      if (d % 3 == 0) add(name + " mutated", old_file, Mutated(rng, old_file, 30));
    }
  }
  // The 65,535 / 65,536 boundary of the layouts.
  for (std::size_t size : {65535u, 65536u}) {
    const Bytes old_file = BinaryLike(rng, size);
    add("boundary old " + std::to_string(size), old_file, Mutated(rng, old_file, 40));
    Bytes new_file = Mutated(rng, old_file, 40);
    new_file.resize(size);
    add("boundary new " + std::to_string(size), BinaryLike(rng, 40000), new_file);
  }
  // Long runs: the length limits and full-limit early ends.
  add("zeros small", Bytes(65535, 0), Bytes(65535, 0));
  add("zeros large", Bytes(262144, 0), Bytes(70000, 0));
  Bytes zeros_broken(6000, 0);
  for (std::size_t i = 300; i < zeros_broken.size(); i += 517) zeros_broken[i] = 1;
  add("zeros broken", Bytes(70000, 0), zeros_broken);
  add("short pattern", Repeated("abcab", 40000), Mutated(rng, Repeated("abcab", 10000), 50));
  // An old file larger than the image; the new file mostly from its end.
  const Bytes huge = Mutated(rng, BinaryLike(rng, 300000), 10);
  add("above the image", huge, Mutated(rng, Bytes(huge.begin() + 240000, huge.end()), 60));
  // Random bytes with a few zero runs: the pairs are mostly rare, the zero
  // pair frequent, so the suffixes get sorted in the middle of the file.
  Bytes spotted = Random(rng, 120000);
  for (std::size_t at = 5000; at + 600 < spotted.size(); at += 20000) {
    std::fill_n(spotted.begin() + static_cast<std::ptrdiff_t>(at), 600, 0);
  }
  add("rare pairs, then a frequent one", spotted, Mutated(rng, spotted, 40));
  // Text.
  const Bytes text = TextLike(rng, 50000);
  add("text", text, Mutated(rng, text, 100));

  // Over all the pairs, the default finder takes every way of answering
  // but the rare ones that the tests below are named after.
  SearchCounters paths;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Differential both(c.old_file, c.layout);
    both.Encode(c.new_file);
    both.Probe(c.new_file, 97, rng);
    const SearchCounters& took = both.counters(Differential::kDefault);
    paths.filtered += took.filtered;
    paths.scans += took.scans;
    paths.keyed_scans += took.keyed_scans;
    paths.bucket_sorts += took.bucket_sorts;
    paths.chains += took.chains;
  }
  EXPECT_GT(paths.filtered, 0u);
  EXPECT_GT(paths.scans, 0u);
  EXPECT_GT(paths.keyed_scans, 0u);
  EXPECT_GT(paths.bucket_sorts, 0u);
  EXPECT_GT(paths.chains, 0u);
}

TEST(IndexedSearch, SameTokensOnRandomPairs) {
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Mostly short old files (the literal search is slow on long repetitive
    // ones); every fifth one above the small layout's limit.
    const std::size_t old_size = seed % 5 == 0   ? 65536 + rng() % 80000
                                 : seed % 3 == 0 ? rng() % 200
                                                 : rng() % 40000;
    Bytes old_file;
    switch (seed % 4) {
      case 0:
        old_file = Random(rng, old_size, 1 + static_cast<int>(rng() % 256));
        break;
      case 1:
        old_file = BinaryLike(rng, old_size);
        break;
      case 2:
        old_file = TextLike(rng, old_size);
        break;
      default:
        old_file = Repeated(std::string(1 + rng() % 6, 'a') + "b", old_size);
    }
    // A mutated copy, cut short where the literal search would be slow.
    Bytes new_file = Mutated(rng, old_file, 1 + static_cast<int>(rng() % 80));
    if (seed % 4 == 0 || seed % 4 == 3 || old_size > 65536) {
      new_file.resize(std::min<std::size_t>(new_file.size(), 5000));
    }
    for (Layout layout : {Layout::kSmall, Layout::kLarge}) {
      if (layout == Layout::kSmall && old_file.size() >= 65536) continue;
      Differential both(old_file, layout);
      both.Encode(new_file);
      both.Probe(new_file, 61, rng);
    }
  }
}

// Runs of one byte value: the order of their suffixes follows from the run
// lengths and the bytes after the runs (smaller, larger, or the end of the
// image); runs at the very end leave suffixes shorter than eight bytes.
TEST(IndexedSearch, SameTokensAroundRuns) {
  std::mt19937 rng(41);
  auto run = [](Bytes& out, std::uint8_t value, std::size_t length, int after) {
    out.insert(out.end(), length, value);
    if (after >= 0) out.push_back(static_cast<std::uint8_t>(after));
  };
  for (const std::uint8_t value : {std::uint8_t{0}, std::uint8_t{'a'}, std::uint8_t{0xFF}}) {
    for (std::size_t tail = 0; tail <= 12; ++tail) {
      SCOPED_TRACE(testing::Message() << "value " << int{value} << ", tail run " << tail);
      Bytes old_file = Random(rng, 300, 4);
      for (int i = 0; i < 40; ++i) {
        // Runs of 1 to 30 followed by a smaller or a larger byte, or by the
        // start of the next run of another length.
        const int after = static_cast<int>(rng() % 3) == 0 ? -1 : static_cast<int>(rng() % 256);
        run(old_file, value, 1 + rng() % 30, after == value ? value ^ 1 : after);
        const Bytes noise = Random(rng, rng() % 6, 3);
        old_file.insert(old_file.end(), noise.begin(), noise.end());
      }
      run(old_file, value, tail, -1);
      Bytes new_file;
      for (int i = 0; i < 60; ++i) {
        run(new_file, value, 1 + rng() % 34, static_cast<int>(rng() % 256));
        const Bytes noise = Random(rng, rng() % 4, 4);
        new_file.insert(new_file.end(), noise.begin(), noise.end());
      }
      run(new_file, value, 14, -1);
      for (Layout layout : {Layout::kSmall, Layout::kLarge}) {
        Differential both(old_file, layout);
        both.Encode(new_file);
        both.Probe(new_file, 1, rng);
      }
    }
  }
}

// A bucket too large to sort with its keys beside the positions: long zero
// runs over more than 32,768 positions, each ended by other bytes; queries
// start a few bytes before the ends, where those bytes decide the order.
TEST(IndexedSearch, SameTokensWithOneHugeBucket) {
  std::mt19937 rng(43);
  Bytes old_file;
  std::vector<std::size_t> run_ends;
  while (old_file.size() < 60000) {
    old_file.insert(old_file.end(), 100 + rng() % 500, 0);
    run_ends.push_back(old_file.size());
    const Bytes noise = Random(rng, 1 + rng() % 6, 4);
    old_file.insert(old_file.end(), noise.begin(), noise.end());
  }
  Bytes new_file;
  for (std::size_t i = 0; i < run_ends.size(); i += 3) {
    const std::size_t from = run_ends[i] - 4 - rng() % 9;
    new_file.insert(new_file.end(), old_file.begin() + static_cast<std::ptrdiff_t>(from),
                    old_file.begin() + static_cast<std::ptrdiff_t>(from + 6 + rng() % 14));
    if (rng() % 2 == 0) new_file.push_back(static_cast<std::uint8_t>(rng() % 4));
  }
  Differential both(old_file, Layout::kLarge);
  both.Encode(new_file);
  both.Probe(new_file, 1, rng);
  // Most of its suffixes agree on eight bytes: sorted at once, not tried
  // in turn first.
  const SearchCounters& sorted = both.counters(Differential::kDefault);
  EXPECT_GT(sorted.bucket_sorts, 0u);
  EXPECT_EQ(sorted.large_scans, 0u);
  EXPECT_GT(sorted.chains, 0u);
}

// A bucket as large, but of short zero runs (four to seven bytes between
// other bytes), as in the tables of a program file: it is tried in turn by
// its first queries, and sorted once they have taken long enough, part way
// through a query too.
TEST(IndexedSearch, SameTokensWithOneHugeBucketOfShortRuns) {
  std::mt19937 rng(44);
  Bytes old_file;
  while (old_file.size() < 120000) {
    old_file.insert(old_file.end(), 4 + rng() % 4, 0);
    const Bytes other = Random(rng, 1 + rng() % 4);
    old_file.insert(old_file.end(), other.begin(), other.end());
    if (other.back() == 0) old_file.push_back(1);
  }
  Bytes new_file;
  while (new_file.size() < 1500) {
    const std::size_t from = rng() % (old_file.size() - 40);
    new_file.insert(new_file.end(), old_file.begin() + static_cast<std::ptrdiff_t>(from),
                    old_file.begin() + static_cast<std::ptrdiff_t>(from + 4 + rng() % 30));
    // Zeros longer than any run of the old file, and other bytes after zeros.
    if (rng() % 3 == 0) new_file.insert(new_file.end(), 4 + rng() % 12, 0);
    new_file.push_back(static_cast<std::uint8_t>(rng()));
  }
  Differential both(old_file, Layout::kLarge);
  both.Encode(new_file);
  both.Probe(new_file, 2, rng);
  const SearchCounters& paths = both.counters(Differential::kDefault);
  EXPECT_GT(paths.large_scans, 1u);
  EXPECT_GT(paths.restarts, 0u) << "no scan of the huge bucket was cut short";
  EXPECT_GT(paths.bucket_sorts, 0u);
}

// The same with fewer runs: a bucket of some thousands of positions, which
// the keyed radix sort could take at once, is also tried in turn by its
// first queries until they have taken long enough, then sorted.
TEST(IndexedSearch, SameTokensWithOneLargeBucketOfShortRuns) {
  std::mt19937 rng(45);
  Bytes old_file;
  while (old_file.size() < 30000) {
    old_file.insert(old_file.end(), 4 + rng() % 4, 0);
    const Bytes other = Random(rng, 1 + rng() % 4);
    old_file.insert(old_file.end(), other.begin(), other.end());
    if (other.back() == 0) old_file.push_back(1);
  }
  std::size_t zero_quads = 0;
  for (std::size_t p = 0; p + 4 <= old_file.size(); ++p) {
    zero_quads += std::all_of(old_file.begin() + static_cast<std::ptrdiff_t>(p),
                              old_file.begin() + static_cast<std::ptrdiff_t>(p + 4),
                              [](std::uint8_t b) { return b == 0; });
  }
  ASSERT_GT(zero_quads, kDefaultSearchParams.revisit_scan_limit);
  ASSERT_LE(zero_quads, kDefaultSearchParams.keyed_sort_limit);
  Bytes new_file;
  while (new_file.size() < 3000) {
    const std::size_t from = rng() % (old_file.size() - 40);
    new_file.insert(new_file.end(), old_file.begin() + static_cast<std::ptrdiff_t>(from),
                    old_file.begin() + static_cast<std::ptrdiff_t>(from + 4 + rng() % 30));
    new_file.insert(new_file.end(), 4 + rng() % 12, 0);
    new_file.push_back(static_cast<std::uint8_t>(rng()));
  }
  Differential both(old_file, Layout::kLarge);
  both.Encode(new_file);
  both.Probe(new_file, 2, rng);
  const SearchCounters& paths = both.counters(Differential::kDefault);
  EXPECT_GT(paths.large_scans, 1u);
  EXPECT_GT(paths.bucket_sorts, 0u);
}

// A group of suffixes that agree on eight bytes and far beyond (a long
// stretch of a short pattern), larger than is tried in turn at once: its
// first query tries it in turn, finds that costly and sorts it instead;
// the longer match lies past where trying in turn gave up.
TEST(IndexedSearch, SameTokensThroughALargeGroupThatAgreesFar) {
  std::mt19937 rng(45);
  Bytes old_file = Random(rng, 1000);
  const Bytes stretch = Repeated("abc", 6000);
  old_file.insert(old_file.end(), stretch.begin(), stretch.end());
  const Bytes gap = Random(rng, 500);
  old_file.insert(old_file.end(), gap.begin(), gap.end());
  Bytes copy = Repeated("abc", 300);
  copy.push_back('X');
  old_file.insert(old_file.end(), copy.begin(), copy.end());
  const Bytes tail = Random(rng, 500);
  old_file.insert(old_file.end(), tail.begin(), tail.end());
  Bytes new_file = copy;
  const Bytes more = Random(rng, 200);
  new_file.insert(new_file.end(), more.begin(), more.end());
  new_file.insert(new_file.end(), copy.begin(), copy.end() - 1);
  new_file.push_back('Y');
  for (const Layout layout : {Layout::kSmall, Layout::kLarge}) {
    Differential both(old_file, layout);
    ASSERT_TRUE(both.Ask(new_file, static_cast<std::uint32_t>(new_file.size())));
    EXPECT_EQ(both.result().length, copy.size());
    EXPECT_EQ(both.result().position, 1000 + stretch.size() + gap.size());
    both.Encode(new_file);
    both.Probe(new_file, 7, rng);
    const SearchCounters& paths = both.counters(Differential::kDefault);
    EXPECT_GT(paths.group_tries, 0u);
    EXPECT_GT(paths.group_restarts, 0u) << "trying the group in turn was not cut short";
    EXPECT_GT(paths.group_sorts, 0u);
    // So little budget that every suffix gets sorted part way through.
    EXPECT_EQ(both.counters(Differential::kTinyBudget).suffix_array_fallbacks, 1u);
  }
}

// A new file many times longer than the old one: past as many queries as
// the old file has bytes, every suffix is sorted and the chain over the
// whole suffix array answers the rest, with the same tokens.
TEST(IndexedSearch, SameTokensWhenTheNewFileIsManyTimesLonger) {
  std::mt19937 rng(53);
  const Bytes old_file = Random(rng, 6000);
  Bytes new_file;
  for (int k = 0; k < 12; ++k) {
    const Bytes edited = Mutated(rng, old_file, 40);
    new_file.insert(new_file.end(), edited.begin(), edited.end());
  }
  for (const Layout layout : {Layout::kSmall, Layout::kLarge}) {
    Differential both(old_file, layout);
    both.Encode(new_file);
    const SearchCounters& paths = both.counters(Differential::kDefault);
    EXPECT_GT(paths.scans + paths.keyed_scans, 0u) << "the buckets answered no query first";
    EXPECT_EQ(paths.suffix_array_fallbacks, 1u);
  }
}

// Create keeps room for the index after the image: enough for any image.
TEST(IndexedSearch, RoomKeptForTheIndexIsEnough) {
  EXPECT_LE(IndexMemoryBytes(image::kImageCapacity), kIndexRoom);
}

// The encoder passes write the same stream with either finder. The image
// is laid out as Create has it: the small pass keeps the new file in the
// blocks after the old file's two.
// The runs of certain literals, walked as the encoder walks them: no
// position in a run starts four bytes that occur in the old file, a run
// ends at most at the first position whose four bytes do, and on data the
// old file lacks the runs cover nearly everything (the check is not just
// giving up). The lengths cross the widths the check works in.
TEST(IndexedSearch, CertainLiteralsHaveNoCopy) {
  std::mt19937 rng(4321);
  struct Case {
    const char* name;
    Bytes old_file;
  };
  const std::vector<Case> cases = {
      {"random 64 KiB", Random(rng, 65536)},
      {"random 256 KiB", Random(rng, image::kImageCapacity)},
      {"text", TextLike(rng, 100000)},
      {"four letters", Random(rng, 50000, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> quads;
    for (std::size_t p = 0; p + 4 <= c.old_file.size(); ++p) {
      std::uint32_t q;
      std::memcpy(&q, c.old_file.data() + p, 4);
      quads.push_back(q);
    }
    std::sort(quads.begin(), quads.end());
    const auto occurs = [&](const std::uint8_t* at) {
      std::uint32_t q;
      std::memcpy(&q, at, 4);
      return std::binary_search(quads.begin(), quads.end(), q);
    };
    // Unmatched stretches of every length up to 40, with copies between.
    Bytes new_file;
    for (std::size_t length = 0; length <= 40; ++length) {
      const Bytes stretch = Random(rng, length);
      new_file.insert(new_file.end(), stretch.begin(), stretch.end());
      const std::size_t from = (length * 997) % (c.old_file.size() - 16);
      new_file.insert(new_file.end(), c.old_file.begin() + static_cast<std::ptrdiff_t>(from),
                      c.old_file.begin() + static_cast<std::ptrdiff_t>(from + 9));
    }
    const Bytes tail = Random(rng, 5000);
    new_file.insert(new_file.end(), tail.begin(), tail.end());
    const auto finder = MakeIndexedFinder(c.old_file);
    std::size_t certain = 0;
    std::size_t lacking = 0;
    for (std::size_t at = 0; at < new_file.size();) {
      const auto rest = static_cast<std::uint32_t>(new_file.size() - at);
      const std::uint32_t run = finder->CountCertainLiterals({new_file.data() + at, rest}, rest);
      ASSERT_LE(run, rest);
      for (std::uint32_t i = 0; i < run && at + i + 4 <= new_file.size(); ++i) {
        ASSERT_FALSE(occurs(new_file.data() + at + i)) << "at " << at + i;
      }
      if (at + 4 <= new_file.size() && occurs(new_file.data() + at)) {
        ASSERT_EQ(run, 0u);
      }
      certain += run;
      at += run == 0 ? 1 : run;
    }
    for (std::size_t p = 0; p + 4 <= new_file.size(); ++p) lacking += occurs(&new_file[p]) ? 0 : 1;
    if (c.old_file.size() >= 65536 && std::string(c.name).rfind("random", 0) == 0) {
      EXPECT_GT(certain, lacking * 9 / 10);
    }
  }
}

// The marks of many positions at once, in every way this processor has,
// are the filter's answers position by position, with the bits past the
// count clear; and the finder's marks prove literals to the literal search.
TEST(IndexedSearch, MarksOfCopyStartsAreTheFiltersAnswers) {
  std::mt19937 rng(31);
  const Bytes binary = BinaryLike(rng, 70000);
  const std::vector<Bytes> images = {Random(rng, 3), Random(rng, 300), binary, Bytes(40000, 0)};
  for (const Bytes& image : images) {
    SCOPED_TRACE(testing::Message() << "image of " << image.size() << " bytes");
    const QuadIndex index(image, {}, kDefaultSearchParams);
    // Stretches that occur and that do not, in turn.
    Bytes bytes;
    while (bytes.size() < 5000) {
      const Bytes r = Random(rng, rng() % 100);
      bytes.insert(bytes.end(), r.begin(), r.end());
      const std::size_t from = image.size() > 20 ? rng() % (image.size() - 20) : 0;
      const std::size_t n = std::min<std::size_t>(image.size(), rng() % 20);
      bytes.insert(bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(from),
                   image.begin() + static_cast<std::ptrdiff_t>(from + n));
    }
    std::size_t may = 0;
    for (std::size_t p = 0; p + 4 <= bytes.size(); ++p) may += index.MayOccur(&bytes[p]) ? 1 : 0;
    if (image.size() > 1000) {
      EXPECT_GT(may, bytes.size() / 20);
    }
    for (const QuadIndex::MarkWay way :
         {QuadIndex::MarkWay::kPlain, QuadIndex::MarkWay::kAvx2, QuadIndex::MarkWay::kAvx512}) {
      if (!QuadIndex::Usable(way)) continue;
      SCOPED_TRACE(testing::Message() << "way " << static_cast<int>(way));
      for (const std::uint32_t count : {0u, 1u, 7u, 63u, 64u, 65u, 130u, 512u, 1000u}) {
        for (const std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{8},
                                     std::size_t{4990} - count}) {
          // The bytes end three after the last position, or run on.
          for (const std::size_t size : {std::size_t{count} + 3, bytes.size() - at}) {
            std::vector<std::uint64_t> marks((count + 63) / 64 + 1, 0x5A5A5A5A5A5A5A5Aull);
            index.MarkMayOccur(way, std::span<const std::uint8_t>(bytes).subspan(at, size), count,
                               marks.data());
            for (std::uint32_t k = 0; k < (count + 63) / 64 * 64; ++k) {
              const bool marked = ((marks[k / 64] >> (k % 64)) & 1) != 0;
              ASSERT_EQ(marked, k < count && index.MayOccur(&bytes[at + k]))
                  << count << " from " << at << ", " << size << " bytes, at " << k;
            }
            ASSERT_EQ(marks.back(), 0x5A5A5A5A5A5A5A5Aull) << "a word written past the marks";
          }
        }
      }
    }
    // The finder's marks: a clear mark is a literal of the literal search.
    const auto indexed = MakeIndexedFinder(image);
    const auto literal = MakeLiteralFinder(image);
    const auto count = static_cast<std::uint32_t>(bytes.size() - 3);
    std::vector<std::uint64_t> marks((count + 63) / 64);
    indexed->MarkCopyStarts(bytes, count, marks);
    Match match;
    for (std::uint32_t k = 0; k < count; ++k) {
      if (((marks[k / 64] >> (k % 64)) & 1) != 0) continue;
      const auto limit =
          std::min<std::uint32_t>(16387, static_cast<std::uint32_t>(bytes.size() - k));
      literal->SearchLarge(std::span<const std::uint8_t>(bytes).subspan(k), limit,
                           static_cast<std::uint32_t>(image.size() / 32768),
                           static_cast<std::uint32_t>(image.size() % 32768), match);
      ASSERT_EQ(match.length, 1u) << "at " << k;
    }
  }
}

TEST(IndexedSearch, EncoderWritesTheSameStream) {
  std::mt19937 rng(23);
  struct Case {
    std::string name;
    Bytes old_file;
    Bytes new_file;
  };
  const Bytes binary = BinaryLike(rng, 65535);
  const Bytes text = TextLike(rng, 140000);
  const Bytes huge = BinaryLike(rng, 280000);
  Bytes small_new = Mutated(rng, binary, 60);
  small_new.resize(65535, 7);
  Bytes large_new = Mutated(rng, binary, 60);
  large_new.resize(65536, 7);
  const std::vector<Case> cases = {
      {"small layout", binary, small_new},
      {"new file of 65,536 bytes", binary, large_new},
      {"text", text, Mutated(rng, Bytes(text.begin(), text.begin() + 70000), 80)},
      {"above the image", huge, Mutated(rng, Bytes(huge.begin() + 200000, huge.end()), 40)},
      {"empty old file", {}, Random(rng, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes streams[2];
    for (int kind = 0; kind < 2; ++kind) {
      files::FakeDos dos;
      ASSERT_TRUE(dos.PutFile("NEW", c.new_file));
      files::Handle new_handle = 0;
      files::Handle work_handle = 0;
      ASSERT_EQ(dos.Open("NEW", &new_handle), files::DosError::kNone);
      ASSERT_EQ(dos.Create("WORK", &work_handle), files::DosError::kNone);
      Bytes image(image::kImageCapacity, 0);
      const std::size_t loaded = std::min<std::size_t>(c.old_file.size(), image::kImageCapacity);
      std::copy_n(c.old_file.begin(), loaded, image.begin());
      const std::span<const std::uint8_t> old_bytes(image.data(), loaded);
      const auto finder = kind == 0 ? MakeLiteralFinder(old_bytes) : MakeIndexedFinder(old_bytes);
      std::uint16_t crc = 0;
      create::EncoderEnv env{.dos = dos,
                             .finder = *finder,
                             .new_file_buffer = std::span<std::uint8_t>(image).subspan(
                                 2 * image::kBlockSize, 2 * image::kBlockSize),
                             .running_crc = crc,
                             .clock = [] { return std::int64_t{0}; }};
      const auto old_size = static_cast<std::int32_t>(c.old_file.size());
      const auto new_size = static_cast<std::int32_t>(c.new_file.size());
      const bool ok = old_size < 65536 && new_size < 65536
                          ? create::EncodeSmall(env, new_handle, work_handle, old_size, new_size)
                          : create::EncodeLarge(env, new_handle, work_handle, old_size, new_size);
      ASSERT_TRUE(ok);
      streams[kind] = *dos.GetFile("WORK");
    }
    EXPECT_FALSE(streams[0].empty());
    EXPECT_TRUE(streams[0] == streams[1]);
  }
}

// Program-like and text-like files with their edited versions, made from
// fixed seeds (the benchmark pairs), so that every machine compares the
// same bytes: real byte statistics without files of the machine.
TEST(IndexedSearch, SameTokensOnProgramAndTextPairs) {
  for (const test_support::Pair& pair : test_support::MakePairs()) {
    if (pair.name != "binary" && pair.name != "text") continue;
    SCOPED_TRACE(pair.name);
    Bytes old_file(pair.old_file.begin(),
                   pair.old_file.begin() + std::min<std::size_t>(pair.old_file.size(), 70000));
    Bytes new_file(pair.new_file.begin(),
                   pair.new_file.begin() + std::min<std::size_t>(pair.new_file.size(), 70000));
    Differential both(old_file, Layout::kLarge);
    both.Encode(new_file);
  }
}

// Every parameter drawn (testing/drawn_params.h): the finder's answers stay the
// literal search's, on inputs that reach each way of a query: text (many
// mid-size buckets), a program-like file (zero runs, tables), long runs of
// one byte value, a short period (the budget runs out) and random bytes.
// The queries and the literal answers are worked out once an input; each
// drawn finder is then asked the same.
TEST(IndexedSearch, DrawnParametersKeepTheAnswers) {
  std::mt19937 rng(2027);
  struct Query {
    std::uint32_t at;
    std::uint32_t limit;
    Match answer;
  };
  struct Case {
    const char* name;
    Bytes old_file;
    Bytes new_file;
  };
  Bytes runs;
  for (std::uint32_t i = 0; runs.size() < 30000; ++i) {
    runs.insert(runs.end(), 4 + (i * 37) % 300, 0);
    runs.push_back(static_cast<std::uint8_t>(1 + i % 5));
  }
  const Bytes text = TextLike(rng, 30000);
  const Bytes binary = BinaryLike(rng, 40000);
  const Bytes period = Repeated("abcabd", 20000);
  const Bytes random = Random(rng, 20000);
  const std::vector<Case> cases = {
      {"text", text, Mutated(rng, text, 30)},
      {"program-like", binary, Mutated(rng, binary, 30)},
      {"runs", runs, Mutated(rng, runs, 20)},
      {"period", period, Mutated(rng, period, 10)},
      {"random", random, Mutated(rng, random, 20)},
  };
  constexpr int kDraws = 48;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto literal = MakeLiteralFinder(c.old_file);
    const Blocks blocks = BlocksOf(c.old_file.size());
    const auto size = static_cast<std::uint32_t>(c.new_file.size());
    const auto cap =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(c.old_file.size()), kLargeLimit);
    const std::span<const std::uint8_t> all(c.new_file);
    std::vector<Query> queries;
    Match match;
    // The encoder's queries, then shorter limits at every 13th position.
    for (std::uint32_t at = 0; at < size; at += match.length) {
      const std::uint32_t limit = std::min(cap, size - at);
      literal->SearchLarge(all.subspan(at), limit, blocks.full, blocks.last, match);
      queries.push_back({at, limit, match});
    }
    for (std::uint32_t at = 0; at < size; at += 13) {
      const std::uint32_t limit = std::min({cap, size - at, 4 + at % 23});
      literal->SearchLarge(all.subspan(at), limit, blocks.full, blocks.last, match);
      queries.push_back({at, limit, match});
    }
    for (int draw = 0; draw < kDraws; ++draw) {
      const SearchParams params = test_support::DrawSearchParams([&] { return rng(); });
      ASSERT_TRUE(SearchParamsHold(params));
      IndexedFinder finder(c.old_file, params);
      // The same sequence of queries: after a literal, both keep the
      // position they had.
      Match got;
      for (const Query& q : queries) {
        finder.SearchLarge(all.subspan(q.at), q.limit, blocks.full, blocks.last, got);
        ASSERT_EQ(got.length, q.answer.length)
            << "draw " << draw << " at " << q.at << " limit " << q.limit;
        ASSERT_EQ(got.position, q.answer.position) << "draw " << draw << " at " << q.at;
      }
    }
  }
}

}  // namespace
}  // namespace verto::search
