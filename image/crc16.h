// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The program's CRC-16 (CRC-16/ARC: reflected polynomial 0xA001, initial
// value 0, no final XOR). One running value is shared in turn by the
// old-file loader, the encoder and the decoder; each phase resets it to 0.

#ifndef VERTO_IMAGE_CRC16_H_
#define VERTO_IMAGE_CRC16_H_

#include <array>
#include <cstdint>
#include <span>

namespace verto::image {

/// The 256-entry table: entry i is i after eight steps of shift right,
/// XOR 0xA001 when a 1 was shifted out.
const std::array<std::uint16_t, 256>& CrcTable();

/// Feeds bytes, in order, into a running CRC-16.
void CrcUpdate(std::uint16_t& running_crc, std::span<const std::uint8_t> bytes);

}  // namespace verto::image

#endif  // VERTO_IMAGE_CRC16_H_
