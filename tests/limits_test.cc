// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Sizes at the edges, through the real program: a file of 2 GiB or more,
// whose size the difference file cannot hold, is refused before anything is
// encoded (sparse files keep this cheap); old files beyond the 262,144 bytes
// of the image and empty files round-trip; little memory costs the search
// its speed, never the difference file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/run_verto.h"

namespace verto {
namespace {

namespace fs = std::filesystem;
using test_support::Bytes;
using test_support::RandomLetters;
using test_support::ReadFile;
using test_support::RunVerto;
using test_support::WriteFile;

// A file of the given size that takes no room on the disk.
bool MakeSparse(const fs::path& path, std::uint64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  close(fd);
  return ok;
}

class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("verto_limits_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Create, then Extract into a fresh directory holding only the old file.
  void ExpectRoundTrip(const Bytes& old_file, const Bytes& new_file) {
    WriteFile(dir_ / "OLD.ORG", old_file);
    WriteFile(dir_ / "NEW.COM", new_file);
    const test_support::VertoRun created = RunVerto(dir_, {"c", "OLD.ORG", "NEW.COM"});
    ASSERT_EQ(created.exit_code, 0) << created.output;
    const fs::path other = dir_ / "other";
    fs::create_directories(other);
    fs::copy_file(dir_ / "OLD.ORG", other / "OLD.ORG");
    fs::copy_file(dir_ / "NEW.VTX", other / "NEW.VTX");
    const test_support::VertoRun extracted = RunVerto(other, {"x", "NEW"});
    ASSERT_EQ(extracted.exit_code, 0) << extracted.output;
    EXPECT_EQ(ReadFile(other / "NEW.COM"), new_file);
    EXPECT_FALSE(fs::exists(dir_ / "LZSS_WRK.)1("));
  }

  fs::path dir_;
};

// 2 GiB, and 4 GiB and 10 bytes (whose size cut to 32 bits would look
// small), as old file and as new file; one byte less than 2 GiB is an old
// file like any other.
TEST_F(LimitsTest, FilesOf2GiBOrMoreAreRefusedBeforeEncoding) {
  struct Case {
    const char* sparse;
    std::uint64_t size;
    int exit_code;
    const char* error;
  };
  const Case cases[] = {
      {"OLD.ORG", 1ull << 31, 44, "OLD.ORG : Bad size of old file(ErrCode=44)"},
      {"OLD.ORG", (1ull << 32) + 10, 44, "OLD.ORG : Bad size of old file(ErrCode=44)"},
      {"NEW.COM", 1ull << 31, 31, "NEW.COM Error in Open(ErrCode=31)"},
      {"NEW.COM", (1ull << 32) + 10, 31, "NEW.COM Error in Open(ErrCode=31)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sparse) + " of " + std::to_string(c.size) + " bytes");
    fs::remove(dir_ / "NEW.VTX");
    WriteFile(dir_ / "OLD.ORG", RandomLetters(1000, 1));
    WriteFile(dir_ / "NEW.COM", RandomLetters(1000, 2));
    ASSERT_TRUE(MakeSparse(dir_ / c.sparse, c.size));
    const test_support::VertoRun result = RunVerto(dir_, {"c", "OLD.ORG", "NEW.COM"});
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_NE(result.output.find(std::string(c.error) + "\a\r\n"), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find(")-("), std::string::npos) << "encoding began";
    EXPECT_FALSE(fs::exists(dir_ / "NEW.VTX"));
    EXPECT_FALSE(fs::exists(dir_ / "LZSS_WRK.)1("));
  }

  ASSERT_TRUE(MakeSparse(dir_ / "OLD.ORG", (1ull << 31) - 1));
  WriteFile(dir_ / "NEW.COM", RandomLetters(1000, 2));
  const test_support::VertoRun result = RunVerto(dir_, {"c", "OLD.ORG", "NEW.COM"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(fs::exists(dir_ / "NEW.VTX"));
}

// Extract loads an old file of 2 GiB or more only to find that it cannot
// have its size: 44, never a size of 0 that would match a difference file
// made against an empty old file (whose stored CRC-16, 0, the zeros of a
// sparse file match as well).
TEST_F(LimitsTest, ExtractRefusesAnOldFileOf2GiBOrMore) {
  WriteFile(dir_ / "OLD.ORG", {});
  WriteFile(dir_ / "NEW.COM", RandomLetters(1000, 5));
  ASSERT_EQ(RunVerto(dir_, {"c", "OLD.ORG", "NEW.COM"}).exit_code, 0);
  fs::remove(dir_ / "NEW.COM");
  for (const std::uint64_t size : {std::uint64_t{3} << 30, (std::uint64_t{1} << 32) + 10}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(MakeSparse(dir_ / "OLD.ORG", size));
    const test_support::VertoRun result = RunVerto(dir_, {"x", "NEW"});
    EXPECT_EQ(result.exit_code, 44) << result.output;
    EXPECT_NE(result.output.find("OLD.ORG : Bad size of old file(ErrCode=44)\a\r\n"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("good SIZE & CRC"), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(dir_ / "NEW.COM"));
  }
}

// Only the first 262,144 bytes can be copied from; the rest of the new file
// comes as literals, and Extract checks the whole size and the CRC-16 of
// the loaded part.
TEST_F(LimitsTest, OldFileLongerThanTheImageRoundTrips) {
  const Bytes old_file = RandomLetters(300000, 3);
  Bytes new_file(old_file.begin() + 1000, old_file.begin() + 200000);
  new_file.insert(new_file.end(), old_file.begin() + 270000, old_file.end());  // Beyond the image.
  new_file.insert(new_file.end(), old_file.begin(), old_file.begin() + 5000);
  ExpectRoundTrip(old_file, new_file);
}

// Under an address-space limit that leaves room for the old-file image but
// not for the search index beside it, Create still runs and writes the
// same difference file (only the image's own memory may end it with
// message 38).
TEST_F(LimitsTest, LittleMemoryWritesTheSameDifferenceFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory fills the address space";
#endif
  const Bytes old_file = RandomLetters(3000, 11);
  Bytes new_file = old_file;
  const Bytes tail = RandomLetters(500, 12);
  new_file.insert(new_file.begin() + 1000, tail.begin(), tail.end());
  WriteFile(dir_ / "OLD.ORG", old_file);
  WriteFile(dir_ / "NEW.COM", new_file);
  const test_support::VertoRun free_run = RunVerto(dir_, {"c", "OLD.ORG", "NEW.COM"});
  ASSERT_EQ(free_run.exit_code, 0) << free_run.output;
  const Bytes unlimited = ReadFile(dir_ / "NEW.VTX");
  fs::remove(dir_ / "NEW.VTX");
  constexpr std::uint64_t kSevenMegabytes = std::uint64_t{7000} << 10;  // ulimit -v 7000
  const test_support::VertoRun limited =
      RunVerto(dir_, {"c", "OLD.ORG", "NEW.COM"}, std::chrono::seconds(60), kSevenMegabytes);
  ASSERT_EQ(limited.exit_code, 0) << limited.output;
  EXPECT_EQ(limited.output, free_run.output);
  EXPECT_EQ(ReadFile(dir_ / "NEW.VTX"), unlimited);
}

// Past the file-size limit (ulimit -f) a write fails with EFBIG, which the
// program takes as a full disk: its own message and exit code, nothing of
// its own left behind, never killed by SIGXFSZ.
TEST_F(LimitsTest, FileSizeLimitEndsInTheWriteErrorNotInASignal) {
  const Bytes old_file = RandomLetters(20000, 21);
  const Bytes new_file = test_support::RandomBytes(300000, 22);  // Literals: a long stream.
  WriteFile(dir_ / "OLD.ORG", old_file);
  WriteFile(dir_ / "NEW.COM", new_file);
  test_support::RunOptions limited;
  limited.file_size = 64 << 10;
  const test_support::VertoRun created = RunVerto(dir_, {"c", "OLD.ORG", "NEW.COM"}, limited);
  EXPECT_EQ(created.exit_code, 47) << created.output;
  EXPECT_NE(created.output.find("UnPacking Error : disk full?(ErrCode=47)\a\r\n"),
            std::string::npos)
      << created.output;
  EXPECT_FALSE(fs::exists(dir_ / "NEW.VTX"));

  ASSERT_EQ(RunVerto(dir_, {"c", "OLD.ORG", "NEW.COM"}).exit_code, 0);
  fs::remove(dir_ / "NEW.COM");
  const test_support::VertoRun extracted = RunVerto(dir_, {"x", "NEW"}, limited);
  EXPECT_EQ(extracted.exit_code, 46) << extracted.output;
  EXPECT_NE(extracted.output.find("NEW.VTX Packing Error : disk full?(ErrCode=46)\a\r\n"),
            std::string::npos)
      << extracted.output;
  EXPECT_FALSE(fs::exists(dir_ / "NEW.COM"));
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_NE(entry.path().filename().string().rfind("LZSS_", 0), 0u) << entry.path();
  }
}

TEST_F(LimitsTest, EmptyFilesRoundTrip) {
  const Bytes text = RandomLetters(70000, 4);
  {
    SCOPED_TRACE("empty old file");
    ExpectRoundTrip({}, text);
  }
  for (const Bytes& old_file : {text, Bytes{}}) {
    SCOPED_TRACE("empty new file, old file of " + std::to_string(old_file.size()) + " bytes");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ExpectRoundTrip(old_file, {});
  }
}

}  // namespace
}  // namespace verto
