// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "create/crc16.h"

#include <cstddef>

namespace verto::create {
namespace {

using Table = std::array<std::uint16_t, 256>;

constexpr Table MakeTable() {
  Table table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t value = static_cast<std::uint16_t>(i);
    for (int step = 0; step < 8; ++step) {
      // Takes the lowest bit first: 1 becomes 0xA001 after one step, 0xF001 after two and 0xC0C1
      // after all eight.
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
      // Runs the entry of row k - 1 through one more zero byte, with the same step as CrcUpdate's
      // tail loop.
      s.t[k][v] = static_cast<std::uint16_t>((prev >> 8) ^ s.t[0][prev & 0xFF]);
    }
  }
  return s;
}

constexpr Slices kSlices = MakeSlices();

static_assert(kSlices.t[0][0] == 0x0000 && kSlices.t[0][1] == 0xC0C1 && kSlices.t[0][2] == 0xC181 &&
              kSlices.t[0][3] == 0x0140);

}  // namespace

const std::array<std::uint16_t, 256>& CrcTable() { return kSlices.t[0]; }

// Continues from running_crc with no final inversion, so data fed in pieces gives the same CRC as
// one call; an empty span leaves it unchanged.
void CrcUpdate(std::uint16_t& running_crc, std::span<const std::uint8_t> bytes) {
  const auto& t = kSlices.t;
  std::uint32_t crc = running_crc;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  while (n >= 8) {
    // A 16-bit CRC overlaps only the first two bytes of a block; p[0] has seven bytes after it,
    // hence t[7].
    const std::uint32_t b0 = (p[0] ^ crc) & 0xFF;
    const std::uint32_t b1 = (p[1] ^ (crc >> 8)) & 0xFF;
    crc = t[7][b0] ^ t[6][b1] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^
          t[0][p[7]];
    p += 8;
    n -= 8;
  }
  // Handles the last zero to seven bytes one at a time.
  while (n-- > 0) {
    crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  }
  running_crc = static_cast<std::uint16_t>(crc);
}

}  // namespace verto::create
