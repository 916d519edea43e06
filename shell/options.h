// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The host's long options, taken from the arguments before the command
// letter: --help, --version, --info VTXFILE, --check VTXFILE [OLDFILE] and
// --yes. No DOS file name starts with two hyphens and then one of these
// words alone, so an argument that is exactly one of them is an option; the
// first argument that is not ends the options, and it and all after it form
// the command tail as before. --check ends the options too: the arguments
// after it are its names. Without an option nothing changes.

#ifndef VERTO_SHELL_OPTIONS_H_
#define VERTO_SHELL_OPTIONS_H_

#include <string>
#include <vector>

#include "files/file_services.h"
#include "shell/console.h"

namespace verto::shell {

struct Options {
  enum class Action { kNone, kHelp, kVersion, kInfo, kCheck };
  /// The last of --help, --version, --info and --check given.
  Action action = Action::kNone;
  std::string info_fname;  ///< With kInfo: the file, as given.
  /// --info came last, with no file after it: "Bad Command Line" and the
  /// usage screen, as for a command letter without a difference file.
  bool info_fname_missing = false;
  bool yes = false;  ///< --yes: every overwrite prompt is answered Y.
  /// The arguments after the options (argv[0] not among them); with kCheck,
  /// the names after --check.
  std::vector<std::string> rest;
};

/// Takes the options from argv[1..argc).
Options TakeOptions(int argc, const char* const* argv);

/// --version: the banner (message 20) and the licence line (message 0).
void ShowVersion(Console& console);

/// --info: what the header of the difference file vtx_fname says, one
/// "field: value" line each on StdOutFile, ended as the host ends text lines
/// (LF alone on POSIX); nothing is written to a file.
/// A file that cannot be opened stops with 43, one that is refused with
/// the message Extract stops with (41, 49, 50 or 51 naming it; 42, 52 or
/// 53 alone).
void ShowInfo(files::FileServices& files, Console& console, const std::string& vtx_fname);

}  // namespace verto::shell

#endif  // VERTO_SHELL_OPTIONS_H_
