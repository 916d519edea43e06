// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "shell/names.h"

#include <algorithm>

namespace verto::shell {
namespace {

constexpr std::size_t kPathLimit = 79;
constexpr std::size_t kDirLimit = 67;
constexpr std::size_t kNameLimit = 8;
constexpr std::size_t kExtLimit = 4;

std::string Cut(std::string_view text, std::size_t limit) {
  return std::string(text.substr(0, std::min(text.size(), limit)));
}

}  // namespace

SplitName SplitPath(std::string_view path, char path_separator) {
  const std::string_view s = path.substr(0, std::min(path.size(), kPathLimit));
  const std::size_t length = s.size();
  // Zero-based: name_start is the index of the name's first byte, dot the
  // index of the last dot (length when there is none).
  std::size_t name_start = 0;
  std::size_t dot = length;
  for (std::size_t i = 0; i < length;) {
    const char c = s[i];
    if (c == ':' || c == '\\' || c == path_separator) name_start = i + 1;
    if (c == '.') dot = i;
    i += IsSjisLead(static_cast<std::uint8_t>(c)) ? 2 : 1;
  }
  SplitName result;
  result.dir = Cut(s.substr(0, name_start), kDirLimit);
  result.dir_length = name_start;
  const std::string_view tail = s.substr(name_start);
  if (tail == "." || tail == "..") {
    result.name = std::string(tail);
    return result;
  }
  if (dot < name_start) dot = length;
  result.name = Cut(s.substr(name_start, dot - name_start), kNameLimit);
  result.ext = Cut(s.substr(dot), kExtLimit);
  return result;
}

std::string UpperCaseSjis(std::string_view text) {
  std::string result(text);
  for (std::size_t i = 0; i < result.size();) {
    const auto byte = static_cast<std::uint8_t>(result[i]);
    if (IsSjisLead(byte)) {
      i += 2;
      continue;
    }
    if (byte >= 'a' && byte <= 'z') result[i] = static_cast<char>(byte - 'a' + 'A');
    ++i;
  }
  return result;
}

}  // namespace verto::shell
