// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The DOS services the program stands on, as one interface. PosixDos maps
// them onto a POSIX host (files/posix_dos.h); FakeDos (files/fake_dos.h) is an
// in-memory host for tests that can make any call fail.
//
// Every name-taking call treats names the DOS way: letter case is ignored
// when an existing file or directory is looked up (an exact match is
// preferred), '/' and '\' both separate directories (a '\' that is the second
// byte of a Shift-JIS character does not), and a drive prefix such as "A:"
// names a drive the host does not have. errno never leaves the host
// implementation: failures come back as DOS error codes.
//
// Each call but ReleaseDirectory (which destructors call) and HoldBreaks
// first looks for a pending break (Ctrl-C, SIGINT, SIGTERM, SIGHUP); when
// one is pending it ends the program through base::EndProgram(255) instead
// of doing its work, until HoldBreaks.

#ifndef VERTO_FILES_DOS_H_
#define VERTO_FILES_DOS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace verto::files {

using Handle = std::uint16_t;
inline constexpr Handle kStdOutHandle = 1;
inline constexpr Handle kConsoleHandle = 2;

/// The DOS error codes the program reasons about.
enum class DosError : std::uint16_t {
  kNone = 0,
  kInvalidFunction = 1,  ///< The host has no such service.
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,  ///< No handle left: the program stops with message 36.
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInvalidDrive = 15,
  kNoMoreFiles = 18,
  kDiskFull = 39,    ///< Data could not reach the disk for want of room (Commit).
  kFileExists = 80,  ///< CreateNew or Publish: the name is taken.
  kWriteFault = 29,
  kReadFault = 30,
  kGeneralFailure = 31,
};

enum class SeekOrigin : std::uint8_t { kStart = 0, kCurrent = 1, kEnd = 2 };

/// A directory held open so that later requests reach it even after the
/// current directory changed. kCurrentDirectory means "the current one now".
using DirToken = int;
inline constexpr DirToken kCurrentDirectory = -1;

/// DOS attribute bits (function 43h).
inline constexpr std::uint16_t kAttrReadOnly = 0x01;
inline constexpr std::uint16_t kAttrDirectory = 0x10;
inline constexpr std::uint16_t kAttrArchive = 0x20;

/// What a directory entry is, looked at without following a link.
enum class EntryKind : std::uint8_t { kNone, kFile, kDirectory, kLink, kOther };

/// Tells files apart, and a file from itself changed: two entries with the
/// same FileId are the same file, unchanged since the id was taken.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  /// When the file was made, where the host keeps it (0: unknown), so that a
  /// file made later under the same inode number is another file.
  std::uint64_t birth = 0;
  /// When the file's data or metadata last changed, as finely as the host
  /// keeps it (0: unknown). With the size it tells a file made later under a
  /// freed inode number apart also where the host keeps no birth time.
  std::uint64_t change = 0;
  std::uint64_t size = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

/// An entry found in a directory.
struct Entry {
  EntryKind kind = EntryKind::kNone;  ///< kNone: no entry has the name.
  std::string name;                   ///< The name as spelled on the disk.
  FileId id;
};

/// How Publish puts a finished file in place.
struct PublishOptions {
  /// False: the final name must be free and stays so until the file takes it;
  /// nothing that appears there meanwhile is replaced. True: the final name
  /// must still be the entry `expected`, which the file replaces in one step.
  bool replace = false;
  FileId expected;
  /// With replace: the replaced file keeps this second name in the same
  /// directory (unless that name was taken meanwhile).
  std::string keep_as;
  /// The file the run made under temp, as IdentifyHandle gave it last: only
  /// that file is published (an empty id: whatever temp names).
  FileId made;
};

class Dos {
 public:
  virtual ~Dos() = default;

