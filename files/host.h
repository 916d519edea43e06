// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The host the program runs on. Which one is chosen when the program is
// built (files/CMakeLists.txt: the POSIX host, or the Win32 host when the
// target is Windows); main.cpp knows only this.

#ifndef VERTO_FILES_HOST_H_
#define VERTO_FILES_HOST_H_

#include "files/dos.h"

namespace verto::files {

/// The one host of the process, made at the first call. It is never
/// destroyed: its break handling stays in place until the process is gone,
/// so that a break after the end sequence has closed every file is only
/// noted and the process ends with the exit code it has.
Dos& ProcessHost();

}  // namespace verto::files

#endif  // VERTO_FILES_HOST_H_
