// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "testing/bytes.h"

#include <random>

#include "image/crc16.h"

namespace verto::test_support {

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

// The draw is reduced by hand because the standard fixes the output of std::mt19937 but not that
// of its distributions. A draw of 9 gives 9 % 7 = 2, the letter 'c'.
Bytes RandomLetters(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator() % 7 + 'a');
  return bytes;
}

std::uint16_t CrcOf(std::span<const std::uint8_t> bytes) {
  // Starts from 0, as running_crc does in a run of the program.
  std::uint16_t crc = 0;
  image::CrcUpdate(crc, bytes);
  return crc;
}

}  // namespace verto::test_support
