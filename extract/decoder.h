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

/// Reads packed_size stream bytes from input (positioned at the stream),
/// writes the new file to output, copying runs out of image. layout_bits is
/// the header's position bits: 16 the small layout, anything else the large.
/// Returns 1 on success, 0 at the first failed or short read or write, or at
/// a copy token whose run leaves the image. Never reads outside image.
[[nodiscard]] std::uint8_t DecodeTokenStream(files::Dos& dos, files::Handle input,
                                             files::Handle output, std::int32_t packed_size,
                                             std::uint16_t layout_bits,
                                             std::span<const std::uint8_t> image,
                                             std::uint16_t& running_crc);

}  // namespace verto::extract

#endif  // VERTO_EXTRACT_DECODER_H_
