// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// What a command says to the user and asks of them: the yes/no prompt and
// the lines it writes to the console and to standard output. The shell's
// console implements it; the commands see only this.

#ifndef VERTO_FILES_TERMINAL_H_
#define VERTO_FILES_TERMINAL_H_

#include <string_view>

namespace verto::files {

class Terminal {
 public:
  virtual ~Terminal() = default;

  /// Shows text + " [Y/N]" on the console and waits for the answer; true for
  /// yes. Ctrl-C stops the program there (ErrorStop 37).
  [[nodiscard]] virtual bool AskYesNo(std::string_view text) = 0;
  /// The text and CR LF on the console, there when the call returns.
  virtual void ConsoleWriteLine(std::string_view text) = 0;
  /// The text and CR LF on standard output (StdOutFile).
  virtual void StdOutWriteLine(std::string_view text) = 0;
  /// The text and CR LF on the result stream of standard output.
  virtual void ResultWriteLine(std::string_view text) = 0;
};

}  // namespace verto::files

#endif  // VERTO_FILES_TERMINAL_H_
