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
// Each call but ReleaseDirectory (which destructors call) first looks for a
// pending break (Ctrl-C, SIGINT, SIGTERM, SIGHUP); when one is pending it
// ends the program through shell::EndProgram(255) instead of doing its work.

#ifndef VERTO_FILES_DOS_H_
#define VERTO_FILES_DOS_H_

#include <cstdint>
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
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,  ///< No handle left: the program stops with message 36.
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInvalidDrive = 15,
  kNoMoreFiles = 18,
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

class Dos {
 public:
  virtual ~Dos() = default;

  /// 3Dh: opens an existing file for reading only.
  [[nodiscard]] virtual DosError Open(std::string_view name, Handle* handle) = 0;
  /// 3Ch: creates a file, or truncates an existing one; open for reading and writing.
  [[nodiscard]] virtual DosError Create(std::string_view name, Handle* handle) = 0;
  /// 3Eh.
  virtual DosError Close(Handle handle) = 0;
  /// 3Fh: reads up to buffer.size() bytes (at most 65535); *count is what arrived, 0 at the end.
  [[nodiscard]] virtual DosError Read(Handle handle, std::span<std::uint8_t> buffer,
                                      std::uint16_t* count) = 0;
  /// 40h: writes data (at most 65535 bytes); *count is what was written. A full disk is no
  /// error: it shows as a count below data.size(). A zero-byte write changes nothing.
  [[nodiscard]] virtual DosError Write(Handle handle, std::span<const std::uint8_t> data,
                                       std::uint16_t* count) = 0;
  /// 42h: moves the file pointer; *position is the new position from the start.
  virtual DosError Seek(Handle handle, std::int32_t offset, SeekOrigin origin,
                        std::int32_t* position) = 0;
  /// 57h: the modification time as MS-DOS packed time (low word) and date (high word).
  virtual DosError GetStamp(Handle handle, std::uint32_t* stamp) = 0;
  virtual DosError SetStamp(Handle handle, std::uint32_t stamp) = 0;

  /// 41h, inside a held directory.
  virtual DosError Delete(DirToken dir, std::string_view name) = 0;
  /// 43h, inside a held directory. Regular file 0x20, plus 0x01 when not writable;
  /// directory 0x10. Setting 0x01 removes write permission, clearing it restores the owner's.
  virtual DosError GetAttributes(DirToken dir, std::string_view name, std::uint16_t* attr) = 0;
  virtual DosError SetAttributes(DirToken dir, std::string_view name, std::uint16_t attr) = 0;
  /// 56h: renames in the current directory; the names are used as given.
  virtual DosError Rename(std::string_view old_name, std::string_view new_name) = 0;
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

  /// 4400h bit 7: true when the handle is a character device (a terminal).
  virtual bool IsCharacterDevice(Handle handle) = 0;
  /// One key from the keyboard, raw: no echo, Ctrl-C as 03h, the previous
  /// mode restored afterwards, also when standard input is redirected. With
  /// no keyboard at all the key is Esc (1Bh).
  virtual std::uint8_t ReadConsoleKey() = 0;

  /// 3700h: the switch character.
  virtual char SwitchChar() = 0;
  /// 30h: the major version number.
  virtual std::uint8_t MajorVersion() = 0;
  /// Reserves bytes for the old-file image; false when the process cannot get them.
  [[nodiscard]] virtual bool ReserveMemory(std::uint32_t bytes) = 0;
  /// The bytes the process can still get, for message 38.
  virtual std::uint32_t FreeMemoryBytes() = 0;
  /// Ends the program through shell::EndProgram(255) when a break is pending.
  virtual void PollBreak() = 0;
};

}  // namespace verto::files

#endif  // VERTO_FILES_DOS_H_
