// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The in-memory host is what every other test trusts; these cases pin the
// behaviour those tests lean on.

#include "files/fake_dos.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/error_stop.h"

namespace verto::files {
namespace {

// The span only borrows the bytes behind s, so s must outlive the call it is passed to. A literal
// given here ends at its first zero byte.
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Makes a single Read from the current position, so the result holds at most 64 bytes; the files
// in these tests are shorter. If Read fails, the check reports it and the test goes on.
std::string ReadAll(FakeDos& dos, Handle h) {
  std::array<std::uint8_t, 64> buffer{};
  std::uint16_t count = 0;
  EXPECT_EQ(dos.Read(h, buffer, &count), DosError::kNone);
  return std::string(buffer.begin(), buffer.begin() + count);
}

TEST(FakeDosTest, NamesIgnoreCasePreferExactAndTakeBothSeparators) {
  FakeDos dos;
  ASSERT_TRUE(dos.PutFile("/work/sub/data.bin", "lower"));
  // Two names that differ only in case can coexist because PutFile takes spellings literally. 'D'
  // (0x44) sorts before 'd' (0x64), so a spelling that matches neither exactly finds this one.
  ASSERT_TRUE(dos.PutFile("/work/sub/DATA.BIN", "upper"));
  ASSERT_TRUE(dos.PutFile("/work/sub/Only.Txt", "only"));
  struct Case {
    const char* name;
    DosError error;
    const char* contents;
  } cases[] = {
      {"sub/data.bin", DosError::kNone, "lower"},
      {"SUB\\DATA.BIN", DosError::kNone, "upper"},
      {"Sub/Data.Bin", DosError::kNone, "upper"},  // No exact match: first in byte order.
      {"/WORK/SUB/ONLY.TXT", DosError::kNone, "only"},
      {"sub/../sub/./only.txt", DosError::kNone, "only"},
      {"sub/missing", DosError::kFileNotFound, ""},
      {"nodir/only.txt", DosError::kPathNotFound, ""},
      {"A:sub\\only.txt", DosError::kPathNotFound, ""},
      {"c:\\work\\sub\\only.txt", DosError::kPathNotFound, ""},
  };
  // The error tells which part failed to resolve: a missing last component gives kFileNotFound, a
  // missing directory or a drive prefix kPathNotFound. The handle is read and closed only after a
  // successful Open.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle h = 0;
    ASSERT_EQ(dos.Open(c.name, &h), c.error);
    if (c.error == DosError::kNone) {
      EXPECT_EQ(ReadAll(dos, h), c.contents);
      EXPECT_EQ(dos.Close(h), DosError::kNone);
    }
  }
}

TEST(FakeDosTest, ShiftJisSecondByteIsNoSeparator) {
  FakeDos dos;
  // 0x95 0x5C is one Shift-JIS character whose second byte is '\'.
  const std::string name = "\x95\x5C.TXT";
  Handle h = 0;
  // If the 0x5C were taken as a separator, this would look for a directory named by the lone byte
  // 0x95, which does not exist, and Create would not succeed.
  ASSERT_EQ(dos.Create(name, &h), DosError::kNone);
  ASSERT_EQ(dos.Close(h), DosError::kNone);
  EXPECT_EQ(dos.ListFiles(), std::vector<std::string>{"/work/" + name});
}

TEST(FakeDosTest, HandleLimitAndReuse) {
  FakeDos dos;
  dos.set_max_open_files(2);
  ASSERT_TRUE(dos.PutFile("A", "a"));
  Handle h1 = 0, h2 = 0, h3 = 0;
  ASSERT_EQ(dos.Open("A", &h1), DosError::kNone);
  ASSERT_EQ(dos.Create("B", &h2), DosError::kNone);
  EXPECT_EQ(dos.Open("A", &h3), DosError::kTooManyOpenFiles);
  EXPECT_EQ(dos.Create("C", &h3), DosError::kTooManyOpenFiles);
  // The refused Create must leave nothing behind, so the limit has to be applied before a file is
  // made.
  EXPECT_FALSE(dos.Exists("C"));
  ASSERT_EQ(dos.Close(h1), DosError::kNone);
  ASSERT_EQ(dos.Open("A", &h3), DosError::kNone);
  // With h1 closed and h2 still open, the lowest free handle is h1's old number, so a stale copy
  // of a closed handle can come to name another file.
  EXPECT_EQ(h3, h1);
  EXPECT_EQ(dos.Close(h1 + 100), DosError::kInvalidHandle);
}

TEST(FakeDosTest, ReadOnlyAndDirectoriesRefuseChange) {
  FakeDos dos;
  // The stamp is spelled out only to reach the attributes parameter after it.
  ASSERT_TRUE(dos.PutFile("RO.TXT", "keep", FakeDos::kDefaultStamp, kAttrArchive | kAttrReadOnly));
  ASSERT_TRUE(dos.MakeDirectory("DIR"));
  Handle h = 0;
  EXPECT_EQ(dos.Create("RO.TXT", &h), DosError::kAccessDenied);
  EXPECT_EQ(dos.Delete(kCurrentDirectory, "ro.txt"), DosError::kAccessDenied);
  EXPECT_EQ(dos.Create("DIR", &h), DosError::kAccessDenied);
  EXPECT_EQ(dos.Open("DIR", &h), DosError::kAccessDenied);
  EXPECT_EQ(dos.Delete(kCurrentDirectory, "DIR"), DosError::kAccessDenied);
  // Create truncates a file it may open, so the intact contents show that the refusal came before
  // any truncation.
  EXPECT_EQ(dos.GetFileText("RO.TXT"), "keep");

  ASSERT_EQ(dos.Open("RO.TXT", &h), DosError::kNone);
  // Starts at a nonzero value so that the zero checked below must have been stored by the failing
  // Write.
  std::uint16_t count = 9;
  EXPECT_EQ(dos.Write(h, Bytes("x"), &count), DosError::kAccessDenied);
  EXPECT_EQ(count, 0);

  std::uint16_t attr = 0;
  ASSERT_EQ(dos.GetAttributes(kCurrentDirectory, "DIR", &attr), DosError::kNone);
  EXPECT_EQ(attr, kAttrDirectory);
  // Clearing the read-only bit is what lets the same Delete that was refused above succeed at the
  // end.
  ASSERT_EQ(dos.SetAttributes(kCurrentDirectory, "RO.TXT", kAttrArchive), DosError::kNone);
  EXPECT_EQ(dos.AttributesOf("RO.TXT"), kAttrArchive);
  EXPECT_EQ(dos.Delete(kCurrentDirectory, "RO.TXT"), DosError::kNone);
}

TEST(FakeDosTest, HeldDirectoryOutlivesDirectoryChange) {
  FakeDos dos;
  ASSERT_TRUE(dos.PutFile("/work/a/F", "1"));
  ASSERT_TRUE(dos.PutFile("/work/b/F", "2"));
  ASSERT_TRUE(dos.ChangeDirectory("a"));
  // The token stays bound to /work/a itself, not to whatever is current later. Both directories
  // hold an F, so a Delete that went to the wrong one would show in the two Exists checks.
  DirToken held = dos.CaptureDirectory();
  ASSERT_TRUE(dos.ChangeDirectory("/work/b"));
  EXPECT_EQ(dos.DirectoryPath(held), "/work/a");
  EXPECT_EQ(dos.DirectoryPath(kCurrentDirectory), "/work/b");
  EXPECT_EQ(dos.Delete(held, "f"), DosError::kNone);
  EXPECT_FALSE(dos.Exists("/work/a/F"));
  EXPECT_TRUE(dos.Exists("/work/b/F"));
  EXPECT_EQ(dos.held_directory_count(), 1);
  dos.ReleaseDirectory(held);
  EXPECT_EQ(dos.held_directory_count(), 0);
}

// As the POSIX host spells a directory part (files/posix_dos_test.cc).
TEST(FakeDosTest, SpelledDirectoryIsTheDirectoryPartAsStored) {
  FakeDos dos;
  ASSERT_TRUE(dos.MakeDirectory("/work/Sub/Inner"));
  ASSERT_TRUE(dos.PutFile("/work/Sub/file.txt", ""));
  struct Case {
    const char* name;
    const char* spelled;
  } const cases[] = {
      {"NEW.COM", ""},
      {"sub/NEW.COM", "Sub/"},
      {"SUB\\INNER\\X", "Sub/Inner/"},
      {"sub//inner/X", "Sub/Inner/"},
      {"./sub/../SUB/x", "./Sub/../Sub/"},
      {"missing/sub/x", "missing/sub/"},
      {"sub/FILE.TXT/x", "Sub/file.txt/"},
      {"sub/", "Sub/"},
      {"/WORK/SUB/X", "/work/Sub/"},
      {"/../work/x", "/../work/"},
  };
  // Components that exist take their stored case, while "." and ".." stay as typed. A run of
  // separators becomes one '/'. From the first missing component on, the typed spelling is kept,
  // so "missing/sub/x" gives "missing/sub/" although a Sub exists in /work.
  for (const Case& c : cases) {
    EXPECT_EQ(dos.SpelledDirectory(kCurrentDirectory, c.name), c.spelled) << c.name;
  }
  // Captured while /work is current, so the same directory is reached as "SUB/INNER" through the
  // token but as "INNER" from the new current directory.
  const DirToken held = dos.CaptureDirectory();
  ASSERT_TRUE(dos.ChangeDirectory("Sub"));
  EXPECT_EQ(dos.SpelledDirectory(held, "SUB/INNER/X"), "Sub/Inner/");
  EXPECT_EQ(dos.SpelledDirectory(kCurrentDirectory, "INNER/X"), "Inner/");
  dos.ReleaseDirectory(held);
}

TEST(FakeDosTest, SeekAndWriteKeepPositionsAndStamps) {
  FakeDos dos;
  dos.set_clock_stamp(0x12345678);
  Handle h = 0;
  ASSERT_EQ(dos.Create("F", &h), DosError::kNone);
  std::int32_t pos = -1;
  ASSERT_EQ(dos.Seek(h, 3, SeekOrigin::kStart, &pos), DosError::kNone);
  std::uint16_t count = 0;
  ASSERT_EQ(dos.Write(h, Bytes("ab"), &count), DosError::kNone);
  EXPECT_EQ(count, 2);
  // The length is explicit because the text begins with zero bytes: the seek to 3 left a gap, and
  // the two written bytes make the file 5 long.
  EXPECT_EQ(dos.GetFileText("F"), std::string("\0\0\0ab", 5));
  // 5 - 6 = -1 lies before the start, so the seek is refused and the position stays at 5. The next
  // seek relies on that: 5 - 1 = 4.
  EXPECT_EQ(dos.Seek(h, -6, SeekOrigin::kEnd, &pos), DosError::kGeneralFailure);
  ASSERT_EQ(dos.Seek(h, -1, SeekOrigin::kCurrent, &pos), DosError::kNone);
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(dos.StampOf("F"), 0x12345678u);
  ASSERT_EQ(dos.SetStamp(h, 7), DosError::kNone);
  std::uint32_t stamp = 0;
  ASSERT_EQ(dos.GetStamp(h, &stamp), DosError::kNone);
  EXPECT_EQ(stamp, 7u);
}

TEST(FakeDosTest, DiskCapacityShortensWrites) {
  FakeDos dos;
  ASSERT_TRUE(dos.PutFile("OTHER", "123"));
  // OTHER already uses 3 of the 8 bytes, so F can grow to 5. The 8-byte write therefore stores
  // "abcde", and the next one stores nothing, both without an error.
  dos.set_disk_capacity(8);
  Handle h = 0;
  ASSERT_EQ(dos.Create("F", &h), DosError::kNone);
  std::uint16_t count = 0;
  ASSERT_EQ(dos.Write(h, Bytes("abcdefgh"), &count), DosError::kNone);
  EXPECT_EQ(count, 5);
  ASSERT_EQ(dos.Write(h, Bytes("x"), &count), DosError::kNone);
  EXPECT_EQ(count, 0);
  std::int32_t pos = 0;
  ASSERT_EQ(dos.Seek(h, 0, SeekOrigin::kStart, &pos), DosError::kNone);
  ASSERT_EQ(dos.Write(h, Bytes("XY"), &count), DosError::kNone);  // Overwriting costs nothing.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(dos.GetFileText("F"), "XYcde");
}

TEST(FakeDosTest, FaultsFireByKindNameAndOccurrence) {
  FakeDos dos;
  ASSERT_TRUE(dos.PutFile("/work/d/IN.DAT", "0123456789"));
  // Each rule keeps its own count of matching calls, and a call that another rule makes fail still
  // counts. Reads 1 to 4 thus give "0123", a read fault, "4" and "5"; the failed read leaves the
  // position at 4.
  dos.AddFault(
      {.kind = CallKind::kRead, .name = "in.dat", .nth = 2, .error = DosError::kReadFault});
  dos.AddFault({.kind = CallKind::kRead,
                .name = "in.dat",
                .nth = 3,
                .every_from_nth = true,
                .short_count = 1});
  Handle h = 0;
  ASSERT_EQ(dos.Open("d\\IN.DAT", &h), DosError::kNone);
  std::array<std::uint8_t, 4> buffer{};
  std::uint16_t count = 0;
  EXPECT_EQ(dos.Read(h, buffer, &count), DosError::kNone);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(dos.Read(h, buffer, &count), DosError::kReadFault);
  EXPECT_EQ(count, 0);
  for (char expected : {'4', '5'}) {
    EXPECT_EQ(dos.Read(h, buffer, &count), DosError::kNone);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(buffer[0], expected);
  }
  std::vector<FakeDos::Call> reads = dos.CallsOf(CallKind::kRead);
  ASSERT_EQ(reads.size(), 4u);
  EXPECT_EQ(reads[1].result, DosError::kReadFault);
  EXPECT_EQ(reads[1].name, "d\\IN.DAT");
  // The log holds the bytes asked for, not those moved: this read moved none.
  EXPECT_EQ(reads[1].count, 4u);

  // A fault for another name leaves this one alone.
  dos.AddFault({.kind = CallKind::kOpen, .name = "OTHER", .error = DosError::kAccessDenied});
  Handle h2 = 0;
  EXPECT_EQ(dos.Open("d/IN.DAT", &h2), DosError::kNone);
}

TEST(FakeDosTest, CountMatchesUsesDosWildcards) {
  FakeDos dos;
  for (const char* name : {"A.TXT", "AB.TXT", "b.txt", "ABC", "LZSS_WRK.)1("}) {
    ASSERT_TRUE(dos.PutFile(name, ""));
  }
  // Directories count as matches too, so this one is among the 6 for "*.*" and the 4 for "*.TXT".
  ASSERT_TRUE(dos.MakeDirectory("SUB.TXT"));
  ASSERT_TRUE(dos.PutFile("SUB.TXT/X.TXT", ""));
  struct Case {
    const char* pattern;
    std::uint16_t count;
  } cases[] = {
      {"*.*", 6},   {"*.TXT", 4},        {"?.TXT", 2},   {"A?.TXT", 2},
      {"A*", 1},    {"ABC", 1},          {"sub.txt", 1}, {"MISSING", 0},
      {"A:*.*", 0}, {"SUB.TXT\\*.*", 1}, {"*.)1(", 1},   {"NODIR/*.*", 0},
  };
  // "*.*" also takes ABC, which has no extension, whereas "A*" takes only names without one. A '?'
  // may match nothing at the end of the name, so "A?.TXT" finds both A.TXT and AB.TXT.
  for (const Case& c : cases) {
    EXPECT_EQ(dos.CountMatches(c.pattern), c.count) << c.pattern;
  }
}

TEST(FakeDosTest, ConsoleRecordsEachWriteAndKeysRunOutAsEsc) {
  FakeDos dos;
  std::uint16_t count = 0;
  ASSERT_EQ(dos.Write(kConsoleHandle, Bytes("ab"), &count), DosError::kNone);
  ASSERT_EQ(dos.Write(kConsoleHandle, Bytes("c"), &count), DosError::kNone);
  ASSERT_EQ(dos.Write(kStdOutHandle, Bytes("out"), &count), DosError::kNone);
  EXPECT_EQ(dos.console_output(), "abc");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(dos.WriteRequests(kConsoleHandle), (std::vector<std::string>{"ab", "c"}));
  EXPECT_EQ(dos.stdout_output(), "out");

  dos.PushKeys("y");
  EXPECT_EQ(dos.ReadConsoleKey(), 'y');
  // The single pushed key is used up, and running out is reported as no value rather than as some
  // key code.
  EXPECT_EQ(dos.ReadConsoleKey(), std::nullopt);
}

TEST(FakeDosTest, MemoryBudget) {
  FakeDos dos;
  dos.set_memory_budget(100);
  EXPECT_TRUE(dos.ReserveMemory(60));
  // 60 + 41 = 101 would pass the budget by one. The refusal reserves nothing, so 40 bytes remain,
  // and a request for exactly 40 still fits.
  EXPECT_FALSE(dos.ReserveMemory(41));
  EXPECT_EQ(dos.FreeMemoryBytes(), 40u);
  EXPECT_TRUE(dos.ReserveMemory(40));
  EXPECT_EQ(dos.FreeMemoryBytes(), 0u);
}

TEST(FakeDosTest, BreakEndsTheProgramAtTheChosenCall) {
  FakeDos dos;
  // SwitchChar is call 1, PollBreak call 2 and CountMatches call 3, where the break arrives as a
  // base::ProgramEnd exception.
  dos.RequestBreakAtCall(3);
  EXPECT_EQ(dos.SwitchChar(), '-');
  dos.PollBreak();
  try {
    (void)dos.CountMatches("*.*");
    FAIL() << "no break";
  } catch (const base::ProgramEnd& end) {
    EXPECT_EQ(end.exit_code(), 255);
    EXPECT_EQ(end.error_text(), "");
  }
  EXPECT_FALSE(dos.break_pending());
  // The interrupted call is logged before the break ends it, hence 3. This must be checked before
  // the PollBreak below, which adds a fourth entry.
  EXPECT_EQ(dos.calls().size(), 3u);
  dos.PollBreak();  // A break fires once.
}

}  // namespace
}  // namespace verto::files
