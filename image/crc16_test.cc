// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "image/crc16.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

namespace verto::image {
namespace {

// One table look-up per byte, straight from the definition: the oracle for
// the faster loops.
std::uint16_t BytewiseCrc(std::uint16_t crc, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    crc = static_cast<std::uint16_t>(CrcTable()[(crc ^ b) & 0xFF] ^ (crc >> 8));
  }
  return crc;
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Crc16, TableIsTheReflectedA001Table) {
  const auto& table = CrcTable();
  EXPECT_EQ(table[0], 0x0000);
  EXPECT_EQ(table[1], 0xC0C1);
  EXPECT_EQ(table[2], 0xC181);
  EXPECT_EQ(table[3], 0x0140);
  for (unsigned i = 0; i < 256; ++i) {
    unsigned value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xA001 : value >> 1;
    EXPECT_EQ(table[i], value) << "entry " << i;
  }
}

TEST(Crc16, CheckValueAndEmptyInput) {
  std::uint16_t crc = 0;
  CrcUpdate(crc, Bytes("123456789"));
  EXPECT_EQ(crc, 0xBB3D);

  std::uint16_t untouched = 0x1234;
  CrcUpdate(untouched, {});
  EXPECT_EQ(untouched, 0x1234);
}

TEST(Crc16, PiecewiseUpdatesEqualOneUpdate) {
  std::uint16_t whole = 0;
  CrcUpdate(whole, Bytes("123456789"));
  std::uint16_t pieces = 0;
  CrcUpdate(pieces, Bytes("1"));
  CrcUpdate(pieces, Bytes("2345"));
  CrcUpdate(pieces, Bytes("6789"));
  EXPECT_EQ(pieces, whole);
}

TEST(Crc16, FastLoopsMatchBytewiseForEveryLengthAndStart) {
  std::mt19937 rng(20240601);
  std::vector<std::uint8_t> data(100003);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  // Every length up to 300 from sixteen starts, with a random running value,
  // to cover the tail loops, the eight-byte steps and the folds of sixteen
  // and sixty-four bytes with all alignments.
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t length = 0; length <= 300; ++length) {
      const auto piece = std::span<const std::uint8_t>(data).subspan(offset, length);
      const std::uint16_t start = static_cast<std::uint16_t>(rng());
      std::uint16_t crc = start;
      CrcUpdate(crc, piece);
      EXPECT_EQ(crc, BytewiseCrc(start, piece)) << "offset " << offset << " length " << length;
    }
  }
  std::uint16_t crc = 0;
  CrcUpdate(crc, data);
  EXPECT_EQ(crc, BytewiseCrc(0, data));
}

}  // namespace
}  // namespace verto::image
