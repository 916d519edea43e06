// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Breaks of the real program: SIGINT and SIGTERM while Create encodes and
// while Extract decodes, and right when the result takes its name. The
// program runs on a pseudo-terminal (standard input, standard output and
// the console); a break before the result is in place must end it with exit code 255,
// print no error text (nothing beyond the banner, the prompt, the progress
// text and the result lines), leave no work or replacement file, keep an
// earlier difference file and an old version, and leave the terminal mode
// as it found it.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "format/token_stream.h"
#include "testing/bytes.h"
#include "testing/run_verto.h"
#include "testing/vtx_file.h"

namespace verto {
namespace {

namespace fs = std::filesystem;
using test_support::Bytes;
using test_support::ReadFile;
using test_support::WriteFile;

using test_support::RandomBytes;

// A difference file whose stream copies the first 16,387 bytes of old
// `copies` times (large layout), so that decoding it takes a while. Its
// new-file CRC-16 is left 0.
Bytes LongDifferenceFile(const Bytes& old, std::uint32_t copies) {
  const std::uint32_t run = format::kMaxLargeRun;
  test_support::VtxFields fields;
  fields.new_name = "NEW.COM";
  fields.old_name = "OLD.ORG";
  fields.new_size =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{copies} * run, 0x7FFFFFFF));
  fields.old_size = static_cast<std::uint32_t>(old.size());
  fields.old_crc = test_support::CrcOf(old);
  fields.position_bits = format::kLargePositionBits;
  fields.length_bits = format::kLargeLengthBits;
  const auto token = format::PackCopyToken(format::TokenLayout::kLarge, 0, run);
  for (std::uint32_t i = 0; i < copies; ++i) {
    if (i % 8 == 0) fields.stream.push_back(0);  // A flag byte of eight copies.
    fields.stream.insert(fields.stream.end(), token.begin(), token.end());
  }
  // The decoding is always broken off, so the new file's CRC-16 is never
  // compared; 0 saves computing it over the whole length.
  fields.new_crc = 0;
  return test_support::Vtx(fields);
}

using test_support::RunOnTerminal;
using test_support::TerminalResult;
using test_support::TerminalStep;

class BreakTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("verto_break_" + std::to_string(getpid()) + "_" + std::to_string(GetParam()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // What every break must leave.
  void ExpectCleanBreak(const TerminalResult& run) {
    EXPECT_TRUE(run.all_steps_done) << run.console;
    EXPECT_EQ(run.exit_code, 255) << run.console;
    EXPECT_EQ(run.console.find("ErrCode"), std::string::npos) << run.console;
    EXPECT_EQ(run.console.find('\a'), std::string::npos) << run.console;
    EXPECT_TRUE(run.mode_restored);
    EXPECT_FALSE(fs::exists(dir_ / "LZSS_WRK.)1("));
    for (const auto& entry : fs::directory_iterator(dir_)) {
      EXPECT_NE(entry.path().filename().string().rfind("LZSS_", 0), 0u) << entry.path();
    }
  }

  fs::path dir_;
};

// Over an earlier difference file, confirmed at the prompt; the signal comes
// once the progress text shows that encoding runs. A random new file keeps
// the encoder busy; should it finish first, a larger one is tried.
TEST_P(BreakTest, WhileCreateEncodes) {
  const Bytes old = RandomBytes(262144, 1);
  const Bytes earlier = {'a', 'n', ' ', 'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'o', 'n', 'e'};
  WriteFile(dir_ / "OLD.ORG", old);
  TerminalResult run;
  for (std::size_t size = 8 << 20; size <= (64u << 20); size *= 4) {
    WriteFile(dir_ / "NEW.COM", RandomBytes(size, 2));
    WriteFile(dir_ / "NEW.VTX", earlier);
    run = RunOnTerminal(dir_, {"c", "OLD.ORG", "NEW.COM"},
                        {{" [Y/N]", "Y", 0}, {")-(", "", GetParam()}});
    if (run.exit_code != 0) break;
  }
  ExpectCleanBreak(run);
  EXPECT_EQ(ReadFile(dir_ / "NEW.VTX"), earlier);
}

// Updating in place, confirmed: the old version keeps its name until the
// whole new one takes it, so a break while decoding leaves it there; the
// signal comes once the Creating line shows that decoding starts. The stream stands for a new file
// of 655 MB, so decoding lasts well beyond the signal.
TEST_P(BreakTest, WhileExtractDecodes) {
  const Bytes old = RandomBytes(262144, 3);
  WriteFile(dir_ / "NEW.COM", old);
  WriteFile(dir_ / "NEW.VTX", LongDifferenceFile(old, 40000));
  const TerminalResult run =
      RunOnTerminal(dir_, {"x", "NEW"}, {{" [Y/N]", "Y", 0}, {"Creating NEW.COM", "", GetParam()}});
  ExpectCleanBreak(run);
  EXPECT_EQ(run.console.find("CONGRATULATION"), std::string::npos) << run.console;
  EXPECT_EQ(ReadFile(dir_ / "NEW.COM"), old);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "OLD.ORG"));
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_NE(entry.path().filename().string().rfind("LZSS_", 0), 0u) << entry.path();
  }
}

