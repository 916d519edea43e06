// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Test inputs made of bytes: pseudo-random bytes and text that are the same
// on every machine for the same seed, and the CRC-16 of a buffer.

#ifndef VERTO_TESTING_BYTES_H_
#define VERTO_TESTING_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace verto::test_support {

using Bytes = std::vector<std::uint8_t>;

/// size bytes, each the low byte of one draw of std::mt19937 seeded with seed.
Bytes RandomBytes(std::size_t size, std::uint32_t seed);

/// size letters 'a' to 'g', one draw each as RandomBytes draws: text of a
/// small alphabet, which the search finds runs in.
Bytes RandomLetters(std::size_t size, std::uint32_t seed);

/// The CRC-16 the program computes, over bytes.
std::uint16_t CrcOf(std::span<const std::uint8_t> bytes);

}  // namespace verto::test_support

#endif  // VERTO_TESTING_BYTES_H_
