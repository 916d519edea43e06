// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The token decoder: rebuilds the new file from the token stream and the
// old-file image, feeding everything it writes into the running CRC-16.

#ifndef VERTO_EXTRACT_DECODER_H_
#define VERTO_EXTRACT_DECODER_H_

#include <cstdint>
#include <span>

#include "files/dos.h"

namespace verto::extract {

/// The largest read request for the token stream.
inline constexpr std::uint32_t kStreamRequestSize = 32768;
/// The blocks in which the new file is written. DOS wrote 4096 bytes at a
/// time; on a host a write request costs about as much as copying 4 KiB
/// (a copy in 4 KiB pieces takes seven times as long as one in 1 MiB
/// pieces), so the blocks are as large as the stream's read requests.
inline constexpr std::uint32_t kOutputBlockSize = 32768;

/// Reads packed_size stream bytes (taken as unsigned) from input, positioned
/// at the stream, in requests of up to kStreamRequestSize bytes, and writes
/// the new file to output in blocks of kOutputBlockSize (a full block when
/// the next byte arrives, so the last one holds 1 to kOutputBlockSize
/// bytes), copying runs out of image (the bytes loaded
/// from the old file). layout_bits is the header's position bits: 16 the
/// small layout, anything else the large. Every block written in full is fed
/// into running_crc, which the caller has set to 0.
///
/// Returns true when the stream ended (also inside a copy token, whose bytes
/// are dropped), false at the first failed or short read or write, at a copy token
/// whose run leaves image, or at a small-layout length field of 65532 or
/// more. Never reads outside image nor past the stream. After a failure the
/// new file holds what was written before it; both handles stay open.
[[nodiscard]] bool DecodeTokenStream(files::Dos& dos, files::Handle input, files::Handle output,
                                     std::int32_t packed_size, std::uint16_t layout_bits,
                                     std::span<const std::uint8_t> image,
                                     std::uint16_t& running_crc);

}  // namespace verto::extract

#endif  // VERTO_EXTRACT_DECODER_H_