// A break the moment the result takes its name (sent from inside the
// rename or link that gives it the name, by the preloaded library) no
// longer ends the run: the file is in place, so the run ends with its own
// code, and Extract still names the file.
TEST_P(BreakTest, RightAfterThePublishTheRunEndsWithItsOwnCode) {
  if (VERTO_STATIC_PROGRAM) {
    GTEST_SKIP() << "the program links the C library in: no library can be preloaded into it";
  }
  const Bytes old = RandomBytes(5000, 5);
  Bytes edited(old.begin() + 1000, old.end());
  const Bytes tail = RandomBytes(700, 6);
  edited.insert(edited.end(), tail.begin(), tail.end());
  const Bytes vtx = [&] {
    WriteFile(dir_ / "OLD.ORG", old);
    WriteFile(dir_ / "NEW.COM", edited);
    const test_support::VertoRun made = test_support::RunVerto(dir_, {"c", "OLD.ORG", "NEW.COM"});
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return ReadFile(dir_ / "NEW.VTX");
  }();
  struct Case {
    const char* label;
    std::vector<std::string> args;
    bool in_place;     // NEW.COM holds the old version and is confirmed.
    const char* name;  // The name whose taking brings the signal.
  };
  const Case cases[] = {
      {"Create", {"c", "OLD.ORG", "NEW.COM"}, false, "NEW.VTX"},
      {"Extract into a free name", {"x", "NEW"}, false, "NEW.COM"},
      {"Extract over the confirmed old version", {"--yes", "x", "NEW"}, true, "NEW.COM"},
  };
  const int signal_number = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const bool create = c.args.front() == "c";
    if (create) {
      WriteFile(dir_ / "OLD.ORG", old);
      WriteFile(dir_ / "NEW.COM", edited);
    } else {
      WriteFile(dir_ / (c.in_place ? "NEW.COM" : "OLD.ORG"), old);
      WriteFile(dir_ / "NEW.VTX", vtx);
    }
    const auto preload = [&] {
      setenv("LD_PRELOAD", PUBLISH_SIGNAL_LIBRARY, 1);
      setenv("VERTO_TEST_SIGNAL_AFTER", c.name, 1);
      setenv("VERTO_TEST_SIGNAL", std::to_string(signal_number).c_str(), 1);
      // The sanitizer's runtime need not come first before a preloaded library.
      const char* asan = getenv("ASAN_OPTIONS");
      setenv(
          "ASAN_OPTIONS",
          ((asan != nullptr ? std::string(asan) + ":" : "") + "verify_asan_link_order=0").c_str(),
          1);
    };
    test_support::RunOptions options;
    options.in_child = preload;
    const test_support::VertoRun run = test_support::RunVerto(dir_, c.args, options);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("ErrCode"), std::string::npos) << run.output;
    if (create) {
      EXPECT_TRUE(ReadFile(dir_ / "NEW.VTX") == vtx);
    } else {
      EXPECT_NE(run.output.find("CONGRATULATION!! Name of new file is"), std::string::npos)
          << run.output;
      EXPECT_TRUE(ReadFile(dir_ / "NEW.COM") == edited);
      EXPECT_TRUE(ReadFile(dir_ / "OLD.ORG") == old);
    }
    for (const auto& entry : fs::directory_iterator(dir_)) {
      EXPECT_NE(entry.path().filename().string().rfind("LZSS_", 0), 0u) << entry.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, BreakTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return std::string(param_info.param == SIGINT ? "Sigint" : "Sigterm");
                         });

}  // namespace
}  // namespace verto
