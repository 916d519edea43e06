// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The real program on the real file system, as another user or another
// program would meet it: links, FIFOs, devices and users' files at every
// name it writes; letter-case variants; runs at once in one directory;
// signals at spread moments; things planted while it is held stopped; the
// mode, owner, extended attributes and access lists of what it replaces;
// directories it may not change. Each case runs in a directory of its own,
// beside an "outside" directory that only links point into.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/run_verto.h"

namespace verto {
namespace {

namespace fs = std::filesystem;
using test_support::Bytes;
using test_support::ProgramCopy;
using test_support::ReadFile;
using test_support::RunOnTerminal;
using test_support::RunVerto;
using test_support::TerminalProcess;
using test_support::TerminalResult;
using test_support::TerminalStep;
using test_support::UnreachableByOthers;
using test_support::WriteFile;

const std::vector<TerminalStep> kYes = {{" [Y/N]", "Y", 0}};
constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUid = 4321;
constexpr gid_t kOtherGid = 8765;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

using test_support::RandomBytes;

// A new version of old of about size bytes: stretches of old in a new
// order, a few random bytes between them.
Bytes NewVersion(const Bytes& old, std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes;
  bytes.reserve(size + 8192);
  while (bytes.size() < size) {
    const std::size_t length = 1000 + generator() % 3000;
    const std::size_t at = generator() % (old.size() - length);
    bytes.insert(bytes.end(), old.begin() + static_cast<std::ptrdiff_t>(at),
                 old.begin() + static_cast<std::ptrdiff_t>(at + length));
    for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<std::uint8_t>(generator()));
  }
  return bytes;
}

// A fixed stamp on an even second, as a DOS stamp holds it, so that two
// Creates of the same files give the same bytes.
void Stamp(const fs::path& path) {
  std::tm tm{};
  tm.tm_year = 2021 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 14;
  tm.tm_hour = 15;
  tm.tm_min = 9;
  tm.tm_sec = 26;
  tm.tm_isdst = -1;
  const std::time_t when = std::mktime(&tm);
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// ---- What a directory holds, not followed.

struct EntryState {
  char type = '?';  // f file, l link, p FIFO, c/b device, s socket, d directory
  ino_t ino = 0;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  dev_t rdev = 0;
  std::int64_t mtime_ns = 0;
  Bytes data;  // A file's bytes, a link's target.

  bool operator==(const EntryState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const EntryState& e) {
  out << e.type << " ino " << e.ino << " mode " << std::oct << e.mode << std::dec << " "
      << e.data.size() << " bytes";
  if (e.type == 'l' || e.data.size() < 64)
    out << " '" << std::string(e.data.begin(), e.data.end()) << "'";
  return out;
}

std::optional<EntryState> Inspect(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  EntryState e;
  e.ino = st.st_ino;
  e.mode = st.st_mode & 07777;
  e.uid = st.st_uid;
  e.gid = st.st_gid;
  e.rdev = st.st_rdev;
  e.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (S_ISREG(st.st_mode)) {
    e.type = 'f';
    e.data = ReadFile(path);
  } else if (S_ISLNK(st.st_mode)) {
    e.type = 'l';
    std::string target(4096, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    e.data = Text(target.substr(0, n > 0 ? static_cast<std::size_t>(n) : 0));
  } else if (S_ISFIFO(st.st_mode)) {
    e.type = 'p';
  } else if (S_ISCHR(st.st_mode)) {
    e.type = 'c';
  } else if (S_ISBLK(st.st_mode)) {
    e.type = 'b';
  } else if (S_ISSOCK(st.st_mode)) {
    e.type = 's';
  } else if (S_ISDIR(st.st_mode)) {
    e.type = 'd';
  }
  return e;
}

using Snapshot = std::map<std::string, EntryState>;

Snapshot Take(const fs::path& dir) {
  Snapshot snapshot;
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) return snapshot;
  while (const dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (auto state = Inspect(dir / name)) snapshot[name] = *state;
  }
  closedir(stream);
  return snapshot;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& [name, state] : Take(dir)) names.push_back(name);
  return names;
}

// The regular files of dir and their bytes; other entries as their type.
std::map<std::string, Bytes> Contents(const fs::path& dir) {
  std::map<std::string, Bytes> contents;
  for (const auto& [name, state] : Take(dir)) {
    contents[name] = state.type == 'f' ? state.data : Bytes{static_cast<std::uint8_t>(state.type)};
  }
  return contents;
}

// Entries whose name begins with a temporary's stem, in any case.
std::vector<std::string> Temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  for (const std::string& name : Names(dir)) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.rfind("LZSS_", 0) == 0) found.push_back(name);
  }
  return found;
}

// ---- A case's directories: root/run where the program runs, root/outside
// where links point.

class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "verto-host-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    chmod(root_.c_str(), 0755);  // Others may pass through, for the runs as another user.
    fs::create_directory(run());
    fs::create_directory(outside());
  }
  ~Scratch() {
    // An append-only or read-only directory is made removable again first.
    for (const fs::path& dir : {run(), outside(), root_ / "ro"}) {
      const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd >= 0) {
        int flags = 0;
        if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL))) {
          flags &= ~(FS_APPEND_FL | FS_IMMUTABLE_FL);
          ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        close(fd);
      }
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  fs::path root() const { return root_; }
  fs::path run() const { return root_ / "run"; }
  fs::path outside() const { return root_ / "outside"; }

 private:
  fs::path root_;
};

// ---- The files of the cases, made once: an old version, a new version,
// and the difference file Create makes of them (as TEST.ORG and TEST.COM).

struct Pair {
  Bytes old_bytes, new_bytes, vtx;
};

// The difference file is made of STEM.ORG and STEM.COM, so it stores those
// names.
Pair MakePair(Bytes old_bytes, Bytes new_bytes, bool read_only = false,
              const std::string& stem = "TEST") {
  Pair pair{std::move(old_bytes), std::move(new_bytes), {}};
  Scratch scratch;
  const fs::path old_path = scratch.run() / (stem + ".ORG");
  const fs::path new_path = scratch.run() / (stem + ".COM");
  WriteFile(old_path, pair.old_bytes);
  WriteFile(new_path, pair.new_bytes);
  Stamp(old_path);
  Stamp(new_path);
  if (read_only) chmod(new_path.c_str(), 0444);
  const auto run = RunVerto(scratch.run(), {"c", stem + ".org", stem + ".com"});
  if (run.exit_code != 0) throw std::runtime_error("reference Create failed: " + run.output);
  pair.vtx = ReadFile(scratch.run() / (stem + ".VTX"));
  return pair;
}

const Pair& SmallPair() {
  static const Pair pair = [] {
    Bytes old = RandomBytes(20000, 1);
    Bytes edited = NewVersion(old, 30000, 2);
    return MakePair(std::move(old), std::move(edited));
  }();
  return pair;
}

// The same, with the new file read-only when the difference file was made.
const Pair& ReadOnlyPair() {
  static const Pair pair = MakePair(SmallPair().old_bytes, SmallPair().new_bytes, true);
  return pair;
}

// Large enough that encoding and decoding last a good while: Create reads a
// new file of random bytes, Extract writes a new file of 32 MiB.
const Pair& LargeCreatePair() {
  static const Pair pair = MakePair(RandomBytes(262144, 3), RandomBytes(16 << 20, 4));
  return pair;
}

const Pair& LargeExtractPair() {
  static const Pair pair = [] {
    Bytes old = RandomBytes(262144, 5);
    Bytes edited = NewVersion(old, 32 << 20, 6);
    return MakePair(std::move(old), std::move(edited));
  }();
  return pair;
}

// The layouts the cases start from, in run(), and what a whole run leaves.
enum class Layout {
  kCreate,      // TEST.ORG, TEST.COM: c test.org test.com makes TEST.VTX.
  kCreateOver,  // The same with an earlier TEST.VTX: asks, then replaces it.
  kInPlace,     // TEST.COM (the old version), TEST.VTX: x test asks, keeps TEST.ORG.
  kReplace,     // TEST.ORG, TEST.COM (another file), TEST.VTX: x test asks, replaces TEST.COM.
  kFresh,       // TEST.ORG, TEST.VTX: x test makes TEST.COM.
};

