// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The Extract command (mode letters X and T): rebuilds the new file from the
// old file and the difference file, in place if need be.

#ifndef VERTO_EXTRACT_EXTRACT_COMMAND_H_
#define VERTO_EXTRACT_EXTRACT_COMMAND_H_

#include <string>

#include "create/old_image.h"
#include "files/file_services.h"
#include "shell/console.h"

namespace verto::extract {

struct ExtractContext {
  files::FileServices& files;
  shell::Console& console;
  char mode_letter = 'X';  ///< 'X' or 'T'.
  std::string& vtx_fname;
  std::string& old_fname;  ///< Filled from the difference file when empty.
  std::string& new_fname;  ///< Filled from the difference file when empty.
  char path_separator = '/';
  create::OldImage& image;
  std::uint16_t& running_crc;
};

/// Returns to the dispatch (exit code 0, also after a CRC-16 mismatch); a
/// declined overwrite ends with exit code 2, every failure through ErrorStop.
void ExtractCommand(ExtractContext& context);

}  // namespace verto::extract

#endif  // VERTO_EXTRACT_EXTRACT_COMMAND_H_
