// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The indexed match search against the literal one on arbitrary old and new
// files: every answer (length and position) must be the same, over the
// encoder's sequence of queries and at further positions with smaller
// limits.
//
// Input layout:
//   byte 0     bit 0: large layout; bits 1-2: the indexed finder's scan
//              limit (0, 4, the default, or never sort); bit 3: mark every
//              97th byte of a grown old file with a counter, so that it is
//              not periodic; bits 4-5: the sort budget (the default, 0,
//              1 or 1,000 a byte); bit 6: no bucket tried in turn by more
//              queries than the scan limit allows; bit 7: a parameter
//              block follows the prefix and sets every parameter of the
//              search (bits 1-2, 4-6 then have no effect).
//   bytes 1-3  grown size G, taken modulo 3 * 32,768 + 16: when G is not 0
//              the old file is the old bytes repeated to G bytes, so that
//              block ends and long matches are reached.
//   bytes 4-5  the length of the old bytes (cut to what is there).
//   then, with bit 7, kDrawnParameters bytes, one a parameter (see
//              testing/drawn_params.h); then the old bytes, then the
//              new file.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/targets.h"
#include "image/old_image.h"
#include "search/indexed_finder.h"
#include "search/match_finder.h"
#include "search/tuning.h"
#include "testing/drawn_params.h"

