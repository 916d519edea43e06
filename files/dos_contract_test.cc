// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The DOS services as files/dos.h promises them, stated once and run on
// the host of this build (the POSIX host, or the Win32 host in the Windows
// build) on a fresh temporary directory, and on the in-memory host. Every
// other test trusts the in-memory host to behave as the real ones do; these
// cases are where that is shown. A case a host cannot show (a link where
// links cannot be made, a Shift-JIS name where the code page is another)
// is skipped with the reason.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "files/dos.h"
#include "files/fake_dos.h"
#ifdef _WIN32
#include "files/win32_dos.h"
#else
#include "files/posix_dos.h"
#endif

namespace verto::files {
namespace {

namespace fs = std::filesystem;

// ---- The hosts. Each gives a fresh host whose current directory is an
// empty scratch directory, and ways to put a file, read one back, list the
// files and make a directory current, all with names exactly as spelled
// ('/' between components) and relative to the scratch directory. kSeparator
// is the one in the paths the host reports; NoDrive() a drive prefix that
// names nothing there; MakeLink is false where no link can be made.

#ifndef _WIN32
class PosixHost {
 public:
  // DosContractTest::Under joins path components with this separator before comparing with what
  // DirectoryPath reports, so it must be the one the host puts in its paths, not one it merely
  // accepts in names.
  static constexpr char kSeparator = '/';
  static bool SpellsShiftJis() { return true; }
  static std::string NoDrive() { return "C:"; }
  static constexpr bool kHasLinks = true;
  // True where two names that differ only in letter case can stand side by side in one directory.
  // The cases that set up such names look at this first, because on a host without them the second
  // Put would reach the first file.
  static constexpr bool kCaseVariants = true;

