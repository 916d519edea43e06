// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// verto.exe on the Windows host: every difference file it writes is the
// one the library makes for the same files (which the library's tests hold
// to the POSIX program byte for byte), it rebuilds the new file from it,
// and its screens, refusals and exit codes are the program's. Also the
// Win32 host's own refusals that no other host shares.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files/dos.h"
#include "files/win32_dos.h"
#include "testing/bytes.h"
#include "testing/pairs.h"
#include "testing/run_verto_win32.h"
#include "vtx/vtx.hpp"

namespace verto {
namespace {

namespace fs = std::filesystem;
using test_support::Bytes;
using test_support::ReadFile;
using test_support::RunVerto;
using test_support::VertoRun;
using test_support::WriteFile;

// A fresh, empty directory, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    const fs::path base = fs::temp_directory_path();
    for (unsigned n = GetCurrentProcessId() * 100;; ++n) {
      path_ = base / ("verto_e2e." + std::to_string(n));
      if (fs::create_directory(path_)) break;
    }
  }
  ~ScratchDir() {
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

// The DOS stamp the Win32 host reports for a file, as Create stores it.
std::uint32_t StampOf(files::Dos& dos, const fs::path& file) {
  files::Handle handle = 0;
  std::uint32_t stamp = 0;
  EXPECT_EQ(dos.Open(file.string(), &handle), files::DosError::kNone) << file;
  EXPECT_EQ(dos.GetStamp(handle, &stamp), files::DosError::kNone);
  (void)dos.Close(handle);
  return stamp;
}

Bytes LibraryVtx(const Bytes& old_file, const Bytes& new_file, std::uint32_t stamp) {
  Bytes vtx;
  EXPECT_EQ(
      vtx::Create(
          old_file, new_file,
          vtx::Stored{
              .new_name = "NEW.COM", .old_name = "OLD.ORG", .stamp = stamp, .attributes = 0x20},
          &vtx),
      0);
  return vtx;
}

// ---- Create and Extract, byte for byte.

TEST(Win32ProgramTest, CreateAndExtractByteForByteOnEveryPair) {
  std::vector<test_support::Pair> pairs = test_support::MakePairs();
  pairs.push_back({"empty new", "", test_support::RandomBytes(3000, 1), {}});
  pairs.push_back(
      {"small", "", test_support::RandomBytes(5000, 2), test_support::RandomBytes(7000, 2)});
  for (const test_support::Pair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    ScratchDir dir;
    WriteFile(dir.path() / "OLD.ORG", pair.old_file);
    WriteFile(dir.path() / "NEW.COM", pair.new_file);
    files::Win32Dos dos;
    const std::uint32_t stamp = StampOf(dos, dir.path() / "NEW.COM");

    const VertoRun create = RunVerto(dir.path(), {"c", "OLD.ORG", "NEW.COM"});
    ASSERT_EQ(create.exit_code, 0) << create.err;
    EXPECT_NE(create.out.find("Creating NEW.VTX from NEW.COM with OLD.ORG"), std::string::npos)
        << create.out;
    EXPECT_EQ(create.err.rfind("VERTO version 1.0.0", 0), 0u) << "the banner comes first";
    const Bytes vtx = ReadFile(dir.path() / "NEW.VTX");
    EXPECT_TRUE(vtx == LibraryVtx(pair.old_file, pair.new_file, stamp))
        << "the difference file is not the one the program writes elsewhere";
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"NEW.COM", "NEW.VTX", "OLD.ORG"}));

    fs::remove(dir.path() / "NEW.COM");
    const VertoRun extract = RunVerto(dir.path(), {"x", "new"});
    ASSERT_EQ(extract.exit_code, 0) << extract.err;
    EXPECT_NE(extract.out.find("CONGRATULATION!! Name of new file is " +
                               (dir.path() / "NEW.COM").string()),
              std::string::npos)
        << extract.out;
    EXPECT_TRUE(ReadFile(dir.path() / "NEW.COM") == pair.new_file);
    EXPECT_EQ(StampOf(dos, dir.path() / "NEW.COM"), stamp);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"NEW.COM", "NEW.VTX", "OLD.ORG"}));
  }
}

