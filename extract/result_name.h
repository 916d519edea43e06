// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The name the result line of Extract gives for the rebuilt file: where the
// file really is, so that it can be typed or pasted as shown.

#ifndef VERTO_EXTRACT_RESULT_NAME_H_
#define VERTO_EXTRACT_RESULT_NAME_H_

#include <string>
#include <string_view>

#include "files/dos.h"
#include "files/file_services.h"

namespace verto::extract {

/// The new file's name as the result line shows it. new_fname is the name
/// the file was made under (only its first 79 characters count), relative
/// to the current directory open_dir; leaf is the file's own name as it now
/// stands on the host (the replaced file's spelling, say). The directory
/// part is spelled as on the host. A name without a directory part comes
/// after open_dir and path_separator, and so does one with a relative
/// directory part; no separator is added after an open_dir that ends in one
/// (a root). A name that begins with a separator is absolute and stands
/// alone.
std::string ResultName(files::Dos& dos, std::string_view open_dir, std::string_view new_fname,
                       std::string_view leaf, char path_separator);

}  // namespace verto::extract

#endif  // VERTO_EXTRACT_RESULT_NAME_H_
