// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The promises of the publishing step, kept by whole runs of the program on
// the POSIX host in a real directory, with the host's observer watching:
// the file is on the disk before it takes its name, and the directory
// after; a name that appears between the last look and the move is never
// replaced; the confirmed file swapped for another file or a directory just
// before the move is neither replaced nor renamed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/posix_dos.h"
#include "shell/program.h"
#include "testing/bytes.h"
#include "testing/disk_files.h"

namespace verto {
namespace {

namespace fs = std::filesystem;
using test_support::Bytes;

using test_support::ReadFile;
using test_support::WriteFile;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes OldBytes() {
  Bytes bytes(30000);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  return bytes;
}

Bytes NewBytes() {
  Bytes bytes = OldBytes();
  bytes.insert(bytes.begin() + 1000, 300, 0x5A);
  bytes.resize(40000, 0x11);
  return bytes;
}

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

Identity IdentityOf(int fd, const char* name, int flags) {
  struct stat st {};
  if (fstatat(fd, name, &st, flags) != 0) return {};
  return {st.st_dev, st.st_ino};
}

// A directory of its own, made current for the run and left afterwards.
class RunDirectory {
 public:
  RunDirectory() {
    std::string pattern = (fs::temp_directory_path() / "verto-publish-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    saved_ = fs::current_path();
  }
  ~RunDirectory() {
    std::error_code ignored;
    fs::current_path(saved_, ignored);
    fs::remove_all(dir_, ignored);
  }
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;

  const fs::path& path() const { return dir_; }

  // The program with argv, in this directory, on the POSIX host.
  int Run(std::vector<std::string> args) {
    fs::current_path(dir_);
    std::vector<const char*> argv = {"verto"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    int exit_code;
    {
      files::PosixDos dos;
      exit_code = shell::RunProgram(static_cast<int>(argv.size()), argv.data(), dos);
    }
    fs::current_path(saved_);
    return exit_code;
  }

  std::map<std::string, Bytes> Files() const {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      files[entry.path().filename().string()] =
          entry.is_regular_file() ? ReadFile(entry.path()) : Text("<not a file>");
    }
    return files;
  }

 private:
  fs::path dir_;
  fs::path saved_;
};

// The difference file that rebuilds NewBytes() from OldBytes().
const Bytes& Vtx() {
  static const Bytes vtx = [] {
    RunDirectory dir;
    WriteFile(dir.path() / "TEST.ORG", OldBytes());
    WriteFile(dir.path() / "TEST.COM", NewBytes());
    if (dir.Run({"c", "test.org", "test.com"}) != 0) throw std::runtime_error("Create failed");
    return ReadFile(dir.path() / "TEST.VTX");
  }();
  return vtx;
}

// Every sync and move the host makes, in order; at the first move, the
// test's plant, if any, runs.
class Recorder : public files::PosixDosObserver {
 public:
  enum class Kind { kFileSynced, kDirectorySynced, kMove };
  struct Event {
    Kind kind;
    Identity id;  // The file synced or moved, the directory synced.
    Identity dir;
    std::string to;
  };

  Recorder() { previous_ = files::SetPosixDosObserver(this); }
  ~Recorder() override { files::SetPosixDosObserver(previous_); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void Synced(int fd) override {
    struct stat st {};
    if (fstat(fd, &st) != 0) return;
    events_.push_back({S_ISDIR(st.st_mode) ? Kind::kDirectorySynced : Kind::kFileSynced,
                       {st.st_dev, st.st_ino},
                       {},
                       ""});
  }
  void BeforeMove(int dir_fd, const std::string& from, const std::string& to) override {
    events_.push_back({Kind::kMove, IdentityOf(dir_fd, from.c_str(), AT_SYMLINK_NOFOLLOW),
                       IdentityOf(dir_fd, ".", 0), to});
    if (plant_) {
      const std::function<void(int, const std::string&)> plant = std::move(plant_);
      plant_ = nullptr;
      plant(dir_fd, to);
    }
  }

  void WritebackStarted(int fd) override {
    char name[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), name, sizeof(name));
    sent_early_.push_back(
        n > 0 ? fs::path(std::string(name, static_cast<std::size_t>(n))).filename().string() : "");
  }