// In place: the old version is the only copy, under the new file's name.
// Confirmed (--yes: headless Wine gives no console to type at), it is kept
// under the stored old name and the new version takes its name; an old
// version marked read-only is not replaced.
TEST(Win32ProgramTest, ExtractInPlaceKeepsTheOldVersionAndSparesAReadOnlyOne) {
  ScratchDir dir;
  const Bytes old_file = test_support::RandomBytes(20000, 7);
  // The new version: the old one with 2,000 bytes in its middle become "new".
  Bytes new_file = old_file;
  new_file.erase(new_file.begin() + 9003, new_file.begin() + 11000);
  new_file[9000] = 'n';
  new_file[9001] = 'e';
  new_file[9002] = 'w';
  WriteFile(dir.path() / "OLD.ORG", old_file);
  WriteFile(dir.path() / "NEW.COM", new_file);
  ASSERT_EQ(RunVerto(dir.path(), {"c", "OLD.ORG", "NEW.COM"}).exit_code, 0);
  const Bytes vtx = ReadFile(dir.path() / "NEW.VTX");
  fs::remove(dir.path() / "OLD.ORG");
  WriteFile(dir.path() / "NEW.COM", old_file);

  // Read-only: refused with the program's code, nothing changed.
  ASSERT_TRUE(SetFileAttributesW((dir.path() / "NEW.COM").c_str(), FILE_ATTRIBUTE_READONLY));
  const VertoRun refused = RunVerto(dir.path(), {"--yes", "x", "NEW"});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("(ErrCode=" + std::to_string(refused.exit_code) + ")"),
            std::string::npos)
      << refused.err;
  EXPECT_TRUE(ReadFile(dir.path() / "NEW.COM") == old_file);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"NEW.COM", "NEW.VTX"}));

  ASSERT_TRUE(SetFileAttributesW((dir.path() / "NEW.COM").c_str(), FILE_ATTRIBUTE_NORMAL));
  const VertoRun in_place = RunVerto(dir.path(), {"--yes", "x", "NEW"});
  ASSERT_EQ(in_place.exit_code, 0) << in_place.err;
  EXPECT_NE(in_place.err.find("NEW.COM OverWrite ? [Y/N]"), std::string::npos) << in_place.err;
  EXPECT_TRUE(ReadFile(dir.path() / "NEW.COM") == new_file);
  EXPECT_TRUE(ReadFile(dir.path() / "OLD.ORG") == old_file) << "the old version was not kept";
  EXPECT_TRUE(ReadFile(dir.path() / "NEW.VTX") == vtx);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"NEW.COM", "NEW.VTX", "OLD.ORG"}));
}

// ---- Screens and exit codes.

TEST(Win32ProgramTest, ScreensAndRefusalsEndWithTheProgramsCodes) {
  ScratchDir dir;
  const Bytes old_file = test_support::RandomBytes(4000, 3);
  const Bytes new_file = test_support::RandomBytes(4100, 4);
  WriteFile(dir.path() / "OLD.ORG", old_file);
  WriteFile(dir.path() / "NEW.COM", new_file);
  ASSERT_EQ(RunVerto(dir.path(), {"c", "OLD.ORG", "NEW.COM"}).exit_code, 0);
  const Bytes vtx = ReadFile(dir.path() / "NEW.VTX");

  // The help screen and the usage screen go to standard output and end well.
  const VertoRun help = RunVerto(dir.path(), {"h"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_FALSE(help.out.empty());
  const VertoRun usage = RunVerto(dir.path(), {});
  EXPECT_EQ(usage.exit_code, 0);
  EXPECT_FALSE(usage.out.empty());
  EXPECT_NE(help.out, usage.out);

  // Without a console the prompt reads no key: the answer is no, and
  // nothing changes (1 in Create, 2 in Extract).
  const VertoRun again = RunVerto(dir.path(), {"c", "OLD.ORG", "NEW.COM"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("NEW.VTX OverWrite ? [Y/N]"), std::string::npos) << again.err;
  const VertoRun over = RunVerto(dir.path(), {"x", "NEW"});
  EXPECT_EQ(over.exit_code, 2);
  EXPECT_TRUE(ReadFile(dir.path() / "NEW.VTX") == vtx);
  EXPECT_TRUE(ReadFile(dir.path() / "NEW.COM") == new_file);

  // A damaged difference file: the error's number, no file left behind.
  fs::remove(dir.path() / "NEW.COM");
  Bytes damaged = vtx;
  damaged.resize(damaged.size() - 10);
  WriteFile(dir.path() / "BAD.VTX", damaged);
  const VertoRun bad = RunVerto(dir.path(), {"x", "BAD.VTX"});
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_NE(bad.err.find("(ErrCode=" + std::to_string(bad.exit_code) + ")"), std::string::npos)
      << bad.err;
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"BAD.VTX", "NEW.VTX", "OLD.ORG"}));

  // A missing old file.
  fs::rename(dir.path() / "OLD.ORG", dir.path() / "ELSE.ORG");
  const VertoRun no_old = RunVerto(dir.path(), {"x", "NEW"});
  EXPECT_NE(no_old.exit_code, 0);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"BAD.VTX", "ELSE.ORG", "NEW.VTX"}));
}

