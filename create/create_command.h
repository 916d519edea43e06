// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The Create command (mode letter C): writes the difference file from the
// old file and the new file. It asks before overwriting an existing
// difference file, loads the old file into the image, encodes the new file
// into the work file "LZSS_WRK.)1(" in the current directory while the
// progress counters run, prints the stream's size as a percentage of the new
// file, and assembles header, extension block, attribute block, the stream
// and the end mark; the difference file gets the new file's date and time,
// and the work file is deleted.
//
// An old file longer than the image (262,144 bytes) is differenced against
// its first 262,144 bytes: its whole size and the CRC-16 of those bytes are
// stored, as Extract checks them. A new or old file of 2 GiB or more, whose
// size a 32-bit number cannot hold, is refused: error 31 naming the new file,
// or error 44 naming the old file.

#ifndef VERTO_CREATE_CREATE_COMMAND_H_
#define VERTO_CREATE_CREATE_COMMAND_H_

#include <cstdint>
#include <string>

#include "create/create_steps.h"
#include "create/progress.h"
#include "files/file_services.h"
#include "files/terminal.h"
#include "image/old_image.h"

namespace verto::create {

inline constexpr char kWorkFileName[] = "LZSS_WRK.)1(";

struct CreateContext {
  files::FileServices& files;
  files::Terminal& console;
  const std::string& vtx_fname;
  const std::string& old_fname;
  const std::string& new_fname;
  char path_separator = '/';
  image::OldImage& image;  ///< Fresh: LoadOldFile fills it.
  std::uint16_t& running_crc;
  SearchKind search = SearchKind::kIndexed;
  MillisecondClock clock = SteadyMilliseconds;  ///< Paces the progress text.
};

/// The ratio of the Create command's result line: packed_size / new_size *
/// 100 computed in floating point, that value rounded once to two places
/// (an exact half up: 28.125 shows 28.13), right-aligned in six characters
/// and cut to six. An empty new file shows 0.00.
std::string RatioText(std::int32_t packed_size, std::int32_t new_size);

/// Returns after writing the difference file. A declined overwrite ends the
/// program with exit code 1 (base::EndProgram), every failure through
/// base::ErrorStop; the end sequence then closes the files and deletes the
/// work file. An existing ordinary difference file is replaced only by a
/// complete new one: the new one is written as LZSS_VTX.)n( beside it and
/// takes its name at the end; any earlier end deletes that file instead.
void CreateCommand(CreateContext& context);

}  // namespace verto::create

#endif  // VERTO_CREATE_CREATE_COMMAND_H_
