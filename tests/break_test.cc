// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Breaks of the real program: SIGINT and SIGTERM while Create encodes and
// while Extract decodes. The program runs on a pseudo-terminal (standard
// input, standard output and the console); it must end with exit code 255,
// print no error text (nothing beyond the banner, the prompt, the progress
// text and the result lines), leave no work or replacement file, keep an
// earlier difference file and an old version, and leave the terminal mode
// as it found it.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "create/crc16.h"
#include "format/header.h"
#include "format/token_stream.h"
#include "tests/run_verto.h"

namespace verto {
namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::ReadFile;
using testing_support::WriteFile;

constexpr int kTimeoutSeconds = 120;

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

// A difference file whose stream copies the first 16,387 bytes of old
// `copies` times (large layout), so that decoding it takes a while. Its
// new-file CRC-16 is left 0.
Bytes LongDifferenceFile(const Bytes& old, std::uint32_t copies) {
  const std::uint32_t run = format::kMaxLargeRun;
  format::HeaderInfo info;
  info.attributes = 0x20;
  info.stamp = 0x1ECF6000;
  info.new_size = static_cast<std::int32_t>(std::min<std::uint64_t>(
      std::uint64_t{copies} * run, 0x7FFFFFFF));
  info.old_size = static_cast<std::int32_t>(old.size());
  create::CrcUpdate(info.old_crc, old);
  info.position_bits = format::kLargePositionBits;
  info.length_bits = format::kLargeLengthBits;
  Bytes stream;
  const auto token = format::PackCopyToken(format::TokenLayout::kLarge, 0, run);
  for (std::uint32_t i = 0; i < copies; ++i) {
    if (i % 8 == 0) stream.push_back(0);  // A flag byte of eight copies.
    stream.insert(stream.end(), token.begin(), token.end());
  }
  info.packed_size = static_cast<std::int32_t>(stream.size());
  // The decoding is always broken off, so the new file's CRC-16 is never
  // compared; 0 saves computing it over the whole length.
  const std::uint16_t new_crc = 0;
  std::int32_t newest = 0;
  const format::BuiltHeader built = format::BuildHeader(info, new_crc, "NEW.COM", "OLD.ORG", '/', &newest);
  Bytes vtx = built.header;
  vtx.insert(vtx.end(), built.extension.begin(), built.extension.end());
  vtx.insert(vtx.end(), built.attributes.begin(), built.attributes.end());
  vtx.insert(vtx.end(), stream.begin(), stream.end());
  vtx.push_back(format::kEndMark);
  return vtx;
}

struct Step {
  std::string wait_for;  // On the terminal.
  std::string keys;      // Typed when it appeared; or else
  int signal = 0;        // sent when it appeared.
};

struct BrokenRun {
  int exit_code = -1;  // -2: timed out; -3: ended by a signal.
  std::string console;
  bool mode_restored = false;
  bool all_steps_done = false;
};

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof(a.c_cc)) == 0;
}

BrokenRun RunWithSteps(const fs::path& dir, const std::vector<std::string>& args,
                       const std::vector<Step>& steps) {
  BrokenRun run;
  std::vector<std::string> words = {VERTO_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  termios before {};
  tcgetattr(master, &before);

  std::size_t step = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
  bool open = true;
  while (open && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[1] = {{master, POLLIN, 0}};
    if (poll(fds, 1, 100) < 0) break;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof(buffer));
      if (n > 0) {
        run.console.append(buffer, static_cast<std::size_t>(n));
      } else {
        open = false;  // The program has ended (EIO once the terminal's last user is gone).
      }
    }
    while (step < steps.size() && run.console.find(steps[step].wait_for) != std::string::npos) {
      if (!steps[step].keys.empty()) {
        if (write(master, steps[step].keys.data(), steps[step].keys.size()) < 0) break;
      } else {
        kill(pid, steps[step].signal);
      }
      ++step;
    }
  }
  run.all_steps_done = step == steps.size();
  int status = 0;
  if (open) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    run.exit_code = -2;
  } else {
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -3;
  }
  termios after {};
  run.mode_restored = tcgetattr(master, &after) == 0 && SameMode(before, after);
  close(master);
  return run;
}

class BreakTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("verto_break_" + std::to_string(getpid()) + "_" + std::to_string(GetParam()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // What every break must leave.
  void ExpectCleanBreak(const BrokenRun& run) {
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
  BrokenRun run;
  for (std::size_t size = 8 << 20; size <= (64u << 20); size *= 4) {
    WriteFile(dir_ / "NEW.COM", RandomBytes(size, 2));
    WriteFile(dir_ / "NEW.VTX", earlier);
    run = RunWithSteps(dir_, {"c", "OLD.ORG", "NEW.COM"},
                       {{" [Y/N]", "Y", 0}, {")-(", "", GetParam()}});
    if (run.exit_code != 0) break;
  }
  ExpectCleanBreak(run);
  EXPECT_EQ(ReadFile(dir_ / "NEW.VTX"), earlier);
}

// Updating in place, confirmed: the old version keeps its name until the
// whole new one takes it, so a break while decoding leaves it there; the
// signal comes once the Creating line shows that decoding starts. The stream stands for a new file of 655 MB, so decoding lasts
// well beyond the signal.
TEST_P(BreakTest, WhileExtractDecodes) {
  const Bytes old = RandomBytes(262144, 3);
  WriteFile(dir_ / "NEW.COM", old);
  WriteFile(dir_ / "NEW.VTX", LongDifferenceFile(old, 40000));
  const BrokenRun run =
      RunWithSteps(dir_, {"x", "NEW"}, {{" [Y/N]", "Y", 0}, {"Creating NEW.COM", "", GetParam()}});
  ExpectCleanBreak(run);
  EXPECT_EQ(run.console.find("CONGRATULATION"), std::string::npos) << run.console;
  EXPECT_EQ(ReadFile(dir_ / "NEW.COM"), old);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "OLD.ORG"));
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_NE(entry.path().filename().string().rfind("LZSS_", 0), 0u) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, BreakTest, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "Sigint" : "Sigterm");
                         });

}  // namespace
}  // namespace verto