// A device name is never read or written as a file.
TEST(Win32ProgramTest, DevicesAreNoFiles) {
  ScratchDir dir;
  WriteFile(dir.path() / "NEW.COM", test_support::RandomBytes(3000, 5));
  for (const char* device : {"NUL", "nul.org", "CON", "AUX", "COM1"}) {
    SCOPED_TRACE(device);
    const VertoRun run = RunVerto(dir.path(), {"c", device, "NEW.COM"});
    EXPECT_NE(run.exit_code, 0);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"NEW.COM"});
  }
  WriteFile(dir.path() / "OLD.ORG", test_support::RandomBytes(3000, 6));
  const VertoRun into_device = RunVerto(dir.path(), {"c", "NUL.VTX", "OLD.ORG", "NEW.COM"});
  EXPECT_NE(into_device.exit_code, 0);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"NEW.COM", "OLD.ORG"}));
}

// ---- The Win32 host's own promises.

// Windows refuses to replace a read-only file, Wine does not: the host
// checks the attribute itself.
TEST(Win32HostTest, PublishNeverReplacesAReadOnlyFile) {
  ScratchDir dir;
  WriteFile(dir.path() / "Target.Bin", Bytes{'o', 'l', 'd'});
  ASSERT_TRUE(SetFileAttributesW((dir.path() / "Target.Bin").c_str(), FILE_ATTRIBUTE_READONLY));
  files::Win32Dos dos;
  files::DirToken held = files::kCurrentDirectory;
  std::string leaf;
  ASSERT_EQ(dos.HoldParent((dir.path() / "Target.Bin").string(), &held, &leaf),
            files::DosError::kNone);
  files::Entry target;
  ASSERT_EQ(dos.LookUpEntry(held, leaf, &target), files::DosError::kNone);
  files::Handle handle = 0;
  files::FileId made;
  ASSERT_EQ(dos.CreateNew(held, "LZSS_NEW.)1(", &handle, &made), files::DosError::kNone);
  (void)dos.Close(handle);
  files::PublishOptions over{.replace = true, .expected = target.id, .keep_as = "", .made = {}};
  EXPECT_EQ(dos.Publish(held, "LZSS_NEW.)1(", "Target.Bin", over), files::DosError::kAccessDenied);
  EXPECT_TRUE(ReadFile(dir.path() / "Target.Bin") == (Bytes{'o', 'l', 'd'}));
  // Writable again, it is replaced once confirmed as it is now (the change
  // of attribute is a change of the file: the earlier id no longer fits).
  ASSERT_TRUE(SetFileAttributesW((dir.path() / "Target.Bin").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(dos.Publish(held, "LZSS_NEW.)1(", "Target.Bin", over), files::DosError::kAccessDenied);
  ASSERT_EQ(dos.LookUpEntry(held, leaf, &target), files::DosError::kNone);
  over.expected = target.id;
  EXPECT_EQ(dos.Publish(held, "LZSS_NEW.)1(", "Target.Bin", over), files::DosError::kNone);
  EXPECT_TRUE(ReadFile(dir.path() / "Target.Bin").empty());
  dos.ReleaseDirectory(held);
}

// The stamp is the local time at the file's own date: a summer date and a
// winter date both read back as set, whatever the offset today.
TEST(Win32HostTest, StampsKeepTheirLocalTimeAcrossTheYear) {
  ScratchDir dir;
  files::Win32Dos dos;
  const files::DirToken held = [&] {
    files::DirToken token = files::kCurrentDirectory;
    std::string leaf;
    EXPECT_EQ(dos.HoldParent((dir.path() / "X").string(), &token, &leaf), files::DosError::kNone);
    return token;
  }();
  // 2001-07-03 04:05:06 and 2001-01-03 04:05:06.
  for (std::uint32_t date : {21u << 9 | 7u << 5 | 3u, 21u << 9 | 1u << 5 | 3u}) {
    const std::uint32_t stamp = date << 16 | (4u << 11 | 5u << 5 | 3u);
    const std::string name = "S" + std::to_string(date) + ".DAT";
    files::Handle handle = 0;
    files::FileId id;
    ASSERT_EQ(dos.CreateNew(held, name, &handle, &id), files::DosError::kNone);
    EXPECT_EQ(dos.SetStamp(handle, stamp), files::DosError::kNone);
    (void)dos.Close(handle);
    EXPECT_EQ(StampOf(dos, dir.path() / name), stamp) << name;
  }
  dos.ReleaseDirectory(held);
}

}  // namespace
}  // namespace verto
