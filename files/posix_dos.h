// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The DOS services on a POSIX host. Names are matched against existing
// entries whatever their letter case; stamps are the modification time in
// local time; Ctrl-C, SIGINT, SIGTERM and SIGHUP become a pending break that
// the next DOS request (or PollBreak) turns into exit code 255.

#ifndef VERTO_FILES_POSIX_DOS_H_
#define VERTO_FILES_POSIX_DOS_H_

#include "files/dos.h"

namespace verto::files {

class PosixDos;  // Filled in by files/posix_dos.cc's author.

}  // namespace verto::files

#endif  // VERTO_FILES_POSIX_DOS_H_
