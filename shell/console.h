// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The program's two text outputs and the yes/no prompt. ConsoleFile goes to
// DOS handle 2 (banner, complaints, prompt, error text): each write of up to
// 128 bytes becomes exactly one DOS write. StdOutFile goes to handle 1 (help
// and usage screens, most command lines), and so does the result stream, the
// second text output there, through which Create and Extract write one
// result line each. Both pass each write on at once, whether handle 1 is a
// terminal or not: where standard output and the console go into one log,
// the lines then stand whole and in the order they were written, as on a
// terminal. (On DOS a redirected handle 1 was buffered 128 bytes, so that a
// log got its lines late, after the console's, and cut where the two
// outputs' pieces met.)
//
// The results of the DOS writes are ignored: a failed or short write loses
// that text and the program goes on. Only --info, whose lines are all it
// gives, asks afterwards whether they went out (TextOutput::failed).

#ifndef VERTO_SHELL_CONSOLE_H_
#define VERTO_SHELL_CONSOLE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/dos.h"
#include "files/terminal.h"

namespace verto::shell {

/// A text output with a buffer of 128 bytes on one DOS handle. Bytes are
/// passed on when the buffer is full; a flushing output also passes them on
/// at the end of every write operation.
class TextOutput {
 public:
  static constexpr std::size_t kBufferSize = 128;

  TextOutput(files::Dos& dos, files::Handle handle) : dos_(dos), handle_(handle) {}
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

  void set_flush_each_write(bool flush) { flush_each_write_ = flush; }
  bool flush_each_write() const { return flush_each_write_; }

  /// One write operation.
  void Write(std::string_view text);
  /// Passes on what is waiting, in one DOS write (none when nothing waits).
  void WriteOut();

  /// Whether a DOS write of this output failed, or wrote fewer bytes than
  /// it was given (a full disk), since it was made.
  bool failed() const { return failed_; }
  bool cut_short() const { return cut_short_; }

 private:
  files::Dos& dos_;
  files::Handle handle_;
  bool flush_each_write_ = false;
  bool failed_ = false;
  bool cut_short_ = false;
  std::size_t position_ = 0;
  std::array<std::uint8_t, kBufferSize> buffer_{};
};

/// What follows a prompt that cannot be answered, for there is no terminal
/// to answer on: the answer, and how a script says yes instead.
inline constexpr std::string_view kNoKeyboardAnswer =
    " no terminal to answer: N (--yes answers Y)\r\n";

class Console final : public files::Terminal {
 public:
  /// Sets up the outputs; touches no DOS service until Open.
  explicit Console(files::Dos& dos);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  files::Dos& dos() { return dos_; }

  /// Start-up: opens ConsoleFile, StdOutFile and the result stream. Before
  /// Open, StdOutFile and the result stream buffer.
  void Open();

  /// ConsoleFile: the text (cut to 255) is on the console when the call returns.
  void ConsoleWrite(std::string_view text);
  /// ConsoleWrite of the text followed by CR LF, as one write.
  void ConsoleWriteLine(std::string_view text) override;
  /// Shows text + " [Y/N]", waits for Y, N, Esc or Ctrl-C (either case),
  /// erases the prompt; true for Y. Ctrl-C: ErrorStop 37. With answer_yes
  /// set no key is read: the prompt comes and goes as if Y had been typed.
  /// Without a keyboard the answer is no: the prompt stays and its line
  /// ends with kNoKeyboardAnswer.
  [[nodiscard]] bool AskYesNo(std::string_view text) override;
  void set_answer_yes(bool yes) { answer_yes_ = yes; }

  /// StdOutFile.
  void StdOutWrite(std::string_view text);
  const TextOutput& std_out_file() const { return std_out_file_; }
  void StdOutWriteLine(std::string_view text) override;
  /// The result stream on handle 1.
  void ResultWriteLine(std::string_view text) override;

  /// End of the process: writes out ConsoleFile, then StdOutFile, then the result stream.
  void CloseAll();

 private:
  files::Dos& dos_;
  TextOutput console_file_;
  TextOutput std_out_file_;
  TextOutput result_stream_;
  bool answer_yes_ = false;
};

/// count (0 to 255) copies of c.
std::string RepeatChar(std::size_t count, char c);
/// RepeatChar(count, c) followed by count backspaces.
std::string CharsAndBackspaces(std::size_t count, char c);

}  // namespace verto::shell

#endif  // VERTO_SHELL_CONSOLE_H_
