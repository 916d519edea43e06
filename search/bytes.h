// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Byte primitives that the units of the indexed search share: how far two
// strings agree, and the bytes of a suffix of the image read as a number
// that orders as the bytes do (high byte first, zeros past the image's end).
//
// Bytes are read as numbers through LoadLittle and LoadBig only, which give
// the same number on every host, so that the search takes the same paths
// whatever the host's byte order (the s390x stage of scripts/check.sh runs
// its tests on a big-endian host).

#ifndef VERTO_SEARCH_BYTES_H_
#define VERTO_SEARCH_BYTES_H_

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace verto::search {

inline std::uint64_t ByteSwap(std::uint64_t v) {
  v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
  v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
  return (v << 32) | (v >> 32);
}

inline std::uint32_t ByteSwap(std::uint32_t v) {
  return static_cast<std::uint32_t>(ByteSwap(std::uint64_t{v}) >> 32);
}

/// The eight bytes at p as a number, the first byte lowest: byte k is bits
/// 8k to 8k + 7, so the first byte in which two such numbers differ is
/// countr_zero(x ^ y) / 8.
inline std::uint64_t LoadLittle64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native != std::endian::little) v = ByteSwap(v);
  return v;
}

/// The four bytes at p as a number, the first byte lowest.
inline std::uint32_t LoadLittle32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native != std::endian::little) v = ByteSwap(v);
  return v;
}

/// The eight bytes at p as a number, the first byte highest: such numbers
/// order as the bytes do.
inline std::uint64_t LoadBig64(const std::uint8_t* p) { return ByteSwap(LoadLittle64(p)); }

/// The four bytes at p as a number, the first byte highest.
inline std::uint32_t LoadBig32(const std::uint8_t* p) { return ByteSwap(LoadLittle32(p)); }

/// The number of leading bytes on which a and b agree, at most limit.
inline std::uint32_t CommonLength(const std::uint8_t* a, const std::uint8_t* b,
                                  std::uint32_t limit) {
  std::uint32_t n = 0;
  while (limit - n >= 8) {
    const std::uint64_t x = LoadLittle64(a + n);
    const std::uint64_t y = LoadLittle64(b + n);
    if (x != y) return n + static_cast<std::uint32_t>(std::countr_zero(x ^ y) / 8);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

/// Whether the eight bytes of key are all one value.
inline bool OneValue(std::uint64_t key) { return key == (key & 0xFF) * 0x0101010101010101ull; }

/// The first eight bytes of a suffix, high byte first, zeros past the
/// image's end, and how many of them the image holds (up to 8).
struct EightBytes {
  std::uint64_t key;
  std::uint32_t present;
};

/// The first eight bytes of the suffix at p. REQUIRES: p <= image.size().
inline EightBytes EightBytesAt(std::span<const std::uint8_t> image, std::uint32_t p) {
  const auto size = static_cast<std::uint32_t>(image.size());
  const std::uint32_t present = std::min<std::uint32_t>(8, size - p);
  std::uint64_t key = 0;
  if (present == 8) {
    key = LoadBig64(image.data() + p);
  } else {
    for (std::uint32_t i = 0; i < present; ++i) {
      key |= std::uint64_t{image[p + i]} << (56 - 8 * i);
    }
  }
  return {key, present};
}

/// The byte `at` places into the suffix at p, 0 past the image's end.
inline std::uint8_t ByteOf(std::span<const std::uint8_t> image, std::uint32_t p, std::uint32_t at) {
  return p + at < image.size() ? image[p + at] : std::uint8_t{0};
}

/// The four bytes at p + offset, high byte first, zero past the end.
inline std::uint32_t FourBytesAt(std::span<const std::uint8_t> image, std::uint32_t p,
                                 std::uint32_t offset) {
  std::uint32_t key = 0;
  if (p + offset + 4 <= image.size()) {
    key = LoadBig32(image.data() + p + offset);
  } else {
    for (std::uint32_t d = offset; d < offset + 4; ++d) key = key << 8 | ByteOf(image, p, d);
  }
  return key;
}

/// The first position from p on below limit that does not hold c, or limit.
/// REQUIRES: limit <= image.size().
inline std::uint32_t RunEnd(std::span<const std::uint8_t> image, std::uint32_t p,
                            std::uint32_t limit, std::uint8_t c) {
  const std::uint8_t* bytes = image.data();
  const std::uint64_t value = c * 0x0101010101010101ull;
  std::uint32_t q = p;
  for (; limit - q >= 8; q += 8) {
    const std::uint64_t eight = LoadLittle64(bytes + q);
    if (eight != value) return q + static_cast<std::uint32_t>(std::countr_zero(eight ^ value)) / 8;
  }
  while (q < limit && bytes[q] == c) ++q;
  return q;
}

}  // namespace verto::search

#endif  // VERTO_SEARCH_BYTES_H_
