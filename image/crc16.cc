// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "image/crc16.h"

#include <cstddef>
#include <cstring>

#include "base/processor.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VERTO_CRC_CLMUL 1
#endif

namespace verto::image {
namespace {

using Table = std::array<std::uint16_t, 256>;

constexpr Table MakeTable() {
  Table table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t value = static_cast<std::uint16_t>(i);
    for (int step = 0; step < 8; ++step) {
      value = (value & 1) ? static_cast<std::uint16_t>((value >> 1) ^ 0xA001)
                          : static_cast<std::uint16_t>(value >> 1);
    }
    table[i] = value;
  }
  return table;
}

// slices[k][v]: the CRC contribution of byte v followed by k zero bytes, so
// eight bytes are folded in with eight independent look-ups.
struct Slices {
  Table t[8];
};

constexpr Slices MakeSlices() {
  Slices s{};
  s.t[0] = MakeTable();
  for (int k = 1; k < 8; ++k) {
    for (unsigned v = 0; v < 256; ++v) {
      const std::uint16_t prev = s.t[k - 1][v];
      s.t[k][v] = static_cast<std::uint16_t>((prev >> 8) ^ s.t[0][prev & 0xFF]);
    }
  }
  return s;
}

constexpr Slices kSlices = MakeSlices();

static_assert(kSlices.t[0][0] == 0x0000 && kSlices.t[0][1] == 0xC0C1 && kSlices.t[0][2] == 0xC181 &&
              kSlices.t[0][3] == 0x0140);

// Eight bytes at a time with the sliced tables.
std::uint16_t SlicedCrc(std::uint16_t running_crc, std::span<const std::uint8_t> bytes) {
  const auto& t = kSlices.t;
  std::uint32_t crc = running_crc;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  while (n >= 8) {
    const std::uint32_t b0 = (p[0] ^ crc) & 0xFF;
    const std::uint32_t b1 = (p[1] ^ (crc >> 8)) & 0xFF;
    crc = t[7][b0] ^ t[6][b1] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^
          t[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) {
    crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  }
  return static_cast<std::uint16_t>(crc);
}

#ifdef VERTO_CRC_CLMUL
// Folding with carry-less multiplication. Sixteen bytes loaded little-endian
// hold the message polynomial reflected: bit k is the coefficient of
// x^(127 - k) within the block. The CRC depends only on the message modulo
// P(x) = x^16 + x^15 + x^2 + 1, so a block followed by F more bits can be
// replaced by a short polynomial congruent to it times x^F: with the block
// as L(x) x^64 + H(x) (its low and high register halves), that is
// L(x) (x^(F+64) mod P) + H(x) (x^F mod P), two 64 x 16-bit products. A
// carry-less product of two reflected values comes out one degree too
// high, so each constant is x^(n-1) mod P in place of x^n mod P. Whatever
// is left after the folding (sixteen bytes congruent to everything before
// the tail) goes through the tables with the tail.

// x^n mod P, as a normal polynomial (bit d the coefficient of x^d).
constexpr std::uint32_t PowerModP(unsigned n) {
  std::uint32_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if ((r & 0x10000u) != 0) r ^= 0x18005u;
  }
  return r;
}

// x^(n-1) mod P, reflected into 64 bits: the coefficient of x^d goes to
// bit 63 - d.
constexpr std::uint64_t FoldConstant(unsigned n) {
  const std::uint32_t c = PowerModP(n - 1);
  std::uint64_t r = 0;
  for (unsigned d = 0; d < 16; ++d) {
    if (((c >> d) & 1) != 0) r |= std::uint64_t{1} << (63 - d);
  }
  return r;
}

// Folds x over f bits: the constants for its low half (x^(f+64)) and high
// half (x^f).
__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i x, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, constants, 0x00),
                       _mm_clmulepi64_si128(x, constants, 0x11));
}

__attribute__((target("pclmul,sse2"))) std::uint16_t ClmulCrc(std::uint16_t running_crc,
                                                              std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  const __m128i by128 = _mm_set_epi64x(static_cast<long long>(FoldConstant(128)),
                                       static_cast<long long>(FoldConstant(192)));
  const __m128i by512 = _mm_set_epi64x(static_cast<long long>(FoldConstant(512)),
                                       static_cast<long long>(FoldConstant(576)));
  auto load = [](const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  // The running value enters as the first two bytes' complement.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(running_crc));
  p += 16;
  n -= 16;
  if (n >= 48) {
    // Four blocks in flight, each folded over the 512 bits ahead of it.
    __m128i x1 = load(p);
    __m128i x2 = load(p + 16);
    __m128i x3 = load(p + 32);
    p += 48;
    n -= 48;
    while (n >= 64) {
      x0 = _mm_xor_si128(Fold(x0, by512), load(p));
      x1 = _mm_xor_si128(Fold(x1, by512), load(p + 16));
      x2 = _mm_xor_si128(Fold(x2, by512), load(p + 32));
      x3 = _mm_xor_si128(Fold(x3, by512), load(p + 48));
      p += 64;
      n -= 64;
    }
    x0 = _mm_xor_si128(Fold(x0, by128), x1);
    x0 = _mm_xor_si128(Fold(x0, by128), x2);
    x0 = _mm_xor_si128(Fold(x0, by128), x3);
  }
  while (n >= 16) {
    x0 = _mm_xor_si128(Fold(x0, by128), load(p));
    p += 16;
    n -= 16;
  }
  std::uint8_t folded[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x0);
  const std::uint16_t crc = SlicedCrc(0, folded);
  return SlicedCrc(crc, {p, n});
}

#endif

}  // namespace

const std::array<std::uint16_t, 256>& CrcTable() { return kSlices.t[0]; }

void CrcUpdate(std::uint16_t& running_crc, std::span<const std::uint8_t> bytes) {
#ifdef VERTO_CRC_CLMUL
  if (bytes.size() >= 64 && base::HasClmul()) {
    running_crc = ClmulCrc(running_crc, bytes);
    return;
  }
#endif
  running_crc = SlicedCrc(running_crc, bytes);
}

}  // namespace verto::image
