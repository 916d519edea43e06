// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "extract/result_name.h"

#include "files/dos_names.h"

namespace verto::extract {

std::string ResultName(files::Dos& dos, const files::FileRecord& record, std::string_view new_fname,
                       char path_separator) {
  const std::string_view name = new_fname.substr(0, files::kMaxFileName);
  const std::string_view leaf = files::LastComponent(name);
  const bool has_dir = leaf.size() < name.size();
  const std::string dir = has_dir ? dos.SpelledDirectory(record.open_dir_token, name) : "";
  if (has_dir && files::IsSeparator(name.front())) return dir + std::string(leaf);

  const std::string& open_dir = record.open_dir;
  const bool is_root = !open_dir.empty() && files::IsPathSeparator(open_dir.back(), path_separator);
  return open_dir + (is_root ? "" : std::string(1, path_separator)) + dir + std::string(leaf);
}

}  // namespace verto::extract
