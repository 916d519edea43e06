// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The help and usage screens, written to StdOutFile, each message followed
// by CR LF. Neither shows the banner.

#ifndef VERTO_SHELL_SCREENS_H_
#define VERTO_SHELL_SCREENS_H_

#include "shell/console.h"

namespace verto::shell {

/// The copying-policy notice (messages 0 to 12), an empty line, the title,
/// the separator and the five usage lines: 21 lines.
void ShowHelp(Console& console);

/// Title, separator, the five usage lines, separator: 8 lines.
void ShowUsage(Console& console);

/// --help: the help screen, then what the DOS program's screens never
/// named, in the manner of the usage lines: the T command, the host's
/// options, and the separator. Lines of at most 79 characters.
void ShowLongHelp(Console& console);

}  // namespace verto::shell

#endif  // VERTO_SHELL_SCREENS_H_
