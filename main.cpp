// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#include <cstdlib>

#include "files/host.h"
#include "shell/program.h"

int main(int argc, char** argv) {
  // std::exit, not a return: the host and its break handlers stay in place
  // to the very end (files/host.h).
  std::exit(verto::shell::RunProgram(argc, argv, verto::files::ProcessHost()));
}
