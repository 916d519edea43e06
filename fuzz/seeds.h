// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Seed inputs for the fuzz targets, made from real difference files: the
// Create command runs on the in-memory host over a few old/new pairs (small
// and large layout, empty files), and the results are also given in the
// older header layout and behind a lead block.

#ifndef VERTO_FUZZ_SEEDS_H_
#define VERTO_FUZZ_SEEDS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace verto::fuzz {

using Bytes = std::vector<std::uint8_t>;

struct Seed {
  std::string name;  ///< A file name for the corpus directory.
  Bytes data;
};

/// One old/new pair and a difference file that rebuilds new from old.
struct SeedPair {
  std::string name;
  Bytes old_file;
  Bytes new_file;
  Bytes vtx;
};

/// Difference files made by the Create command, plus the variants.
std::vector<SeedPair> SeedPairs();

std::vector<Seed> HeaderSeeds(const std::vector<SeedPair>& pairs);
std::vector<Seed> DecoderSeeds(const std::vector<SeedPair>& pairs);
std::vector<Seed> ExtractSeeds(const std::vector<SeedPair>& pairs);
std::vector<Seed> LibrarySeeds(const std::vector<SeedPair>& pairs);
std::vector<Seed> CommandLineSeeds();
/// Inputs of the search fuzzer (its layout is described there).
std::vector<Seed> SearchSeeds();

}  // namespace verto::fuzz

#endif  // VERTO_FUZZ_SEEDS_H_