const Bytes kEarlierVtx = Text("an earlier difference file");
const Bytes kOtherFile = Text("another file under the new name");

bool IsCreate(Layout layout) { return layout == Layout::kCreate || layout == Layout::kCreateOver; }
bool Asks(Layout layout) { return layout != Layout::kCreate && layout != Layout::kFresh; }
std::string FinalName(Layout layout) { return IsCreate(layout) ? "TEST.VTX" : "TEST.COM"; }

std::vector<std::string> Command(Layout layout) {
  if (IsCreate(layout)) return {"c", "test.org", "test.com"};
  return {"x", "test"};
}

void SetUpLayout(const fs::path& dir, Layout layout, const Pair& pair) {
  switch (layout) {
    case Layout::kCreateOver:
      WriteFile(dir / "TEST.VTX", kEarlierVtx);
      [[fallthrough]];
    case Layout::kCreate:
      WriteFile(dir / "TEST.ORG", pair.old_bytes);
      WriteFile(dir / "TEST.COM", pair.new_bytes);
      Stamp(dir / "TEST.ORG");
      Stamp(dir / "TEST.COM");
      break;
    case Layout::kInPlace:
      WriteFile(dir / "TEST.COM", pair.old_bytes);
      WriteFile(dir / "TEST.VTX", pair.vtx);
      break;
    case Layout::kReplace:
      WriteFile(dir / "TEST.COM", kOtherFile);
      [[fallthrough]];
    case Layout::kFresh:
      WriteFile(dir / "TEST.ORG", pair.old_bytes);
      WriteFile(dir / "TEST.VTX", pair.vtx);
      break;
  }
}

// What a run that did its work leaves (regular files only).
std::map<std::string, Bytes> Finished(const Pair& pair) {
  return {{"TEST.ORG", pair.old_bytes}, {"TEST.COM", pair.new_bytes}, {"TEST.VTX", pair.vtx}};
}

// Runs as kNobody with no supplementary groups; the umask fixed.
void BecomeNobody() {
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
}

// ---- Things planted at the names the program writes.

enum class Plant { kLiveLink, kDanglingLink, kHardLink, kFifo, kUserFile };

const char* PlantLabel(Plant kind) {
  switch (kind) {
    case Plant::kLiveLink:
      return "a link to a file outside";
    case Plant::kDanglingLink:
      return "a dangling link to outside";
    case Plant::kHardLink:
      return "a hard link of a file outside";
    case Plant::kFifo:
      return "a FIFO";
    case Plant::kUserFile:
      return "a user's own file";
  }
  return "?";
}

void PlantAt(const Scratch& scratch, const std::string& name, Plant kind) {
  const fs::path at = scratch.run() / name;
  switch (kind) {
    case Plant::kLiveLink:
      WriteFile(scratch.outside() / "target", Text("the target of a link"));
      ASSERT_EQ(symlink((scratch.outside() / "target").c_str(), at.c_str()), 0);
      break;
    case Plant::kDanglingLink:
      ASSERT_EQ(symlink((scratch.outside() / "missing").c_str(), at.c_str()), 0);
      break;
    case Plant::kHardLink:
      WriteFile(scratch.outside() / "linked", Text("a file with a second name inside"));
      ASSERT_EQ(link((scratch.outside() / "linked").c_str(), at.c_str()), 0);
      break;
    case Plant::kFifo:
      ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
      break;
    case Plant::kUserFile:
      WriteFile(at, Text("the user's own file"));
      break;
  }
}

// Nothing outside run() changed, nor appeared beside it.
void ExpectOutsideUnchanged(const Scratch& scratch, const Snapshot& outside_before) {
  EXPECT_EQ(Take(scratch.outside()), outside_before);
  const std::vector<std::string> expected = {"outside", "run"};
  EXPECT_EQ(Names(scratch.root()), expected);
}

// A link, a FIFO, a hard link or a user's file at a temporary's name is
// passed by; at a final name, a link or a hard link is replaced as a name
// after the yes, and a FIFO stops the run before anything changes.
TEST(PlantedNames, NeitherWrittenThroughNorReplacedUnasked) {
  struct Where {
    Layout layout;
    std::string name;
  };
  const Where wheres[] = {
      {Layout::kCreate, "LZSS_WRK.)1("},     {Layout::kCreate, "lzss_wrk.)1("},
      {Layout::kCreate, "LZSS_VTX.)1("},     {Layout::kCreate, "lzss_vtx.)1("},
      {Layout::kCreateOver, "LZSS_WRK.)1("}, {Layout::kCreateOver, "LZSS_VTX.)1("},
      {Layout::kCreateOver, "lzss_vtx.)1("}, {Layout::kCreate, "TEST.VTX"},
      {Layout::kInPlace, "LZSS_NEW.)1("},    {Layout::kInPlace, "lzss_new.)1("},
      {Layout::kFresh, "LZSS_NEW.)1("},      {Layout::kFresh, "TEST.COM"},
  };
  const Plant kinds[] = {Plant::kLiveLink, Plant::kDanglingLink, Plant::kHardLink, Plant::kFifo,
                         Plant::kUserFile};
  const Pair& pair = SmallPair();
  for (const Where& where : wheres) {
    for (const Plant kind : kinds) {
      SCOPED_TRACE(where.name + " holds " + PlantLabel(kind) +
                   (IsCreate(where.layout) ? ", Create" : ", Extract"));
      Scratch scratch;
      SetUpLayout(scratch.run(), where.layout, pair);
      PlantAt(scratch, where.name, kind);
      const Snapshot outside_before = Take(scratch.outside());
      const Snapshot before = Take(scratch.run());
      const bool at_final = where.name == FinalName(where.layout);
      const bool asks = Asks(where.layout) || (at_final && kind != Plant::kFifo);

      const TerminalResult run = RunOnTerminal(scratch.run(), Command(where.layout),
                                               asks ? kYes : std::vector<TerminalStep>{});
      EXPECT_EQ(run.console.find("OverWrite") != std::string::npos, asks) << run.console;
      ExpectOutsideUnchanged(scratch, outside_before);
      if (at_final && kind == Plant::kFifo) {
        EXPECT_EQ(run.exit_code, IsCreate(where.layout) ? 31 : 35) << run.console;
        EXPECT_EQ(Take(scratch.run()), before);
        continue;
      }
      EXPECT_EQ(run.exit_code, 0) << run.console;
      std::map<std::string, Bytes> expected = Finished(pair);
      if (!at_final) {
        EXPECT_EQ(Inspect(scratch.run() / where.name), before.at(where.name));
        expected[where.name] = Contents(scratch.run())[where.name];
      }
      EXPECT_EQ(Contents(scratch.run()), expected);
      const auto final_state = Inspect(scratch.run() / FinalName(where.layout));
      ASSERT_TRUE(final_state);
      EXPECT_EQ(final_state->type, 'f');
    }
  }
}

// ---- Devices, FIFOs, sockets and directories as the file to be replaced.