  /// Runs once, just before the first move, with the directory and the final name.
  void PlantBeforeMove(std::function<void(int, const std::string&)> plant) {
    plant_ = std::move(plant);
  }
  const std::vector<Event>& events() const { return events_; }
  /// The names of the files the host sent to the disk early, once each time.
  const std::vector<std::string>& sent_early() const { return sent_early_; }

 private:
  files::PosixDosObserver* previous_ = nullptr;
  std::vector<Event> events_;
  std::vector<std::string> sent_early_;
  std::function<void(int, const std::string&)> plant_;
};

struct Scenario {
  std::string label;
  std::map<std::string, Bytes> files;  // Before the run.
  std::vector<std::string> args;
  std::string final_name;
  bool replaces;  // Over a confirmed file.
  int refused;    // The exit code when the publish is refused.
};

std::vector<Scenario> Scenarios() {
  const Bytes earlier = Text("an earlier difference file");
  const Bytes other = Text("another file under the new name");
  return {
      {"Create into a free name",
       {{"TEST.ORG", OldBytes()}, {"TEST.COM", NewBytes()}},
       {"c", "test.org", "test.com"},
       "TEST.VTX",
       false,
       31},
      {"Create over an earlier difference file",
       {{"TEST.ORG", OldBytes()}, {"TEST.COM", NewBytes()}, {"TEST.VTX", earlier}},
       {"--yes", "c", "test.org", "test.com"},
       "TEST.VTX",
       true,
       31},
      {"Extract into a free name",
       {{"TEST.ORG", OldBytes()}, {"TEST.VTX", Vtx()}},
       {"x", "test"},
       "TEST.COM",
       false,
       35},
      {"Extract in place, the old version kept",
       {{"TEST.COM", OldBytes()}, {"TEST.VTX", Vtx()}},
       {"--yes", "x", "test"},
       "TEST.COM",
       true,
       35},
      {"Extract over another file",
       {{"TEST.ORG", OldBytes()}, {"TEST.COM", other}, {"TEST.VTX", Vtx()}},
       {"--yes", "x", "test"},
       "TEST.COM",
       true,
       35},
  };
}

void PutFiles(const RunDirectory& dir, const Scenario& scenario) {
  for (const auto& [name, bytes] : scenario.files) WriteFile(dir.path() / name, bytes);
}

// Whether this file system swaps two names in one step.
bool HostExchanges() {
#ifdef VERTO_HOST_FALLBACKS
  return false;
#else
  RunDirectory dir;
  WriteFile(dir.path() / "a", Text("a"));
  WriteFile(dir.path() / "b", Text("b"));
  return renameat2(AT_FDCWD, (dir.path() / "a").c_str(), AT_FDCWD, (dir.path() / "b").c_str(),
                   RENAME_EXCHANGE) == 0;
#endif
}

// The published file was on the disk before the move that gave it its name,
// and the directory that holds the name after it.
TEST(PublishPromises, DurableBeforeTheNameIsTakenAndTheNameAfter) {
  for (const Scenario& scenario : Scenarios()) {
    SCOPED_TRACE(scenario.label);
    RunDirectory dir;
    PutFiles(dir, scenario);
    Recorder recorder;
    ASSERT_EQ(dir.Run(scenario.args), 0);
    const Identity published = IdentityOf(AT_FDCWD, (dir.path() / scenario.final_name).c_str(), 0);
    const Identity directory = IdentityOf(AT_FDCWD, dir.path().c_str(), 0);
    const std::vector<Recorder::Event>& events = recorder.events();
    std::optional<std::size_t> move;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].kind == Recorder::Kind::kMove && events[i].to == scenario.final_name) move = i;
    }
    ASSERT_TRUE(move) << "no move to " << scenario.final_name;
    EXPECT_EQ(events[*move].id, published) << "the move was of another file";
    EXPECT_EQ(events[*move].dir, directory);
    bool file_synced = false;
    for (std::size_t i = 0; i < *move; ++i) {
      file_synced |= events[i].kind == Recorder::Kind::kFileSynced && events[i].id == published;
    }
    EXPECT_TRUE(file_synced) << "the file was not synced before it took its name";
    bool directory_synced = false;
    for (std::size_t i = *move + 1; i < events.size(); ++i) {
      directory_synced |=
          events[i].kind == Recorder::Kind::kDirectorySynced && events[i].id == directory;
    }
    EXPECT_TRUE(directory_synced) << "the directory was not synced after the name was taken";
  }
}

