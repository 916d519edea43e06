// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "extract/result_name.h"

#include "files/dos_names.h"

namespace verto::extract {

std::string ResultName(files::Dos& dos, std::string_view open_dir, std::string_view new_fname,
                       std::string_view leaf, char path_separator) {
  const std::string_view name = new_fname.substr(0, files::kMaxFileName);
  // LastComponent comes out shorter than name exactly when a directory part precedes it: 8 of 12
  // characters for BIN/TEST.COM, all 8 for TEST.COM.
  const bool has_dir = files::LastComponent(name).size() < name.size();
  const std::string dir = has_dir ? dos.SpelledDirectory(files::kCurrentDirectory, name) : "";
  // has_dir also guards name.front(), which needs a non-empty name: an empty one has no directory
  // part.
  if (has_dir && files::IsSeparator(name.front())) return dir + std::string(leaf);
  const bool is_root = !open_dir.empty() && files::IsPathSeparator(open_dir.back(), path_separator);
  return std::string(open_dir) + (is_root ? "" : std::string(1, path_separator)) + dir +
         std::string(leaf);
}

}  // namespace verto::extract
