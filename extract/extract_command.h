// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The Extract command (mode letters X and T): rebuilds the new file from the
// old file and the difference file, in place if need be.

#ifndef VERTO_EXTRACT_EXTRACT_COMMAND_H_
#define VERTO_EXTRACT_EXTRACT_COMMAND_H_

#include <string>

#include "files/file_services.h"
#include "files/terminal.h"
#include "image/old_image.h"

namespace verto::extract {

struct ExtractContext {
  files::FileServices& files;
  files::Terminal& console;
  char mode_letter = 'X';  ///< 'X' or 'T'.
  std::string& vtx_fname;
  std::string& old_fname;  ///< Filled from the difference file when empty.
  std::string& new_fname;  ///< Filled from the difference file when empty.
  char path_separator = '/';
  image::OldImage& image;
  std::uint16_t& running_crc;
};

/// Rebuilds the new file from the difference file vtx_fname and the old
/// file, filling old_fname and new_fname where they are empty. Returns to
/// the dispatch (exit code 0) with a right result. A CRC-16 mismatch shows
/// message 48 and, once the result is deleted (X) or kept (T), ends with
/// exit code 48 and no error text; a result kept beside an existing file
/// under a name of its own is named on the console under message 48. A
/// declined overwrite ends with exit code 2, every other failure through
/// ErrorStop.
///
/// Names stored in the difference file only ever name files in the current
/// directory (or, for the rename target, in the new file's directory). An
/// existing file under the new name that is not renamed away is never
/// truncated: the new version is written to a fresh file beside it, held
/// as a temporary in the new file's record so that every error stop
/// deletes it, and published under the name only when complete and, under
/// X, right. REQUIRES: image is fresh.
void ExtractCommand(ExtractContext& context);

/// Whether the old file fits the difference file: the steps of
/// ExtractCommand up to the old-file line and none after it. The header is
/// read and checked, old_fname and new_fname filled where empty, the old
/// file loaded and its size and CRC-16 compared with the stored ones, each
/// with Extract's error stops, then "Old File(...) is good SIZE & CRC" is
/// shown. Nothing is created, renamed, deleted or asked. REQUIRES: image is
/// fresh.
void CheckOldFile(ExtractContext& context);

}  // namespace verto::extract

#endif  // VERTO_EXTRACT_EXTRACT_COMMAND_H_
