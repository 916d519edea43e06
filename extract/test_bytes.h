// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Small helpers shared by the extract tests: random bytes, the CRC-16 of a
// buffer, and a group sink that collects a token stream in memory.

#ifndef VERTO_EXTRACT_TEST_BYTES_H_
#define VERTO_EXTRACT_TEST_BYTES_H_

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "create/crc16.h"
#include "format/token_stream.h"

namespace verto::extract::test_support {

using Bytes = std::vector<std::uint8_t>;

inline Bytes RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

inline std::uint16_t CrcOf(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  create::CrcUpdate(crc, bytes);
  return crc;
}

class VectorSink : public format::GroupSink {
 public:
  bool PutGroup(std::span<const std::uint8_t> group) override {
    bytes.insert(bytes.end(), group.begin(), group.end());
    return true;
  }
  Bytes bytes;
};

}  // namespace verto::extract::test_support

#endif  // VERTO_EXTRACT_TEST_BYTES_H_