TEST(SpecialFiles, AreNeverReplacedOrRenamed) {
  enum class Node { kCharDevice, kFifo, kSocket, kDirectory, kLinkToDevice };
  struct Case {
    std::string label;
    Node node;
  };
  const Case nodes[] = {{"a character device", Node::kCharDevice},
                        {"a FIFO", Node::kFifo},
                        {"a socket", Node::kSocket},
                        {"a directory", Node::kDirectory},
                        {"a link to a character device", Node::kLinkToDevice}};
  struct Where {
    std::string label, name;
    std::vector<std::string> args;
    int error;
  };
  const Where wheres[] = {
      {"the stored new name", "TEST.COM", {"x", "test"}, 35},
      {"the new name given", "node", {"x", "test", "test.org", "node"}, 35},
      {"the difference file's name", "TEST.VTX", {"c", "test.org", "test.com"}, 31},
  };
  const Pair& pair = SmallPair();
  std::string not_made;
  for (const Case& c : nodes) {
    for (const Where& where : wheres) {
      SCOPED_TRACE(c.label + " as " + where.label);
      Scratch scratch;
      const fs::path run_dir = scratch.run();
      WriteFile(run_dir / "TEST.ORG", pair.old_bytes);
      if (where.error == 31) {
        WriteFile(run_dir / "TEST.COM", pair.new_bytes);
        Stamp(run_dir / "TEST.ORG");
        Stamp(run_dir / "TEST.COM");
      } else {
        WriteFile(run_dir / "TEST.VTX", pair.vtx);
      }
      const fs::path at = run_dir / where.name;
      bool made = true;
      switch (c.node) {
        case Node::kCharDevice:
          made = mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
          break;
        case Node::kLinkToDevice:
          made = mknod((run_dir / "device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                 symlink("device", at.c_str()) == 0;
          break;
        case Node::kFifo:
          made = mkfifo(at.c_str(), 0666) == 0;
          break;
        case Node::kSocket: {
          const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
          sockaddr_un address{};
          address.sun_family = AF_UNIX;
          std::strncpy(address.sun_path, at.c_str(), sizeof(address.sun_path) - 1);
          made = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
          if (fd >= 0) close(fd);
          break;
        }
        case Node::kDirectory:
          made = mkdir(at.c_str(), 0755) == 0;
          break;
      }
      if (!made) {
        not_made = c.label + ": " + std::strerror(errno);
        continue;
      }
      const Snapshot before = Take(run_dir);
      const TerminalResult run = RunOnTerminal(run_dir, where.args, kYes);
      if (c.node == Node::kLinkToDevice) {
        // A link is a name: it is replaced, the device stays as it was.
        EXPECT_EQ(run.exit_code, 0) << run.console;
        EXPECT_EQ(Inspect(run_dir / "device"), before.at("device"));
        const auto replaced = Inspect(at);
        ASSERT_TRUE(replaced);
        EXPECT_EQ(replaced->type, 'f');
        EXPECT_EQ(replaced->data, where.error == 31 ? pair.vtx : pair.new_bytes);
        EXPECT_TRUE(Temporaries(run_dir).empty());
        continue;
      }
      EXPECT_EQ(run.exit_code, where.error) << run.console;
      EXPECT_NE(run.console.find(where.error == 31 ? "Error in Open(ErrCode=31)"
                                                   : "Error in Create(ErrCode=35)"),
                std::string::npos)
          << run.console;
      EXPECT_EQ(run.console.find("OverWrite"), std::string::npos) << run.console;
      EXPECT_EQ(Take(run_dir), before);
    }
  }
  if (!not_made.empty())
    GTEST_SKIP() << "SKIPPED: some special files could not be made (" << not_made << ")";
}

// ---- Letter-case variants: the entry confirmed keeps its spelling, other
// spellings are left alone, and a file made where nothing matched gets the
// upper-case name.

TEST(CaseVariants, OnlyTheConfirmedEntryIsReplacedAndKeepsItsSpelling) {
  const Pair& pair = SmallPair();
  const Bytes other = Text("an unrelated file"), second = Text("a second unrelated file");
  struct Case {
    std::string label;
    std::map<std::string, Bytes> before;
    std::vector<std::string> args;
    bool asks;
    std::map<std::string, Bytes> after;
  };
  const Case cases[] = {
      {"test.com updated in place stays test.com",
       {{"test.com", pair.old_bytes}, {"TEST.VTX", pair.vtx}},
       {"x", "test"},
       true,
       {{"test.com", pair.new_bytes}, {"TEST.ORG", pair.old_bytes}, {"TEST.VTX", pair.vtx}}},
      {"TEST.COM in place beside an unrelated test.com",
       {{"TEST.COM", pair.old_bytes}, {"test.com", other}, {"TEST.VTX", pair.vtx}},
       {"x", "test"},
       true,
       {{"TEST.COM", pair.new_bytes},
        {"test.com", other},
        {"TEST.ORG", pair.old_bytes},
        {"TEST.VTX", pair.vtx}}},
      {"test.org, TEST.COM and test.com",
       {{"test.org", pair.old_bytes},
        {"TEST.COM", other},
        {"test.com", second},
        {"TEST.VTX", pair.vtx}},
       {"x", "test"},
       true,
       {{"test.org", pair.old_bytes},
        {"TEST.COM", pair.new_bytes},
        {"test.com", second},
        {"TEST.VTX", pair.vtx}}},
      {"test.org and test.com: the new version in place of test.com",
       {{"test.org", pair.old_bytes}, {"test.com", other}, {"TEST.VTX", pair.vtx}},
       {"x", "test"},
       true,
       {{"test.org", pair.old_bytes}, {"test.com", pair.new_bytes}, {"TEST.VTX", pair.vtx}}},
      {"nothing matches: the upper-case name",
       {{"test.org", pair.old_bytes}, {"TEST.VTX", pair.vtx}},
       {"x", "test"},
       false,
       {{"test.org", pair.old_bytes}, {"TEST.COM", pair.new_bytes}, {"TEST.VTX", pair.vtx}}},
      {"Create over TEST.VTX beside test.vtx",
       {{"test.org", pair.old_bytes},
        {"test.com", pair.new_bytes},
        {"TEST.VTX", kEarlierVtx},
        {"test.vtx", other}},
       {"c", "test.org", "test.com"},
       true,
       {{"test.org", pair.old_bytes},
        {"test.com", pair.new_bytes},
        {"TEST.VTX", pair.vtx},
        {"test.vtx", other}}},
      {"Create over test.vtx keeps its spelling",
       {{"test.org", pair.old_bytes}, {"test.com", pair.new_bytes}, {"test.vtx", kEarlierVtx}},
       {"c", "test.org", "test.com"},
       true,
       {{"test.org", pair.old_bytes}, {"test.com", pair.new_bytes}, {"test.vtx", pair.vtx}}},
      {"Create where nothing matches: TEST.VTX",
       {{"test.org", pair.old_bytes}, {"test.com", pair.new_bytes}},
       {"c", "test.org", "test.com"},
       false,
       {{"test.org", pair.old_bytes}, {"test.com", pair.new_bytes}, {"TEST.VTX", pair.vtx}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch scratch;
    for (const auto& [name, bytes] : c.before) {
      WriteFile(scratch.run() / name, bytes);
      Stamp(scratch.run() / name);
    }
    const TerminalResult run =
        RunOnTerminal(scratch.run(), c.args, c.asks ? kYes : std::vector<TerminalStep>{});
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(run.console.find("OverWrite") != std::string::npos, c.asks) << run.console;
    EXPECT_EQ(Contents(scratch.run()), c.after);
  }
}

// ---- Runs at once in one directory, each on files of its own.

class AtOnce : public ::testing::TestWithParam<int> {};

// Pumps every run until all have ended, answering each prompt as it comes.
std::vector<TerminalResult> WaitAll(std::vector<std::unique_ptr<TerminalProcess>>& runs) {
  bool all_ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!all_ended && std::chrono::steady_clock::now() < deadline) {
    all_ended = true;
    for (auto& run : runs) {
      run->Pump(2);
      all_ended = all_ended && run->ended();
    }
  }
  std::vector<TerminalResult> results;
  for (auto& run : runs) results.push_back(run->Wait());
  return results;
}

// F<k>.ORG, F<k>.COM and F<k>.VTX for k below count, the difference files
// made of each pair under these names.
std::vector<Pair> NumberedPairs(int count, std::uint32_t seed) {
  std::vector<Pair> pairs;
  for (int k = 0; k < count; ++k) {
    Bytes old = RandomBytes(65536, seed + k);
    Bytes edited = NewVersion(old, 2 << 20, seed + 100 + k);
    pairs.push_back(MakePair(std::move(old), std::move(edited), false, "F" + std::to_string(k)));
  }
  return pairs;
}

TEST_P(AtOnce, ExtractsEachReplacingItsOwnFile) {
  const int count = GetParam();
  const std::vector<Pair> pairs = NumberedPairs(count, 100);
  Scratch scratch;
  const fs::path dir = scratch.run();
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
    for (int k = 0; k < count; ++k) {
      const std::string f = "F" + std::to_string(k);
      WriteFile(dir / (f + ".ORG"), pairs[k].old_bytes);
      WriteFile(dir / (f + ".COM"), Text("the file that " + f + " replaces"));
      WriteFile(dir / (f + ".VTX"), pairs[k].vtx);
    }
    std::vector<std::unique_ptr<TerminalProcess>> runs;
    for (int k = 0; k < count; ++k) {
      runs.push_back(std::make_unique<TerminalProcess>(
          dir, std::vector<std::string>{"x", "f" + std::to_string(k)}, kYes));
    }
    const std::vector<TerminalResult> results = WaitAll(runs);
    for (int k = 0; k < count; ++k) {
      const std::string f = "F" + std::to_string(k);
      EXPECT_EQ(results[k].exit_code, 0) << results[k].console;
      EXPECT_TRUE(results[k].all_steps_done) << results[k].console;
      EXPECT_EQ(ReadFile(dir / (f + ".COM")), pairs[k].new_bytes) << f;
      EXPECT_EQ(ReadFile(dir / (f + ".ORG")), pairs[k].old_bytes) << f;
    }
    EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
    EXPECT_EQ(Names(dir).size(), static_cast<std::size_t>(3 * count));
  }
}

TEST_P(AtOnce, ExtractsEachUpdatingItsOwnFileInPlace) {
  const int count = GetParam();
  const std::vector<Pair> pairs = NumberedPairs(count, 300);
  Scratch scratch;
  const fs::path dir = scratch.run();
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
    for (int k = 0; k < count; ++k) {
      const std::string f = "F" + std::to_string(k);
      WriteFile(dir / (f + ".COM"), pairs[k].old_bytes);
      WriteFile(dir / (f + ".VTX"), pairs[k].vtx);
    }
    std::vector<std::unique_ptr<TerminalProcess>> runs;
    for (int k = 0; k < count; ++k) {
      runs.push_back(std::make_unique<TerminalProcess>(
          dir, std::vector<std::string>{"x", "f" + std::to_string(k)}, kYes));
    }
    const std::vector<TerminalResult> results = WaitAll(runs);
    for (int k = 0; k < count; ++k) {
      const std::string f = "F" + std::to_string(k);
      EXPECT_EQ(results[k].exit_code, 0) << results[k].console;
      EXPECT_EQ(ReadFile(dir / (f + ".COM")), pairs[k].new_bytes) << f;
      EXPECT_EQ(ReadFile(dir / (f + ".ORG")), pairs[k].old_bytes) << f;
    }
    EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
    EXPECT_EQ(Names(dir).size(), static_cast<std::size_t>(3 * count));
  }
}

TEST_P(AtOnce, CreatesEachWritingItsOwnDifferenceFile) {
  const int count = GetParam();
  const std::vector<Pair> pairs = NumberedPairs(count, 500);
  Scratch scratch;
  const fs::path dir = scratch.run();
  for (int k = 0; k < count; ++k) {
    const std::string f = "F" + std::to_string(k);
    WriteFile(dir / (f + ".ORG"), pairs[k].old_bytes);
    WriteFile(dir / (f + ".COM"), pairs[k].new_bytes);
    Stamp(dir / (f + ".ORG"));
    Stamp(dir / (f + ".COM"));
  }
  for (int round = 0; round < 30; ++round) {
    // Every other round over earlier difference files, confirmed.
    const bool over = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round) + (over ? ", over earlier files" : ""));
    for (int k = 0; k < count; ++k) {
      const fs::path vtx = dir / ("F" + std::to_string(k) + ".VTX");
      if (over) {
        WriteFile(vtx, kEarlierVtx);
      } else {
        fs::remove(vtx);
      }
    }
    std::vector<std::unique_ptr<TerminalProcess>> runs;
    for (int k = 0; k < count; ++k) {
      const std::string f = "f" + std::to_string(k);
      runs.push_back(std::make_unique<TerminalProcess>(
          dir, std::vector<std::string>{"c", f + ".org", f + ".com"},
          over ? kYes : std::vector<TerminalStep>{}));
    }
    const std::vector<TerminalResult> results = WaitAll(runs);
    for (int k = 0; k < count; ++k) {
      const std::string f = "F" + std::to_string(k);
      EXPECT_EQ(results[k].exit_code, 0) << results[k].console;
      EXPECT_EQ(ReadFile(dir / (f + ".VTX")), pairs[k].vtx) << f;
      EXPECT_EQ(ReadFile(dir / (f + ".COM")), pairs[k].new_bytes) << f;
      EXPECT_EQ(ReadFile(dir / (f + ".ORG")), pairs[k].old_bytes) << f;
    }
    EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
    EXPECT_EQ(Names(dir).size(), static_cast<std::size_t>(3 * count));
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, AtOnce, ::testing::Values(2, 4),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return std::to_string(param_info.param) + "AtOnce";
                         });

