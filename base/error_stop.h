// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The one error stop of the program. Errors are never passed up the call
// chain: a fatal condition calls ErrorStop, which never returns. It throws a
// ProgramEnd that only the entry point catches; the entry point then runs the
// end sequence (close files, delete an open work file, print the error text),
// so destructors release buffers on the way out. Nothing in between may
// catch ProgramEnd.

#ifndef VERTO_BASE_ERROR_STOP_H_
#define VERTO_BASE_ERROR_STOP_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/messages.h"

namespace verto::base {

/// Exit codes that are not message numbers.
inline constexpr int kExitDeclinedCreate = 1;
inline constexpr int kExitDeclinedExtract = 2;
inline constexpr int kExitBreak = 255;
/// An internal fault that no message names (a C++ exception other than
/// ProgramEnd and std::bad_alloc reaching the end of the run). Its error text
/// is "(ErrCode=254)" alone: the number has no message.
inline constexpr int kExitInternalFault = 254;

/// Thrown by ErrorStop and EndProgram; caught once, at the entry point.
class ProgramEnd {
 public:
  ProgramEnd(int exit_code, std::string error_text)
      : exit_code_(exit_code), error_text_(std::move(error_text)) {}
  int exit_code() const { return exit_code_; }
  /// The pending error text (CR LF, name, message, "(ErrCode=N)"), or empty.
  const std::string& error_text() const { return error_text_; }

 private:
  int exit_code_;
  std::string error_text_;
};

/// The error text for a message number and subject: CR LF, the name and a
/// space when the name is not empty, the message, "(ErrCode=", the number and
/// ")", cut to 255 bytes.
std::string ErrorText(std::uint8_t number, std::string_view name);

/// Ends the process with the message number as exit code. Never returns.
[[noreturn]] void ErrorStop(std::uint8_t number, std::string_view name);
[[noreturn]] inline void ErrorStop(Msg msg, std::string_view name) {
  ErrorStop(static_cast<std::uint8_t>(msg), name);
}

/// Ends the process with an exit code and no error text. Never returns.
[[noreturn]] void EndProgram(int exit_code);

/// ErrorStop 38, naming the bytes still free: decimal, right-aligned in six
/// characters. A figure of more digits keeps all of them rather than show a
/// wrong number.
[[noreturn]] void NoMemoryStop(std::uint32_t free_bytes);

}  // namespace verto::base

#endif  // VERTO_BASE_ERROR_STOP_H_
