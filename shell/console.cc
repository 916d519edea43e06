// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#include "shell/console.h"

#include <algorithm>
#include <optional>
#include <span>

#include "base/error_stop.h"
#include "base/messages.h"

namespace verto::shell {

namespace {

constexpr char kBackspace = 0x08;
constexpr std::uint8_t kKeyCtrlC = 0x03;
constexpr std::uint8_t kKeyEsc = 0x1B;

std::string_view Cut(std::string_view text, std::size_t limit) {
  return text.substr(0, std::min(text.size(), limit));
}

std::uint8_t UpperKey(std::uint8_t key) {
  return (key >= 'a' && key <= 'z') ? static_cast<std::uint8_t>(key - 'a' + 'A') : key;
}

}  // namespace

void TextOutput::Write(std::string_view text) {
  for (char c : text) {
    // A write-out ended by a break leaves the buffer full; pass it on first.
    if (position_ == kBufferSize) WriteOut();
    buffer_[position_++] = static_cast<std::uint8_t>(c);
    if (position_ == kBufferSize) WriteOut();
  }
  if (flush_each_write_) WriteOut();
}

void TextOutput::WriteOut() {
  if (position_ == 0) return;
  std::uint16_t written = 0;
  // A failed or short write loses the text; the program goes on, and only
  // notes it for whoever asks. A break ends the call before the write: the
  // bytes then stay waiting.
  const files::DosError error =
      dos_.Write(handle_, std::span<const std::uint8_t>(buffer_.data(), position_), &written);
  if (error != files::DosError::kNone) {
    failed_ = true;
  } else if (written < position_) {
    cut_short_ = true;
  }
  position_ = 0;
}

std::string RepeatChar(std::size_t count, char c) { return std::string(count, c); }

std::string CharsAndBackspaces(std::size_t count, char c) {
  return RepeatChar(count, c) + RepeatChar(count, kBackspace);
}

Console::Console(files::Dos& dos)
    : dos_(dos),
      console_file_(dos, files::kConsoleHandle),
      std_out_file_(dos, files::kStdOutHandle),
      result_stream_(dos, files::kStdOutHandle) {
  // The console driver installs its write-out for the flush at the end of
  // every write operation: whatever is written is on the console at once.
  console_file_.set_flush_each_write(true);
}

void Console::Open() {
  std_out_file_.set_flush_each_write(true);
  result_stream_.set_flush_each_write(true);
}

void Console::ConsoleWrite(std::string_view text) {
  console_file_.Write(Cut(text, base::kMaxText));
}

void Console::ConsoleWriteLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  ConsoleWrite(line);
}

bool Console::AskYesNo(std::string_view text) {
  std::string prompt(text);
  prompt += " [Y/N]";
  prompt.resize(std::min(prompt.size(), base::kMaxText));
  ConsoleWrite(prompt);

  std::uint8_t key = 'Y';
  while (!answer_yes_) {
    const std::optional<std::uint8_t> typed = dos_.ReadConsoleKey();
    if (!typed) {
      // Nobody can answer, and the answer is no. The prompt stays, and the
      // rest of its line says why and what a script should say instead.
      ConsoleWrite(kNoKeyboardAnswer);
      return false;
    }
    key = UpperKey(*typed);
    if (key == kKeyCtrlC || key == kKeyEsc || key == 'N' || key == 'Y') break;
  }
  const bool yes = key == 'Y';

  // Back over the prompt, blank it, and back again: the cursor ends where the
  // prompt began. The erase goes out whole, even where it is longer than a
  // console text, so that no part of a long prompt stays on the screen.
  const std::size_t n = prompt.size();
  console_file_.Write(RepeatChar(n, kBackspace) + CharsAndBackspaces(n, ' '));

  if (key == kKeyCtrlC) base::ErrorStop(base::Msg::kAborted, "");
  return yes;
}

void Console::StdOutWrite(std::string_view text) { std_out_file_.Write(text); }

void Console::StdOutWriteLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  std_out_file_.Write(line);
}

void Console::ResultWriteLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  result_stream_.Write(line);
}

void Console::CloseAll() {
  console_file_.WriteOut();
  std_out_file_.WriteOut();
  result_stream_.WriteOut();
}

}  // namespace verto::shell
