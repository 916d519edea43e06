// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// How a DOS name is taken apart, upper-cased and compared: by the command
// line, the header code and the hosts that implement the Dos interface.
// Names are Shift-JIS: the second byte of a two-byte character is never a
// separator nor a letter whose case is ignored. A pair is a lead byte and a
// byte that can end one (SjisCharLength); '.', '/', ':', '*' and '?' never
// end one, so plain searches for them are safe.

#ifndef VERTO_FILES_DOS_NAMES_H_
#define VERTO_FILES_DOS_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/sjis.h"

namespace verto::files {

/// The longest name a file is opened, created or looked up by: DOS names
/// end at 79 characters, and longer ones are cut there.
inline constexpr std::size_t kMaxFileName = 79;

using base::IsSjisLead;

/// True for 0x40..0x7E and 0x80..0xFC, the bytes a pair can end with.
constexpr bool IsSjisTrail(std::uint8_t byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

/// The bytes of the character at text[at]: 2 for a lead byte followed by a
/// byte that can end a pair, else 1. So a lead byte before '/', '.', a
/// control byte or the end of the text stands alone, as it does in the
/// UTF-8 names of a host (many letters there end in such a byte).
/// REQUIRES: at < text.size().
constexpr std::size_t SjisCharLength(std::string_view text, std::size_t at) {
  return IsSjisLead(static_cast<std::uint8_t>(text[at])) && at + 1 < text.size() &&
                 IsSjisTrail(static_cast<std::uint8_t>(text[at + 1]))
             ? 2
             : 1;
}

/// A path cut the DOS way into directory, name and extension.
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

/// True for '/' and '\'.
bool IsSeparator(char c);
/// True when the name begins with a drive letter and a colon ("A:").
bool HasDrive(std::string_view name);
/// Equal but for the case of ASCII letters; Shift-JIS pairs must match exactly.
bool SameIgnoringCase(std::string_view a, std::string_view b);
/// The components between separators (a '\' that ends a Shift-JIS pair is
/// none); a leading separator gives an empty first component, a trailing one
/// an empty last component. Never empty.
std::vector<std::string> SplitComponents(std::string_view name);
/// The last component of name, a view into it.
std::string_view LastComponent(std::string_view name);
/// True when name holds '*' or '?'.
bool HasWildcard(std::string_view name);
/// Matches an entry name against a DOS pattern, name part and extension
/// (split at the last dot) separately: '*' matches the rest of its part,
/// '?' one character or nothing past the end, letters ignore case.
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace verto::files

#endif  // VERTO_FILES_DOS_NAMES_H_