// ---- Watching a directory: a run held or signalled at the moment a name
// in it is made, written, closed or moved.

class Watch {
 public:
  explicit Watch(const fs::path& dir) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) {
      inotify_add_watch(
          fd_, dir.c_str(),
          IN_CREATE | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE);
    }
  }
  ~Watch() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

  // Whether an event of mask for a name beginning with prefix has come,
  // waiting on the run's terminal meanwhile.
  bool Saw(std::uint32_t mask, const std::string& prefix) {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof(buffer));
      if (n <= 0) return false;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string name = event->len > 0 ? event->name : "";
        if ((event->mask & mask) != 0 && name.rfind(prefix, 0) == 0) return true;
      }
    }
  }

 private:
  int fd_ = -1;
};

// Pumps process until the event comes (true) or the run ends (false).
bool AwaitEvent(TerminalProcess& process, Watch& watch, std::uint32_t mask,
                const std::string& prefix) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!process.ended() && std::chrono::steady_clock::now() < deadline) {
    if (watch.Saw(mask, prefix)) return true;
    pollfd fds[2] = {{process.master(), POLLIN, 0}, {watch.fd(), POLLIN, 0}};
    poll(fds, 2, 100);
    if (watch.Saw(mask, prefix)) return true;
    process.Pump(0);
  }
  return false;
}

// Stops process and waits until it is stopped: false if it has ended
// first (it is left to be reaped by Wait).
bool StopNow(TerminalProcess& process) {
  if (kill(process.pid(), SIGSTOP) != 0) return false;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(process.pid()), &info, WSTOPPED | WEXITED | WNOWAIT) != 0)
    return false;
  return info.si_code == CLD_STOPPED;
}

// ---- Signals at spread moments: whatever ends the run, each final name
// holds its earlier content or the whole new content, and the old version
// is never lost.

struct Moment {
  std::string label;
  std::uint32_t mask;
  std::string prefix;
  int delay_ms;  // After the event, before the signal; or
  bool hold;     // the run is stopped at the event, then signalled and let go on.
};

const Moment kCreateMoments[] = {
    {"work file made, held", IN_CREATE, "LZSS_WRK", 0, true},
    {"work file made", IN_CREATE, "LZSS_WRK", 0, false},
    {"encoding, 5 ms", IN_CREATE, "LZSS_WRK", 5, false},
    {"encoding, 20 ms", IN_CREATE, "LZSS_WRK", 20, false},
    {"encoding, 60 ms", IN_CREATE, "LZSS_WRK", 60, false},
    {"difference file begun, held", IN_CREATE, "LZSS_VTX", 0, true},
    {"difference file begun, 2 ms", IN_CREATE, "LZSS_VTX", 2, false},
    {"work file deleted, held", IN_DELETE, "LZSS_WRK", 0, true},
    {"difference file complete, held", IN_CLOSE_WRITE, "LZSS_VTX", 0, true},
    {"difference file complete", IN_CLOSE_WRITE, "LZSS_VTX", 0, false},
    {"difference file published", IN_MOVED_TO, "TEST.VTX", 0, false},
};

