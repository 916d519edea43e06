// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#include "files/host.h"
#include "files/posix_dos.h"

namespace verto::files {

Dos& ProcessHost() {
  // Left to the end of the process on purpose (see files/host.h).
  static PosixDos* const host = new PosixDos;
  return *host;
}

}  // namespace verto::files
