// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "format/header.h"
#include "fuzz/targets.h"
#include "image/crc16.h"

namespace verto::fuzz {
namespace {

constexpr std::uint32_t kImageCapacity = 262144;

}  // namespace

// Patches vtx in place so that its stored old-file CRC-16, old size and header checksum agree with
// old; each part that does not fit in the buffer is left as it was.
void MendHeader(std::vector<std::uint8_t>& vtx, std::span<const std::uint8_t> old) {
  std::size_t start = 0;
  if (!vtx.empty() && vtx[0] == format::kLeadBlockMark && vtx.size() >= 3) {
    start = 3 + std::size_t(vtx[1] | (vtx[2] << 8));
  }
  // The offsets below read up to h[21], so 22 bytes must follow start.
  if (vtx.size() < start + 22) return;
  std::uint8_t* h = vtx.data() + start;
  const std::size_t header_end = 2 + std::size_t{h[0]};
  const std::size_t k = 22 + std::size_t{h[21]};
  const std::size_t crc_at = h[3] == 'l' ? k + 2 : k;
  const std::size_t size_at = crc_at + 2;
  // With h[0] = 31 and h[21] = 5, and h[3] not 'l', the CRC is at 27 and the size at 29 to 32,
  // just inside header_end 33.
  if (size_at + 4 <= header_end && start + size_at + 4 <= vtx.size()) {
    std::uint16_t crc = 0;
    image::CrcUpdate(crc, old.first(std::min<std::size_t>(old.size(), kImageCapacity)));
    const std::uint32_t size = static_cast<std::uint32_t>(old.size());
    h[crc_at] = static_cast<std::uint8_t>(crc & 0xFF);
    h[crc_at + 1] = static_cast<std::uint8_t>(crc >> 8);
    for (int i = 0; i < 4; ++i) h[size_at + i] = (size >> (8 * i)) & 0xFF;
  }
  // Summed last, because the sum, kept modulo 256, covers the fields just written.
  if (start + header_end <= vtx.size()) {
    std::uint8_t sum = 0;
    for (std::size_t i = 2; i < header_end; ++i) sum += h[i];
    h[1] = sum;
  }
}

}  // namespace verto::fuzz
