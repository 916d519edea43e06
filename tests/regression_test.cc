// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The fuzz targets' checks run over their seed corpora (made from real
// difference files) and over every input that once made one of them fail,
// in every build: so the sanitizer build of the suite replays them too.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
  RunAll(fuzz::FuzzLibrary, fuzz::LibrarySeeds(Pairs()));
  RunAll(fuzz::FuzzCommandLine, fuzz::CommandLineSeeds());
  RunAll(fuzz::FuzzRoundTrip, fuzz::RoundTripSeeds(Pairs()));
  RunAll(fuzz::FuzzSearch, fuzz::SearchSeeds());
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

// Inputs that once failed a target's checks, each with what it showed.
struct FoundInput {
  const char* what;
  void (*target)(std::span<const std::uint8_t>);
  std::string_view bytes;
};

const FoundInput kFoundInputs[] = {
    {"a difference file named on the command line at the root, outside /work: the "
     "command line may name any place",
     fuzz::FuzzCommandLine,
     std::string_view("\x63\x20\x5c\xf7\x5c\x66\x64\x69\x64\x78\x66\x20\x61\x2e\x6f\x72"
                      "\x67\x20\x61\x2e\x63\x6f\x6d",
                      23)},
    {"a break after the replacement took the new file's name: the new version stands",
     fuzz::FuzzExtract,
     std::string_view("\x47\x39\x2b\x00\x00\x54\x68\x65\x20\x71\x75\x69\x63\x6b\x20\x62"
                      "\x72\x6f\x77\x6e\x20\x66\x6f\x78\x20\x6a\x75\x6d\x70\x73\x20\x6f"
                      "\x76\x65\x72\x20\x74\x68\x65\x20\x6c\x61\x7a\x79\x20\x64\x6f\x67"
                      "\x1a\x05\x00\x6c\x65\x61\x64\x21\x2e\x55\x2d\x56\x54\x36\x2d\x12"
                      "\x00\x00\x00\x2c\x00\x00\x00\x00\x60\xcf\x1e\x9e\x81\x07\x4e\x45"
                      "\x57\x2e\x43\x4f\x4d\xdf\xfc\x2b\x00\x00\x00\x4e\x10\x10\x07\x4f"
                      "\x4c\x44\x2e\x4f\x52\x47\x03\x00\x4d\x20\x00\x10\x00\x00\x00\x00"
                      "\x23\x00\x04\x00\x13\x00\x0d\x00\x04\x00\x0b\x00\x21\x00",
                      126)},
    {"stored names that differ only in letter case, both present: the confirmed file is "
     "replaced and the other spelling stays",
     fuzz::FuzzExtract,
     std::string_view("\xcb\x89\x01\x00\x00\x00\x2e\xf2\x2d\x56\x54\x36\x3d\x00\x00\x00"
                      "\x00\x00\x00\x00\x00\x00\x00\xcf\x4e\x45\x00\x07\x7e\x4c\x44\x6e"
                      "\x4f\x52\x23\x03\x00\x4d\xe0\x00\x00\x4e\x10\x10\x07\x7e\x4c\x44"
                      "\x6e\x4f\x72\x23\x03\x00\x4d\x20\x00\x00",
                      58)},
};

TEST(FuzzRegressions, InputsThatOnceFailedPass) {
  for (const FoundInput& input : kFoundInputs) {
    SCOPED_TRACE(input.what);
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.bytes.data());
    EXPECT_NO_THROW(input.target(std::span(data, input.bytes.size())));
  }
}

// An empty old file once made the indexed match search read before the
// image while it sorted the image's positions.
TEST(Regression, CreateAgainstAnEmptyOldFileStoresLiterals) {
  files::FakeDos dos;
  dos.PutFile("/work/OLD.ORG", "");
  dos.PutFile("/work/NEW.COM", "123456789");
  ASSERT_EQ(shell::RunProgram("c OLD.ORG NEW.COM", dos), 0) << dos.console_output();
  const std::string vtx = *dos.GetFileText("/work/NEW.VTX");
  const std::string stream =
      "\xFF"
      "12345678"
      "\x01"
      "9";
  ASSERT_GE(vtx.size(), stream.size() + 1);
  EXPECT_EQ(vtx.substr(vtx.size() - stream.size() - 1), stream + '\0');
}

}  // namespace
}  // namespace verto