const Moment kExtractMoments[] = {
    {"new file begun, held", IN_CREATE, "LZSS_NEW", 0, true},
    {"new file begun", IN_CREATE, "LZSS_NEW", 0, false},
    {"decoding, 10 ms", IN_CREATE, "LZSS_NEW", 10, false},
    {"decoding, 40 ms", IN_CREATE, "LZSS_NEW", 40, false},
    {"decoding, 100 ms", IN_CREATE, "LZSS_NEW", 100, false},
    {"new file stamped, held", IN_ATTRIB, "LZSS_NEW", 0, true},
    {"new file complete, held", IN_CLOSE_WRITE, "LZSS_NEW", 0, true},
    {"new file complete", IN_CLOSE_WRITE, "LZSS_NEW", 0, false},
    {"old version linked to its old name", IN_CREATE, "TEST.ORG", 0, false},
    {"old version linked, held", IN_CREATE, "TEST.ORG", 0, true},
    {"new version published", IN_MOVED_TO, "TEST.COM", 0, false},
};

struct SignalCase {
  bool create;
  int signal;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << (c.create ? "Create, signal " : "Extract, signal ") << c.signal;
}

class SignalSweep : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalSweep, EveryNameHoldsItsEarlierOrItsWholeNewContent) {
  const SignalCase param = GetParam();
  const Layout layout = param.create ? Layout::kCreateOver : Layout::kInPlace;
  const Pair& pair = param.create ? LargeCreatePair() : LargeExtractPair();
  const Bytes& earlier = param.create ? kEarlierVtx : pair.old_bytes;
  const Bytes& complete = param.create ? pair.vtx : pair.new_bytes;
  const std::string final_name = FinalName(layout);
  const bool kill9 = param.signal == SIGKILL;
  int broken_off = 0;
  int held_early = 0;
  const auto& moments =
      param.create ? std::vector<Moment>(std::begin(kCreateMoments), std::end(kCreateMoments))
                   : std::vector<Moment>(std::begin(kExtractMoments), std::end(kExtractMoments));
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.label);
    Scratch scratch;
    const fs::path dir = scratch.run();
    SetUpLayout(dir, layout, pair);
    Watch watch(dir);
    ASSERT_GE(watch.fd(), 0) << std::strerror(errno);
    TerminalProcess process(dir, Command(layout), kYes);
    bool unpublished_when_held = false;
    if (AwaitEvent(process, watch, moment.mask, moment.prefix)) {
      if (moment.hold) {
        // Still before the publishing step: the final name as it was and
        // the temporary still there.
        unpublished_when_held = StopNow(process) && ReadFile(dir / final_name) == earlier &&
                                !Temporaries(dir).empty() &&
                                (param.create || !fs::exists(dir / "TEST.ORG"));
        kill(process.pid(), param.signal);
        kill(process.pid(), SIGCONT);
      } else {
        if (moment.delay_ms > 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(moment.delay_ms));
        kill(process.pid(), param.signal);
      }
    }
    const TerminalResult run = process.Wait();
    const bool interrupted = run.exit_code != 0;
    broken_off += interrupted ? 1 : 0;
    if (kill9) {
      EXPECT_TRUE(run.exit_code == 0 || (run.exit_code == -3 && run.end_signal == SIGKILL))
          << run.exit_code;
    } else {
      EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 255) << run.exit_code << run.console;
      EXPECT_EQ(run.console.find("ErrCode"), std::string::npos) << run.console;
      EXPECT_TRUE(run.mode_restored);
    }
    const Bytes now = ReadFile(dir / final_name);
    EXPECT_TRUE(now == earlier || now == complete) << now.size() << " bytes under " << final_name;
    if (!interrupted) {
      EXPECT_EQ(now, complete);
    }
    if (unpublished_when_held && moment.mask == IN_CREATE && moment.prefix.rfind("LZSS_", 0) == 0) {
      // Held as the encoding or decoding begins, long before the end: the
      // signal ends the run there.
      ++held_early;
      EXPECT_TRUE(interrupted);
      EXPECT_EQ(now, earlier);
    }
    // The files read stay as they were; the old version is never lost.
    if (param.create) {
      EXPECT_EQ(ReadFile(dir / "TEST.ORG"), pair.old_bytes);
      EXPECT_EQ(ReadFile(dir / "TEST.COM"), pair.new_bytes);
    } else {
      EXPECT_EQ(ReadFile(dir / "TEST.VTX"), pair.vtx);
      if (now == complete) {
        EXPECT_EQ(ReadFile(dir / "TEST.ORG"), pair.old_bytes);
      } else if (fs::exists(dir / "TEST.ORG")) {
        // Only a kill can come between the link and the rename.
        EXPECT_TRUE(kill9);
        EXPECT_EQ(ReadFile(dir / "TEST.ORG"), pair.old_bytes);
      }
    }
    // Temporaries stay only where the process could not remove them.
    if (!kill9) {
      EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
    }
    for (const std::string& name : Names(dir)) {
      const bool known = name == "TEST.ORG" || name == "TEST.COM" || name == "TEST.VTX";
      EXPECT_TRUE(known || name.rfind("LZSS_", 0) == 0) << name;
    }
  }
  EXPECT_GT(broken_off, 0) << "no run was broken off";
  EXPECT_GT(held_early, 0) << "no run was held before its temporary was complete";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalSweep,
                         ::testing::Values(SignalCase{true, SIGINT}, SignalCase{true, SIGTERM},
                                           SignalCase{true, SIGKILL}, SignalCase{false, SIGINT},
                                           SignalCase{false, SIGTERM}, SignalCase{false, SIGKILL}),
                         [](const ::testing::TestParamInfo<SignalCase>& param_info) {
                           const char* signal = param_info.param.signal == SIGINT    ? "Sigint"
                                                : param_info.param.signal == SIGTERM ? "Sigterm"
                                                                                     : "Sigkill";
                           return std::string(param_info.param.create ? "CreateOverDifferenceFile"
                                                                      : "ExtractInPlace") +
                                  signal;
                         });

// ---- A delay between the steps: the run is held once its temporary
// exists, something is planted, and the run goes on.

