// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The Create command (mode letter C): writes the difference file from the
// old file and the new file.

#ifndef VERTO_CREATE_CREATE_COMMAND_H_
#define VERTO_CREATE_CREATE_COMMAND_H_

#include <string>

#include "create/old_image.h"
#include "files/file_services.h"
#include "shell/console.h"

namespace verto::create {

inline constexpr char kWorkFileName[] = "LZSS_WRK.)1(";

enum class SearchKind { kIndexed, kLiteral };

struct CreateContext {
  files::FileServices& files;
  shell::Console& console;
  const std::string& vtx_fname;
  const std::string& old_fname;
  const std::string& new_fname;
  char path_separator = '/';
  OldImage& image;
  std::uint16_t& running_crc;
  SearchKind search = SearchKind::kIndexed;
};

/// Returns after writing the difference file; a declined overwrite ends the
/// program with exit code 1, every failure through ErrorStop.
void CreateCommand(CreateContext& context);

}  // namespace verto::create

#endif  // VERTO_CREATE_CREATE_COMMAND_H_
