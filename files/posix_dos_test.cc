// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "files/posix_dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/error_stop.h"

namespace verto::files {
namespace {

namespace fs = std::filesystem;

// The span points into s and copies nothing, so the string behind s must outlive the call that
// uses it. A temporary such as sixteen.substr(0, 10) lasts until the end of the full expression,
// which is long enough for a Write in the same expression.
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Goes past PosixDos on purpose: the name lands on the disk exactly as spelled, and a file already
// there is overwritten, neither of which CreateNew would do.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Opens by the exact host name, without the caseless lookup. A file that cannot be opened reads as
// an empty string, so a test for empty contents does not prove that the file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists one level, files and directories alike, with the case they have on the disk. Comparing the
// whole set also shows entries that should not have appeared.
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

std::string WorkingDirectory() {
  char buffer[4096];
  return getcwd(buffer, sizeof(buffer)) ? buffer : "";
}

// The zeroed struct makes a missing file come out as mode 0; the mask drops the file type and
// keeps the permission bits with setuid, setgid and sticky.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Runs body in a child process and returns its exit code (-1 when it did
// not exit normally). A ProgramEnd that escapes the body gives 100.
int RunInChild(const std::function<int()>& body) {
  // The child works on a copy of the test's memory, so body may use the fixture and its dos_, and
  // limits it sets do not touch the test process. The files it makes stay on the disk for the
  // parent to look at.
  const pid_t pid = fork();
  if (pid == 0) {
    // Stays 100 if body throws. The exception must be caught here, or it would unwind into the
    // test code that the child inherited from its parent.
    int code = 100;
    try {
      code = body();
    } catch (...) {
    }
    // Leaves without destructors or exit handlers, so the child neither runs TearDown on the
    // shared directory nor goes on with the remaining tests.
    std::_Exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives a test its own empty directory as the current one, so plain relative names reach the disk
// and the DOS host alike. dos_ is a member, so it is built before SetUp and destroyed after
// TearDown; tests that need to see its construction or destruction use no fixture, as two hosts
// may not live at once.
class PosixDosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = WorkingDirectory();
    // mkdtemp replaces the X's in place, hence the writable string rather than a path.
    std::string pattern = (fs::temp_directory_path() / "posix_dos_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    ASSERT_EQ(chdir(pattern.c_str()), 0);
    // Asked back from the system instead of taken from pattern: where the temporary directory lies
    // behind a symbolic link the two differ, and DirectoryPath is compared with this text.
    root_ = WorkingDirectory();
    // Fixes the permissions of new files whatever the caller's umask is, since several tests
    // compare exact modes.
    old_umask_ = umask(022);
  }
  void TearDown() override {
    umask(old_umask_);
    // Steps out of the directory before it is removed; tests may have left the current directory
    // at root_, below it or elsewhere.
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    fs::remove_all(root_);
  }

  // The whole contents behind an open handle, from its current position.
  std::string Drain(Handle handle) {
    // Reads in pieces of 64 bytes until a read gives no bytes or fails. A failure therefore looks
    // like the end of the file, and the handle is left where the reading stopped.
    std::string out;
    std::uint8_t buffer[64];
    std::uint16_t got = 0;
    while (dos_.Read(handle, buffer, &got) == DosError::kNone && got > 0) {
      out.append(reinterpret_cast<char*>(buffer), got);
    }
    return out;
  }

  // Makes name as the program makes the files it writes: fresh, in its
  // held directory.
  DosError Make(std::string_view name, Handle* handle) {
    // On success the new handle is the caller's to close. When HoldParent fails there is no
    // directory to give back, so the early return skips ReleaseDirectory.
    DirToken dir = kCurrentDirectory;
    std::string leaf;
    if (const DosError error = dos_.HoldParent(name, &dir, &leaf); error != DosError::kNone) {
      return error;
    }
    FileId id;
    const DosError error = dos_.CreateNew(dir, leaf, handle, &id);
    // Released whether or not the file was made; the handle does not depend on the directory still
    // being held.
    dos_.ReleaseDirectory(dir);
    return error;
  }

  // Opens name for reading and returns its contents, or "<error N>".
  std::string OpenAndRead(std::string_view name) {
    Handle handle = 0;
    const DosError error = dos_.Open(name, &handle);
    // The error text differs from the contents the tests expect, so a comparison with "" proves
    // that the open succeeded and the file was empty.
    if (error != DosError::kNone) return "<error " + std::to_string(static_cast<int>(error)) + ">";
    std::string contents = Drain(handle);
    dos_.Close(handle);
    return contents;
  }

  std::string old_cwd_;
  std::string root_;
  mode_t old_umask_ = 0;
  PosixDos dos_;
};

TEST_F(PosixDosTest, LookupIgnoresCasePreferringExactThenSmallest) {
  // Each file holds its own name, so the contents read back tell which entry the lookup reached.
  for (const char* name : {"abc", "Abc", "ABC", "only.Txt"}) WriteFile(name, name);
  struct Case {
    const char* asked;
    const char* reached;
  };
  // "aBc" has no exact match, so the byte-wise smallest candidate wins: 'B' is 0x42 and 'b' is
  // 0x62, which puts "ABC" before "Abc" and "abc".
  for (const Case& c : {Case{"abc", "abc"}, Case{"Abc", "Abc"}, Case{"aBc", "ABC"},
                        Case{"ABc", "ABC"}, Case{"ONLY.TXT", "only.Txt"}}) {
    EXPECT_EQ(OpenAndRead(c.asked), c.reached) << c.asked;
  }
}

TEST_F(PosixDosTest, CreateNeverTruncatesAndUsesTheNameAsSpelled) {
  WriteFile("Data.Txt", "old contents");
  Handle handle = 0;
  // The name differs from the file on the disk in case only. The host's own file system may see a
  // free name here, so the refusal has to come from the caseless lookup.
  EXPECT_EQ(Make("DATA.TXT", &handle), DosError::kFileExists);
  EXPECT_EQ(ReadFile("Data.Txt"), "old contents");

  ASSERT_EQ(Make("Fresh.Bin", &handle), DosError::kNone);
  dos_.Close(handle);
  EXPECT_EQ(Entries("."), (std::set<std::string>{"Data.Txt", "Fresh.Bin"}));
  EXPECT_EQ(ModeOf("Fresh.Bin"), 0644u);  // 0666 under the umask 022.
}

TEST_F(PosixDosTest, BothSeparatorsButNotInsideShiftJisPairs) {
  ASSERT_EQ(mkdir("Sub", 0755), 0);
  Handle handle = 0;
  // The directory part is matched without regard to case and finds "Sub", while the new leaf keeps
  // the spelling it was given.
  ASSERT_EQ(Make("sub\\Inner.Dat", &handle), DosError::kNone);
  EXPECT_EQ(dos_.Close(handle), DosError::kNone);
  EXPECT_EQ(Entries("Sub"), std::set<std::string>{"Inner.Dat"});
  EXPECT_EQ(OpenAndRead("SUB/INNER.DAT"), "");

  // 0x83 0x5C is one Shift-JIS character whose second byte is '\'.
  const std::string sjis_name = "\x83\x5C.TXT";
  // Were the 0x5C taken as a separator, the lookup would go for a directory ending in 0x83 and
  // fail instead of making a file in Sub.
  ASSERT_EQ(Make("SUB\\" + sjis_name, &handle), DosError::kNone);
  dos_.Close(handle);
  EXPECT_EQ(Entries("Sub"), (std::set<std::string>{"Inner.Dat", sjis_name}));

  // Turns the whole path round, the leading separator included, so an absolute name must also work
  // with backslashes alone.
  std::string absolute = root_ + "/SUB/INNER.DAT";
  std::replace(absolute.begin(), absolute.end(), '/', '\\');
  EXPECT_EQ(OpenAndRead(absolute), "");
}

TEST_F(PosixDosTest, MissingNamesDrivesAndDirectoriesFailWithTheirCodes) {
  ASSERT_EQ(mkdir("Sub", 0755), 0);
  struct Case {
    const char* name;
    DosError open;
    DosError create;
  };
  const Case cases[] = {
      {"NOPE.TXT", DosError::kFileNotFound, DosError::kNone},
      {"NODIR\\X.TXT", DosError::kPathNotFound, DosError::kPathNotFound},
      {"A:X.TXT", DosError::kPathNotFound, DosError::kPathNotFound},
      {"c:\\SUB\\X.TXT", DosError::kPathNotFound, DosError::kPathNotFound},
      {"SUB", DosError::kAccessDenied, DosError::kFileExists},
  };
  for (const Case& c : cases) {
    Handle handle = 0;
    // Open has to come before Make: for "NOPE.TXT" the Make succeeds, and the file would then be
    // found.
    EXPECT_EQ(dos_.Open(c.name, &handle), c.open) << c.name;
    const DosError created = Make(c.name, &handle);
    EXPECT_EQ(created, c.create) << c.name;
    if (created == DosError::kNone) dos_.Close(handle);
  }
  // Only the one plain name was created; no "A:X.TXT" or "c:" appeared.
  EXPECT_EQ(Entries("."), (std::set<std::string>{"NOPE.TXT", "Sub"}));
  EXPECT_TRUE(Entries("Sub").empty());
}

TEST_F(PosixDosTest, ReadWriteAndSeekOnHandles) {
  Handle handle = 0;
  std::uint16_t count = 0;
  std::int32_t position = -1;
  ASSERT_EQ(Make("F.BIN", &handle), DosError::kNone);
  ASSERT_EQ(dos_.Write(handle, Bytes("0123456789"), &count), DosError::kNone);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(dos_.Write(handle, {}, &count), DosError::kNone);
  EXPECT_EQ(count, 0);
  // The file holds 10 bytes, so the end is 10, six back from there is 4, and the rest to drain is
  // "456789". Draining leaves the position at 10 again.
  EXPECT_EQ(dos_.Seek(handle, 0, SeekOrigin::kEnd, &position), DosError::kNone);
  EXPECT_EQ(position, 10);
  EXPECT_EQ(dos_.Seek(handle, -6, SeekOrigin::kCurrent, &position), DosError::kNone);
  EXPECT_EQ(position, 4);
  EXPECT_EQ(Drain(handle), "456789");
  // Eleven back from an end of 10 would be position -1. The seek must fail and leave the position
  // alone, which the next seek by 0 reads out.
  EXPECT_EQ(dos_.Seek(handle, -11, SeekOrigin::kEnd, &position), DosError::kGeneralFailure);
  EXPECT_EQ(dos_.Seek(handle, 0, SeekOrigin::kCurrent, &position), DosError::kNone);
  EXPECT_EQ(position, 10) << "a failed seek moved the position";
  dos_.Close(handle);

  // Open gives a handle for reading, even on a file the process itself made and may write, so the
  // write is refused.
  ASSERT_EQ(dos_.Open("f.bin", &handle), DosError::kNone);
  EXPECT_EQ(dos_.Write(handle, Bytes("x"), &count), DosError::kAccessDenied);
  EXPECT_EQ(dos_.Close(handle), DosError::kNone);
  std::uint8_t byte = 0;
  // Nothing may be opened between the Close and these two calls: the host hands out the lowest
  // free descriptor number, and the old handle would then name a new file.
  EXPECT_EQ(dos_.Read(handle, std::span<std::uint8_t>(&byte, 1), &count), DosError::kInvalidHandle);
  EXPECT_EQ(dos_.Close(handle), DosError::kInvalidHandle);
  EXPECT_EQ(ReadFile("F.BIN"), "0123456789");
}

// A write stops at 0x7FFFFFFF however the handle got near it: by writes,
// by reads and by the kernel's move, not only by a seek. (Sparse files: the
// 2 GiB take no room on the disk.)
TEST_F(PosixDosTest, WritesStopAt0x7FFFFFFFHoweverTheHandleGotThere) {
  const std::string sixteen = "0123456789ABCDEF";
  WriteFile("SRC.BIN", "abcdefghij");
  struct Case {
    const char* name;
    // Moves handle (the new file F.BIN, at 0x7FFFFFF0 of its 0x7FFFFFF6
    // bytes) on; returns false where the host cannot.
    std::function<bool(Handle)> move;
    std::uint16_t room;  // What a write of 16 bytes writes after it.
  };
  // From 0x7FFFFFF0 there are 15 bytes to the limit 0x7FFFFFFF. A write or move of 10 leads to
  // 0x7FFFFFFA and leaves 5; a read of 6 leads to 0x7FFFFFF6 and leaves 9.
  const std::vector<Case> cases = {
      {"nothing", [](Handle) { return true; }, 15},
      {"a write of 10",
       [&](Handle h) {
         std::uint16_t count = 0;
         return dos_.Write(h, Bytes(sixteen.substr(0, 10)), &count) == DosError::kNone &&
                count == 10;
       },
       5},
      {"a read of 6",
       [&](Handle h) {
         // Asks for 16 bytes, but the file ends at 0x7FFFFFF6, so 6 come back. The host must
         // advance its position by the count read, not by the size of the buffer.
         std::uint8_t buffer[16];
         std::uint16_t count = 0;
         return dos_.Read(h, buffer, &count) == DosError::kNone && count == 6;
       },
       9},
      {"a move of 10",
       [&](Handle h) {
         Handle from = 0;
         std::uint32_t moved = 0;
         const bool moves = dos_.Open("SRC.BIN", &from) == DosError::kNone &&
                            dos_.MoveBytes(from, h, 10, &moved) == DosError::kNone && moved == 10;
         dos_.Close(from);
         return moves;
       },
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle handle = 0;
    std::uint16_t count = 0;
    std::int32_t position = -1;
    ASSERT_EQ(Make("F.BIN", &handle), DosError::kNone);
    // Seeking past the end of the empty file and writing six bytes leaves a hole before them. The
    // seek back by 6 then puts the handle at 0x7FFFFFF0 with six bytes ahead to read.
    ASSERT_EQ(dos_.Seek(handle, 0x7FFFFFF0, SeekOrigin::kStart, &position), DosError::kNone);
    ASSERT_EQ(dos_.Write(handle, Bytes(sixteen.substr(0, 6)), &count), DosError::kNone);
    ASSERT_EQ(dos_.Seek(handle, -6, SeekOrigin::kCurrent, &position), DosError::kNone);
    if (!c.move(handle)) {
#ifdef VERTO_HOST_FALLBACKS
      dos_.Close(handle);
      ASSERT_EQ(unlink("F.BIN"), 0);
      continue;  // Built without the kernel's copy.
#endif
      ADD_FAILURE() << "the handle did not move";
    }
    EXPECT_EQ(dos_.Write(handle, Bytes(sixteen), &count), DosError::kNone);
    EXPECT_EQ(count, c.room);
    // At the limit a further write is still no error; the count of 0 is what tells the caller.
    EXPECT_EQ(dos_.Write(handle, Bytes(sixteen), &count), DosError::kNone);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(dos_.Seek(handle, 0, SeekOrigin::kCurrent, &position), DosError::kNone);
    EXPECT_EQ(position, 0x7FFFFFFF);
    dos_.Close(handle);
    // The next case makes the same name again, and CreateNew refuses a name that exists.
    ASSERT_EQ(unlink("F.BIN"), 0);
  }
}

// A file to be committed goes to the disk while it is written, every 8 MiB,
// so that its sync before the publish waits for little; a file no one said
// that of (the work file) does not.
TEST_F(PosixDosTest, FilesToBeCommittedGoToTheDiskAsTheyAreWritten) {
  // Puts itself in place for the length of one case. The observer is shared by the whole process,
  // so the destructor has to put the previous one back, also when the case ends early through
  // continue or a failed ASSERT.
  struct Recorder final : PosixDosObserver {
    Recorder() { previous = SetPosixDosObserver(this); }
    ~Recorder() override { SetPosixDosObserver(previous); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    void WritebackStarted(int fd) override { started.push_back(fd); }
    PosixDosObserver* previous = nullptr;
    std::vector<int> started;
  };
  constexpr std::uint32_t kMiB = 1u << 20;
  // A write reports its count in 16 bits, so the megabytes go out in blocks of 32768 bytes: 9 MiB
  // are 288 writes, and the 256th completes the first 8 MiB.
  const std::string block(32768, 'w');
  WriteFile("SRC.BIN", std::string(9 * kMiB, 's'));
  const DirToken dir = dos_.CaptureDirectory();
  struct Case {
    const char* name;
    bool expected;  // ExpectCommit, as for a file to be published.
    bool moved;     // Its bytes moved by the kernel; else written.
    std::uint32_t mib;
    std::size_t starts;
  };
  // 9 MiB pass the 8 MiB mark once and 7 MiB do not reach it. Bytes moved by the kernel count like
  // written ones, and without ExpectCommit even 9 MiB start nothing.
  for (const Case& c :
       {Case{"expected, written", true, false, 9, 1}, Case{"expected, less", true, false, 7, 0},
        Case{"expected, moved", true, true, 9, 1}, Case{"work file", false, false, 9, 0}}) {
    SCOPED_TRACE(c.name);
    Handle handle = 0;
    FileId id;
    ASSERT_EQ(dos_.CreateNew(dir, "NEW.)1(", &handle, &id), DosError::kNone);
    // Asked for before the first byte, so that the whole of what follows is counted.
    if (c.expected) dos_.ExpectCommit(handle);
    Recorder recorder;
    if (c.moved) {
      Handle from = 0;
      std::uint32_t moved = 0;
      ASSERT_EQ(dos_.Open("SRC.BIN", &from), DosError::kNone);
      const DosError error = dos_.MoveBytes(from, handle, c.mib * kMiB, &moved);
      dos_.Close(from);
#ifdef VERTO_HOST_FALLBACKS
      EXPECT_EQ(error, DosError::kInvalidFunction);
      dos_.Close(handle);
      ASSERT_EQ(unlink("NEW.)1("), 0);
      continue;  // Built without the kernel's copy.
#endif
      ASSERT_EQ(error, DosError::kNone);
      ASSERT_EQ(moved, c.mib * kMiB);
    } else {
      std::uint16_t count = 0;
      for (std::size_t written = 0; written < c.mib * kMiB; written += block.size()) {
        ASSERT_EQ(dos_.Write(handle, Bytes(block), &count), DosError::kNone);
      }
    }
    // Checks the number of starts and their descriptor together: one start on this handle gives a
    // vector of one element, the handle's number, and no start gives an empty one.
    EXPECT_EQ(recorder.started, std::vector<int>(c.starts, handle));
    dos_.Close(handle);
    ASSERT_EQ(unlink("NEW.)1("), 0);
  }
  dos_.ReleaseDirectory(dir);
}

TEST_F(PosixDosTest, StampIsTheModificationTimeInLocalTime) {
  // The value is copied because setenv may make the pointer from getenv invalid. Afterwards old_tz
  // serves only to tell an unset variable from an empty one.
  const char* old_tz = std::getenv("TZ");
  const std::string saved_tz = old_tz ? old_tz : "";
  // In TZ notation "JST-9" lies nine hours ahead of UTC. A fixed zone makes the expected UTC
  // second the same on every machine.
  setenv("TZ", "JST-9", 1);
  tzset();

  Handle handle = 0;
  ASSERT_EQ(Make("S.DAT", &handle), DosError::kNone);
  // 2001-02-03 04:05:06 local time.
  const std::uint32_t stamp = ((21u << 9 | 2u << 5 | 3u) << 16) | (4u << 11 | 5u << 5 | 3u);
  // The date is in the high half, with the year counted from 1980 (2001 gives 21), the time in the
  // low half. Seconds are kept in units of two, so 6 is stored as 3; an odd second would not come
  // back unchanged.
  EXPECT_EQ(dos_.SetStamp(handle, stamp), DosError::kNone);
  std::uint32_t read_back = 0;
  EXPECT_EQ(dos_.GetStamp(handle, &read_back), DosError::kNone);
  EXPECT_EQ(read_back, stamp);
  dos_.Close(handle);
  struct stat st {};
  ASSERT_EQ(stat("S.DAT", &st), 0);
  EXPECT_EQ(st.st_mtime, 981140706) << "2001-02-02 19:05:06 UTC";

  // Before 1980 the earliest DOS stamp stands in.
  const struct timespec epoch[2] = {{0, UTIME_OMIT}, {0, 0}};
  // Sets the modification time to second 0 of 1970 and leaves the access time as it is.
  ASSERT_EQ(utimensat(AT_FDCWD, "S.DAT", epoch, 0), 0);
  ASSERT_EQ(dos_.Open("S.DAT", &handle), DosError::kNone);
  EXPECT_EQ(dos_.GetStamp(handle, &read_back), DosError::kNone);
  // Month 1 and day 1 give 1 << 5 | 1 = 0x21 in the date half, with year 0 and time 0: midnight on
  // 1 January 1980.
  EXPECT_EQ(read_back, 0x00210000u);
  dos_.Close(handle);

  if (old_tz) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(PosixDosTest, AttributesFollowTheWritePermission) {
  WriteFile("File.Txt", "x");
  // Set by chmod because the umask would have taken the group's write bit away, and the test needs
  // that bit to see what happens to it.
  ASSERT_EQ(chmod("File.Txt", 0664), 0);
  ASSERT_EQ(mkdir("Dir", 0755), 0);
  std::uint16_t attr = 0;
  EXPECT_EQ(dos_.GetAttributes(kCurrentDirectory, "FILE.TXT", &attr), DosError::kNone);
  EXPECT_EQ(attr, kAttrArchive);
  EXPECT_EQ(dos_.GetAttributes(kCurrentDirectory, "dir", &attr), DosError::kNone);
  EXPECT_EQ(attr, kAttrDirectory);
  EXPECT_EQ(dos_.GetAttributes(kCurrentDirectory, "NONE", &attr), DosError::kFileNotFound);

  EXPECT_EQ(dos_.SetAttributes(kCurrentDirectory, "file.txt", kAttrArchive | kAttrReadOnly),
            DosError::kNone);
  // Read-only clears the write bits of owner and group alike, 0664 to 0444. Which bits were set
  // before is not remembered, so clearing the attribute below gives 0644, not 0664.
  EXPECT_EQ(ModeOf("File.Txt"), 0444u);
  EXPECT_EQ(dos_.GetAttributes(kCurrentDirectory, "FILE.TXT", &attr), DosError::kNone);
  EXPECT_EQ(attr, kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(ReadFile("File.Txt"), "x");

  EXPECT_EQ(dos_.SetAttributes(kCurrentDirectory, "FILE.TXT", kAttrArchive), DosError::kNone);
  EXPECT_EQ(ModeOf("File.Txt"), 0644u) << "only the owner's write permission comes back";
  EXPECT_EQ(dos_.GetAttributes(kCurrentDirectory, "FILE.TXT", &attr), DosError::kNone);
  EXPECT_EQ(attr, kAttrArchive);
}

TEST_F(PosixDosTest, CountMatchesUsesDosWildcardsOverEveryKindOfEntry) {
  for (const char* name : {"ONE.TXT", "two.txt", "THREE.DOC", "noext", "Sub/x.Txt", "Sub/y.c"}) {
    // Runs for both names under Sub; the second mkdir fails because the directory exists, and that
    // is ignored.
    if (std::string(name).starts_with("Sub/")) mkdir("Sub", 0755);
    WriteFile(name, "");
  }
  struct Case {
    const char* pattern;
    std::uint16_t count;
  };
  const Case cases[] = {
      {"*.TXT", 2},   {"*.*", 5},         {"*", 2},          {"T*.*", 2},  {"T??.TXT", 1},
      {"????.*", 3},  {"?.TXT", 0},       {"NOEXT", 1},      {"SUB", 1},   {"sub\\*.TXT", 1},
      {"SUB/*.*", 2}, {"MISSING.TXT", 0}, {"NODIR\\*.*", 0}, {"A:*.*", 0}, {"ONE.TX?", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(dos_.CountMatches(c.pattern), c.count) << c.pattern;
}

TEST_F(PosixDosTest, HeldDirectoryIsReachedAfterTheCurrentOneChanged) {
  ASSERT_EQ(mkdir("Sub", 0755), 0);
  WriteFile("Victim.Tmp", "outer");
  // The same name in both directories, apart from case, so a lookup in the wrong one would succeed
  // and show only in the contents and modes checked below.
  WriteFile("Sub/VICTIM.TMP", "inner");
  const DirToken held = dos_.CaptureDirectory();
  ASSERT_NE(held, kCurrentDirectory);
  EXPECT_EQ(dos_.DirectoryPath(held), root_);
  ASSERT_EQ(chdir("Sub"), 0);
  EXPECT_EQ(dos_.DirectoryPath(kCurrentDirectory), root_ + "/Sub");

  // Must reach the outer file although the current directory is now Sub; the inner one's
  // attributes are read afterwards to show that they did not change.
  EXPECT_EQ(dos_.SetAttributes(held, "victim.tmp", kAttrArchive | kAttrReadOnly), DosError::kNone);
  std::uint16_t attr = 0;
  EXPECT_EQ(dos_.GetAttributes(held, "VICTIM.TMP", &attr), DosError::kNone);
  EXPECT_EQ(attr, kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(dos_.GetAttributes(kCurrentDirectory, "VICTIM.TMP", &attr), DosError::kNone);
  EXPECT_EQ(attr, kAttrArchive);
  EXPECT_EQ(ModeOf(root_ + "/Victim.Tmp") & 0222, 0u);
  EXPECT_EQ(dos_.SetAttributes(held, "victim.tmp", kAttrArchive), DosError::kNone);
  EXPECT_NE(ModeOf(root_ + "/Victim.Tmp") & 0200, 0u);
  EXPECT_EQ(ReadFile("VICTIM.TMP"), "inner");
  // Working through a held directory must leave the process's current directory where it was.
  EXPECT_EQ(WorkingDirectory(), root_ + "/Sub");
  dos_.ReleaseDirectory(held);

  // The root is the one path that ends in a separator, so it gets its own check.
  ASSERT_EQ(chdir("/"), 0);
  const DirToken root = dos_.CaptureDirectory();
  EXPECT_EQ(dos_.DirectoryPath(root), "/");
  dos_.ReleaseDirectory(root);
}

TEST_F(PosixDosTest, SpelledDirectoryIsTheDirectoryPartAsOnDisk) {
  ASSERT_EQ(mkdir("Sub", 0755), 0);
  ASSERT_EQ(mkdir("Sub/Inner", 0755), 0);
  WriteFile("Sub/file.txt", "");
  std::string upper_root = root_;
  // The cast to unsigned char is needed: toupper is undefined for negative values, which a plain
  // char above 0x7F may have.
  for (char& c : upper_root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    std::string spelled;
  };
  // The result ends in '/' unless there is no directory part. Backslashes and doubled separators
  // become a single '/', "." and ".." stay, and a component that is not found keeps the spelling
  // given. A plain file in the middle is spelled as on the disk without complaint.
  const Case cases[] = {
      {"NEW.COM", ""},
      {"sub/NEW.COM", "Sub/"},
      {"SUB\\INNER\\X", "Sub/Inner/"},
      {"sub//inner/X", "Sub/Inner/"},
      {"./sub/../SUB/x", "./Sub/../Sub/"},
      {"missing/sub/x", "missing/sub/"},
      {"sub/FILE.TXT/x", "Sub/file.txt/"},
      {"sub/", "Sub/"},
      {upper_root + "/SUB/X", root_ + "/Sub/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos_.SpelledDirectory(kCurrentDirectory, c.name), c.spelled) << c.name;
  }

  // Inside a held directory, whatever the current one is now.
  const DirToken held = dos_.CaptureDirectory();
  ASSERT_EQ(chdir("Sub"), 0);
  EXPECT_EQ(dos_.SpelledDirectory(held, "SUB/INNER/X"), "Sub/Inner/");
  EXPECT_EQ(dos_.SpelledDirectory(kCurrentDirectory, "INNER/X"), "Inner/");
  dos_.ReleaseDirectory(held);
}

TEST_F(PosixDosTest, NoDescriptorLeftIsError4) {
  WriteFile("data.txt", "d");
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  // Lowers the soft limit alone; the hard limit stays, so the old value can be set again without
  // privileges.
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  // Uses up the descriptors that are left, until open itself fails.
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);

  Handle handle = 0;
  // The results are kept in variables and checked after the descriptors are free again, since
  // reporting a failure may need one. The second spelling matters because a caseless lookup has to
  // read the directory, and a lack of descriptors there must not turn into "file not found".
  const DosError exact = dos_.Open("data.txt", &handle);
  const DosError other_case = dos_.Open("DATA.TXT", &handle);
  const DosError created = Make("NEW.TXT", &handle);

  for (int fd : taken) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(exact, DosError::kTooManyOpenFiles);
  EXPECT_EQ(other_case, DosError::kTooManyOpenFiles);
  EXPECT_EQ(created, DosError::kTooManyOpenFiles);
  EXPECT_FALSE(fs::exists("NEW.TXT"));
}

TEST_F(PosixDosTest, FileSizeLimitShowsAsAShortWrite) {
  // The host ignores SIGXFSZ itself.
  const int code = RunInChild([this] {
    struct rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    // Done in a child because the limit holds for the whole process. The child reports by exit
    // code, a different one for each step, as its own test failures would not reach the parent.
    limit.rlim_cur = 100;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    Handle handle = 0;
    if (Make("BIG.DAT", &handle) != DosError::kNone) return 11;
    const std::string data(300, 'b');
    std::uint16_t count = 0;
    // Of 300 bytes the first 100 fit, and the write succeeds with that count. The next one starts
    // at the limit and succeeds with 0.
    if (dos_.Write(handle, Bytes(data), &count) != DosError::kNone || count != 100) return 12;
    if (dos_.Write(handle, Bytes(data), &count) != DosError::kNone || count != 0) return 13;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile("BIG.DAT").size(), 100u);
}

TEST_F(PosixDosTest, MoveBytesGoesFromPositionToPosition) {
  std::string source(100000, '\0');
  // i * 13 alone repeats every 256 bytes; adding i / 256 shifts the pattern from one such block to
  // the next, so data copied from a wrong block offset does not compare equal.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 13 + i / 256);
  WriteFile("SRC.BIN", source);
  Handle from = 0;
  Handle to = 0;
  std::uint16_t count = 0;
  std::uint32_t moved = 0;
  std::int32_t position = 0;
  ASSERT_EQ(dos_.Open("SRC.BIN", &from), DosError::kNone);
  // Both handles start away from 0, the source at 10 and the target at 4 after "HEAD", so a move
  // that ignored either position would show in the final comparison.
  ASSERT_EQ(dos_.Seek(from, 10, SeekOrigin::kStart, &position), DosError::kNone);
  ASSERT_EQ(Make("DST.BIN", &to), DosError::kNone);
  ASSERT_EQ(dos_.Write(to, Bytes("HEAD"), &count), DosError::kNone);
#ifdef VERTO_HOST_FALLBACKS
  // Built as for a host without the kernel's copy: it says so at once.
  EXPECT_EQ(dos_.MoveBytes(from, to, 50000, &moved), DosError::kInvalidFunction);
  EXPECT_EQ(moved, 0u);
  GTEST_SKIP() << "SKIPPED: built without copy_file_range (VERTO_HOST_FALLBACKS)";
#endif
  ASSERT_EQ(dos_.MoveBytes(from, to, 50000, &moved), DosError::kNone);
  EXPECT_EQ(moved, 50000u);
  EXPECT_EQ(dos_.Seek(from, 0, SeekOrigin::kCurrent, &position), DosError::kNone);
  EXPECT_EQ(position, 50010);
  // Past the end of the source: what there is, and no error.
  ASSERT_EQ(dos_.MoveBytes(from, to, 100000, &moved), DosError::kNone);
  // The first move ended at 50010, and 100000 - 50010 leaves 49990 bytes.
  EXPECT_EQ(moved, 49990u);
  // Lands behind the moved bytes only if the move advanced the target's position as well.
  ASSERT_EQ(dos_.Write(to, Bytes("TAIL"), &count), DosError::kNone);
  dos_.Close(from);
  dos_.Close(to);
  EXPECT_EQ(ReadFile("DST.BIN"), "HEAD" + source.substr(10) + "TAIL");
}

// The file-size limit stops a move as it stops a write: the move reports a
// failure, and the write that goes on shows the full disk.
TEST_F(PosixDosTest, MoveBytesStopsAtTheFileSizeLimit) {
  WriteFile("SRC.BIN", std::string(300, 's'));
  // The host ignores SIGXFSZ itself.
  const int code = RunInChild([this] {
    struct rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 100;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    Handle from = 0;
    Handle to = 0;
    if (dos_.Open("SRC.BIN", &from) != DosError::kNone) return 11;
    if (Make("BIG.DAT", &to) != DosError::kNone) return 12;
    std::uint32_t moved = 0;
    // The move may have placed some bytes before it failed, so up to 100 are accepted as long as
    // an error is reported.
    if (dos_.MoveBytes(from, to, 300, &moved) == DosError::kNone || moved > 100) return 13;
    std::uint16_t count = 0;
    const std::string data(300, 'b');
    // The write fills what the move left: after 0 moved bytes it writes 100, after 100 it writes
    // none, and either way it is no error.
    if (dos_.Write(to, Bytes(data), &count) != DosError::kNone || count != 100 - moved) return 14;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile("BIG.DAT").size(), 100u);
}

TEST_F(PosixDosTest, PendingBreakEndsTheNextCallOnce) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // raise returns after the handler has run, so the break is already pending when Make starts.
    ASSERT_EQ(raise(signal_number), 0);
    Handle handle = 0;
    try {
      (void)Make("AFTER.BRK", &handle);
      ADD_FAILURE() << "signal " << signal_number << " did not end the program";
    } catch (const base::ProgramEnd& end) {
      EXPECT_EQ(end.exit_code(), 255);
      EXPECT_TRUE(end.error_text().empty());
    }
    // The break must take effect before the request does its work, so no file may be left behind.
    EXPECT_FALSE(fs::exists("AFTER.BRK"));
    // This is a DOS request too. That it returns shows the break was used up by the throw and the
    // host still works.
    EXPECT_EQ(dos_.SwitchChar(), '-');
  }
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_THROW(dos_.PollBreak(), base::ProgramEnd);
  EXPECT_NO_THROW(dos_.PollBreak());
}

// Once the result is in place a break is only noted: one pending before
// and one that comes after end no call; the destructor puts the signal
// mask back.
TEST(PosixDosSignalsTest, HeldBreaksEndNoCall) {
  sigset_t before;
  // With a null set sigprocmask changes nothing and just reports the current mask.
  sigprocmask(SIG_SETMASK, nullptr, &before);
  {
    PosixDos dos;
    // Pending before HoldBreaks is called, so the call has to drop a break already noted as well
    // as hold off later ones.
    ASSERT_EQ(raise(SIGINT), 0);
    dos.HoldBreaks();
    EXPECT_NO_THROW(dos.PollBreak());
    // SIGQUIT and SIGUSR1 are not break signals, and their default action ends the process. That
    // the loop goes on shows they are blocked too.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1}) {
      ASSERT_EQ(raise(signal_number), 0);
      EXPECT_NO_THROW(dos.PollBreak()) << signal_number;
      EXPECT_EQ(dos.SwitchChar(), '-');
    }
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGUSR1), 1) << "blocked, not delivered";
    // What waits is taken by this test's handlers, not by the defaults.
    signal(SIGQUIT, SIG_IGN);
    // Ignoring a signal discards one that is waiting. Both must be ignored before the block ends,
    // because the destructor restores the old mask and the signals would then be delivered.
    signal(SIGUSR1, SIG_IGN);
  }
  sigset_t after;
  sigprocmask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGINT), sigismember(&before, SIGINT));
  EXPECT_EQ(sigismember(&after, SIGUSR1), sigismember(&before, SIGUSR1));
  signal(SIGQUIT, SIG_DFL);
  signal(SIGUSR1, SIG_DFL);
  // A new host takes breaks again.
  PosixDos fresh;
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_THROW(fresh.PollBreak(), base::ProgramEnd);
}

TEST(PosixDosSignalsTest, DestructorPutsBackThePreviousHandlers) {
  struct sigaction before {};
  sigaction(SIGTERM, nullptr, &before);
  {
    PosixDos dos;
    struct sigaction during {};
    sigaction(SIGTERM, nullptr, &during);
    // Without this check the comparison after the block would also hold for a host that installed
    // no handler at all.
    EXPECT_NE(during.sa_handler, before.sa_handler);
  }
  struct sigaction after {};
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(PosixDosMemoryTest, FigureFollowsTheAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory fills the address space";
#endif
  PosixDos dos;
  EXPECT_GT(dos.FreeMemoryBytes(), 0u);
  const int code = RunInChild([&dos] {
    struct rlimit limit {};
    getrlimit(RLIMIT_AS, &limit);
    // Limit the child to what it maps now plus 64 MiB.
    std::ifstream statm("/proc/self/statm");
    // The first field of statm is the size of the mapped address space in pages.
    std::uint64_t pages = 0;
    statm >> pages;
    const std::uint64_t used = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    limit.rlim_cur = used + (64u << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 10;
    const std::uint32_t free_bytes = dos.FreeMemoryBytes();
    // At most the 64 MiB granted; 4 MiB of slack below allow for what the child maps after statm
    // was read.
    if (free_bytes > (64u << 20) || free_bytes < (60u << 20)) return 11;
    if (!dos.ReserveMemory(32768) || dos.ReserveMemory(128u << 20)) return 12;
    // A limit at or below what is mapped leaves the existing mappings alone but refuses new ones,
    // so even 32 KiB must now be turned down.
    limit.rlim_cur = used;
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 13;
    if (dos.ReserveMemory(32768)) return 14;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// ---- The key read, under a pseudo-terminal.

// Forks a child on a new pseudo-terminal whose standard input is /dev/null;
// the child runs body. Returns the child's pid and sets *master.
pid_t ForkOnTerminal(int* master, const std::function<int()>& body) {
  // The new terminal becomes the child's controlling terminal and its standard streams. With
  // standard input then replaced, a key can arrive only through /dev/tty, while standard output
  // still leads to the terminal for the mode checks.
  const pid_t pid = forkpty(master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    int code = 100;
    try {
      code = body();
    } catch (...) {
    }
    std::_Exit(code);
  }
  return pid;
}

// Waits until the terminal has left canonical mode.
bool WaitForRawMode(int master) {
  // Up to 5000 tries a millisecond apart, so at least five seconds. A key sent earlier would still
  // meet the terminal's line handling: it could be echoed, and 0x03 would raise SIGINT.
  for (int tries = 0; tries < 5000; ++tries) {
    struct termios mode {};
    if (tcgetattr(master, &mode) == 0 && (mode.c_lflag & ICANON) == 0) return true;
    usleep(1000);
  }
  return false;
}

// What the child left on the terminal, until it closed.
std::string TerminalOutput(int master) {
  std::string out;
  char buffer[256];
  // Once the child's side is closed, read on the master gives 0 or an error, depending on the
  // host; both end the loop.
  for (ssize_t n; (n = read(master, buffer, sizeof(buffer))) > 0;) out.append(buffer, n);
  return out;
}

int ExitCode(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child's exit code when ReadConsoleKey found no keyboard.
constexpr int kNoKeyboard = 199;

// The child's side: reads one key and reports it in the exit code, 200 when
// the terminal mode was not put back.
int ReadKeyAndCheckMode() {
  // The mode is read through standard output, since standard input is /dev/null here.
  struct termios before {};
  tcgetattr(STDOUT_FILENO, &before);
  PosixDos dos;
  int result = 0;
  try {
    // The key itself becomes the exit code, so keys used with this function must stay clear of 199
    // to 202 and of 100, the code for an escaped exception. A break gives 201, an end with another
    // code 202.
    result = dos.ReadConsoleKey().value_or(kNoKeyboard);
  } catch (const base::ProgramEnd& end) {
    result = end.exit_code() == 255 ? 201 : 202;
  }
  struct termios after {};
  tcgetattr(STDOUT_FILENO, &after);
  if (before.c_lflag != after.c_lflag || before.c_iflag != after.c_iflag) return 200;
  return result;
}

TEST(PosixDosConsoleTest, KeysArriveRawFromTheTerminalWithoutEcho) {
  // 0x03 must come through as a byte instead of raising SIGINT, and '\r' must stay 13 and not be
  // turned into the line feed 10.
  for (std::uint8_t key : {std::uint8_t{0x03}, std::uint8_t{'y'}, std::uint8_t{'\r'}}) {
    int master = -1;
    const pid_t pid = ForkOnTerminal(&master, ReadKeyAndCheckMode);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForRawMode(master));
    ASSERT_EQ(write(master, &key, 1), 1);
    // Waiting for the child first means that its side of the terminal is closed, so TerminalOutput
    // comes to an end.
    EXPECT_EQ(ExitCode(pid), key);
    EXPECT_EQ(TerminalOutput(master), "") << "the key was echoed";
    close(master);
  }
}

TEST(PosixDosConsoleTest, BreakWhileWaitingRestoresTheTerminal) {
  int master = -1;
  const pid_t pid = ForkOnTerminal(&master, ReadKeyAndCheckMode);
  ASSERT_GT(pid, 0);
  // Raw mode also shows that the child's PosixDos exists and its handlers are installed, so the
  // signal marks a break instead of killing the child.
  ASSERT_TRUE(WaitForRawMode(master));
  kill(pid, SIGTERM);
  // 201 covers both halves: the wait ended through ProgramEnd with 255, and the terminal mode was
  // back, or the code would be 200.
  EXPECT_EQ(ExitCode(pid), 201);
  close(master);
}

TEST(PosixDosConsoleTest, NoTerminalGivesNoKey) {
  const int code = RunInChild([] {
    // setsid fails for a process group leader, which a freshly forked child is not. With /dev/tty
    // out of reach and standard input no terminal, both sources of keys are gone and the read must
    // return no value instead of waiting.
    setsid();  // No controlling terminal any more.
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    PosixDos dos;
    return static_cast<int>(dos.ReadConsoleKey().value_or(kNoKeyboard));
  });
  EXPECT_EQ(code, kNoKeyboard);
}

}  // namespace
}  // namespace verto::files
