// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "files/dos_names.h"

#include <algorithm>
#include <cstdint>

namespace verto::files {

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool MatchPart(std::string_view pattern, std::string_view text) {
  std::size_t t = 0;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    const char c = pattern[p];
    if (c == '*') return true;
    if (c == '?') {
      if (t < text.size()) ++t;
      continue;
    }
    if (t >= text.size()) return false;
    if (SjisCharLength(pattern, p) == 2) {
      if (t + 1 >= text.size() || text[t] != c || text[t + 1] != pattern[p + 1]) return false;
      ++p;
      t += 2;
      continue;
    }
    if (UpperAscii(c) != UpperAscii(text[t])) return false;
    ++t;
  }
  return t == text.size();
}

}  // namespace

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool HasDrive(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (SjisCharLength(a, i) == 2) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
      ++i;
    } else if (UpperAscii(a[i]) != UpperAscii(b[i])) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> SplitComponents(std::string_view name) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (SjisCharLength(name, i) == 2) {
      parts.back() += name[i];
      parts.back() += name[i + 1];
      ++i;
    } else if (IsSeparator(name[i])) {
      parts.emplace_back();
    } else {
      parts.back() += name[i];
    }
  }
  return parts;
}

std::string_view LastComponent(std::string_view name) {
  // Splitting drops only separators, so the last part's size gives its offset: "A/B.C" has size 5
  // and leaf size 3, so the view starts at 2.
  const std::size_t leaf_size = SplitComponents(name).back().size();
  return name.substr(name.size() - leaf_size);
}

bool HasWildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  const std::size_t pattern_dot = pattern.rfind('.');
  const std::size_t name_dot = name.rfind('.');
  const std::string_view pattern_ext =
      pattern_dot == std::string_view::npos ? "" : pattern.substr(pattern_dot + 1);
  const std::string_view name_ext =
      name_dot == std::string_view::npos ? "" : name.substr(name_dot + 1);
  // Without a dot, substr(0, npos) gives the whole name and the extension is empty. So "*.*" also
  // matches "FOO": the '*' of the extension accepts empty text.
  return MatchPart(pattern.substr(0, pattern_dot), name.substr(0, name_dot)) &&
         MatchPart(pattern_ext, name_ext);
}

// ---- Splitting and upper-casing.
namespace {

constexpr std::size_t kDirLimit = 67;
constexpr std::size_t kNameLimit = 8;
constexpr std::size_t kExtLimit = 4;

std::string Cut(std::string_view text, std::size_t limit) {
  return std::string(text.substr(0, std::min(text.size(), limit)));
}

}  // namespace

SplitName SplitPath(std::string_view path, char path_separator) {
  const std::string_view s = path.substr(0, std::min(path.size(), kMaxFileName));
  const std::size_t length = s.size();
  // Zero-based: name_start is the index of the name's first byte, dot the
  // index of the last dot (length when there is none).
  std::size_t name_start = 0;
  std::size_t dot = length;
  for (std::size_t i = 0; i < length;) {
    const char c = s[i];
    if (c == ':' || c == '\\' || c == path_separator) name_start = i + 1;
    if (c == '.') dot = i;
    i += SjisCharLength(s, i);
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
    if (SjisCharLength(result, i) == 2) {
      i += 2;
      continue;
    }
    if (byte >= 'a' && byte <= 'z') result[i] = static_cast<char>(byte - 'a' + 'A');
    ++i;
  }
  return result;
}

}  // namespace verto::files
