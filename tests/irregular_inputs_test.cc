// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Inputs that are no regular file, through the real program: a FIFO (kept
// open by a writer, so that a read would wait for ever) as the stored old
// name, as Create's old or new file, or as the difference file. Nothing is
// read from one: it cannot be opened, with the message for a file that
// cannot be opened, and no run waits.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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
using test_support::WriteFile;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "verto-inputs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A FIFO at path with a writer that holds it open (and writes nothing) for
// as long as this lives.
class HeldFifo {
 public:
  explicit HeldFifo(const fs::path& path) {
    if (mkfifo(path.c_str(), 0644) == 0) fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK);
  }
  ~HeldFifo() {
    if (fd_ >= 0) close(fd_);
  }
  HeldFifo(const HeldFifo&) = delete;
  HeldFifo& operator=(const HeldFifo&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool IsFifo(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

TEST(SpecialInputs, AFifoIsNeverReadNorWaitedFor) {
  const Bytes old_file = RandomLetters(4000, 31);
  Bytes new_file(old_file.begin() + 500, old_file.end());
  const Bytes tail = RandomLetters(300, 32);
  new_file.insert(new_file.end(), tail.begin(), tail.end());
  Bytes vtx;
  {
    ScratchDir maker;
    WriteFile(maker.path() / "TEST.ORG", old_file);
    WriteFile(maker.path() / "TEST.COM", new_file);
    ASSERT_EQ(test_support::RunVerto(maker.path(), {"c", "TEST.ORG", "TEST.COM"}).exit_code, 0);
    vtx = ReadFile(maker.path() / "TEST.VTX");
  }
  struct Case {
    const char* label;
    std::vector<std::string> files;  // Regular files made first, of these names.
    std::string fifo;
    std::vector<std::string> args;
    int exit_code;
    std::string error;  // The error text's line; empty for none.
  };
  const Case cases[] = {
      {"the stored old name, beside the old version under the new name",
       {"TEST.COM", "TEST.VTX"},
       "TEST.ORG",
       {"--yes", "x", "test"},
       0,
       ""},
      {"Create's old file",
       {"TEST.COM"},
       "TEST.ORG",
       {"c", "test.org", "test.com"},
       31,
       "TEST.ORG Error in Open(ErrCode=31)"},
      {"Create's new file",
       {"TEST.ORG"},
       "TEST.COM",
       {"c", "test.org", "test.com"},
       31,
       "TEST.COM Error in Open(ErrCode=31)"},
      {"the difference file",
       {"TEST.ORG"},
       "TEST.VTX",
       {"x", "test"},
       43,
       "TEST.VTX dose not exist(ErrCode=43)"},
      {"the old file named",
       {"TEST.VTX"},
       "OLD",
       {"x", "test", "old"},
       31,
       "OLD Error in Open(ErrCode=31)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    for (const std::string& name : c.files) {
      const bool is_vtx = name == "TEST.VTX";
      const bool old_version = name == "TEST.ORG" || (name == "TEST.COM" && c.exit_code == 0);
      WriteFile(dir.path() / name, is_vtx ? vtx : old_version ? old_file : new_file);
    }
    const HeldFifo fifo(dir.path() / c.fifo);
    ASSERT_TRUE(fifo.held());
    const test_support::VertoRun run =
        test_support::RunVerto(dir.path(), c.args, std::chrono::seconds(20));
    if (run.exit_code == -1) {
      ADD_FAILURE() << "the run waited on the FIFO";
      continue;
    }
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    if (!c.error.empty()) {
      EXPECT_NE(run.output.find("\r\n" + c.error + "\a\r\n"), std::string::npos) << run.output;
    }
    EXPECT_TRUE(IsFifo(dir.path() / c.fifo));
    EXPECT_FALSE(fs::exists(dir.path() / "TEST.VTX") && c.args[0] == "c") << "a .VTX was made";
    if (c.exit_code == 0) {
      EXPECT_TRUE(ReadFile(dir.path() / "TEST.COM") == new_file);
    }
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_NE(entry.path().filename().string().rfind("LZSS_", 0), 0u) << entry.path();
    }
  }
}

}  // namespace
}  // namespace verto
