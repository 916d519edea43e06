// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Writes the seed corpora of the fuzz targets: make_seeds DIR makes
// DIR/header, DIR/decoder, DIR/extract, DIR/library, DIR/cmdline and
// DIR/search.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fuzz/seeds.h"

namespace {

// Builds the seed pairs once, derives the pair-based seed lists from them and writes each list to
// its own directory, one file per seed. The && chain in main ends at the first list that cannot be
// written, so the later directories are then left untouched.
bool WriteAll(const std::filesystem::path& dir, const std::vector<verto::fuzz::Seed>& seeds) {
  std::filesystem::create_directories(dir);
  for (const verto::fuzz::Seed& seed : seeds) {
    // Binary mode keeps newline bytes in the seeds from being translated on Windows.
    std::ofstream out(dir / seed.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.data.data()),
              static_cast<std::streamsize>(seed.data.size()));
    // A failed open shows here too, since writing to a failed stream leaves it failed.
    if (!out) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::vector<verto::fuzz::SeedPair> pairs = verto::fuzz::SeedPairs();
  const bool ok = WriteAll(root / "header", verto::fuzz::HeaderSeeds(pairs)) &&
                  WriteAll(root / "decoder", verto::fuzz::DecoderSeeds(pairs)) &&
                  WriteAll(root / "extract", verto::fuzz::ExtractSeeds(pairs)) &&
                  WriteAll(root / "library", verto::fuzz::LibrarySeeds(pairs)) &&
                  WriteAll(root / "cmdline", verto::fuzz::CommandLineSeeds()) &&
                  WriteAll(root / "search", verto::fuzz::SearchSeeds());
  if (!ok) std::fprintf(stderr, "make_seeds: cannot write under %s\n", argv[1]);
  return ok ? 0 : 1;
}
