// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "files/dos_names.h"

#include <cstdint>

#include "shell/names.h"

namespace verto::files {

namespace {

std::uint8_t Byte(char c) { return static_cast<std::uint8_t>(c); }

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
    if (shell::IsSjisLead(Byte(c)) && p + 1 < pattern.size()) {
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
    if (shell::IsSjisLead(Byte(a[i])) && i + 1 < a.size()) {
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
    if (shell::IsSjisLead(Byte(name[i])) && i + 1 < name.size()) {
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
  return MatchPart(pattern.substr(0, pattern_dot), name.substr(0, name_dot)) &&
         MatchPart(pattern_ext, name_ext);
}

}  // namespace verto::files
