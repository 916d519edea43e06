// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The DOS services on a Win32 host (Windows, and Wine).
//
// Handles 1 and 2 are the process's standard output and standard error
// (the console); files get handles from 5 up, each standing for a Win32
// HANDLE. Names are bytes of the ANSI code page, as the command line
// arrives (code page 932 is Shift-JIS); each component is looked up by
// listing its directory and comparing the long names the program's way
// (ASCII letters ignoring case, the exact spelling first, otherwise the
// first in byte order), never by Win32's own matching, which also matches
// 8.3 short names. A name on the disk that the code page cannot spell is
// not seen. '/' and '\' both separate; "X:" names drive X as Windows has
// it (and its current directory there), "\\server\share\" a network share.
// Every path handed to Win32 is absolute and carries the "\\?\" prefix, so
// that long paths work and no component is taken for a device.
//
// A device (NUL, CON, AUX, PRN, COM1-9, LPT1-9, CONIN$, CONOUT$, CLOCK$,
// with any extension) is never opened, created or replaced as a file, and
// a handle that is not a disk file is refused at the open.
//
// Stamps are the last-write time in local time as it was at the file's own
// date (the summer time rule of that date, not of today). The read-only
// attribute is the Win32 one; a read-only file is never replaced.
//
// Break: while a Win32Dos lives, Ctrl-C, Ctrl-Break and closing the console
// only mark a break as pending; the next DOS request (or PollBreak) ends
// the program through base::EndProgram(255). A blocked read is cut short.
// Once HoldBreaks is called no break ends the program any more. Only one
// Win32Dos may live at a time.

#ifndef VERTO_FILES_WIN32_DOS_H_
#define VERTO_FILES_WIN32_DOS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/dos.h"

namespace verto::files {

class Win32Dos final : public Dos {
 public:
  Win32Dos();
  /// Closes every file and directory still held and removes the break handler.
  ~Win32Dos() override;
  Win32Dos(const Win32Dos&) = delete;
  Win32Dos& operator=(const Win32Dos&) = delete;

  [[nodiscard]] DosError Open(std::string_view name, Handle* handle) override;
  DosError Close(Handle handle) override;
  [[nodiscard]] DosError Read(Handle handle, std::span<std::uint8_t> buffer,
                              std::uint16_t* count) override;
  /// A full disk (Win32 errors 39 and 112) is no error: *count tells how
  /// much was written. So is position 0x7FFFFFFF.
  [[nodiscard]] DosError Write(Handle handle, std::span<const std::uint8_t> data,
                               std::uint16_t* count) override;
  DosError Seek(Handle handle, std::int32_t offset, SeekOrigin origin,
                std::int32_t* position) override;
  DosError GetStamp(Handle handle, std::uint32_t* stamp) override;
  DosError SetStamp(Handle handle, std::uint32_t stamp) override;
  DosError GetHandleAttributes(Handle handle, std::uint16_t* attr) override;
  /// Sets or clears the read-only attribute through the handle; writes
  /// through it still work, the attribute counts at the next open.
  DosError SetHandleAttributes(Handle handle, std::uint16_t attr) override;
  /// Volume serial, file index, change time and size.
  DosError IdentifyHandle(Handle handle, FileId* id) override;

  DosError GetAttributes(DirToken dir, std::string_view name, std::uint16_t* attr) override;
  DosError SetAttributes(DirToken dir, std::string_view name, std::uint16_t attr) override;
  std::uint16_t CountMatches(std::string_view pattern) override;

  /// A held directory is kept open without leave to delete or rename it,
  /// so its path names it while it is held.
  DosError HoldParent(std::string_view name, DirToken* dir, std::string* leaf) override;
  DosError LookUpEntry(DirToken dir, std::string_view leaf, Entry* entry) override;
  /// CreateFileW with CREATE_NEW, which never follows a link.
  [[nodiscard]] DosError CreateNew(DirToken dir, std::string_view leaf, Handle* handle,
                                   FileId* id) override;
  /// FlushFileBuffers.
  [[nodiscard]] DosError Commit(Handle handle) override;
  /// The attributes (read-only, hidden, system, archive, not indexed) of
  /// like; the access list is the one the new file inherits from the
  /// directory, as the replaced file's usually is.
  DosError CopyMetadata(DirToken dir, std::string_view like, Handle handle) override;
  /// MoveFileExW with MOVEFILE_WRITE_THROUGH: without replacing into a free
  /// name, with MOVEFILE_REPLACE_EXISTING over the confirmed file (refused
  /// when that file is read-only); the kept name is a hard link, or, where
  /// the volume has none, the replaced file moved aside first.
  [[nodiscard]] DosError Publish(DirToken dir, std::string_view temp, std::string_view final_name,
                                 const PublishOptions& options) override;
  /// Deletes by handle, once that handle shows the file is id.
  DosError DeleteIfSame(DirToken dir, std::string_view leaf, FileId id) override;

  DirToken CaptureDirectory() override;
  void ReleaseDirectory(DirToken dir) override;
  std::string DirectoryPath(DirToken dir) override;
  /// As on the other hosts, but with '\' after each component.
  std::string SpelledDirectory(DirToken dir, std::string_view name) override;

  /// Reads CONIN$ with echo and Ctrl-C processing off; nullopt without a console.
  std::optional<std::uint8_t> ReadConsoleKey() override;

  /// '/', as on DOS: names then use '\'.
  char SwitchChar() override;
  std::uint8_t MajorVersion() override;
  [[nodiscard]] bool ReserveMemory(std::uint32_t bytes) override;
  /// The free physical memory, at most 0xFFFFFFFF.
  std::uint32_t FreeMemoryBytes() override;
  void PollBreak() override;
  void HoldBreaks() override;

 private:
  struct Held {
    void* handle = nullptr;
    std::wstring path;  // Absolute, without "\\?\", no trailing '\' but for a root.
  };

  std::wstring BasePath(DirToken dir) const;
  void* FileHandle(Handle handle) const;
  DosError Adopt(void* file, Handle* handle);
  DosError Hold(const std::wstring& path, DirToken* dir);

  std::map<Handle, void*> files_;
  std::map<DirToken, Held> held_;
  DirToken next_token_ = 1;
};

}  // namespace verto::files

#endif  // VERTO_FILES_WIN32_DOS_H_
