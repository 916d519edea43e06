// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The command line: the mode letter and the three file names taken from the
// command tail. The arguments are the runs of bytes above 0x20 in the tail;
// quotes mean nothing. A first argument longer than one character is a
// difference-file name and means X. DOS handed over at most 127 bytes of
// tail; here the whole tail counts, since a name cut there could become the
// name of another file.

#ifndef VERTO_SHELL_COMMAND_LINE_H_
#define VERTO_SHELL_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/messages.h"
#include "shell/console.h"

namespace verto::shell {

/// The separator the program puts between a directory and a file name. It is
/// '\\' when the switch character is '/', else '/'. This host reports '-'.
constexpr char PathSeparatorFor(char switch_char) { return switch_char == '/' ? '\\' : '/'; }

struct CommandLine {
  char mode_letter = 0;   ///< 'C', 'H', 'T', 'X', or 0 for the usage screen.
  std::string vtx_fname;  ///< Upper-cased, at most 79 characters.
  std::string old_fname;
  std::string new_fname;
  /// Set when the old or new name given was longer than 79 characters and
  /// had to be cut: such a name would reach some other file.
  bool vtx_fname_cut = false;
  bool old_fname_cut = false;
  bool new_fname_cut = false;
  char path_separator = '/';  ///< Besides ':' and '\', a separator for SplitPath.
  /// The complaint shown about a bad line (Bad Command or Bad Command Line):
  /// the usage screen follows and the program ends with its number.
  std::optional<base::Msg> complaint;
};

/// The command tail: the arguments after the program name joined by single
/// spaces, whatever its length.
std::string CommandTail(int argc, const char* const* argv);

/// The runs of bytes above 0x20 in the tail.
std::vector<std::string> SplitArguments(std::string_view command_tail);

/// Sets mode_letter and the names from the arguments, without completing or
/// checking the difference-file name. A one-character first argument that is
/// no mode letter gets "CR LF, letter, ' : ', Bad Command" on the console,
/// leaves mode_letter 0 and sets complaint. line->path_separator must be set.
void ParseArguments(std::string_view command_tail, Console& console, CommandLine* line);

/// ParseArguments, then for C, X and T: "Bad Command Line" (mode_letter back
/// to 0, complaint set) when there is no difference-file name, ErrorStop 29 when its
/// extension is not ".VTX", when the name given or the completed one would
/// not fit in 79 characters, else completes it (directory kept whole, name cut to 8,
/// ".VTX"), then shows the banner unless show_banner is false. After it, an
/// old or new name that had to be cut stops with 31, or with 35 for the file
/// that X and T create. Does nothing more for H and for mode_letter 0.
void ReadCommandLine(std::string_view command_tail, Console& console, CommandLine* line,
                     bool show_banner = true);

}  // namespace verto::shell

#endif  // VERTO_SHELL_COMMAND_LINE_H_