namespace verto::fuzz {
namespace {

using image::kBlockSize;
using search::kDefaultSearchParams;
using search::Match;
using search::SearchParams;
using test_support::kDrawnParameters;

constexpr std::size_t kPrefix = 6;
constexpr std::uint32_t kGrowModulo = 3 * kBlockSize + 16;
constexpr std::uint32_t kLargeLimit = 16387;

struct Input {
  bool large = false;
  SearchParams params = kDefaultSearchParams;
  std::vector<std::uint8_t> old_file;
  std::span<const std::uint8_t> new_file;
};

Input Parse(std::span<const std::uint8_t> data) {
  Input in;
  if (data.size() < kPrefix) return in;
  const std::uint8_t flags = data[0];
  in.large = (flags & 1) != 0;
  std::size_t prefix = kPrefix;
  if ((flags & 0x80) != 0 && data.size() >= kPrefix + kDrawnParameters) {
    std::size_t next = kPrefix;
    in.params = test_support::DrawSearchParams([&] { return data[next++]; });
    prefix = next;
  } else {
    constexpr std::uint32_t kScanLimits[] = {0, 4, kDefaultSearchParams.scan_limit, 0xFFFFFFFF};
    in.params.scan_limit = kScanLimits[(flags >> 1) & 3];
    constexpr std::uint32_t kSortWork[] = {kDefaultSearchParams.sort_work_per_byte, 0, 1, 1000};
    in.params.sort_work_per_byte = kSortWork[(flags >> 4) & 3];
    if ((flags & 0x40) != 0) in.params.scan_visits = 0;
  }
  const std::uint32_t grown =
      ((std::uint32_t{data[1]} << 16) | (std::uint32_t{data[2]} << 8) | data[3]) % kGrowModulo;
  const std::size_t rest = data.size() - prefix;
  const std::size_t old_length = std::min<std::size_t>((std::size_t{data[4]} << 8) | data[5], rest);
  const auto old_bytes = data.subspan(prefix, old_length);
  in.new_file = data.subspan(prefix + old_length);
  if (grown == 0 || old_bytes.empty()) {
    in.old_file.assign(old_bytes.begin(), old_bytes.end());
  } else {
    in.old_file.resize(grown);
    for (std::uint32_t i = 0; i < grown; ++i) {
      in.old_file[i] = old_bytes[i % old_bytes.size()];
      if ((flags & 8) != 0 && i % 97 == 0) in.old_file[i] = static_cast<std::uint8_t>(i / 97);
    }
  }
  // The small layout exists only for old files below 65,536 bytes.
  if (in.old_file.size() >= 65536) in.large = true;
  return in;
}

void Fail(const char* what, std::size_t at, std::uint32_t limit, const Match& want,
          const Match& got) {
  Check(false, std::string(what) + " at " + std::to_string(at) + ", limit " +
                   std::to_string(limit) + ": literal " + std::to_string(want.length) + "@" +
                   std::to_string(want.position) + ", indexed " + std::to_string(got.length) + "@" +
                   std::to_string(got.position));
}

}  // namespace

void FuzzSearch(std::span<const std::uint8_t> data) {
  const Input in = Parse(data);
  const auto literal = search::MakeLiteralFinder(in.old_file);
  Check(search::SearchParamsHold(in.params), "a parameter set the search cannot take");
  const auto indexed = search::MakeIndexedFinder(in.old_file, in.params);
  const auto old_size = static_cast<std::uint32_t>(in.old_file.size());
  const std::uint32_t full_blocks = old_size / kBlockSize;
  const std::uint32_t last_block = old_size % kBlockSize;
  const std::uint32_t cap = in.large ? std::min(old_size, kLargeLimit) : old_size;
  Match want;
  Match got;
  auto ask = [&](std::size_t at, std::uint32_t limit, const char* what) {
    const auto current = in.new_file.subspan(at);
    if (in.large) {
      literal->SearchLarge(current, limit, full_blocks, last_block, want);
      indexed->SearchLarge(current, limit, full_blocks, last_block, got);
    } else {
      literal->SearchSmall(current, limit, want);
      indexed->SearchSmall(current, limit, got);
    }
    if (want.length != got.length || want.position != got.position) {
      Fail(what, at, limit, want, got);
    }
  };
  const std::size_t size = in.new_file.size();
  for (std::size_t at = 0; at < size; at += want.length) {
    ask(at, static_cast<std::uint32_t>(std::min<std::size_t>(cap, size - at)), "encoder query");
  }
  for (std::size_t at = 0; at < size; at += 5) {
    const auto top = static_cast<std::uint32_t>(std::min<std::size_t>(cap, size - at));
    ask(at, top, "probe");
    ask(at, std::min<std::uint32_t>(top, static_cast<std::uint32_t>(4 + at % 7)), "short probe");
  }
  // Positions the indexed finder calls certain literals must be literals of
  // the literal search at their full limit.
  for (std::size_t at = 0; at < size;) {
    const auto rest = static_cast<std::uint32_t>(size - at);
    const std::uint32_t run = indexed->CountCertainLiterals(in.new_file.subspan(at), rest);
    Check(run <= rest, "more certain literals than positions");
    for (std::uint32_t i = 0; i < run; ++i) {
      const std::size_t p = at + i;
      const auto limit = static_cast<std::uint32_t>(std::min<std::size_t>(cap, size - p));
      const auto current = in.new_file.subspan(p);
      if (in.large) {
        literal->SearchLarge(current, limit, full_blocks, last_block, want);
      } else {
        literal->SearchSmall(current, limit, want);
      }
      if (want.length != 1) Fail("certain literal", p, limit, want, Match{});
    }
    at += run == 0 ? 1 : run;
  }
  // The marks of many positions at once are the answers of the count
  // position by position, proven above for the certain literals.
  if (size >= 4) {
    const auto count = static_cast<std::uint32_t>(size - 3);
    std::vector<std::uint64_t> marks((count + 63) / 64);
    indexed->MarkCopyStarts(in.new_file, count, marks);
    for (std::uint32_t p = 0; p < count; ++p) {
      const bool marked = ((marks[p / 64] >> (p % 64)) & 1) != 0;
      const std::uint32_t run = indexed->CountCertainLiterals(in.new_file.subspan(p), 1);
      Check(marked == (run == 0), "marks differ from the certain literals at " + std::to_string(p));
    }
  }
}

}  // namespace verto::fuzz

VERTO_FUZZ_ENTRY(verto::fuzz::FuzzSearch)