TEST(HeldRun, WhatIsPlantedMeanwhileIsNeitherWrittenThroughNorReplaced) {
  struct Case {
    std::string label;
    Layout layout;
    std::string temporary;  // Held once this is made.
    std::function<void(const Scratch&)> plant;
    int exit_code;
    std::vector<std::string> unchanged;  // Planted names, as planted.
    std::map<std::string, Bytes> files;  // And these regular files.
  };
  const Pair& create_pair = LargeCreatePair();
  const Pair& extract_pair = LargeExtractPair();
  const Bytes swapped = Text("the file swapped in while the run was held");
  const Bytes planted = Text("a file made while the run was held");
  // Each made under another name and moved over the name, as a program
  // would swap a file: so the swapped-in entry is never the number of the
  // entry it takes the place of.
  auto link_to_target = [](const std::string& name) {
    return [name](const Scratch& s) {
      WriteFile(s.outside() / "target", Text("the target of a link"));
      fs::create_symlink(s.outside() / "target", s.run() / "swap.lnk");
      fs::rename(s.run() / "swap.lnk", s.run() / name);
    };
  };
  auto dangling = [](const std::string& name) {
    return [name](const Scratch& s) {
      fs::create_symlink(s.outside() / "missing", s.run() / "swap.lnk");
      fs::rename(s.run() / "swap.lnk", s.run() / name);
    };
  };
  auto file_at = [&planted](const std::string& name) {
    return [name, &planted](const Scratch& s) { WriteFile(s.run() / name, planted); };
  };
  auto swap = [&swapped](const std::string& name) {
    return [name, &swapped](const Scratch& s) {
      WriteFile(s.run() / "swap.tmp", swapped);
      fs::rename(s.run() / "swap.tmp", s.run() / name);
    };
  };
  // Deleted and made again in place: the file system may hand the new file
  // the inode number the deleted one had.
  auto remade = [&swapped](const std::string& name) {
    return [name, &swapped](const Scratch& s) {
      fs::remove(s.run() / name);
      WriteFile(s.run() / name, swapped);
    };
  };
  auto temporary_to_link = [](const std::string& name) {
    return [name](const Scratch& s) {
      WriteFile(s.outside() / "target", Text("a read-only file outside"));
      fs::permissions(s.outside() / "target", fs::perms(0444));
      fs::create_symlink(s.outside() / "target", s.run() / "swap.lnk");
      fs::rename(s.run() / "swap.lnk", s.run() / name);
    };
  };
  const Case cases[] = {
      {"a link at the free new name",
       Layout::kFresh,
       "LZSS_NEW",
       link_to_target("TEST.COM"),
       35,
       {"TEST.COM"},
       {{"TEST.ORG", extract_pair.old_bytes}, {"TEST.VTX", extract_pair.vtx}}},
      {"a dangling link at the free new name",
       Layout::kFresh,
       "LZSS_NEW",
       dangling("TEST.COM"),
       35,
       {"TEST.COM"},
       {{"TEST.ORG", extract_pair.old_bytes}, {"TEST.VTX", extract_pair.vtx}}},
      {"a file at the free new name, in lower case",
       Layout::kFresh,
       "LZSS_NEW",
       file_at("test.com"),
       35,
       {"test.com"},
       {{"TEST.ORG", extract_pair.old_bytes}, {"TEST.VTX", extract_pair.vtx}}},
      {"the confirmed file swapped",
       Layout::kReplace,
       "LZSS_NEW",
       swap("TEST.COM"),
       35,
       {"TEST.COM"},
       {{"TEST.ORG", extract_pair.old_bytes}, {"TEST.VTX", extract_pair.vtx}}},
      {"the confirmed file deleted and made again",
       Layout::kReplace,
       "LZSS_NEW",
       remade("TEST.COM"),
       35,
       {"TEST.COM"},
       {{"TEST.ORG", extract_pair.old_bytes}, {"TEST.VTX", extract_pair.vtx}}},
      {"the earlier difference file deleted and made again",
       Layout::kCreateOver,
       "LZSS_VTX",
       remade("TEST.VTX"),
       31,
       {"TEST.VTX"},
       {{"TEST.ORG", create_pair.old_bytes}, {"TEST.COM", create_pair.new_bytes}}},
      {"the confirmed file swapped for a link",
       Layout::kReplace,
       "LZSS_NEW",
       link_to_target("TEST.COM"),
       35,
       {"TEST.COM"},
       {{"TEST.ORG", extract_pair.old_bytes}, {"TEST.VTX", extract_pair.vtx}}},
      {"the old version swapped for a link",
       Layout::kInPlace,
       "LZSS_NEW",
       link_to_target("TEST.COM"),
       35,
       {"TEST.COM"},
       {{"TEST.VTX", extract_pair.vtx}}},
      // The stored old name is taken meanwhile: it is not written over, and
      // since the old version can no longer be kept there, the confirmed
      // file is not replaced either (it is the only copy of the old version).
      {"a file at the old version's free name",
       Layout::kInPlace,
       "LZSS_NEW",
       file_at("TEST.ORG"),
       35,
       {"TEST.ORG"},
       {{"TEST.COM", extract_pair.old_bytes}, {"TEST.VTX", extract_pair.vtx}}},
      {"the earlier difference file swapped",
       Layout::kCreateOver,
       "LZSS_VTX",
       swap("TEST.VTX"),
       31,
       {"TEST.VTX"},
       {{"TEST.ORG", create_pair.old_bytes}, {"TEST.COM", create_pair.new_bytes}}},
      {"a link at the free difference-file name",
       Layout::kCreate,
       "LZSS_VTX",
       link_to_target("TEST.VTX"),
       31,
       {"TEST.VTX"},
       {{"TEST.ORG", create_pair.old_bytes}, {"TEST.COM", create_pair.new_bytes}}},
      {"a dangling link at the free difference-file name",
       Layout::kCreate,
       "LZSS_WRK",
       dangling("TEST.VTX"),
       31,
       {"TEST.VTX"},
       {{"TEST.ORG", create_pair.old_bytes}, {"TEST.COM", create_pair.new_bytes}}},
      // Another who may write the directory swaps the temporary for a
      // link to a read-only file outside: the stored attributes are not set
      // through it (its target would become writable) and it is not published.
      {"the temporary swapped for a link",
       Layout::kFresh,
       "LZSS_NEW",
       temporary_to_link("LZSS_NEW.)1("),
       35,
       {"LZSS_NEW.)1("},
       {{"TEST.ORG", extract_pair.old_bytes}, {"TEST.VTX", extract_pair.vtx}}},
      {"the temporary difference file swapped for a link",
       Layout::kCreate,
       "LZSS_VTX",
       temporary_to_link("LZSS_VTX.)1("),
       31,
       {"LZSS_VTX.)1("},
       {{"TEST.ORG", create_pair.old_bytes}, {"TEST.COM", create_pair.new_bytes}}},
      {"a file at the next temporary's name",
       Layout::kCreate,
       "LZSS_WRK",
       file_at("LZSS_VTX.)1("),
       0,
       {"LZSS_VTX.)1("},
       {{"TEST.ORG", create_pair.old_bytes},
        {"TEST.COM", create_pair.new_bytes},
        {"TEST.VTX", create_pair.vtx}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    bool held_in_time = false;
    // Should the run get past its temporary before it is held, it is tried
    // again (a loaded machine); each try is a new directory.
    for (int attempt = 0; attempt < 5 && !held_in_time; ++attempt) {
      Scratch scratch;
      const fs::path dir = scratch.run();
      const Pair& pair = IsCreate(c.layout) ? create_pair : extract_pair;
      SetUpLayout(dir, c.layout, pair);
      const Snapshot final_before = Take(dir);
      Watch watch(dir);
      TerminalProcess process(dir, Command(c.layout),
                              Asks(c.layout) ? kYes : std::vector<TerminalStep>{});
      ASSERT_TRUE(AwaitEvent(process, watch, IN_CREATE, c.temporary)) << process.console();
      const bool stopped = StopNow(process);
      const fs::path final_path = dir / FinalName(c.layout);
      held_in_time =
          stopped && Inspect(final_path) ==
                         (final_before.count(FinalName(c.layout))
                              ? std::optional<EntryState>(final_before.at(FinalName(c.layout)))
                              : std::nullopt);
      c.plant(scratch);
      const Snapshot planted_state = Take(dir);
      const Snapshot outside_before = Take(scratch.outside());
      kill(process.pid(), SIGCONT);
      const TerminalResult run = process.Wait();
      if (!held_in_time) continue;
      EXPECT_EQ(run.exit_code, c.exit_code) << run.console;
      for (const std::string& name : c.unchanged) {
        EXPECT_EQ(Inspect(dir / name), planted_state.at(name)) << name;
      }
      for (const auto& [name, bytes] : c.files) EXPECT_EQ(ReadFile(dir / name), bytes) << name;
      ExpectOutsideUnchanged(scratch, outside_before);
      // Nothing else is left: no temporary, no second name.
      std::set<std::string> expected_names(c.unchanged.begin(), c.unchanged.end());
      for (const auto& [name, bytes] : c.files) expected_names.insert(name);
      const std::vector<std::string> names = Names(dir);
      EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected_names);
    }
    EXPECT_TRUE(held_in_time) << "the run was never held before its end";
  }
}

// The same swap by another user, in a directory that user's group may
// write and that is not sticky, while root's Extract decodes a new file
// stored read-only: root's file outside keeps its mode, and the other
// user's link is not published.
TEST(HeldRun, AnotherUsersSwappedTemporaryIsNeitherChangedThroughNorPublished) {
  if (geteuid() != 0) GTEST_SKIP() << "SKIPPED: a second user needs root";
  static const Pair pair =
      MakePair(LargeExtractPair().old_bytes, LargeExtractPair().new_bytes, true);
  bool held_in_time = false;
  for (int attempt = 0; attempt < 5 && !held_in_time; ++attempt) {
    Scratch scratch;
    const fs::path dir = scratch.run();
    ASSERT_EQ(chown(dir.c_str(), 0, kNobody), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0775), 0);  // Group-writable, not sticky.
    SetUpLayout(dir, Layout::kFresh, pair);
    const fs::path target = scratch.outside() / "target";
    WriteFile(target, Text("root's file outside the folder"));
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    Watch watch(dir);
    TerminalProcess process(dir, Command(Layout::kFresh), {});
    ASSERT_TRUE(AwaitEvent(process, watch, IN_CREATE, "LZSS_NEW")) << process.console();
    held_in_time = StopNow(process) && !fs::exists(dir / "TEST.COM");
    const pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
      BecomeNobody();
      const std::string link_path = (dir / "swap.lnk").string();
      if (symlink(target.c_str(), link_path.c_str()) != 0) _exit(1);
      _exit(rename(link_path.c_str(), (dir / "LZSS_NEW.)1(").c_str()) == 0 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(swapper, &status, 0), swapper);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's swap failed";
    const Snapshot outside_before = Take(scratch.outside());
    kill(process.pid(), SIGCONT);
    const TerminalResult run = process.Wait();
    if (!held_in_time) continue;
    EXPECT_EQ(run.exit_code, 35) << run.console;
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "the mode was set through the link";
    ExpectOutsideUnchanged(scratch, outside_before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "TEST.COM"))) << "the link was published";
    EXPECT_TRUE(fs::is_symlink(dir / "LZSS_NEW.)1(")) << "the other user's link was removed";
    EXPECT_EQ(ReadFile(dir / "TEST.ORG"), pair.old_bytes);
  }
  EXPECT_TRUE(held_in_time) << "the run was never held before its end";
}

