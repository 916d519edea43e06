// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The exhaustive search: every occurrence of the current string's first byte
// in the image is a candidate, tried in increasing position, with the early
// ends and compare limits of the two layouts. It is kept as plain as that on
// purpose; it is the reference that the indexed search must match.

#include <algorithm>
#include <bit>
#include <cstring>

#include "image/old_image.h"
#include "search/bytes.h"
#include "search/match_finder.h"

namespace verto::search {
namespace {

// The number of leading bytes on which a and b agree, at most limit.
std::uint32_t CommonLength(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t limit) {
  std::uint32_t n = 0;
  while (limit - n >= 8) {
    const std::uint64_t diff = LoadLittle64(a + n) ^ LoadLittle64(b + n);
    if (diff != 0) return n + static_cast<std::uint32_t>(std::countr_zero(diff) / 8);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// The next position at or after from, below end, holding value; end if none.
std::uint32_t ScanFor(const std::uint8_t* image, std::uint32_t from, std::uint32_t end,
                      std::uint8_t value) {
  if (from >= end) return end;
  const void* hit = std::memchr(image + from, value, end - from);
  return hit == nullptr ? end
                        : static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(hit) - image);
}

class LiteralFinder final : public MatchFinder {
 public:
  explicit LiteralFinder(std::span<const std::uint8_t> image) : image_(image) {}

  void SearchSmall(std::span<const std::uint8_t> current, std::uint32_t limit,
                   Match& match) override {
    if (limit <= 3) {
      match.length = 1;
      return;
    }
    const std::uint8_t* image = image_.data();
    const std::uint32_t size = static_cast<std::uint32_t>(image_.size());
    const std::uint8_t first = current[0];
    std::uint32_t best = 3;
    for (std::uint32_t p = ScanFor(image, 0, size, first); p < size;
         p = ScanFor(image, p + 1, size, first)) {
      const std::uint32_t r = size - p - 1;  // image bytes after p
      if (r <= best) break;
      const std::uint32_t c = std::min(r + 1, limit);
      const std::uint32_t m = CommonLength(current.data(), image + p, c);
      if (m == c) {
        best = c;
        match.position = p;
        break;
      }
      if (m > best) {
        best = m;
        match.position = p;
      }
    }
    match.length = best <= 3 ? 1 : best;
  }

  void SearchLarge(std::span<const std::uint8_t> current, std::uint32_t limit,
                   std::uint32_t full_blocks, std::uint32_t last_block_size,
                   Match& match) override {
    if (limit <= 3) {
      match.length = 1;
      return;
    }
    const std::uint32_t best = LargeBest(current, limit, full_blocks, last_block_size, match);
    match.length = best <= 3 ? 1 : best;
  }

 private:
  // Walks blocks 0 to f - 1 of 32,768 bytes and block f of last bytes; a
  // comparison may run on into the following block. Returns best.
  std::uint32_t LargeBest(std::span<const std::uint8_t> current, std::uint32_t limit,
                          std::uint32_t f, std::uint32_t last, Match& match) const {
    const std::uint8_t* image = image_.data();
    const std::uint8_t first = current[0];
    std::uint32_t best = 3;
    for (std::uint32_t b = 0; b <= f; ++b) {
      const std::uint32_t block_size = b < f ? image::kBlockSize : last;
      const std::uint32_t next_size = b + 1 < f ? image::kBlockSize : (b + 1 == f ? last : 0);
      const std::uint32_t base = b * image::kBlockSize;
      const std::uint32_t end = base + block_size;
      for (std::uint32_t p = ScanFor(image, base, end, first); p < end;
           p = ScanFor(image, p + 1, end, first)) {
        const std::uint32_t r = end - p - 1;  // bytes of block b after p
        if (r <= best) {
          if (b == f) return best;
          if (b + 1 == f && last < best) return best;
        }
        const std::uint32_t c = r + 1 > limit ? limit : std::min(r + 1 + next_size, limit);
        const std::uint32_t m = CommonLength(current.data(), image + p, c);
        if (m == c) {
          match.position = p;
          return c;
        }
        if (m > best) {
          best = m;
          match.position = p;
        }
      }
    }
    return best;
  }

  std::span<const std::uint8_t> image_;
};

}  // namespace

std::unique_ptr<MatchFinder> MakeLiteralFinder(std::span<const std::uint8_t> image) {
  return std::make_unique<LiteralFinder>(image);
}

}  // namespace verto::search
