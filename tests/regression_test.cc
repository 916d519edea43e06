// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The fuzz targets' checks run over their seed corpora (made from real
// difference files) and over every input that once made one of them fail,
// in every build: so the sanitizer build of the suite replays them too.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/fake_dos.h"
#include "fuzz/seeds.h"
#include "fuzz/targets.h"
#include "shell/program.h"

namespace verto {
namespace {

using fuzz::Bytes;

const std::vector<fuzz::SeedPair>& Pairs() {
  static const std::vector<fuzz::SeedPair> pairs = fuzz::SeedPairs();
  return pairs;
}

void RunAll(const std::function<void(std::span<const std::uint8_t>)>& target,
            const std::vector<fuzz::Seed>& seeds) {
  ASSERT_FALSE(seeds.empty());
  for (const fuzz::Seed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    EXPECT_NO_THROW(target(seed.data));
  }
}

// The seeds are real: every difference file, in each of its forms,
// rebuilds its new file from its old file.
TEST(FuzzSeeds, EveryDifferenceFileRebuildsItsNewFile) {
  for (const fuzz::SeedPair& pair : Pairs()) {
    SCOPED_TRACE(pair.name);
    files::FakeDos dos;
    dos.PutFile("/work/OLD.ORG", pair.old_file);
    dos.PutFile("/work/NEW.VTX", pair.vtx);
    EXPECT_EQ(shell::RunProgram("x NEW.VTX OLD.ORG", dos), 0) << dos.console_output();
    EXPECT_EQ(dos.GetFile("/work/NEW.COM"), pair.new_file);
  }
}

TEST(FuzzSeeds, EveryTargetPassesItsSeeds) {
  RunAll(fuzz::FuzzHeader, fuzz::HeaderSeeds(Pairs()));
  RunAll(fuzz::FuzzDecoder, fuzz::DecoderSeeds(Pairs()));
  RunAll(fuzz::FuzzExtract, fuzz::ExtractSeeds(Pairs()));
  RunAll(fuzz::FuzzCommandLine, fuzz::CommandLineSeeds());
}

// The Extract target with a break at each host call in turn, where an
// existing file is being replaced: in place, by name, and over another
// file whose name the old version cannot take.
TEST(FuzzSeeds, ExtractBrokenAtEveryCall) {
  int seeds_used = 0;
  for (const fuzz::Seed& seed : fuzz::ExtractSeeds(Pairs())) {
    if (seed.name != "fox-130" && seed.name != "small-38" && seed.name != "fox-71") continue;
    ++seeds_used;
    for (int call = 1; call <= 80; ++call) {
      SCOPED_TRACE(seed.name + ", break at call " + std::to_string(call));
      Bytes data = seed.data;
      data[1] = static_cast<std::uint8_t>(call);
      EXPECT_NO_THROW(fuzz::FuzzExtract(data));
    }
  }
  EXPECT_EQ(seeds_used, 3);
}

// An empty old file once made the indexed match search read before the
// image while it sorted the image's positions.
TEST(Regression, CreateAgainstAnEmptyOldFileStoresLiterals) {
  files::FakeDos dos;
  dos.PutFile("/work/OLD.ORG", "");
  dos.PutFile("/work/NEW.COM", "123456789");
  ASSERT_EQ(shell::RunProgram("c OLD.ORG NEW.COM", dos), 0) << dos.console_output();
  const std::string vtx = *dos.GetFileText("/work/NEW.VTX");
  const std::string stream = "\xFF" "12345678" "\x01" "9";
  ASSERT_GE(vtx.size(), stream.size() + 1);
  EXPECT_EQ(vtx.substr(vtx.size() - stream.size() - 1), stream + '\0');
}

}  // namespace
}  // namespace verto
