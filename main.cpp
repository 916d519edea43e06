// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#include "files/posix_dos.h"
#include "shell/program.h"

int main(int argc, char** argv) {
  verto::files::PosixDos dos;
  return verto::shell::RunProgram(argc, argv, dos);
}
