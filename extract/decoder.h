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

/// The most bytes the new file may have, and how the decoding kept to it.
struct SizeBound {
  std::uint32_t most = 0;     ///< In: the header's new size.
  std::uint32_t written = 0;  ///< Out: the bytes that went to the new file.
  /// Out: the stream stood for more than most bytes; the decoding stopped
  /// with the first most of them written.
  bool exceeded = false;
  /// Exactly most bytes, as the header says.
  bool Right() const { return !exceeded && written == most; }
};

/// Reads packed_size stream bytes (taken as unsigned) from input, positioned
/// at the stream, in requests of up to kStreamRequestSize bytes, and writes
/// the new file to output in blocks of kOutputBlockSize (a full block when
/// the next byte arrives, so the last one holds 1 to kOutputBlockSize
/// bytes), copying runs out of image (the bytes loaded
/// from the old file). layout_bits is the header's position bits: 16 the
/// small layout, anything else the large. Every block written in full is fed
/// into running_crc, which the caller has set to 0.
///
/// With a bound, no more than bound->most bytes are written: where the
/// stream stands for more, the decoding stops as soon as the next byte would
/// pass them, writes out the bytes up to there and ends as at the end of the
/// stream, bound->exceeded set; bound->written is what was written.
///
/// Returns true when the stream ended (also inside a copy token, whose bytes
/// are dropped) or the bound stopped it, false at the first failed or short
/// read or write, at a copy token whose run leaves image, or at a
/// small-layout length field of 65532 or more. Never reads outside image nor
/// past the stream. After a failure the new file holds what was written
/// before it; both handles stay open.
[[nodiscard]] bool DecodeTokenStream(files::Dos& dos, files::Handle input, files::Handle output,
                                     std::int32_t packed_size, std::uint16_t layout_bits,
                                     std::span<const std::uint8_t> image,
                                     std::uint16_t& running_crc, SizeBound* bound = nullptr);

}  // namespace verto::extract

#endif  // VERTO_EXTRACT_DECODER_H_
