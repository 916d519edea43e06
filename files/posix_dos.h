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
// through base::EndProgram(255). A pending break fires once. A blocked read
// (also the wait for a key) is cut short by the signal. Once HoldBreaks is
// called no signal ends the program any more. SIGPIPE and SIGXFSZ are
// ignored: a reader that went away and the file-size limit show as failed
// or short writes. Only one PosixDos may live at a time; its destructor puts
// back the previous handlers and signal mask.

#ifndef VERTO_FILES_POSIX_DOS_H_
#define VERTO_FILES_POSIX_DOS_H_

#include <signal.h>

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/dos.h"

namespace verto::files {

/// Lets a test watch the steps by which the POSIX host makes a file durable
/// and puts it in place, and act between them as another process could.
/// The program installs none.
class PosixDosObserver {
 public:
  virtual ~PosixDosObserver() = default;
  /// fsync succeeded on fd: a file's (Commit) or a directory's (Publish).
  virtual void Synced(int fd) { (void)fd; }
  /// The disk was set to write what fd's file holds so far, without waiting
  /// for it: a file to be committed (ExpectCommit), after every 8 MiB
  /// written to it.
  virtual void WritebackStarted(int fd) { (void)fd; }
  /// Publish has done its checks and is about to move from to to inside
  /// the directory dir_fd.
  virtual void BeforeMove(int dir_fd, const std::string& from, const std::string& to) {
    (void)dir_fd;
    (void)from;
    (void)to;
  }
};

/// Installs observer for every PosixDos (nullptr: none); gives the previous one.
PosixDosObserver* SetPosixDosObserver(PosixDosObserver* observer);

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
  /// Read-only as GetAttributes tells it; set with fchmod, never by name.
  DosError GetHandleAttributes(Handle handle, std::uint16_t* attr) override;
  DosError SetHandleAttributes(Handle handle, std::uint16_t attr) override;
  DosError IdentifyHandle(Handle handle, FileId* id) override;

  DosError GetAttributes(DirToken dir, std::string_view name, std::uint16_t* attr) override;
  DosError SetAttributes(DirToken dir, std::string_view name, std::uint16_t attr) override;
  std::uint16_t CountMatches(std::string_view pattern) override;

  DosError HoldParent(std::string_view name, DirToken* dir, std::string* leaf) override;
  DosError LookUpEntry(DirToken dir, std::string_view leaf, Entry* entry) override;
  [[nodiscard]] DosError CreateNew(DirToken dir, std::string_view leaf, Handle* handle,
                                   FileId* id) override;
  [[nodiscard]] DosError Commit(Handle handle) override;
  void ExpectCommit(Handle handle) override;
  DosError CopyMetadata(DirToken dir, std::string_view like, Handle handle) override;
  /// renameat2 with RENAME_NOREPLACE into a free name (a hard link
  /// and an unlink where the file system lacks it), each checked afterwards
  /// to have moved the file made. Over a replaced file, renameat2 with
  /// RENAME_EXCHANGE, what came out checked to be the confirmed file (else
  /// swapped back), then moved to the kept name or removed; where the file
  /// system cannot exchange, the kept name as a hard link (a no-replace
  /// rename where it has no hard links) and renameat over the checked file,
  /// which leaves a window between the check and the rename. Then fsync of
  /// the directory.
  [[nodiscard]] DosError Publish(DirToken dir, std::string_view temp, std::string_view final_name,
                                 const PublishOptions& options) override;
  DosError DeleteIfSame(DirToken dir, std::string_view leaf, FileId id) override;

  /// A descriptor of the current directory, or kCurrentDirectory when none
  /// can be opened. The path is taken at the same moment.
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
  /// Takes fd, just opened at position 0, as a handle.
  DosError Adopt(int fd, Handle* handle);
  /// Where handle stands as this host's own reads, writes and seeks moved
  /// it; -1 where that is not known (a handle it did not open, or after a
  /// failure), and the kernel is asked.
  std::int64_t KnownPosition(Handle handle) const;
  void NotePosition(Handle handle, std::int64_t position);
  /// Starts the disk writing what handle's file holds, every so many bytes
  /// of its writes, where ExpectCommit asked for that.
  void StartWriteback(Handle handle, std::uint64_t written);

  std::map<DirToken, std::string> held_dirs_;
  struct Descriptor {
    /// KnownPosition. A write checks the 0x7FFFFFFF limit against it instead
    /// of asking the kernel before every write.
    std::int64_t position = -1;
    bool early_writeback = false;
    std::uint64_t unsent = 0;  ///< Bytes written since the disk was last set to work.
  };
  std::vector<Descriptor> descriptors_;            ///< By descriptor number.
  std::array<struct sigaction, 4> old_actions_{};  // One for each break signal.
  struct sigaction old_pipe_action_ {};
  struct sigaction old_file_size_action_ {};
  bool mask_held_ = false;  ///< HoldBreaks blocked signals; mask_before_hold_ was the mask.
  sigset_t mask_before_hold_{};
};

}  // namespace verto::files

#endif  // VERTO_FILES_POSIX_DOS_H_
