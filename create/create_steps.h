// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The steps of a Create that the Create command and the library both run:
// loading the old file, measuring and encoding the new file into the work
// file, and assembling the difference file from its header, the stream and
// the end mark. Each step stops the program (base::ErrorStop) where Create
// must stop; none asks, shows or names a file beyond its messages, and none
// makes or publishes a file: the caller opens the records a step works on.
//
// Calling sequence, with a fresh info and image:
//
//   LoadOld(...)            old_size, old_crc
//   (the caller opens the new file in files.new_file() and makes the work
//    file in files.work_file())
//   MeasureNewFile(...)     new_size, stamp, attributes
//   EncodeNewFile(...)      layout, packed_size; running_crc the new file's
//   (the caller makes the difference file in files.vtx_file())
//   AssembleVtx(...)        header, stream, end mark; the work file deleted

#ifndef VERTO_CREATE_CREATE_STEPS_H_
#define VERTO_CREATE_CREATE_STEPS_H_

#include <cstdint>
#include <string_view>

#include "create/progress.h"
#include "files/file_services.h"
#include "format/header.h"
#include "image/old_image.h"

namespace verto::create {

/// Which match finder encodes: both give the same tokens; the indexed one is
/// much faster on long files, the literal one is the plain exhaustive scan.
enum class SearchKind { kIndexed, kLiteral };

/// Loads old_fname into image (with room for the index after it when the
/// search is indexed) and fills info.old_size and info.old_crc; running_crc
/// ends as the CRC-16 of the bytes loaded. A length the host cannot give
/// (2 GiB or more) stops with 44, a read that came back short with 32, both
/// naming old_fname. REQUIRES: image is fresh.
void LoadOld(files::FileServices& files, std::string_view old_fname, SearchKind search,
             image::OldImage& image, std::uint16_t& running_crc, format::HeaderInfo& info);

/// Fills info.new_size, info.stamp and info.attributes from the new file,
/// open in files.new_file(). A length the host cannot give (2 GiB or more)
/// stops with 31 naming new_fname.
void MeasureNewFile(files::FileServices& files, std::string_view new_fname,
                    format::HeaderInfo& info);

/// Chooses the token layout by the two sizes and encodes the new file (open
/// in files.new_file() at its start) into the work file (open for writing
/// in files.work_file()) with the search chosen; running_crc becomes the new
/// file's CRC-16. Closes the new file and fills info's layout bits and
/// packed_size. A failed pass stops with 47 and no name, a work file whose
/// length the host cannot give with 32 naming it.
void EncodeNewFile(files::FileServices& files, image::OldImage& image, SearchKind search,
                   const MillisecondClock& clock, format::HeaderInfo& info,
                   std::uint16_t& running_crc);

/// Writes the difference file into files.vtx_file(), open and empty: the
/// header built from info, new_crc and the names new_fname and old_fname
/// (split at path_separator, ':' and '\'), then the stream copied from the
/// work file, which is then closed and deleted, then the end mark. Returns
/// the stamp the difference file takes: the new file's, or 0 for one of
/// 2044 or later. A copy cut short stops with 32 naming the work file,
/// after closing and deleting the difference file; a failed write stops in
/// FileServices::WriteBlock.
std::uint32_t AssembleVtx(files::FileServices& files, const format::HeaderInfo& info,
                          std::uint16_t new_crc, std::string_view new_fname,
                          std::string_view old_fname, char path_separator);

}  // namespace verto::create

#endif  // VERTO_CREATE_CREATE_STEPS_H_
