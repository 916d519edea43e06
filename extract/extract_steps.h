// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The steps of an Extract that the Extract command and the library both
// run: reading and checking the difference file's header, loading and
// checking the old file, and decoding the stream into the new file with its
// CRC-16. Each step stops the program (base::ErrorStop) where Extract must
// stop; none asks, shows or names a file beyond its messages, and none
// makes or publishes a file: the caller opens the new file.
//
// Calling sequence:
//
//   ReadVtxHeader(...)      the header; the difference file at its stream
//   LoadCheckedOld(...)     the old file in the image, as the header says
//   (the caller makes the new file in files.new_file())
//   DecodeChecked(...)      the new file written; whether its CRC-16 is right

#ifndef VERTO_EXTRACT_EXTRACT_STEPS_H_
#define VERTO_EXTRACT_EXTRACT_STEPS_H_

#include <cstdint>
#include <string_view>

#include "files/file_services.h"
#include "format/header.h"
#include "image/old_image.h"

namespace verto::extract {

/// Opens vtx_fname in files.vtx_file() and reads its header, after a lead
/// block where there is one; leaves the file at the first byte of the token
/// stream. Stops with 43 when it cannot be opened, with 41 when no header
/// is found, with the header's own refusals (41, 42, 49 to 51), and with 52
/// or 53 for a token layout or tag Extract does not take.
format::HeaderInfo ReadVtxHeader(files::FileServices& files, std::string_view vtx_fname);

/// Loads old_fname into image; running_crc ends as its CRC-16. Stops with
/// 44 when its size, 45 when its CRC-16 differs from the header's, both
/// naming old_fname. REQUIRES: image is fresh.
void LoadCheckedOld(files::FileServices& files, std::string_view old_fname,
                    const format::HeaderInfo& info, image::OldImage& image,
                    std::uint16_t& running_crc);

/// Decodes the token stream from files.vtx_file(), at the stream, into the
/// new file, open for writing in files.new_file(), from the image the old
/// file was loaded into; running_crc becomes the CRC-16 of what was
/// written. At most the header's new size (taken as unsigned) is written:
/// the decoding stops as soon as the stream would give more. True when the
/// result has the header's size and CRC-16. A failed decode closes and
/// deletes the new file, for what was written is no new file, and stops
/// with 46 naming vtx_fname.
[[nodiscard]] bool DecodeChecked(files::FileServices& files, std::string_view vtx_fname,
                                 const format::HeaderInfo& info, const image::OldImage& image,
                                 std::uint16_t& running_crc);

}  // namespace verto::extract

#endif  // VERTO_EXTRACT_EXTRACT_STEPS_H_