  /// 3Dh: opens an existing regular file for reading only; anything else (a
  /// directory, a FIFO, a device) is kAccessDenied, and nothing waits.
  [[nodiscard]] virtual DosError Open(std::string_view name, Handle* handle) = 0;
  /// 3Eh.
  virtual DosError Close(Handle handle) = 0;
  /// 3Fh: reads up to buffer.size() bytes (at most 65535); *count is what arrived, 0 at the end.
  [[nodiscard]] virtual DosError Read(Handle handle, std::span<std::uint8_t> buffer,
                                      std::uint16_t* count) = 0;
  /// 40h: writes data (at most 65535 bytes); *count is what was written. A full disk is no
  /// error: it shows as a count below data.size(). A zero-byte write changes nothing.
  [[nodiscard]] virtual DosError Write(Handle handle, std::span<const std::uint8_t> data,
                                       std::uint16_t* count) = 0;
  /// Moves up to count bytes from the current position of from to the
  /// current position of to inside the host, without passing them through
  /// the program; both positions advance by *moved, the bytes that reached
  /// to. kNone: count bytes moved, or fewer because from ended. Any other
  /// result (the host cannot move them: kInvalidFunction; or a transfer
  /// failed, a full disk included) says nothing more: the caller goes on
  /// from there with Read and Write, which report what is wrong. DOS has no
  /// such service; a host without one answers kInvalidFunction at once.
  [[nodiscard]] virtual DosError MoveBytes(Handle from, Handle to, std::uint32_t count,
                                           std::uint32_t* moved) {
    (void)from;
    (void)to;
    (void)count;
    *moved = 0;
    return DosError::kInvalidFunction;
  }
  /// 42h: moves the file pointer; *position is the new position from the start.
  virtual DosError Seek(Handle handle, std::int32_t offset, SeekOrigin origin,
                        std::int32_t* position) = 0;
  /// 57h: the modification time as MS-DOS packed time (low word) and date (high word).
  virtual DosError GetStamp(Handle handle, std::uint32_t* stamp) = 0;
  virtual DosError SetStamp(Handle handle, std::uint32_t stamp) = 0;
  /// The attribute word of the file open on handle, as GetAttributes gives it
  /// for its name, and setting it: through the open file, so that what its
  /// name names meanwhile plays no part. DOS has no such service.
  virtual DosError GetHandleAttributes(Handle handle, std::uint16_t* attr) = 0;
  virtual DosError SetHandleAttributes(Handle handle, std::uint16_t attr) = 0;
  /// The FileId of the file open on handle, as LookUpEntry gives it for its name.
  virtual DosError IdentifyHandle(Handle handle, FileId* id) = 0;

  /// 43h, inside a held directory. Regular file 0x20, plus 0x01 when not writable;
  /// directory 0x10. Setting 0x01 removes write permission, clearing it restores the owner's.
  virtual DosError GetAttributes(DirToken dir, std::string_view name, std::uint16_t* attr) = 0;
  virtual DosError SetAttributes(DirToken dir, std::string_view name, std::uint16_t attr) = 0;
  /// 4Eh/4Fh: counts the directory entries that match a name with DOS wildcards
  /// ('*' fills the rest of the name or extension, '?' is one character), any kind of entry.
  virtual std::uint16_t CountMatches(std::string_view pattern) = 0;

  /// 19h/47h: holds the current directory. Release with ReleaseDirectory.
  virtual DirToken CaptureDirectory() = 0;
  virtual void ReleaseDirectory(DirToken dir) = 0;
  /// The held directory's full path as the host names it ("/home/user/work", "/").
  virtual std::string DirectoryPath(DirToken dir) = 0;
  /// The directory part of name (everything up to its last separator) as the
  /// host spells it, name taken inside the held directory dir: each component
  /// that names an existing entry in that entry's spelling (found the way the
  /// other calls find names), "." and ".." and every component from the first
  /// one that names nothing on as given; '/' after each component. A leading
  /// separator stays, so an absolute name gives an absolute path. "" when name
  /// has no directory part. Cannot fail.
  virtual std::string SpelledDirectory(DirToken dir, std::string_view name) = 0;