  // The fixed umask of 022 keeps write permission for the owner, so a file made here does not look
  // read-only because of the mask the test run inherited. The old directory and mask are kept for
  // the destructor, since both belong to the whole process. The members, dos_ included, are built
  // before the body runs, so while the old directory is still current.
  PosixHost() : old_cwd_(fs::current_path()), old_umask_(umask(022)) {
    std::string pattern = (fs::temp_directory_path() / "dos_contract.XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern holds the name of the new
    // directory afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch directory");
    // The canonical path has no symbolic links in it. The tests compare Root() with the path the
    // host reports for its current directory, and a temporary directory reached through a link
    // would be spelled differently there.
    root_ = fs::canonical(pattern).string();
    fs::current_path(root_);
  }
  // Goes back to the old directory before the scratch one is removed, so that the process is not
  // left in a directory that is gone. The error code form of remove_all keeps a failed cleanup
  // from throwing out of the destructor.
  ~PosixHost() {
    fs::current_path(old_cwd_);
    umask(old_umask_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  Dos& dos() { return dos_; }
  std::string Root() const { return root_; }
  void MakeDir(std::string_view name) { fs::create_directories(Path(name)); }
  void Put(std::string_view name, std::string_view bytes) {
    const fs::path path = Path(name);
    // Lets Put("Sub/in", ...) work without a MakeDir before it. For a plain name the parent is the
    // scratch directory itself, and nothing is made.
    fs::create_directories(path.parent_path());
    // The stream is a temporary: it is closed at the end of the statement, so the bytes have been
    // handed to the system before the next Dos call looks at the file. A file already there under
    // this exact name is overwritten.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::optional<std::string> Get(std::string_view name) const {
    const fs::path path = Path(name);
    // symlink_status looks at the entry itself, so a link gives std::nullopt even when it leads to
    // a regular file. A missing name gives std::nullopt too and does not throw.
    if (!fs::is_regular_file(fs::symlink_status(path))) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> List() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (!entry.is_directory()) names.push_back(fs::relative(entry.path(), root_).string());
    }
    // Directory iteration has no promised order, while the tests compare with literal lists. The
    // sort is by byte value, so upper case comes before lower case: "Sub/X.TXT" before "sub/a".
    std::sort(names.begin(), names.end());
    return names;
  }
  // The current directory belongs to the process, not to this object, so two real hosts cannot be
  // in use at once. An empty name leads back to the scratch directory.
  void ChangeDir(std::string_view name) { fs::current_path(Path(name)); }
  bool MakeLink(std::string_view name, std::string_view target) {
    // The target goes into the link as given and need not exist, which the CreateNew case relies
    // on for a link that leads nowhere. A failure throws, so the true below is reached only with
    // the link made.
    fs::create_symlink(std::string(target), Path(name));
    return true;
  }

 private:
  // The name must be relative: joining an absolute one with operator/ would drop root_ and reach
  // outside the scratch directory.
  fs::path Path(std::string_view name) const { return fs::path(root_) / std::string(name); }

  fs::path old_cwd_;
  mode_t old_umask_;
  std::string root_;
  PosixDos dos_;
};
using RealHost = PosixHost;
#else
// Offers the same members as PosixHost, so that the fixture and the tests compile against either.
// It differs where Win32 does: names are matched without regard to case, a read-only file resists
// deletion, and links may be refused.
class Win32Host {
 public:
  static constexpr char kSeparator = '\\';
  static constexpr bool kHasLinks = true;
  static constexpr bool kCaseVariants = false;
  static bool UnderWine() {
    // Wine's ntdll exports wine_get_version and that of Windows does not, so finding the function
    // is enough; it is not called.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }
  // Shift-JIS names need the code page of a Japanese system (932).
  static bool SpellsShiftJis() { return GetACP() == 932; }
  // The first drive letter this system does not have.
  static std::string NoDrive() {
    const DWORD drives = GetLogicalDrives();
    // Bit 0 of the mask stands for A:, so Q: is bit 16 and Z: is bit 25. The search starts at Q
    // because the early letters are the ones usually in use; with Q to Z all taken the answer is
    // B:.
    for (int letter = 'Q'; letter <= 'Z'; ++letter) {
      if ((drives & (1u << (letter - 'A'))) == 0)
        return std::string(1, static_cast<char>(letter)) + ":";
    }
    return "B:";
  }

  Win32Host() : old_cwd_(fs::current_path()) {
    const fs::path base = fs::temp_directory_path();
    // The process id is the first number tried, which keeps test programs running side by side
    // apart. create_directory gives false when the directory exists already, for instance left by
    // an earlier process with the same id, and the next number is tried; other errors throw.
    for (unsigned n = GetCurrentProcessId();; ++n) {
      const fs::path candidate = base / ("dos_contract." + std::to_string(n));
      if (fs::create_directory(candidate)) {
        root_path_ = candidate;
        break;
      }
    }
    fs::current_path(root_path_);
    // Read back from the system after the change of directory, so that Root() is spelled as the
    // system names its current directory. root_path_ keeps the path as it was made and serves the
    // file operations.
    root_ = fs::current_path().string();
  }
  // Leaves the scratch directory first, since Windows does not remove a directory that is some
  // process's current one. The attributes are reset because a read-only file cannot be deleted,
  // and the metadata case leaves such files behind.
  ~Win32Host() {
    fs::current_path(old_cwd_);
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(root_path_, ignored)) {
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(root_path_, ignored);
  }

  Dos& dos() { return dos_; }
  std::string Root() const { return root_; }
  void MakeDir(std::string_view name) { fs::create_directories(Path(name)); }
  void Put(std::string_view name, std::string_view bytes) {
    const fs::path path = Path(name);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::optional<std::string> Get(std::string_view name) const {
    // Exact: the spelling must be the entry's own.
    const fs::path path = Path(name);
    bool found = false;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(path.parent_path(), error)) {
      // Opening the path would succeed in any letter case, so the names in the directory listing
      // decide. After a publish to "OUT.BIN", asking for "Out.Bin" gives std::nullopt, as it would
      // on the POSIX host.
      if (entry.path().filename() == path.filename() && entry.is_regular_file()) found = true;
    }
    if (!found) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> List() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root_path_)) {
      if (!entry.is_directory()) {
        // generic_string puts '/' between components, so one expected list such as "Sub/OUT.BIN"
        // serves the hosts alike.
        names.push_back(fs::relative(entry.path(), root_path_).generic_string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  void ChangeDir(std::string_view name) { fs::current_path(Path(name)); }
  bool MakeLink(std::string_view name, std::string_view target) {
    // Answering false before trying lets the caller skip with its reason instead of failing on an
    // entry that is not listed as a link.
    if (UnderWine()) return false;
    const std::wstring link = Path(name).wstring();
    const std::wstring to = fs::path(std::string(target)).wstring();
    // The flag lets the call succeed without the special privilege when developer mode is on. A
    // refusal comes back as false, and the calling test skips what is left of it.
    return CreateSymbolicLinkW(link.c_str(), to.c_str(),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
  }

 private:
  fs::path Path(std::string_view name) const { return root_path_ / std::string(name); }

  fs::path old_cwd_;
  fs::path root_path_;
  std::string root_;
  Win32Dos dos_;
};
using RealHost = Win32Host;
#endif

// Wraps the in-memory host in the same members as the real ones. The scratch directory is "/work"
// in the fake's own tree, and names get that prefix on the way in and lose it on the way out, so
// that nothing on the disk or in the process's state is touched.
class FakeHost {
 public:
  static constexpr char kSeparator = '/';
  static bool SpellsShiftJis() { return true; }
  static std::string NoDrive() { return "C:"; }
  static constexpr bool kHasLinks = false;  // The test host has none.
  static constexpr bool kCaseVariants = true;

  Dos& dos() { return dos_; }
  std::string Root() const { return "/work"; }
  void MakeDir(std::string_view name) { dos_.MakeDirectory(Path(name)); }
  void Put(std::string_view name, std::string_view bytes) { dos_.PutFile(Path(name), bytes); }
  std::optional<std::string> Get(std::string_view name) const {
    // The fake's getters look names up the DOS way; this one is exact.
    const std::vector<std::string> files = dos_.ListFiles();
    // The full path must be in the list letter for letter. Only then is the lookup that ignores
    // case used, and since it prefers an exact match it reaches this very file.
    if (std::find(files.begin(), files.end(), Path(name)) == files.end()) return std::nullopt;
    return dos_.GetFileText(Path(name));
  }
  std::vector<std::string> List() const {
    std::vector<std::string> names;
    for (const std::string& path : dos_.ListFiles()) {
      // Cuts the six characters of "/work/", so "/work/Sub/X.TXT" becomes "Sub/X.TXT". The names
      // are not sorted here: they come in the order ListFiles gives, which has to be byte order
      // for the comparisons with the literal lists to hold.
      if (path.starts_with("/work/")) names.push_back(path.substr(6));
    }
    return names;
  }
  void ChangeDir(std::string_view name) { dos_.ChangeDirectory(Path(name)); }
  bool MakeLink(std::string_view, std::string_view) { return false; }

 private:
  static std::string Path(std::string_view name) { return "/work/" + std::string(name); }

  FakeDos dos_;
};

// The span points at the characters of s and copies nothing, so s must live until the call that
// takes the span returns. A literal passed in ends at its first zero byte.
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Gives a failure the same type as file contents, so that one comparison covers both:
// kFileNotFound reads as "<error 2>" in a failed expectation.
std::string ErrorText(DosError error) {
  return "<error " + std::to_string(static_cast<int>(error)) + ">";
}

using Names = std::vector<std::string>;

constexpr const char* kNoLinks =
    "this host could not make a symbolic link here (under Wine a link CreateSymbolicLinkW "
    "makes is not listed as one; Windows needs the privilege or developer mode), so the rest "
    "of this case cannot be shown";
constexpr const char* kNoCaseVariants =
    "Win32 cannot make two names that differ only in letter case (Windows' file systems ignore "
    "case, and Wine's CreateFileW reaches the name there is), so such names cannot be set up";
constexpr const char* kNoShiftJis =
    "this system's code page is not Shift-JIS (932), so a Shift-JIS name cannot be spelled "
    "on its disk";

// The test framework builds a new fixture for each test, and with it a new host_ and an empty
// scratch directory, so no test sees files of another. Since the base class depends on the type
// parameter, the test bodies reach these members through this->.
template <typename Host>
class DosContractTest : public ::testing::Test {
 protected:
  Dos& dos() { return host_.dos(); }

  // The scratch directory's path and below it relative ('/' between
  // components), as the host reports paths.
  std::string Under(std::string_view relative) const {
    std::string path = host_.Root();
    // The root alone gets no separator, as DirectoryPath gives none. On Win32 "Sub/Deep" becomes
    // the root followed by "\Sub\Deep".
    if (relative.empty()) return path;
    path += Host::kSeparator;
    for (char c : relative) path += c == '/' ? Host::kSeparator : c;
    return path;
  }

  // What a handle gives from its position to the end, in reads of 7 bytes.
  std::string Drain(Handle handle) {
    std::string out;
    // A buffer this small makes ordinary contents take several reads and so shows that the
    // position advances: "old version" arrives as 7 bytes, then 4, then a count of 0 that ends the
    // loop. A read error ends it too, and what came before is returned.
    std::uint8_t buffer[7];
    std::uint16_t got = 0;
    while (dos().Read(handle, buffer, &got) == DosError::kNone && got > 0) {
      out.append(reinterpret_cast<char*>(buffer), got);
    }
    return out;
  }

  // Opens name for reading and gives its contents, or "<error N>".
  std::string OpenAndRead(std::string_view name) {
    Handle handle = 0;
    const DosError error = dos().Open(name, &handle);
    // A failed Open gave no handle, so there is nothing to close on this path.
    if (error != DosError::kNone) return ErrorText(error);
    std::string contents = Drain(handle);
    EXPECT_EQ(dos().Close(handle), DosError::kNone);
    return contents;
  }

  // Makes name as the program makes the files it writes: its directory
  // held, the leaf created there only while no entry has it.
  DosError CreateFresh(std::string_view name, Handle* handle) {
    DirToken dir = kCurrentDirectory;
    std::string leaf;
    // When HoldParent fails no directory is held, so returning here leaves nothing to release.
    if (const DosError error = dos().HoldParent(name, &dir, &leaf); error != DosError::kNone) {
      return error;
    }
    FileId id;
    const DosError error = dos().CreateNew(dir, leaf, handle, &id);
    // The directory is released whether or not the file was made. The file's handle does not
    // depend on it: callers go on writing through the handle after this.
    dos().ReleaseDirectory(dir);
    return error;
  }

  // Creates name with the given contents through the Dos calls.
  void CreateWith(std::string_view name, std::string_view contents) {
    Handle handle = 0;
    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on to
    // its own checks.
    ASSERT_EQ(CreateFresh(name, &handle), DosError::kNone) << name;
    std::uint16_t count = 0;
    ASSERT_EQ(dos().Write(handle, Bytes(contents), &count), DosError::kNone);
    // The count is checked apart from the error, because a full disk is reported as a short count
    // with kNone.
    ASSERT_EQ(count, contents.size());
    ASSERT_EQ(dos().Close(handle), DosError::kNone);
  }

  std::int32_t Position(Handle handle) {
    // No real position is negative, so a seek that fails without storing anything shows up as -1
    // in the caller's comparison too.
    std::int32_t position = -1;
    EXPECT_EQ(dos().Seek(handle, 0, SeekOrigin::kCurrent, &position), DosError::kNone);
    return position;
  }

  std::int32_t Size(Handle handle) {
    // The position is put back afterwards, so a test can ask for the size between two steps
    // without disturbing them. It also works from past the end: with the position at 100 in a
    // 10-byte file the answer is 10 and the position is 100 again.
    const std::int32_t saved = Position(handle);
    std::int32_t size = -1;
    EXPECT_EQ(dos().Seek(handle, 0, SeekOrigin::kEnd, &size), DosError::kNone);
    std::int32_t ignored = 0;
    EXPECT_EQ(dos().Seek(handle, saved, SeekOrigin::kStart, &ignored), DosError::kNone);
    return size;
  }

  std::optional<std::uint16_t> Attributes(DirToken dir, std::string_view name) {
    std::uint16_t attr = 0;
    // Any failure becomes std::nullopt, which equals no attribute word, so a test can compare the
    // result directly with the bits it expects.
    if (dos().GetAttributes(dir, name, &attr) != DosError::kNone) return std::nullopt;
    return attr;
  }

  // A new file written beside, in a held directory: its handle is closed.
  FileId MakeNew(DirToken dir, std::string_view leaf, std::string_view contents) {
    // The checks are EXPECT and not ASSERT because a fatal assertion can stand only in a function
    // that returns void. The directory stays held for the caller, who releases it.
    Handle handle = 0;
    FileId id;
    EXPECT_EQ(dos().CreateNew(dir, leaf, &handle, &id), DosError::kNone) << leaf;
    std::uint16_t count = 0;
    EXPECT_EQ(dos().Write(handle, Bytes(contents), &count), DosError::kNone);
    // Written to, the file is the one made but no longer as it was made.
    EXPECT_EQ(dos().IdentifyHandle(handle, &id), DosError::kNone);
    EXPECT_EQ(dos().Close(handle), DosError::kNone);
    return id;
  }

  Entry LookUp(DirToken dir, std::string_view leaf) {
    // A name that is not there is no error: the entry then comes back with kind kNone, and the
    // expectation below still holds.
    Entry entry;
    EXPECT_EQ(dos().LookUpEntry(dir, leaf, &entry), DosError::kNone) << leaf;
    return entry;
  }

  Host host_;
};

// Gives the test suites readable names in place of numbers, such as DosContractTest/Posix and
// DosContractTest/Fake. The framework calls GetName once for a type, with its index, which is not
// needed here.
struct HostNames {
  template <typename Host>
  static std::string GetName(int) {
#ifdef _WIN32
    return std::is_same_v<Host, RealHost> ? "Win32" : "Fake";
#else
    return std::is_same_v<Host, RealHost> ? "Posix" : "Fake";
#endif
  }
};

using Hosts = ::testing::Types<RealHost, FakeHost>;
// Instantiates the tests below for both types in Hosts, so a case that passes for one host and
// fails for the other shows where the two behave differently.
TYPED_TEST_SUITE(DosContractTest, Hosts, HostNames);

// ---- Handles.

TYPED_TEST(DosContractTest, ReadsStopAtTheEndAndZeroByteWritesChangeNothing) {
  Dos& dos = this->dos();
  Handle handle = 0;
  std::uint16_t count = 99;
  std::int32_t position = -1;
  ASSERT_EQ(this->CreateFresh("F.BIN", &handle), DosError::kNone);
  ASSERT_EQ(dos.Write(handle, Bytes("0123456789"), &count), DosError::kNone);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(dos.Write(handle, {}, &count), DosError::kNone);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(this->Size(handle), 10);

  // A zero-byte write past the end neither truncates nor extends.
  ASSERT_EQ(dos.Seek(handle, 100, SeekOrigin::kStart, &position), DosError::kNone);
  EXPECT_EQ(position, 100);
  EXPECT_EQ(dos.Write(handle, {}, &count), DosError::kNone);
  EXPECT_EQ(this->Size(handle), 10);
  ASSERT_EQ(dos.Seek(handle, 4, SeekOrigin::kStart, &position), DosError::kNone);
  EXPECT_EQ(dos.Write(handle, {}, &count), DosError::kNone);
  EXPECT_EQ(this->Size(handle), 10);

  // A write past the end fills the gap with zeros.
  ASSERT_EQ(dos.Seek(handle, 2, SeekOrigin::kEnd, &position), DosError::kNone);
  EXPECT_EQ(position, 12);
  ASSERT_EQ(dos.Write(handle, Bytes("ab"), &count), DosError::kNone);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(this->Position(handle), 14);

  // Reads come short at the end, then give nothing and no error.
  ASSERT_EQ(dos.Seek(handle, -5, SeekOrigin::kCurrent, &position), DosError::kNone);
  EXPECT_EQ(position, 9);
  std::uint8_t buffer[64] = {};
  ASSERT_EQ(dos.Read(handle, std::span(buffer, 3), &count), DosError::kNone);
  EXPECT_EQ(count, 3);
  // The length is given explicitly because a string made from the literal alone would end at the
  // first zero byte.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), std::string("9\0\0", 3));
  ASSERT_EQ(dos.Read(handle, buffer, &count), DosError::kNone);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(dos.Read(handle, buffer, &count), DosError::kNone);
  EXPECT_EQ(count, 0);
  // Position 50 lies past the 14 bytes of the file; reading there is the same as reading at the
  // end, a count of 0 and no error.
  ASSERT_EQ(dos.Seek(handle, 50, SeekOrigin::kStart, &position), DosError::kNone);
  ASSERT_EQ(dos.Read(handle, buffer, &count), DosError::kNone);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(dos.Close(handle), DosError::kNone);
  EXPECT_EQ(this->host_.Get("F.BIN"), std::string("0123456789\0\0ab", 14));
}

TYPED_TEST(DosContractTest, PositionsReachButNeverPass0x7FFFFFFF) {
  Dos& dos = this->dos();
  Handle handle = 0;
  std::int32_t position = -1;
  ASSERT_EQ(this->CreateFresh("F.BIN", &handle), DosError::kNone);
  std::uint16_t count = 0;
  ASSERT_EQ(dos.Write(handle, Bytes("abc"), &count), DosError::kNone);
  ASSERT_EQ(dos.Seek(handle, 0x7FFFFFFF, SeekOrigin::kStart, &position), DosError::kNone);
  EXPECT_EQ(position, 0x7FFFFFFF);
  // A position other than 0 is the starting point for the failing seeks, so that one which resets
  // or moves the pointer is noticed.
  ASSERT_EQ(dos.Seek(handle, 1, SeekOrigin::kStart, &position), DosError::kNone);

  struct Case {
    std::int32_t offset;
    SeekOrigin origin;
  };
  // With size 3 and position 1 the first three land at -1: 1 - 2, 3 - 4 and 0 - 1. The last two
  // land at 0x80000000, one past the limit: 3 + 0x7FFFFFFD and 1 + 0x7FFFFFFF. A sum kept in 32
  // signed bits would overflow there.
  for (const Case& c :
       {Case{-2, SeekOrigin::kCurrent}, Case{-4, SeekOrigin::kEnd}, Case{-1, SeekOrigin::kStart},
        Case{0x7FFFFFFD, SeekOrigin::kEnd}, Case{0x7FFFFFFF, SeekOrigin::kCurrent}}) {
    SCOPED_TRACE(c.offset);
    // An arbitrary value that none of the seeks could produce, so a store on the failing path is
    // seen.
    position = 77;
    EXPECT_EQ(dos.Seek(handle, c.offset, c.origin, &position), DosError::kGeneralFailure);
    EXPECT_EQ(position, 77) << "a failed seek reported a position";
    EXPECT_EQ(this->Position(handle), 1) << "a failed seek moved the position";
  }
  // 3 + 0x7FFFFFFC is exactly 0x7FFFFFFF, so the limit itself can be reached from the end as well.
  ASSERT_EQ(dos.Seek(handle, 0x7FFFFFFC, SeekOrigin::kEnd, &position), DosError::kNone);
  EXPECT_EQ(position, 0x7FFFFFFF);

  // At the last position a write stops: nothing is written and the position stays.
  EXPECT_EQ(dos.Write(handle, Bytes("x"), &count), DosError::kNone);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(this->Position(handle), 0x7FFFFFFF);
  EXPECT_EQ(this->Size(handle), 3);
  EXPECT_EQ(dos.Close(handle), DosError::kNone);
}

TYPED_TEST(DosContractTest, OpenGivesAReadOnlyHandleAndCloseEndsIt) {
  Dos& dos = this->dos();
  this->host_.Put("R.TXT", "abc");
  Handle handle = 0;
  // Starts away from 0 so that the check after the refused write shows the count was set and not
  // merely left alone.
  std::uint16_t count = 9;
  ASSERT_EQ(dos.Open("R.TXT", &handle), DosError::kNone);
  EXPECT_EQ(dos.Write(handle, Bytes("x"), &count), DosError::kAccessDenied);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(this->Drain(handle), "abc");
  EXPECT_EQ(dos.Close(handle), DosError::kNone);
  std::uint8_t byte = 0;
  EXPECT_EQ(dos.Read(handle, std::span(&byte, 1), &count), DosError::kInvalidHandle);
  EXPECT_EQ(dos.Write(handle, Bytes("x"), &count), DosError::kInvalidHandle);
  // Nothing was opened since the first Close, so the handle number cannot have been given to
  // another file meanwhile.
  EXPECT_EQ(dos.Close(handle), DosError::kInvalidHandle);
  EXPECT_EQ(this->host_.Get("R.TXT"), "abc");
}

TYPED_TEST(DosContractTest, StampsSetOnAHandleStay) {
  Dos& dos = this->dos();
  Handle handle = 0;
  ASSERT_EQ(this->CreateFresh("S.DAT", &handle), DosError::kNone);
  // 2001-01-03 04:05:06: no change of summer time near it anywhere.
  const std::uint32_t stamp = ((21u << 9 | 1u << 5 | 3u) << 16) | (4u << 11 | 5u << 5 | 3u);
  // Packed time counts seconds in twos, so the 3 in the low bits is 6 seconds; an odd second could
  // not be read back. The year is counted from 1980, so 21 is 2001. The whole value is 0x2A2320A3.
  EXPECT_EQ(dos.SetStamp(handle, stamp), DosError::kNone);
  std::uint32_t read_back = 0;
  EXPECT_EQ(dos.GetStamp(handle, &read_back), DosError::kNone);
  EXPECT_EQ(read_back, stamp);
  EXPECT_EQ(dos.Close(handle), DosError::kNone);
  // Opened again by name, in another letter case, to show that the stamp went to the file and that
  // closing the handle did not put a newer time over it.
  ASSERT_EQ(dos.Open("s.dat", &handle), DosError::kNone);
  EXPECT_EQ(dos.GetStamp(handle, &read_back), DosError::kNone);
  EXPECT_EQ(read_back, stamp);
  EXPECT_EQ(dos.Close(handle), DosError::kNone);
  EXPECT_EQ(dos.GetStamp(handle, &read_back), DosError::kInvalidHandle);
}

// ---- Names.

TYPED_TEST(DosContractTest, LookupIgnoresCasePreferringExactThenFirstInByteOrder) {
  struct Case {
    const char* asked;
    const char* reached;
  };
  // Each file holds its own name, so the contents read back tell which of several similar names
  // was reached.
  for (const char* name : {"Abc", "only.Txt", "Sub/in"}) this->host_.Put(name, name);
  for (const Case& c : {Case{"abc", "Abc"}, Case{"ABC", "Abc"}, Case{"ONLY.TXT", "only.Txt"},
                        Case{"sUB/IN", "Sub/in"}, Case{"sub\\In", "Sub/in"}}) {
    EXPECT_EQ(this->OpenAndRead(c.asked), c.reached) << c.asked;
  }
  // Names that differ only in case, side by side.
  if (!TypeParam::kCaseVariants) GTEST_SKIP() << kNoCaseVariants;
  // "Abc" and "Sub/in" are there from above, which makes three spellings of each. An exact
  // spelling wins, and otherwise the first in byte order: "aBc" reaches "ABC", as 'B' sorts before
  // 'b'. Each component is resolved on its own, so "sUB/IN" goes to "SUB" first and then to "in"
  // inside it.
  for (const char* name : {"abc", "ABC", "sub/in", "SUB/in"}) this->host_.Put(name, name);
  for (const Case& c : {Case{"abc", "abc"}, Case{"Abc", "Abc"}, Case{"aBc", "ABC"},
                        Case{"ABc", "ABC"}, Case{"ONLY.TXT", "only.Txt"}, Case{"sub/in", "sub/in"},
                        Case{"sUB/IN", "SUB/in"}, Case{"Sub\\IN", "Sub/in"}}) {
    EXPECT_EQ(this->OpenAndRead(c.asked), c.reached) << c.asked;
  }
}

TYPED_TEST(DosContractTest, CreateMakesTheNameAsSpelledAndNeverTruncates) {
  this->host_.Put("Data.Txt", "old contents");
  this->host_.MakeDir("Sub");
  Handle handle = 0;
  // A name that differs only in letter case counts as taken, since a later lookup under DOS rules
  // could not tell the two apart.
  EXPECT_EQ(this->CreateFresh("DATA.TXT", &handle), DosError::kFileExists);
  // The directory part is looked up and reaches "Sub", while the leaf is new and keeps the
  // spelling it was asked for, as the list below shows.
  this->CreateWith("SUB/Fresh.Bin", "fresh");
  EXPECT_EQ(this->host_.List(), (Names{"Data.Txt", "Sub/Fresh.Bin"}));
  EXPECT_EQ(this->host_.Get("Data.Txt"), "old contents");
  EXPECT_EQ(this->OpenAndRead("sub/fresh.bin"), "fresh");
}

TYPED_TEST(DosContractTest, BothSeparatorsButNotInsideShiftJisPairs) {
  this->host_.MakeDir("Sub");
  this->CreateWith("sub\\Inner.Dat", "inner");
  EXPECT_EQ(this->OpenAndRead("SUB/INNER.DAT"), "inner");
  EXPECT_EQ(this->OpenAndRead("sub/../SUB/./inner.dat"), "inner");
  std::string absolute = this->host_.Root() + "/SUB/INNER.DAT";
  // Turns the whole path, its leading separator included, to backslashes. On a POSIX host it can
  // be opened only if the names are split before they reach the system, which takes '\' as an
  // ordinary character.
  std::replace(absolute.begin(), absolute.end(), '/', '\\');
  EXPECT_EQ(this->OpenAndRead(absolute), "inner");

  // 0x83 0x5C is one Shift-JIS character whose second byte is '\'.
  if (!TypeParam::SpellsShiftJis()) GTEST_SKIP() << kNoShiftJis;
  const std::string sjis_name = "\x83\x5C.TXT";
  // Were the name split at the byte 0x5C, the create would look for a directory named by the byte
  // 0x83 alone and fail with kPathNotFound.
  this->CreateWith("SUB\\" + sjis_name, "kana");
  EXPECT_EQ(this->host_.List(), (Names{"Sub/Inner.Dat", "Sub/" + sjis_name}));
  EXPECT_EQ(this->OpenAndRead("Sub/" + sjis_name), "kana");
}

TYPED_TEST(DosContractTest, MissingNamesDrivesAndDirectoriesFailWithTheirCodes) {
  Dos& dos = this->dos();
  this->host_.MakeDir("Sub");
  this->host_.Put("Sub/X.TXT", "x");
  struct Case {
    const char* name;
    DosError open;
    DosError create;
  };
  const Case cases[] = {
      {"NOPE.TXT", DosError::kFileNotFound, DosError::kNone},
      {"NODIR\\X.TXT", DosError::kPathNotFound, DosError::kPathNotFound},
      {"SUB\\X.TXT\\Y", DosError::kPathNotFound, DosError::kPathNotFound},
      {"A:X.TXT", DosError::kPathNotFound, DosError::kPathNotFound},
      {"c:\\SUB\\X.TXT", DosError::kPathNotFound, DosError::kPathNotFound},
      {"SUB", DosError::kAccessDenied, DosError::kFileExists},
  };
  for (const Case& c : cases) {
    Handle handle = 0;
    // Open comes before the create, which makes "NOPE.TXT" and would change the answer. The
    // directory "SUB" gets two codes: it cannot be opened as a file, and as an entry it makes the
    // name taken.
    EXPECT_EQ(dos.Open(c.name, &handle), c.open) << c.name;
    const DosError created = this->CreateFresh(c.name, &handle);
    EXPECT_EQ(created, c.create) << c.name;
    // Only a successful create leaves a handle to close; after a failure the variable holds
    // nothing that belongs to this loop.
    if (created == DosError::kNone) dos.Close(handle);
  }
  // A drive the host does not have names no place, whatever the call.
  std::uint16_t attr = 0;
  DirToken dir = kCurrentDirectory;
  std::string leaf;
  const std::string drive = TypeParam::NoDrive();
  EXPECT_EQ(dos.GetAttributes(kCurrentDirectory, drive + "sub\\x.txt", &attr),
            DosError::kPathNotFound);
  EXPECT_EQ(dos.SetAttributes(kCurrentDirectory, drive + "SUB\\X.TXT", kAttrArchive),
            DosError::kPathNotFound);
  // CountMatches has no error to return, so a place that does not exist counts as 0 matches.
  EXPECT_EQ(dos.CountMatches(drive + "SUB\\*.*"), 0);
  EXPECT_EQ(dos.HoldParent(drive + "SUB\\X.TXT", &dir, &leaf), DosError::kPathNotFound);
  // Only the one plain name was created.
  EXPECT_EQ(this->host_.List(), (Names{"NOPE.TXT", "Sub/X.TXT"}));
}

// ---- Entries by name: attributes, wildcards.

TYPED_TEST(DosContractTest, AttributesFollowTheReadOnlyBit) {
  Dos& dos = this->dos();
  this->host_.Put("File.Txt", "x");
  this->host_.MakeDir("Dir");
  EXPECT_EQ(this->Attributes(kCurrentDirectory, "FILE.TXT"), kAttrArchive);
  EXPECT_EQ(this->Attributes(kCurrentDirectory, "dir"), kAttrDirectory);
  std::uint16_t attr = 0;
  EXPECT_EQ(dos.GetAttributes(kCurrentDirectory, "NONE", &attr), DosError::kFileNotFound);
  EXPECT_EQ(dos.GetAttributes(kCurrentDirectory, "NODIR\\NONE", &attr), DosError::kPathNotFound);
  EXPECT_EQ(dos.SetAttributes(kCurrentDirectory, "NONE", kAttrArchive), DosError::kFileNotFound);

  // 0x20 with 0x01 is 0x21. The archive bit is there for any regular file, so in practice the call
  // turns the read-only bit on, and the later one with 0x20 alone turns it off again.
  ASSERT_EQ(dos.SetAttributes(kCurrentDirectory, "file.txt", kAttrArchive | kAttrReadOnly),
            DosError::kNone);
  EXPECT_EQ(this->Attributes(kCurrentDirectory, "FILE.TXT"), kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(this->OpenAndRead("FILE.TXT"), "x") << "a read-only file can still be read";

  ASSERT_EQ(dos.SetAttributes(kCurrentDirectory, "FILE.TXT", kAttrArchive), DosError::kNone);
  EXPECT_EQ(this->Attributes(kCurrentDirectory, "FILE.TXT"), kAttrArchive);
  // Setting attributes through "file.txt" and "FILE.TXT" must not respell the entry or touch its
  // contents.
  EXPECT_EQ(this->host_.List(), Names{"File.Txt"});
  EXPECT_EQ(this->host_.Get("File.Txt"), "x");
}

TYPED_TEST(DosContractTest, CountMatchesUsesDosWildcardsOverEveryKindOfEntry) {
  for (const char* name :
       {"ONE.TXT", "two.txt", "THREE.DOC", "noext", "Sub/x.Txt", "Sub/y.c", "LZSS_WRK.)1("}) {
    this->host_.Put(name, "");
  }
  this->host_.MakeDir("Dir.Txt");
  struct Case {
    const char* pattern;
    std::uint16_t count;
  };
  const Case cases[] = {
      {"*.TXT", 3},      {"*.*", 7},          {"*", 2},           {"T*.*", 2},       {"T??.TXT", 1},
      {"????.*", 4},     {"?.TXT", 0},        {"NOEXT", 1},       {"SUB", 1},        {"dir.txt", 1},
      {"sub\\*.TXT", 1}, {"SUB/*.*", 2},      {"MISSING.TXT", 0}, {"NODIR\\*.*", 0}, {"ONE.TX?", 1},
      {"*.)1(", 1},      {"LZSS_WRK.)?(", 1}, {"SUB\\", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(this->dos().CountMatches(c.pattern), c.count) << c.pattern;
}

// ---- Held directories.

TYPED_TEST(DosContractTest, HeldDirectoryIsReachedAfterTheCurrentOneChanged) {
  Dos& dos = this->dos();
  const std::string root = this->host_.Root();
  // The same name, apart from its case, in both directories: a call that used the current
  // directory in place of the held one would still find a file, and only the attributes and
  // contents give it away.
  this->host_.Put("Victim.Tmp", "outer");
  this->host_.Put("Sub/VICTIM.TMP", "inner");
  const DirToken held = dos.CaptureDirectory();
  ASSERT_NE(held, kCurrentDirectory);
  EXPECT_EQ(dos.DirectoryPath(held), root);
  this->host_.ChangeDir("Sub");
  EXPECT_EQ(dos.DirectoryPath(kCurrentDirectory), this->Under("Sub"));
  EXPECT_EQ(dos.DirectoryPath(held), root);

  // The current directory is "Sub" by now. The read-only bit must appear on the outer file and not
  // on the inner one, which the next two lines check.
  EXPECT_EQ(dos.SetAttributes(held, "victim.tmp", kAttrArchive | kAttrReadOnly), DosError::kNone);
  EXPECT_EQ(this->Attributes(held, "VICTIM.TMP"), kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(this->Attributes(kCurrentDirectory, "VICTIM.TMP"), kAttrArchive);
  EXPECT_EQ(dos.SetAttributes(held, "VICTIM.TMP", kAttrArchive), DosError::kNone);
  EXPECT_EQ(this->Attributes(held, "VICTIM.TMP"), kAttrArchive);
  std::uint16_t attr = 0;
  EXPECT_EQ(dos.GetAttributes(held, "MISSING.TMP", &attr), DosError::kFileNotFound);
  EXPECT_EQ(this->OpenAndRead("VICTIM.TMP"), "inner");
  // Names inside a held directory may go down into it.
  EXPECT_EQ(this->Attributes(held, "sub\\victim.tmp"), kAttrArchive);
  dos.ReleaseDirectory(held);
  this->host_.ChangeDir("");
}

// ---- Writing beside, then publishing.

TYPED_TEST(DosContractTest, HoldParentHoldsTheDirectoryOfTheLastComponent) {
  Dos& dos = this->dos();
  const std::string root = this->host_.Root();
  this->host_.MakeDir("Sub/Deep");
  struct Case {
    std::string name;
    DosError error;
    std::string path;  // Of the held directory.
    std::string leaf;
  };
  // The last component need not be free or name a file: "sub" is a directory, yet it is simply the
  // leaf in the root. Leaves keep the spelling given, while the held path has that of the disk. A
  // trailing separator, "." and ".." leave no leaf to create, hence kAccessDenied.
  const Case cases[] = {
      {"New.Vtx", DosError::kNone, root, "New.Vtx"},
      {"sub\\New.Vtx", DosError::kNone, this->Under("Sub"), "New.Vtx"},
      {"SUB/DEEP/x", DosError::kNone, this->Under("Sub/Deep"), "x"},
      {root + "/sub/Y", DosError::kNone, this->Under("Sub"), "Y"},
      {"sub", DosError::kNone, root, "sub"},
      {"SUB\\", DosError::kAccessDenied, "", ""},
      {"..", DosError::kAccessDenied, "", ""},
      {"sub/.", DosError::kAccessDenied, "", ""},
      {"NODIR\\X", DosError::kPathNotFound, "", ""},
      {"A:X", DosError::kPathNotFound, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirToken dir = kCurrentDirectory;
    std::string leaf;
    ASSERT_EQ(dos.HoldParent(c.name, &dir, &leaf), c.error);
    // On failure no directory was held, so the checks and the release below do not apply.
    if (c.error != DosError::kNone) continue;
    EXPECT_NE(dir, kCurrentDirectory);
    EXPECT_EQ(dos.DirectoryPath(dir), c.path);
    EXPECT_EQ(leaf, c.leaf);
    dos.ReleaseDirectory(dir);
  }

  // The held directory stays where it was when the current one changes.
  DirToken dir = kCurrentDirectory;
  std::string leaf;
  ASSERT_EQ(dos.HoldParent("SUB\\OUT.BIN", &dir, &leaf), DosError::kNone);
  // Were the create or the publish to follow the current directory, "OUT.BIN" would end up in
  // "Sub/Deep" and the list at the end would show it.
  this->host_.ChangeDir("Sub/Deep");
  this->MakeNew(dir, "LZSS_NEW.)1(", "made");
  ASSERT_EQ(dos.Publish(dir, "LZSS_NEW.)1(", leaf, {}), DosError::kNone);
  dos.ReleaseDirectory(dir);
  this->host_.ChangeDir("");
  EXPECT_EQ(this->host_.List(), Names{"Sub/OUT.BIN"});
  EXPECT_EQ(this->host_.Get("Sub/OUT.BIN"), "made");
}

TYPED_TEST(DosContractTest, LookUpEntryGivesTheSpellingOnDiskAndTheKind) {
  this->host_.Put("abc", "1");
  this->host_.Put("Other", "2");
  this->host_.MakeDir("Sub");
  struct Case {
    const char* leaf;
    EntryKind kind;
    const char* name;
  };
  for (const Case& c :
       {Case{"abc", EntryKind::kFile, "abc"}, Case{"aBC", EntryKind::kFile, "abc"},
        Case{"SUB", EntryKind::kDirectory, "Sub"}, Case{"none", EntryKind::kNone, ""}}) {
    SCOPED_TRACE(c.leaf);
    const Entry entry = this->LookUp(kCurrentDirectory, c.leaf);
    EXPECT_EQ(entry.kind, c.kind);
    EXPECT_EQ(entry.name, c.name);
  }
  // Ids tell files apart and do not depend on how the name was spelled: two files differ, while
  // one file reached through two spellings gives equal ids.
  EXPECT_NE(this->LookUp(kCurrentDirectory, "abc").id, this->LookUp(kCurrentDirectory, "OTHER").id);
  EXPECT_EQ(this->LookUp(kCurrentDirectory, "abc").id, this->LookUp(kCurrentDirectory, "ABC").id);
  // A condition around the block and not a skip, so that a host without case variants still runs
  // the checks after it.
  if constexpr (TypeParam::kCaseVariants) {
    this->host_.Put("ABC", "3");
    // With both names there, "aBC" has no exact match and goes to "ABC", which sorts first; before
    // the Put above it went to "abc".
    EXPECT_EQ(this->LookUp(kCurrentDirectory, "aBC").name, "ABC");
    EXPECT_EQ(this->LookUp(kCurrentDirectory, "abc").name, "abc");
    EXPECT_NE(this->LookUp(kCurrentDirectory, "abc").id, this->LookUp(kCurrentDirectory, "ABC").id);
  }

  // Names with a directory part are no leaves.
  Entry entry;
  // These are refused with an error, unlike a plain name that is missing, which is no error. The
  // call works on one entry of the given directory and must not be led out of it or further down.
  for (const char* leaf : {"", ".", "..", "Sub/x", "Sub\\x"}) {
    EXPECT_NE(this->dos().LookUpEntry(kCurrentDirectory, leaf, &entry), DosError::kNone) << leaf;
  }
  if constexpr (TypeParam::kHasLinks) {
    if (!this->host_.MakeLink("Link", "abc")) GTEST_SKIP() << kNoLinks;
    entry = this->LookUp(kCurrentDirectory, "LINK");
    EXPECT_EQ(entry.kind, EntryKind::kLink) << "a link was followed";
    EXPECT_EQ(entry.name, "Link");
  }

  // A '\\' that ends a Shift-JIS pair does not split a leaf.
  if (!TypeParam::SpellsShiftJis()) GTEST_SKIP() << kNoShiftJis;
  const std::string sjis = "\x83\x5C.TXT";
  // The id taken after the write must equal the one a lookup by the same name gives, which shows
  // that the create and the lookup both took the name as one leaf.
  const FileId made = this->MakeNew(kCurrentDirectory, sjis, "kana");
  entry = this->LookUp(kCurrentDirectory, sjis);
  EXPECT_EQ(entry.kind, EntryKind::kFile);
  EXPECT_EQ(entry.id, made);
  EXPECT_EQ(this->dos().Publish(kCurrentDirectory, sjis, "\x83\x5C.BIN", {}), DosError::kNone);
  EXPECT_EQ(this->host_.Get("\x83\x5C.BIN"), "kana");
}

TYPED_TEST(DosContractTest, CreateNewMakesOnlyAFreeNameReadableAndWritable) {
  Dos& dos = this->dos();
  this->host_.Put("Taken.Txt", "taken");
  this->host_.MakeDir("Dir");
  const DirToken dir = dos.CaptureDirectory();
  Handle handle = 0;
  FileId id;
  ASSERT_EQ(dos.CreateNew(dir, "Fresh.)1(", &handle, &id), DosError::kNone);
  std::uint16_t count = 0;
  ASSERT_EQ(dos.Write(handle, Bytes("written"), &count), DosError::kNone);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(dos.Commit(handle), DosError::kNone);
  std::int32_t position = 0;
  ASSERT_EQ(dos.Seek(handle, 2, SeekOrigin::kStart, &position), DosError::kNone);
  // Reading back from offset 2 of "written" through the same handle shows that it was opened for
  // reading as well as writing.
  EXPECT_EQ(this->Drain(handle), "itten");
  // The id CreateNew gave is the empty file; written to, it is another
  // version of the same file.
  FileId written;
  ASSERT_EQ(dos.IdentifyHandle(handle, &written), DosError::kNone);
  // Only the inode is compared: size and change time are part of a FileId too, and the write moved
  // them on, so the whole ids would differ.
  EXPECT_EQ(written.inode, id.inode);
  id = written;
  EXPECT_EQ(dos.Close(handle), DosError::kNone);
  const Entry made = this->LookUp(dir, "FRESH.)1(");
  EXPECT_EQ(made.kind, EntryKind::kFile);
  EXPECT_EQ(made.name, "Fresh.)1(");
  EXPECT_EQ(made.id, id);

  // A directory blocks a name as a file does, and so does the file made just above. The directory
  // is searched without regard to case before anything is made.
  for (const char* taken : {"Taken.Txt", "TAKEN.TXT", "taken.txt", "DIR", "fresh.)1("}) {
    SCOPED_TRACE(taken);
    handle = 0;
    EXPECT_EQ(dos.CreateNew(dir, taken, &handle, &id), DosError::kFileExists);
  }
  for (const char* bad : {"", "..", "Dir/x"}) {
    EXPECT_NE(dos.CreateNew(dir, bad, &handle, &id), DosError::kNone) << bad;
  }
  dos.ReleaseDirectory(dir);
  EXPECT_EQ(this->host_.Get("Taken.Txt"), "taken");
  EXPECT_EQ(this->host_.Get("Fresh.)1("), "written");
  if constexpr (TypeParam::kHasLinks) {
    // A link in the way, even one that leads nowhere, is never followed.
    if (!this->host_.MakeLink("Planted", "Target.Txt")) GTEST_SKIP() << kNoLinks;
    const DirToken again = dos.CaptureDirectory();
    EXPECT_EQ(dos.CreateNew(again, "PLANTED", &handle, &id), DosError::kFileExists);
    EXPECT_EQ(dos.CreateNew(again, "Planted", &handle, &id), DosError::kFileExists);
    // The link leads to a name that does not exist. A create that followed it would have made
    // "Target.Txt", so its absence shows that the link itself was taken as the entry in the way.
    EXPECT_EQ(this->host_.Get("Target.Txt"), std::nullopt);
    dos.ReleaseDirectory(again);
  }
}

TYPED_TEST(DosContractTest, CopyMetadataCarriesTheReadOnlyBit) {
  Dos& dos = this->dos();
  this->host_.Put("Plain.Txt", "p");
  this->host_.Put("Locked.Txt", "l");
  this->host_.MakeDir("Dir");
  ASSERT_EQ(dos.SetAttributes(kCurrentDirectory, "LOCKED.TXT", kAttrArchive | kAttrReadOnly),
            DosError::kNone);
  const DirToken dir = dos.CaptureDirectory();
  struct Case {
    const char* like;
    DosError error;
    std::uint16_t attributes;
  };
  int n = 0;
  // "Dir" is no regular file, so the call succeeds and changes nothing. "Missing" is an error, but
  // the new file keeps its ordinary attributes and can still be written.
  for (const Case& c : {Case{"Locked.Txt", DosError::kNone, kAttrArchive | kAttrReadOnly},
                        Case{"Plain.Txt", DosError::kNone, kAttrArchive},
                        Case{"Dir", DosError::kNone, kAttrArchive},
                        Case{"Missing", DosError::kFileNotFound, kAttrArchive}}) {
    SCOPED_TRACE(c.like);
    const std::string temp = "LZSS_NEW.)" + std::to_string(++n) + "(";
    Handle handle = 0;
    FileId id;
    ASSERT_EQ(dos.CreateNew(dir, temp, &handle, &id), DosError::kNone);
    // Done before the write, so that the "Locked.Txt" row tests writing through a handle whose
    // file has just become read-only.
    EXPECT_EQ(dos.CopyMetadata(dir, c.like, handle), c.error);
    // The handle stays open for writing whatever the mode became.
    std::uint16_t count = 0;
    EXPECT_EQ(dos.Write(handle, Bytes("data"), &count), DosError::kNone);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(dos.Close(handle), DosError::kNone);
    EXPECT_EQ(this->Attributes(dir, temp), c.attributes);
    EXPECT_EQ(this->host_.Get(temp), "data");
  }
  dos.ReleaseDirectory(dir);
}

TYPED_TEST(DosContractTest, PublishIntoAFreeNameNeverTakesATakenOne) {
  Dos& dos = this->dos();
  this->host_.Put("Taken.Vtx", "there");
  const DirToken dir = dos.CaptureDirectory();
  this->MakeNew(dir, "LZSS_VTX.)1(", "one");
  this->MakeNew(dir, "LZSS_VTX.)2(", "two");
  // The exact name, the same name in other letters, and another file still waiting to be
  // published. The file to publish must stay where it is after each refusal, or the next round
  // would fail with kFileNotFound instead.
  for (const char* taken : {"Taken.Vtx", "TAKEN.VTX", "LZSS_VTX.)2("}) {
    EXPECT_EQ(dos.Publish(dir, "LZSS_VTX.)1(", taken, {}), DosError::kFileExists) << taken;
  }
  EXPECT_EQ(this->host_.List(), (Names{"LZSS_VTX.)1(", "LZSS_VTX.)2(", "Taken.Vtx"}));
  EXPECT_EQ(this->host_.Get("Taken.Vtx"), "there");
  EXPECT_EQ(this->host_.Get("LZSS_VTX.)2("), "two");

  EXPECT_EQ(dos.Publish(dir, "LZSS_VTX.)1(", "New.Vtx", {}), DosError::kNone);
  // The first publish moved the file and did not copy it, so its old name no longer names
  // anything.
  EXPECT_EQ(dos.Publish(dir, "LZSS_VTX.)1(", "Other.Vtx", {}), DosError::kFileNotFound);
  EXPECT_EQ(this->host_.List(), (Names{"LZSS_VTX.)2(", "New.Vtx", "Taken.Vtx"}));
  EXPECT_EQ(this->host_.Get("New.Vtx"), "one");
  dos.ReleaseDirectory(dir);
}

TYPED_TEST(DosContractTest, PublishOverReplacesOnlyTheExpectedEntry) {
  Dos& dos = this->dos();
  this->host_.Put("Target.Bin", "old version");
  this->host_.Put("Other.Bin", "another file");
  this->host_.Put("Taken.Bak", "a backup already there");
  this->host_.MakeDir("Dir");
  const DirToken dir = dos.CaptureDirectory();
  const FileId target = this->LookUp(dir, "target.bin").id;
  const FileId other = this->LookUp(dir, "OTHER.BIN").id;
  this->MakeNew(dir, "LZSS_NEW.)1(", "new version");

  // Not the entry the caller confirmed: nothing changes.
  const auto before = this->host_.List();
  // The expected id belongs to "Other.Bin" while the name given is "Target.Bin". The refusal must
  // come before the old file is kept aside, so "Old.Bak" must not appear in the list either.
  PublishOptions wrong{.replace = true, .expected = other, .keep_as = "Old.Bak", .made = {}};
  EXPECT_EQ(dos.Publish(dir, "LZSS_NEW.)1(", "Target.Bin", wrong), DosError::kAccessDenied);
  // The id here is the right one for the entry, so the refusal rests on its being a directory and
  // not on a mismatch.
  PublishOptions over_dir{
      .replace = true, .expected = this->LookUp(dir, "DIR").id, .keep_as = "", .made = {}};
  EXPECT_EQ(dos.Publish(dir, "LZSS_NEW.)1(", "Dir", over_dir), DosError::kAccessDenied);
  // The expected file exists, but under another name. A final name that is free is refused when a
  // replacement was asked for, so that a target removed meanwhile is noticed.
  PublishOptions gone{.replace = true, .expected = target, .keep_as = "", .made = {}};
  EXPECT_EQ(dos.Publish(dir, "LZSS_NEW.)1(", "Missing.Bin", gone), DosError::kAccessDenied);
  EXPECT_EQ(this->host_.List(), before);
  EXPECT_EQ(this->host_.Get("Target.Bin"), "old version");

  // The confirmed entry: replaced in one step, the old version kept aside.
  PublishOptions right{.replace = true, .expected = target, .keep_as = "Old.Bak", .made = {}};
  EXPECT_EQ(dos.Publish(dir, "LZSS_NEW.)1(", "Target.Bin", right), DosError::kNone);
  EXPECT_EQ(this->host_.List(), (Names{"Old.Bak", "Other.Bin", "Taken.Bak", "Target.Bin"}));
  EXPECT_EQ(this->host_.Get("Target.Bin"), "new version");
  EXPECT_EQ(this->host_.Get("Old.Bak"), "old version");
  // The same file, moved: its change time moved on.
  EXPECT_EQ(this->LookUp(dir, "OLD.BAK").id.inode, target.inode);

  // A kept name taken meanwhile (in any letter case) stays as it was, and
  // the file that was to be kept is not replaced either.
  const FileId replaced = this->LookUp(dir, "TARGET.BIN").id;
  this->MakeNew(dir, "LZSS_NEW.)2(", "third version");
  PublishOptions taken{.replace = true, .expected = replaced, .keep_as = "TAKEN.BAK", .made = {}};
  EXPECT_EQ(dos.Publish(dir, "LZSS_NEW.)2(", "Target.Bin", taken), DosError::kAccessDenied);
  EXPECT_EQ(this->host_.Get("Target.Bin"), "new version");
  EXPECT_EQ(this->host_.Get("Taken.Bak"), "a backup already there");
  EXPECT_EQ(this->host_.List(),
            (Names{"LZSS_NEW.)2(", "Old.Bak", "Other.Bin", "Taken.Bak", "Target.Bin"}));
  dos.ReleaseDirectory(dir);
}

TYPED_TEST(DosContractTest, DeleteIfSameDeletesOnlyThatFile) {
  Dos& dos = this->dos();
  const DirToken dir = dos.CaptureDirectory();
  const FileId first = this->MakeNew(dir, "LZSS_WRK.)1(", "first");
  const FileId second = this->MakeNew(dir, "LZSS_WRK.)2(", "second");
  EXPECT_NE(first, second);
  // The file exists but the id is that of its neighbour, so it stays. A wrong id is kAccessDenied,
  // a name that is not there kFileNotFound, and the caller can tell the two apart.
  EXPECT_EQ(dos.DeleteIfSame(dir, "LZSS_WRK.)1(", second), DosError::kAccessDenied);
  EXPECT_EQ(dos.DeleteIfSame(dir, "lzss_wrk.)1(", first), DosError::kFileNotFound)
      << "the name is used as spelled";
  EXPECT_EQ(this->host_.List(), (Names{"LZSS_WRK.)1(", "LZSS_WRK.)2("}));
  EXPECT_EQ(dos.DeleteIfSame(dir, "LZSS_WRK.)1(", first), DosError::kNone);
  EXPECT_EQ(dos.DeleteIfSame(dir, "LZSS_WRK.)1(", first), DosError::kFileNotFound);
  EXPECT_EQ(this->host_.List(), Names{"LZSS_WRK.)2("});

  // A file that took the name since is not the one that was made.
  ASSERT_EQ(dos.Publish(dir, "LZSS_WRK.)2(", "LZSS_WRK.)1(", {}), DosError::kNone);
  EXPECT_EQ(dos.DeleteIfSame(dir, "LZSS_WRK.)1(", first), DosError::kAccessDenied);
  EXPECT_EQ(this->host_.Get("LZSS_WRK.)1("), "second");
  dos.ReleaseDirectory(dir);
}

}  // namespace
}  // namespace verto::files