// The files to be published go to the disk as they are written (every
// 8 MiB), the work file, deleted at the end, not.
TEST(PublishPromises, OnlyTheFilesToBePublishedGoToTheDiskEarly) {
  RunDirectory dir;
  Bytes new_bytes(9u << 20);
  std::uint32_t state = 1;
  for (std::uint8_t& byte : new_bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  WriteFile(dir.path() / "TEST.ORG", OldBytes());
  WriteFile(dir.path() / "TEST.COM", new_bytes);
  struct Step {
    std::vector<std::string> args;
    std::string sent;  // The stem of the temporary that must go early.
  };
  for (const Step& step : {Step{{"c", "test.org", "test.com"}, "LZSS_VTX"},
                           Step{{"--yes", "x", "test"}, "LZSS_NEW"}}) {
    SCOPED_TRACE(step.sent);
    Recorder recorder;
    ASSERT_EQ(dir.Run(step.args), 0);
    ASSERT_FALSE(recorder.sent_early().empty());
    for (const std::string& name : recorder.sent_early()) {
      EXPECT_EQ(name.substr(0, step.sent.size()), step.sent) << name;
    }
  }
}

// A file put under a free name after the program looked, just before the
// move: it stays as it was, the run is refused, and nothing of the run is
// left.
TEST(PublishPromises, ANameThatAppearedMeanwhileIsNeverReplaced) {
  const Bytes planted = Text("a file that took the name meanwhile");
  for (const Scenario& scenario : Scenarios()) {
    if (scenario.replaces) continue;
    SCOPED_TRACE(scenario.label);
    RunDirectory dir;
    PutFiles(dir, scenario);
    std::map<std::string, Bytes> expected = scenario.files;
    expected[scenario.final_name] = planted;
    Recorder recorder;
    recorder.PlantBeforeMove([&](int, const std::string& to) {
      ASSERT_EQ(to, scenario.final_name);
      WriteFile(dir.path() / to, planted);
    });
    EXPECT_EQ(dir.Run(scenario.args), scenario.refused);
    EXPECT_EQ(dir.Files(), expected);
  }
}

// The confirmed file moved away and a file or a directory put under its
// name just before the move: neither is replaced nor renamed, the run is
// refused, and the confirmed file is whole where it was moved to.
TEST(PublishPromises, TheConfirmedFileSwappedJustBeforeTheMoveIsNotReplaced) {
  if (!HostExchanges()) {
    GTEST_SKIP() << "SKIPPED: the host cannot swap two names in one step; it replaces by a "
                    "rename after its check, and a swap between the two goes unseen";
  }
  const Bytes planted = Text("a file swapped in for the confirmed one");
  for (const bool directory : {false, true}) {
    for (const Scenario& scenario : Scenarios()) {
      if (!scenario.replaces) continue;
      SCOPED_TRACE(scenario.label + (directory ? ", a directory swapped in" : ", a file"));
      RunDirectory dir;
      PutFiles(dir, scenario);
      std::map<std::string, Bytes> expected = scenario.files;
      expected["moved.away"] = scenario.files.at(scenario.final_name);
      expected[scenario.final_name] = directory ? Text("<not a file>") : planted;
      Recorder recorder;
      recorder.PlantBeforeMove([&](int, const std::string& to) {
        ASSERT_EQ(to, scenario.final_name);
        fs::rename(dir.path() / to, dir.path() / "moved.away");
        if (directory) {
          fs::create_directory(dir.path() / to);
        } else {
          WriteFile(dir.path() / to, planted);
        }
      });
      EXPECT_EQ(dir.Run(scenario.args), scenario.refused);
      EXPECT_EQ(dir.Files(), expected);
    }
  }
}

}  // namespace
}  // namespace verto