// ---- Mode, owner and group of the replaced file; the read-only attribute.

TEST(Metadata, ModeOwnerAndGroupKept) {
  if (geteuid() != 0) GTEST_SKIP() << "SKIPPED: giving a file to another owner needs root";
  struct Case {
    std::string label;
    Layout layout;
    mode_t mode;  // Of the file replaced; 0: none.
    bool stored_read_only;
    mode_t expected;
  };
  const Case cases[] = {
      {"replaced 0755 stays 0755", Layout::kReplace, 0755, false, 0755},
      {"in place 0755 stays 0755", Layout::kInPlace, 0755, false, 0755},
      {"in place keeps the set-group-ID bit", Layout::kInPlace, 02750, false, 02750},
      {"in place 0600 stays 0600", Layout::kInPlace, 0600, false, 0600},
      {"difference file 0640 stays 0640", Layout::kCreateOver, 0640, false, 0640},
      {"stored read-only takes the write bits of 0775", Layout::kInPlace, 0775, true, 0555},
      {"nothing replaced: the umask", Layout::kFresh, 0, false, 0644},
      {"nothing replaced, stored read-only", Layout::kFresh, 0, true, 0444},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch scratch;
    const fs::path dir = scratch.run();
    const Pair& pair = c.stored_read_only ? ReadOnlyPair() : SmallPair();
    SetUpLayout(dir, c.layout, pair);
    const fs::path target = dir / FinalName(c.layout);
    if (c.mode != 0) {
      ASSERT_EQ(chown(target.c_str(), kOtherUid, kOtherGid), 0);
      ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    }
    const TerminalResult run =
        RunOnTerminal(dir, Command(c.layout), Asks(c.layout) ? kYes : std::vector<TerminalStep>{},
                      [] { umask(022); });
    ASSERT_EQ(run.exit_code, 0) << run.console;
    const auto after = Inspect(target);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->data, IsCreate(c.layout) ? pair.vtx : pair.new_bytes);
    EXPECT_EQ(after->mode, c.expected) << std::oct << after->mode;
    if (c.mode != 0) {
      EXPECT_EQ(after->uid, kOtherUid);
      EXPECT_EQ(after->gid, kOtherGid);
    }
    if (c.layout == Layout::kInPlace) {
      // The old version is the same file under its old name.
      const auto kept = Inspect(dir / "TEST.ORG");
      ASSERT_TRUE(kept);
      EXPECT_EQ(kept->data, pair.old_bytes);
      EXPECT_EQ(kept->mode, c.mode);
      EXPECT_EQ(kept->uid, kOtherUid);
    }
  }
}

// The access list as the system stores it: the owner rw, user kOtherUid rw,
// the group r, the mask rw, others r.
Bytes AccessList() {
  Bytes acl;
  auto put16 = [&](std::uint16_t v) {
    acl.push_back(static_cast<std::uint8_t>(v & 0xFF));
    acl.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) acl.push_back((v >> (8 * i)) & 0xFF);
  };
  put32(2);
  const struct {
    std::uint16_t tag, perm;
    std::uint32_t id;
  } entries[] = {{0x01, 6, 0xFFFFFFFF},
                 {0x02, 6, kOtherUid},
                 {0x04, 4, 0xFFFFFFFF},
                 {0x10, 6, 0xFFFFFFFF},
                 {0x20, 4, 0xFFFFFFFF}};
  for (const auto& e : entries) {
    put16(e.tag);
    put16(e.perm);
    put32(e.id);
  }
  return acl;
}

std::optional<Bytes> Attribute(const fs::path& path, const char* name) {
  Bytes value(4096);
  const ssize_t n = lgetxattr(path.c_str(), name, value.data(), value.size());
  if (n < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(n));
  return value;
}

// With few descriptors left, Create either stores the new file's stamp and
// read-only attribute as a run without the limit does, or stops: never a
// default in place of a value it could not read (the files in lower case
// on the disk, so that finding a name takes a descriptor of its directory).
TEST(Metadata, StoredAsReadOrTheRunStopsWithFewDescriptors) {
  const Pair& reference = ReadOnlyPair();
  int made = 0;
  for (unsigned open_files = 3; open_files <= 16; ++open_files) {
    SCOPED_TRACE("descriptors: " + std::to_string(open_files));
    Scratch scratch;
    const fs::path dir = scratch.run();
    WriteFile(dir / "test.org", reference.old_bytes);
    WriteFile(dir / "test.com", reference.new_bytes);
    Stamp(dir / "test.org");
    Stamp(dir / "test.com");
    ASSERT_EQ(chmod((dir / "test.com").c_str(), 0444), 0);
    test_support::RunOptions options;
    options.open_files = open_files;
    const auto run = RunVerto(dir, {"c", "test.org", "test.com"}, options);
    if (run.exit_code == 127) continue;  // Too few for the program to start at all.
    if (run.exit_code == 0) {
      ++made;
      EXPECT_EQ(ReadFile(dir / "TEST.VTX"), reference.vtx) << run.output;
    } else {
      EXPECT_FALSE(fs::exists(dir / "TEST.VTX")) << run.output;
    }
  }
  EXPECT_GT(made, 0) << "no run had descriptors enough";
}

TEST(Metadata, ExtendedAttributesAndAccessListKept) {
  const Layout layouts[] = {Layout::kReplace, Layout::kInPlace, Layout::kCreateOver};
  const std::string note("kept\0with a NUL", 15);
  for (const Layout layout : layouts) {
    SCOPED_TRACE(FinalName(layout) + (layout == Layout::kInPlace ? " in place" : " replaced"));
    Scratch scratch;
    const fs::path dir = scratch.run();
    SetUpLayout(dir, layout, SmallPair());
    const fs::path target = dir / FinalName(layout);
    if (setxattr(target.c_str(), "user.verto.note", note.data(), note.size(), 0) != 0) {
      GTEST_SKIP() << "SKIPPED: the file system refuses user.* extended attributes ("
                   << std::strerror(errno) << ")";
    }
    const Bytes acl = AccessList();
    if (setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
      GTEST_SKIP() << "SKIPPED: the file system refuses access lists (" << std::strerror(errno)
                   << ")";
    }
    const auto before = Inspect(target);
    const auto acl_before = Attribute(target, "system.posix_acl_access");
    ASSERT_TRUE(acl_before);
    const TerminalResult run = RunOnTerminal(dir, Command(layout), kYes);
    ASSERT_EQ(run.exit_code, 0) << run.console;
    const auto after = Inspect(target);
    ASSERT_TRUE(after);
    EXPECT_NE(after->ino, before->ino);
    EXPECT_EQ(after->data, IsCreate(layout) ? SmallPair().vtx : SmallPair().new_bytes);
    EXPECT_EQ(Attribute(target, "user.verto.note"), Bytes(note.begin(), note.end()));
    EXPECT_EQ(Attribute(target, "system.posix_acl_access"), acl_before);
    EXPECT_EQ(after->mode, before->mode) << std::oct << after->mode;
  }
}

