// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The entry of the program: start-up, reading the command line, dispatch on
// the mode letter, and the end sequence through which every way out passes
// (close the open files, delete an open work file, print a pending error
// text with BEL and CR LF, write out the text outputs).

#ifndef VERTO_SHELL_PROGRAM_H_
#define VERTO_SHELL_PROGRAM_H_

#include <string>
#include <string_view>

#include "files/dos.h"
#include "shell/options.h"

namespace verto::shell {

/// Runs one whole program on a host and returns the exit code (0 to 255),
/// ending as RunToEnd (shell/end_sequence.h) ends.
int RunProgram(std::string_view command_tail, files::Dos& dos);
/// The same after the host's long options (shell/options.h) are taken from
/// the front of argv; the arguments after them make the command tail.
int RunProgram(int argc, const char* const* argv, files::Dos& dos);

}  // namespace verto::shell

#endif  // VERTO_SHELL_PROGRAM_H_
