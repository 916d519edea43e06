// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// check_layers [ROOT [LINKS]]: prints every include of the sources under
// ROOT (the current directory by default) that breaks the layering, and
// with LINKS (the build's layer_links.txt) every link between the floors'
// libraries that does; fails when there is one.

#include <cstdio>
#include <filesystem>

#include "tests/check_layers.h"

int main(int argc, char** argv) {
  const std::filesystem::path root = argc > 1 ? argv[1] : ".";
  const std::filesystem::path links = argc > 2 ? argv[2] : "";
  const auto findings = verto::layering::CheckLayers(root, links);
  for (const auto& finding : findings) std::fprintf(stderr, "layering: %s\n", finding.text.c_str());
  if (!findings.empty()) return 1;
  std::printf("layering: every include points down\n");
  return 0;
}
