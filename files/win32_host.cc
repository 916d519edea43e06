// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#include "files/host.h"
#include "files/win32_dos.h"

namespace verto::files {

Dos& ProcessHost() {
  // Left to the end of the process on purpose (see files/host.h).
  static Win32Dos* const host = new Win32Dos;
  return *host;
}

}  // namespace verto::files