// ---- What may not be replaced, and what leftovers do not block.

TEST(Refusals, ReadOnlyFilesAreNotReplaced) {
  struct Case {
    std::string label;
    Layout layout;
    int exit_code;
  };
  const Case cases[] = {
      {"a read-only new file", Layout::kReplace, 35},
      {"a read-only difference file", Layout::kCreateOver, 31},
      {"a read-only old version, kept aside", Layout::kInPlace, 0},
  };
  const Pair& pair = SmallPair();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch scratch;
    const fs::path dir = scratch.run();
    SetUpLayout(dir, c.layout, pair);
    const fs::path target = dir / FinalName(c.layout);
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    const Snapshot before = Take(dir);
    const TerminalResult run = RunOnTerminal(dir, Command(c.layout), kYes);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.console;
    if (c.exit_code != 0) {
      EXPECT_EQ(Take(dir), before);
    } else {
      EXPECT_EQ(ReadFile(target), pair.new_bytes);
      const auto kept = Inspect(dir / "TEST.ORG");
      ASSERT_TRUE(kept);
      EXPECT_EQ(kept->data, pair.old_bytes);
      EXPECT_EQ(kept->mode, 0444);
      EXPECT_TRUE(Temporaries(dir).empty());
    }
  }
}

TEST(Refusals, LeftoverTemporariesDoNotBlockARun) {
  const Layout layouts[] = {Layout::kInPlace, Layout::kCreateOver, Layout::kFresh, Layout::kCreate};
  for (const Layout layout : layouts) {
    SCOPED_TRACE(FinalName(layout) + (Asks(layout) ? " replaced" : " made"));
    Scratch scratch;
    const fs::path dir = scratch.run();
    SetUpLayout(dir, layout, SmallPair());
    std::map<std::string, Bytes> leftovers;
    for (const char* stem : {"LZSS_NEW", "LZSS_WRK", "LZSS_VTX", "lzss_new"}) {
      for (int n = 1; n <= 10; ++n) {
        const std::string name = std::string(stem) + ".)" + std::to_string(n) + "(";
        leftovers[name] = Text("left by a killed run " + name);
        WriteFile(dir / name, leftovers[name]);
      }
    }
    const TerminalResult run =
        RunOnTerminal(dir, Command(layout), Asks(layout) ? kYes : std::vector<TerminalStep>{});
    EXPECT_EQ(run.exit_code, 0) << run.console;
    std::map<std::string, Bytes> expected = Finished(SmallPair());
    expected.insert(leftovers.begin(), leftovers.end());
    EXPECT_EQ(Contents(dir), expected);
  }
}

// A directory the user may not write: no new entry can be made beside the
// file, so the run stops before anything changes, though the file itself
// is writable.
TEST(Refusals, DirectoryTheUserMayNotWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "SKIPPED: running as another user needs root";
  const ProgramCopy program;
  if (program.path().empty()) GTEST_SKIP() << "SKIPPED: " << program.why_not();
  struct Case {
    std::string label;
    Layout layout;
    std::vector<std::string> args;
    int exit_code;
  };
  const Case cases[] = {
      {"in place", Layout::kInPlace, {"x", "../ro/test", "../ro/test.com", "../ro/test.com"}, 35},
      {"replacing", Layout::kReplace, {"x", "../ro/test", "../ro/test.org", "../ro/test.com"}, 35},
      {"the difference file",
       Layout::kCreateOver,
       {"c", "../ro/test", "../ro/test.org", "../ro/test.com"},
       31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch scratch;
    const fs::path ro = scratch.root() / "ro";
    fs::create_directory(ro);
    SetUpLayout(ro, c.layout, SmallPair());
    for (const auto& entry : fs::directory_iterator(ro)) chmod(entry.path().c_str(), 0666);
    chmod(ro.c_str(), 0755);
    chmod(scratch.run().c_str(), 0777);  // The work file's directory is writable.
    const Snapshot before = Take(ro);
    if (const std::string why = UnreachableByOthers(scratch.run()); !why.empty()) {
      GTEST_SKIP() << "SKIPPED: " << why;
    }
    const TerminalResult run = RunOnTerminal(scratch.run(), c.args, kYes, BecomeNobody,
                                             std::chrono::seconds(120), program.path());
    ASSERT_NE(run.exit_code, 126) << "could not become user " << kNobody;
    EXPECT_EQ(run.exit_code, c.exit_code) << run.console;
    EXPECT_TRUE(run.all_steps_done) << run.console;
    EXPECT_EQ(Take(ro), before);
    EXPECT_EQ(Names(scratch.run()), std::vector<std::string>{});
  }
}

// Where the host refuses the last step, the run stops with its error and
// the target stays as it was.
TEST(Refusals, FinalRenameRefusedByTheHost) {
  if (geteuid() != 0) GTEST_SKIP() << "SKIPPED: running as another user needs root";
  const ProgramCopy program;
  if (program.path().empty()) GTEST_SKIP() << "SKIPPED: " << program.why_not();
  struct Case {
    std::string label;
    Layout layout;
    int exit_code;
  };
  const Case cases[] = {
      {"another owner's file", Layout::kReplace, 35},
      {"another owner's old version", Layout::kInPlace, 35},
      {"another owner's difference file", Layout::kCreateOver, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + " in a sticky directory");
    Scratch scratch;
    const fs::path dir = scratch.run();
    SetUpLayout(dir, c.layout, SmallPair());
    const fs::path target = dir / FinalName(c.layout);
    ASSERT_EQ(chown(target.c_str(), kOtherUid, kOtherGid), 0);
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    const Snapshot before = Take(dir);
    if (const std::string why = UnreachableByOthers(dir); !why.empty()) {
      GTEST_SKIP() << "SKIPPED: " << why;
    }
    const TerminalResult run = RunOnTerminal(dir, Command(c.layout), kYes, BecomeNobody,
                                             std::chrono::seconds(120), program.path());
    ASSERT_NE(run.exit_code, 126) << "could not become user " << kNobody;
    EXPECT_EQ(run.exit_code, c.exit_code) << run.console;
    EXPECT_TRUE(run.all_steps_done) << run.console;
    EXPECT_EQ(Take(dir), before);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + " in an append-only directory");
    Scratch scratch;
    const fs::path dir = scratch.run();
    SetUpLayout(dir, c.layout, SmallPair());
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    const bool set = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags |= FS_APPEND_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    const int error = errno;
    if (fd >= 0) close(fd);
    if (!set)
      GTEST_SKIP() << "SKIPPED: the file system or the host refuses an append-only directory ("
                   << std::strerror(error) << ")";
    const Snapshot before = Take(dir);
    const TerminalResult run = RunOnTerminal(dir, Command(c.layout), kYes);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.console;
    // Nothing may be removed there: a temporary may stay, and in place the
    // old version may keep the second name made for it; the names that were
    // there hold what they held.
    Snapshot after = Take(dir);
    for (const std::string& name : Temporaries(dir)) after.erase(name);
    if (c.layout == Layout::kInPlace && after.count("TEST.ORG") && after.count("TEST.COM") &&
        after.at("TEST.ORG").ino == after.at("TEST.COM").ino) {
      after.erase("TEST.ORG");
    }
    EXPECT_EQ(after, before);
  }
}

}  // namespace
}  // namespace verto
