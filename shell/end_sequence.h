// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The end sequence through which every way out of the program passes: first
// ExitCleanup closes the open file records and deletes an open work file,
// then ConsoleExit prints a pending error text and writes out the text
// outputs. So an error text is always the last thing printed, after every
// file has been closed.
//
// Failures inside the end sequence are ignored; it always completes. A break
// that arrives while it runs does not cut it short: the step it interrupted
// is tried once more.

#ifndef VERTO_SHELL_END_SEQUENCE_H_
#define VERTO_SHELL_END_SEQUENCE_H_

#include <functional>
#include <string>
#include <string_view>

#include "files/file_services.h"
#include "shell/console.h"

namespace verto::shell {

/// Closes NewFile, OldFile, VtxFile and WorkFile, in this order, where open;
/// the work file, when it was open, is deleted right after it is closed.
/// Nothing else is deleted.
void ExitCleanup(files::FileServices& files);

/// When error_text is not empty, writes it with BEL and CR LF to
/// ConsoleFile; then writes out ConsoleFile, StdOutFile and the result
/// stream, in this order.
void ConsoleExit(Console& console, std::string_view error_text);

/// ExitCleanup, then ConsoleExit.
void RunEndSequence(files::FileServices& files, Console& console, std::string_view error_text);

/// How a run ended: the exit code (0 to 255) and the error text printed.
struct RunEnd {
  int exit_code = 0;
  std::string error_text;
};

/// Runs body as the entry point runs a command, then the end sequence over
/// files and console. A return is exit code 0; a ProgramEnd (ErrorStop,
/// EndProgram) gives its code and text; memory that cannot be had is error
/// 38 naming the host's free-memory figure; any other exception is
/// kExitInternalFault (base/error_stop.h). The program, the fuzzers and the benchmarks run every
/// command through here, so that they end alike.
RunEnd RunToEnd(files::FileServices& files, Console& console, const std::function<void()>& body);

}  // namespace verto::shell

#endif  // VERTO_SHELL_END_SEQUENCE_H_
