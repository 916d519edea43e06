// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "image/old_image.h"
#include "search/match_finder.h"

namespace verto::search {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromText(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Random bytes: with a fixed seed no four-byte string of them repeats in the
// sizes used here, so a match is exactly where a case puts it.
Bytes RandomBytes(std::size_t size, std::uint32_t seed = 7) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

enum class Variant { kSmall, kLarge };

struct SearchCase {
  std::string name;
  Variant variant;
  Bytes old_file;
  Bytes current;           // The new-file bytes from the current position on.
  std::uint32_t length;    // Expected MatchLength (1: literal).
  std::uint32_t position;  // Expected MatchPosition for a copy.
};

// L as the encoder passes compute it before a search.
std::uint32_t LimitFor(Variant variant, const SearchCase& c) {
  std::uint32_t limit = static_cast<std::uint32_t>(std::min(c.old_file.size(), c.current.size()));
  if (variant == Variant::kLarge) limit = std::min<std::uint32_t>(limit, 16387);
  return limit;
}

Match RunSearch(MatchFinder& finder, Variant variant, const SearchCase& c) {
  Match match;
  match.position = 0xDEAD;  // A literal must leave it alone.
  const std::uint32_t limit = LimitFor(variant, c);
  const auto size = static_cast<std::uint32_t>(c.old_file.size());
  if (variant == Variant::kSmall) {
    finder.SearchSmall(c.current, limit, match);
  } else {
    finder.SearchLarge(c.current, limit, size / image::kBlockSize, size % image::kBlockSize, match);
  }
  return match;
}

std::vector<SearchCase> Cases() {
  const Bytes r32770 = RandomBytes(32770);
  const Bytes r32771 = RandomBytes(32771);
  const Bytes r32772 = RandomBytes(32772);
  const Bytes r65546 = RandomBytes(65546);
  const Bytes r65536 = RandomBytes(65536);
  const Bytes r262144 = RandomBytes(262144);
  const Bytes tail = FromText("\x01\x02\x03\x04\x05\x06\x07\x08");
  return {
      {"FourByteOldFileNeverCopies", Variant::kSmall, FromText("abcd"), FromText("abcdabcd"), 1, 0},
      {"WholeOldFile", Variant::kSmall, FromText("abcde"), FromText("abcde"), 5, 0},
      {"MatchInLastFourBytesIsNotTried", Variant::kSmall, FromText("xxxabcd"), FromText("abcd"), 1,
       0},
      {"EqualLengthKeepsLowestPosition", Variant::kSmall, FromText("abcdXabcdYzzzzzz"),
       FromText("abcdZ"), 4, 0},
      {"LongerLaterMatchWinsAndEndsAtLimit", Variant::kSmall, FromText("abcdXabcdeYYYYY"),
       FromText("abcde"), 5, 5},
      // The candidate at 5 has room for five bytes and would match five, but
      // r = 4 <= best = 4 ends the search first.
      {"RoomOfBestPlusOneEndsSearch", Variant::kSmall, FromText("abcdQabcde"), FromText("abcdeF"),
       4, 0},
      {"LimitOfThreeIsLiteral", Variant::kSmall, FromText("abcdef"), FromText("abc"), 1, 0},
      {"ThreeByteOldFile", Variant::kSmall, FromText("abc"), FromText("abcabc"), 1, 0},
      {"EmptyOldFile", Variant::kSmall, Bytes{}, FromText("abcd"), 1, 0},
      {"EmptyOldFileLarge", Variant::kLarge, Bytes{}, FromText("abcd"), 1, 0},
      {"SmallReachesEndOf32770", Variant::kSmall, r32770, Concat(Slice(r32770, 32764, 6), tail), 6,
       32764},
      // r = 3 <= best and the last block holds R = 2 < 3 bytes.
      {"LargeEndsBeforeShortLastBlock", Variant::kLarge, r32770,
       Concat(Slice(r32770, 32764, 6), tail), 1, 0},
      // R = 3 is not below best: the candidate is compared.
      {"LargeLastBlockOfBestBytes", Variant::kLarge, r32771, Slice(r32771, 32764, 7), 7, 32764},
      {"LargeRunsIntoLastBlockOf32772", Variant::kLarge, r32772, Slice(r32772, 32764, 8), 8, 32764},
      {"LargeRunsIntoFullBlockOf65546", Variant::kLarge, r65546, Slice(r65546, 32764, 8), 8, 32764},
      {"LargeInsideLastBlockOf65546", Variant::kLarge, r65546, Slice(r65546, 65541, 5), 5, 65541},
      // A multiple of 32,768: the last block is empty, R = 0.
      {"LargeMultipleOfBlockRoomyCandidate", Variant::kLarge, r65536,
       Concat(Slice(r65536, 65530, 6), tail), 6, 65530},
      {"LargeMultipleOfBlockEndsInLastFullBlock", Variant::kLarge, r65536,
       Concat(Slice(r65536, 65532, 4), tail), 1, 0},
      {"LargeFirstByteOfBlock1", Variant::kLarge, r65536, Slice(r65536, 32768, 20), 20, 32768},
      {"LargeOffset5OfBlock7", Variant::kLarge, r262144, Slice(r262144, 229381, 20), 20, 229381},
      {"LargeLimitIs16387", Variant::kLarge, r65536, Slice(r65536, 1000, 20000), 16387, 1000},
  };
}

TEST(LiteralSearch, EdgeCases) {
  for (const SearchCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto finder = MakeLiteralFinder(c.old_file);
    const Match match = RunSearch(*finder, c.variant, c);
    EXPECT_EQ(match.length, c.length);
    EXPECT_EQ(match.position, c.length == 1 ? 0xDEADu : c.position);
  }
}

// A finder keeps MatchPosition from the last copy when it answers a literal.
TEST(LiteralSearch, LiteralKeepsEarlierPosition) {
  const Bytes old_file = FromText("..abcdefgh..");
  auto finder = MakeLiteralFinder(old_file);
  Match match;
  const Bytes copy = FromText("cdefg");
  finder->SearchSmall(copy, 5, match);
  ASSERT_EQ(match.length, 5u);
  ASSERT_EQ(match.position, 4u);
  const Bytes none = FromText("zzzz");
  finder->SearchSmall(none, 4, match);
  EXPECT_EQ(match.length, 1u);
  EXPECT_EQ(match.position, 4u);
}

}  // namespace
}  // namespace verto::search
