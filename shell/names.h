// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Text operations on DOS file names, shared by the command line, the header
// code and the Extract command. Texts are byte strings treated as Shift-JIS:
// the second byte of a double-byte character is never taken for a
// separator, a dot or a letter to upper-case.

#ifndef VERTO_SHELL_NAMES_H_
#define VERTO_SHELL_NAMES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace verto::shell {

/// True for 0x81..0x9F and 0xE0..0xFC, the first bytes of Shift-JIS pairs.
constexpr bool IsSjisLead(std::uint8_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

/// The separator the program puts between a directory and a file name. It is
/// '\' when the switch character is '/', else '/'. This host reports '-'.
constexpr char PathSeparatorFor(char switch_char) { return switch_char == '/' ? '\\' : '/'; }

struct SplitName {
  std::string dir;   ///< At most 67 characters, ending with the last separator or drive colon.
  std::string name;  ///< At most 8 characters.
  std::string ext;   ///< At most 4 characters, beginning with the dot; empty without a dot.
  /// The directory's length in the path before the cut to 67: a host path
  /// may hold a longer one, which path.substr(0, dir_length) gives whole.
  std::size_t dir_length = 0;
};

/// Cuts a path (only its first 79 characters count) into directory, name and
/// extension. ':', '\' and path_separator separate.
SplitName SplitPath(std::string_view path, char path_separator);

/// Upper-cases 'a'..'z', leaving Shift-JIS pairs whole. Same length as input.
std::string UpperCaseSjis(std::string_view text);

}  // namespace verto::shell

#endif  // VERTO_SHELL_NAMES_H_