  // ---- Writing beside a final name, then publishing. A command never opens
  // for writing, truncates or deletes a file it did not create: it writes a
  // fresh file under a free name in the final name's directory and moves it
  // into place once complete.

  /// Holds the directory that the directory part of name names (the current
  /// directory for a bare name), resolved as names are; *leaf gets the last
  /// component as spelled. kPathNotFound when there is no such directory,
  /// kAccessDenied when name has no last component. Release with ReleaseDirectory.
  virtual DosError HoldParent(std::string_view name, DirToken* dir, std::string* leaf) = 0;
  /// The entry of a held directory whose name equals leaf ignoring case (the
  /// exact spelling preferred), looked at without following a link; kind
  /// kNone (and no error) when there is none.
  virtual DosError LookUpEntry(DirToken dir, std::string_view leaf, Entry* entry) = 0;
  /// 5Bh: creates leaf inside a held directory, open for reading and writing,
  /// only when no entry has that name in any letter case (else kFileExists);
  /// never through a link. *id identifies the new file.
  [[nodiscard]] virtual DosError CreateNew(DirToken dir, std::string_view leaf, Handle* handle,
                                           FileId* id) = 0;
  /// 68h: the file's data and size reach the disk. kDiskFull when they cannot
  /// for want of room, another error when they cannot otherwise.
  [[nodiscard]] virtual DosError Commit(Handle handle) = 0;
  /// The file open on handle is to be committed and published when it is
  /// complete: the host may send what is written to it to the disk as the
  /// writes go on, so that the Commit waits for little. Nothing else
  /// changes; DOS has no such service.
  virtual void ExpectCommit(Handle handle) { (void)handle; }
  /// The file open on handle takes the mode, and where the host allows the
  /// owner, group and extended attributes (access lists among them), of the
  /// regular file like inside dir. Nothing happens when like is no regular file.
  virtual DosError CopyMetadata(DirToken dir, std::string_view like, Handle handle) = 0;
  /// Moves the entry temp of a held directory to final_name there in one step,
  /// as options say; then the directory itself reaches the disk. kFileExists
  /// when a free final name was taken meanwhile, kAccessDenied when the entry
  /// to replace is not the expected one, temp is not the file made, or the
  /// host refuses; nothing changed then. kWriteFault: the file took its name
  /// but the directory could not be made to reach the disk.
  [[nodiscard]] virtual DosError Publish(DirToken dir, std::string_view temp,
                                         std::string_view final_name,
                                         const PublishOptions& options) = 0;
  /// Deletes leaf inside a held directory only while it is still the file id
  /// (the same file, whatever changed in it since the id was taken).
  virtual DosError DeleteIfSame(DirToken dir, std::string_view leaf, FileId id) = 0;

  /// One key from the keyboard, raw: no echo, Ctrl-C as 03h, the previous
  /// mode restored afterwards, also when standard input is redirected.
  /// std::nullopt when there is no keyboard to read from: no terminal, or
  /// one that went away during the wait.
  virtual std::optional<std::uint8_t> ReadConsoleKey() = 0;

  /// 3700h: the switch character.
  virtual char SwitchChar() = 0;
  /// 30h: the major version number.
  virtual std::uint8_t MajorVersion() = 0;
  /// Reserves bytes for the old-file image; false when the process cannot get them.
  [[nodiscard]] virtual bool ReserveMemory(std::uint32_t bytes) = 0;
  /// The bytes the process can still get, for message 38.
  virtual std::uint32_t FreeMemoryBytes() = 0;
  /// Ends the program through base::EndProgram(255) when a break is pending.
  virtual void PollBreak() = 0;
  /// The run's result is in place: from now on no call ends the program for
  /// a break, one that is pending included, so that the run ends with the
  /// exit code that says what it did. Never ends the program itself.
  virtual void HoldBreaks() = 0;
};

}  // namespace verto::files

#endif  // VERTO_FILES_DOS_H_
