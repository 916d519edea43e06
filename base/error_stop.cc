// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "base/error_stop.h"

#include <string>

namespace verto::base {

std::string ErrorText(std::uint8_t number, std::string_view name) {
  std::string text = "\r\n";
  // An empty name drops its space as well, so number 37 alone gives CR LF and
  // "Aborted(ErrCode=37)".
  if (!name.empty()) {
    text += name;
    text += ' ';
  }
  text += GetMessage(number);
  text += "(ErrCode=";
  text += std::to_string(number);
  text += ')';
  // The cut comes last, so an overlong name pushes out the message and code.
  if (text.size() > kMaxText) text.resize(kMaxText);
  return text;
}

void ErrorStop(std::uint8_t number, std::string_view name) {
  throw ProgramEnd(number, ErrorText(number, name));
}

void EndProgram(int exit_code) { throw ProgramEnd(exit_code, std::string()); }

void NoMemoryStop(std::uint32_t free_bytes) {
  std::string figure = std::to_string(free_bytes);
  // The guard matters: 6 - size is unsigned and would wrap for seven digits.
  if (figure.size() < 6) figure.insert(0, 6 - figure.size(), ' ');
  ErrorStop(Msg::kNoMemory, figure);
}

}  // namespace verto::base
