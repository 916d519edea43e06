// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The program's two text outputs and the yes/no prompt. ConsoleFile goes to
// DOS handle 2 (banner, complaints, prompt, error text): each write of up to
// 128 bytes becomes exactly one DOS write. StdOutFile goes to handle 1 (help
// and usage screens, most command lines): passed on at once when handle 1 is
// a terminal, otherwise buffered 128 bytes. The result stream is the second
// buffered text output on handle 1, through which Create and Extract write
// one result line each; it is flushed after StdOutFile at the end.

#ifndef VERTO_SHELL_CONSOLE_H_
#define VERTO_SHELL_CONSOLE_H_

#include <string>
#include <string_view>

#include "files/dos.h"

namespace verto::shell {

class Console {
 public:
  explicit Console(files::Dos& dos);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  files::Dos& dos() { return dos_; }

  /// ConsoleFile: the text (cut to 255) is on the console when the call returns.
  void ConsoleWrite(std::string_view text);
  /// ConsoleWrite of the text followed by CR LF, as one write.
  void ConsoleWriteLine(std::string_view text);
  /// Shows text + " [Y/N]", waits for Y, N, Esc or Ctrl-C (either case),
  /// erases the prompt; true for Y. Ctrl-C: ErrorStop 37.
  [[nodiscard]] bool AskYesNo(std::string_view text);

  /// StdOutFile.
  void StdOutWrite(std::string_view text);
  void StdOutWriteLine(std::string_view text);
  /// The result stream on handle 1.
  void ResultWriteLine(std::string_view text);

  /// End of the process: writes out ConsoleFile, then StdOutFile, then the result stream.
  void CloseAll();

 private:
  files::Dos& dos_;
  // The shell fills in the buffers and their state.
};

}  // namespace verto::shell

#endif  // VERTO_SHELL_CONSOLE_H_
