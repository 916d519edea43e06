// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#include <cstdlib>

#include "files/posix_dos.h"
#include "shell/program.h"

int main(int argc, char** argv) {
  verto::files::PosixDos dos;
  // std::exit leaves dos, and with it the break handlers, in place to the
  // very end: a break that comes once the end sequence has closed every
  // file is only noted, and the process ends with the exit code it has,
  // not killed by the signal.
  std::exit(verto::shell::RunProgram(argc, argv, dos));
}
