// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The DOS services on a POSIX host.
//
// Handles are the host's file descriptors: 1 is standard output, 2 standard
// error (the console). Names are looked up component by component whatever
// the case of their ASCII letters; an exact match wins, otherwise the
// byte-wise smallest of the matching entries. A name with no match (a new
// file) is used as spelled. '/' and '\' both separate; a drive prefix ("A:")
// fails like a missing directory. Stamps are the modification time in local
// time. A file is read-only (attribute 0x01) when its owner write bit is
// clear or the process may not write it.
// Positions are 32-bit: a write stops at 0x7FFFFFFF. Open opens only a
// regular file (a FIFO, a device, a socket or a directory: kAccessDenied),
// and never waits for the other end of a FIFO.
//
// Break: while a PosixDos lives, SIGINT, SIGTERM and SIGHUP only mark a
// break as pending; the next DOS request (or PollBreak) ends the program
// through shell::EndProgram(255). A pending break fires once. A blocked read
// (also the wait for a key) is cut short by the signal. Once HoldBreaks is
// called no signal ends the program any more. SIGPIPE and SIGXFSZ are
// ignored: a reader that went away and the file-size limit show as failed
// or short writes. Only one PosixDos may live at a time; its destructor puts
// back the previous handlers.

#ifndef VERTO_FILES_POSIX_DOS_H_
#define VERTO_FILES_POSIX_DOS_H_

#include <signal.h>

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "files/dos.h"

namespace verto::files {

class PosixDos final : public Dos {
 public:
  PosixDos();
  /// Closes every directory still held and restores the signal handlers.
  ~PosixDos() override;
  PosixDos(const PosixDos&) = delete;
  PosixDos& operator=(const PosixDos&) = delete;

  [[nodiscard]] DosError Open(std::string_view name, Handle* handle) override;
  DosError Close(Handle handle) override;
  [[nodiscard]] DosError Read(Handle handle, std::span<std::uint8_t> buffer,
                              std::uint16_t* count) override;
  /// A full disk (ENOSPC, EDQUOT, or EFBIG from the file-size limit) is no
  /// error: *count tells how much was written. So is position 0x7FFFFFFF.
  [[nodiscard]] DosError Write(Handle handle, std::span<const std::uint8_t> data,
                               std::uint16_t* count) override;
  /// copy_file_range(2), inside the kernel; a file system that cannot (or
  /// files on two that cannot) answers kInvalidFunction.
  [[nodiscard]] DosError MoveBytes(Handle from, Handle to, std::uint32_t count,
                                   std::uint32_t* moved) override;
  DosError Seek(Handle handle, std::int32_t offset, SeekOrigin origin,
                std::int32_t* position) override;
  DosError GetStamp(Handle handle, std::uint32_t* stamp) override;
  DosError SetStamp(Handle handle, std::uint32_t stamp) override;

  DosError GetAttributes(DirToken dir, std::string_view name, std::uint16_t* attr) override;
  DosError SetAttributes(DirToken dir, std::string_view name, std::uint16_t attr) override;
  std::uint16_t CountMatches(std::string_view pattern) override;

  /// A descriptor of the current directory, or kCurrentDirectory when none
  /// can be opened. The path is taken at the same moment.
  /// Publish: renameat2 with RENAME_NOREPLACE into a free name (a hard link
  /// and an unlink where the file system lacks it), renameat over a replaced
  /// file, the kept name as a hard link (a no-replace rename where the file
  /// system has no hard links); then fsync of the directory.
  DosError HoldParent(std::string_view name, DirToken* dir, std::string* leaf) override;
  DosError LookUpEntry(DirToken dir, std::string_view leaf, Entry* entry) override;
  [[nodiscard]] DosError CreateNew(DirToken dir, std::string_view leaf, Handle* handle,
                                   FileId* id) override;
  [[nodiscard]] DosError Commit(Handle handle) override;
  DosError CopyMetadata(DirToken dir, std::string_view like, Handle handle) override;
  [[nodiscard]] DosError Publish(DirToken dir, std::string_view temp, std::string_view final_name,
                                 const PublishOptions& options) override;
  DosError DeleteIfSame(DirToken dir, std::string_view leaf, FileId id) override;

  DirToken CaptureDirectory() override;
  void ReleaseDirectory(DirToken dir) override;
  std::string DirectoryPath(DirToken dir) override;
  std::string SpelledDirectory(DirToken dir, std::string_view name) override;

  /// Reads from /dev/tty (or standard input when that is a terminal).
  std::optional<std::uint8_t> ReadConsoleKey() override;

  char SwitchChar() override;
  std::uint8_t MajorVersion() override;
  /// Checks the request against FreeMemoryBytes when the address space is limited.
  [[nodiscard]] bool ReserveMemory(std::uint32_t bytes) override;
  /// The address-space limit less what the process already maps; without a
  /// limit, the free physical memory. At most 0xFFFFFFFF.
  std::uint32_t FreeMemoryBytes() override;
  void PollBreak() override;
  /// Blocks every signal that can be blocked and is not raised by a fault
  /// of the program itself, and ignores a pending break.
  void HoldBreaks() override;

 private:
  std::map<DirToken, std::string> held_dirs_;
  std::array<struct sigaction, 3> old_actions_{};
  struct sigaction old_pipe_action_ {};
  struct sigaction old_file_size_action_ {};
};

}  // namespace verto::files

#endif  // VERTO_FILES_POSIX_DOS_H_
