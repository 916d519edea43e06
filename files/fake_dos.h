// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// FakeDos: an in-memory DOS host for tests. It behaves like the POSIX host
// (files/posix_dos.h) as far as the program can observe, and lets a test
// script a failure of any call, a full disk, a break at the Nth call, the
// keys typed at the prompt, and read back everything the program did.
//
// File system
//   A tree of directories and files under "/". The current directory starts
//   as "/work" (which exists). Names may be relative or absolute; '/' and '\'
//   both separate (a '\' that ends a Shift-JIS pair does not); "." and ".."
//   work. Existing entries are looked up ignoring the case of ASCII letters,
//   an exact match preferred, otherwise the first in byte order of the
//   names; a new file gets the name as spelled. A drive prefix ("A:...")
//   names a drive the host does not have: Open and Create fail with
//   kPathNotFound, Delete, GetAttributes and SetAttributes likewise,
//   CountMatches gives 0.
//
//   A file's attribute word is 0x20, plus 0x01 when it is read-only; a
//   directory's is 0x10. SetAttributes keeps only the read-only bit (the
//   requested word is in the call log). Create of a read-only file or of a
//   directory, Open of a directory, and Delete of a read-only file or of a
//   directory fail with kAccessDenied (DOS refuses to delete a read-only
//   file; a POSIX unlink would not). A file deleted while open stays
//   readable and writable through its handle.
//
//   Writing beside, then publishing: HoldParent, LookUpEntry, CreateNew,
//   Commit, CopyMetadata, Publish and DeleteIfSame behave as on the POSIX
//   host, with the fake's names and letter cases. A file's FileId is a
//   serial number given when it is made. Commit succeeds unless faulted;
//   CopyMetadata carries the read-only bit. Publish with keep_as gives the
//   replaced file a second name as a copy of it (a hard link as far as the
//   program can tell), or, after set_hard_links(false), renames it there.
//   IdentifyHandle gives the open file's FileId, which never changes in the
//   fake; GetHandleAttributes and SetHandleAttributes act on the open file
//   as the by-name calls do on a named one. Publish refuses (kAccessDenied)
//   when temp is not the file options.made names. A Publish fault with
//   kWriteFault moves the file and then reports it, as a host whose
//   directory could not be made to reach the disk.
//
//   Stamps: Create and every write of at least one byte set the file's stamp
//   to clock_stamp() (default kClockStamp); SetStamp sets it.
//
// Handles
//   Handle 1 is standard output, 2 the console; writes to them are captured
//   (stdout_output(), console_output(), WriteRequests()). Files get handles
//   from 5 up, the lowest free first. At most max_open_files() (default 15)
//   files are open at once; an Open or Create beyond that fails with
//   kTooManyOpenFiles. Handles from Open are read-only (Write gives
//   kAccessDenied). Positions are 32-bit: a seek may go past the end (a
//   later write fills the gap with zeros), not below 0 nor past 0x7FFFFFFF
//   (kGeneralFailure, position unchanged); a write stops at 0x7FFFFFFF. A
//   zero-byte write changes nothing.
//
// Moving bytes
//   MoveBytes answers kInvalidFunction, logging nothing, as DOS has no such
//   service; after set_moves_bytes(true) it moves the bytes in memory as
//   Read and Write would (logged under the destination's name), stopping
//   with kWriteFault where the disk is full. A fault rule with an error
//   makes it fail having moved nothing; with short_count, it moves at most
//   that many bytes and answers kGeneralFailure if more were asked.
//
// Disk capacity
//   set_disk_capacity(n): the bytes of all files together may not exceed n.
//   A write that would grow the files past it writes only the bytes that
//   fit and reports that shorter count (the DOS "disk full").
//
// Faults
//   AddFault(rule) makes matching calls fail. A rule matches a call of its
//   kind whose name matches (empty rule name: any call). For the handle calls
//   the name is the one given to Open or Create ("<stdout>" and "<console>"
//   for handles 1 and 2). A name matches when it equals the rule's name, or
//   its last path component does, ignoring letter case. The nth matching
//   call fires (1 = the first), and with every_from_nth each later one too.
//   Effect: when error is not kNone, the call returns that error and does
//   nothing else (CountMatches returns 0, ReserveMemory false,
//   CaptureDirectory kCurrentDirectory). Otherwise, with short_count set, a
//   Read or Write transfers at most short_count bytes and reports no error.
//     dos.AddFault({.kind = CallKind::kWrite, .name = "OUT.VTX", .nth = 2,
//                   .error = DosError::kWriteFault});
//     dos.AddFault({.kind = CallKind::kRead, .short_count = 10});
//
// Breaks
//   RequestBreak() makes a break pending: the next call (any Dos method but
//   ReleaseDirectory, which destructors call) ends the program with
//   base::EndProgram(255) before doing anything. RequestBreakAtCall(n)
//   does the same at the nth call from now (1 = the next). A break fires once,
//   and never after HoldBreaks.
//
// Call log
//   Every call (also faulted ones, also the one a break ends) appends a
//   FakeDos::Call to calls(): kind, name, handle, requested byte count for
//   Read and Write, and a value (seek offset, stamp, attribute word, memory
//   bytes). ClearCalls() empties it.

#ifndef VERTO_FILES_FAKE_DOS_H_
#define VERTO_FILES_FAKE_DOS_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/dos.h"

namespace verto::files {

/// The kinds of Dos calls, for the call log and fault rules.
enum class CallKind : std::uint8_t {
  kOpen,
  kCreate,
  kClose,
  kRead,
  kWrite,
  kSeek,
  kGetStamp,
  kSetStamp,
  kDelete,
  kGetAttributes,
  kSetAttributes,
  kCountMatches,
  kCaptureDirectory,
  kReleaseDirectory,
  kDirectoryPath,
  kSpelledDirectory,
  kReadConsoleKey,
  kSwitchChar,
  kMajorVersion,
  kReserveMemory,
  kFreeMemoryBytes,
  kPollBreak,
  kHoldParent,
  kLookUpEntry,
  kCreateNew,
  kCommit,
  kCopyMetadata,
  kPublish,
  kDeleteIfSame,
  kMoveBytes,
  kHoldBreaks,
  kGetHandleAttributes,
  kSetHandleAttributes,
  kIdentifyHandle,
};

/// "Open", "Write", ... for messages.
std::string_view CallKindName(CallKind kind);

class FakeDos final : public Dos {
 public:
  /// 1995-06-15 12:00:00, the stamp PutFile gives by default.
  static constexpr std::uint32_t kDefaultStamp = 0x1ECF6000;
  /// 2024-01-02 03:04:06, the stamp of files the program creates or writes.
  static constexpr std::uint32_t kClockStamp = 0x58221883;

  struct Fault {
    CallKind kind = CallKind::kOpen;
    std::string name = {};        ///< Empty: any name.
    int nth = 1;                  ///< Which matching call fires, from 1.
    bool every_from_nth = false;  ///< Also every matching call after it.
    DosError error = DosError::kNone;
    std::optional<std::uint16_t> short_count = {};  ///< Read/Write: transfer at most this.
  };

  struct Call {
    CallKind kind = CallKind::kOpen;
    std::string name = {};    ///< Name given, or the handle's file name; "" if none.
    Handle handle = 0;        ///< Handle calls; the new handle for a successful Open/Create.
    std::uint32_t count = 0;  ///< Read/Write: bytes requested.
    std::int64_t value = 0;   ///< Seek offset, stamp, attribute word, memory bytes.
    SeekOrigin origin = SeekOrigin::kStart;  ///< Seek only.
    std::string new_name = {};               ///< Publish: the final name.
    DosError result = DosError::kNone;
  };

  FakeDos();
  ~FakeDos() override;
  FakeDos(const FakeDos&) = delete;
  FakeDos& operator=(const FakeDos&) = delete;

  // ---- File system set-up and inspection (no call log, no faults, no breaks).
  // MakeDirectory and PutFile take names exactly as spelled, as files on the
  // host disk are ("a" and "A" are two files); the getters look names up the
  // DOS way, as the Dos calls do.

  /// Creates the directory and any missing parents; false if a file is in the way.
  bool MakeDirectory(std::string_view name);
  /// Makes the directory current; false if there is none such.
  bool ChangeDirectory(std::string_view name);
  /// The current directory's full path, "/" for the root.
  std::string CurrentDirectory() const;
  /// Creates or replaces a file (missing parent directories are made). Only
  /// the read-only bit of attributes counts. False if a directory is in the way.
  bool PutFile(std::string_view name, std::span<const std::uint8_t> bytes,
               std::uint32_t stamp = kDefaultStamp, std::uint16_t attributes = kAttrArchive);
  bool PutFile(std::string_view name, std::string_view bytes, std::uint32_t stamp = kDefaultStamp,
               std::uint16_t attributes = kAttrArchive);
  /// The contents of a file; nullopt when it is missing or a directory.
  std::optional<std::vector<std::uint8_t>> GetFile(std::string_view name) const;
  /// GetFile as a byte string.
  std::optional<std::string> GetFileText(std::string_view name) const;
  /// True for an existing file or directory.
  bool Exists(std::string_view name) const;
  std::optional<std::uint32_t> StampOf(std::string_view name) const;
  /// The attribute word GetAttributes would report.
  std::optional<std::uint16_t> AttributesOf(std::string_view name) const;
  /// Whether the file system has hard links (FAT has none): without them,
  /// Publish keeps a replaced file aside by renaming it.
  void set_hard_links(bool yes) { hard_links_ = yes; }
  /// Whether MoveBytes moves bytes (as a POSIX host does) or the host has
  /// no such service (DOS; the default).
  void set_moves_bytes(bool yes) { moves_bytes_ = yes; }
  /// The full paths of all files, in byte order ("/work/A.TXT", ...).
  std::vector<std::string> ListFiles() const;
  /// Path -> contents of all files, for comparing before and after.
  std::map<std::string, std::vector<std::uint8_t>> Snapshot() const;

  // ---- Host settings.

  void set_max_open_files(int n) { max_open_files_ = n; }
  int max_open_files() const { return max_open_files_; }
  /// Files open now (not counting handles 1 and 2).
  int open_file_count() const { return static_cast<int>(handles_.size()); }
  bool IsOpenHandle(Handle handle) const { return handles_.count(handle) != 0; }
  /// The bytes of all files together may not exceed this. Default: no limit.
  void set_disk_capacity(std::uint64_t bytes) { disk_capacity_ = bytes; }
  std::uint64_t UsedDiskBytes() const;
  void set_clock_stamp(std::uint32_t stamp) { clock_stamp_ = stamp; }
  std::uint32_t clock_stamp() const { return clock_stamp_; }
  void set_major_version(std::uint8_t v) { major_version_ = v; }
  void set_switch_char(char c) { switch_char_ = c; }
  /// ReserveMemory fails when the total reserved would pass this. Default: no limit.
  void set_memory_budget(std::uint32_t bytes) { memory_budget_ = bytes; }
  std::uint64_t reserved_memory() const { return reserved_memory_; }
  /// What FreeMemoryBytes reports; by default the budget left (at most 0xFFFFFFFF).
  void set_free_memory_bytes(std::uint32_t bytes) { free_memory_bytes_ = bytes; }

  // ---- Console.

  /// Keys for ReadConsoleKey, in order; once they are used up there is no
  /// keyboard (std::nullopt).
  void PushKeys(std::string_view keys);
  void PushKey(std::uint8_t key) { keys_.push_back(key); }
  std::size_t keys_left() const { return keys_.size(); }
  /// Everything written to handle 2 / handle 1.
  const std::string& console_output() const { return console_output_; }
  const std::string& stdout_output() const { return stdout_output_; }
  /// The separate write requests on handle 1 or 2, each as written.
  const std::vector<std::string>& WriteRequests(Handle handle) const;

  // ---- Faults, breaks, the call log.

  void AddFault(Fault fault);
  void ClearFaults() { faults_.clear(); }
  void RequestBreak() { break_countdown_ = 1; }
  void RequestBreakAtCall(int n) { break_countdown_ = n; }
  bool break_pending() const { return break_countdown_ > 0; }
  const std::vector<Call>& calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  /// The calls of one kind, in order.
  std::vector<Call> CallsOf(CallKind kind) const;
  /// Directories captured and not yet released.
  int held_directory_count() const { return static_cast<int>(held_dirs_.size()); }

  // ---- What tests do with files beside the program, logged and faulted
  // as the Dos calls are. The program itself never creates, truncates or
  // deletes by name.

  /// Creates a file, or truncates an existing one; open for reading and writing.
  DosError Create(std::string_view name, Handle* handle);
  /// Deletes a file inside a held directory; a read-only file or a directory
  /// is refused, as DOS refuses it.
  DosError Delete(DirToken dir, std::string_view name);

  // ---- Dos.

  DosError Open(std::string_view name, Handle* handle) override;
  DosError Close(Handle handle) override;
  DosError Read(Handle handle, std::span<std::uint8_t> buffer, std::uint16_t* count) override;
  DosError Write(Handle handle, std::span<const std::uint8_t> data, std::uint16_t* count) override;
  /// Only after set_moves_bytes(true); else kInvalidFunction, as DOS, with
  /// no call logged.
  DosError MoveBytes(Handle from, Handle to, std::uint32_t count, std::uint32_t* moved) override;
  DosError Seek(Handle handle, std::int32_t offset, SeekOrigin origin,
                std::int32_t* position) override;
  DosError GetStamp(Handle handle, std::uint32_t* stamp) override;
  DosError SetStamp(Handle handle, std::uint32_t stamp) override;
  DosError GetHandleAttributes(Handle handle, std::uint16_t* attr) override;
  DosError SetHandleAttributes(Handle handle, std::uint16_t attr) override;
  DosError IdentifyHandle(Handle handle, FileId* id) override;
  DosError GetAttributes(DirToken dir, std::string_view name, std::uint16_t* attr) override;
  DosError SetAttributes(DirToken dir, std::string_view name, std::uint16_t attr) override;
  std::uint16_t CountMatches(std::string_view pattern) override;
  DirToken CaptureDirectory() override;
  void ReleaseDirectory(DirToken dir) override;
  std::string DirectoryPath(DirToken dir) override;
  std::string SpelledDirectory(DirToken dir, std::string_view name) override;
  std::optional<std::uint8_t> ReadConsoleKey() override;
  char SwitchChar() override;
  std::uint8_t MajorVersion() override;
  bool ReserveMemory(std::uint32_t bytes) override;
  std::uint32_t FreeMemoryBytes() override;
  void PollBreak() override;
  /// Logged; a break requested or due later never fires after it.
  void HoldBreaks() override;
  DosError HoldParent(std::string_view name, DirToken* dir, std::string* leaf) override;
  DosError LookUpEntry(DirToken dir, std::string_view leaf, Entry* entry) override;
  DosError CreateNew(DirToken dir, std::string_view leaf, Handle* handle, FileId* id) override;
  DosError Commit(Handle handle) override;
  DosError CopyMetadata(DirToken dir, std::string_view like, Handle handle) override;
  DosError Publish(DirToken dir, std::string_view temp, std::string_view final_name,
                   const PublishOptions& options) override;
  DosError DeleteIfSame(DirToken dir, std::string_view leaf, FileId id) override;

 private:
  struct Node;
  using NodePtr = std::shared_ptr<Node>;
  struct OpenFile {
    NodePtr node;
    std::string name;
    bool writable = false;
    std::int64_t position = 0;
  };
  struct Lookup;  // Result of resolving a name.

  Lookup Resolve(const NodePtr& base, std::string_view name) const;
  NodePtr DirOf(DirToken dir) const;
  NodePtr FindNode(std::string_view name) const;
  // The child of dir named leaf ignoring case, the exact spelling preferred.
  NodePtr ChildOf(const NodePtr& dir, std::string_view leaf) const;
  // The entry name names inside a held directory; null with *error set when
  // there is none. *parent (if given) gets the directory that holds it.
  NodePtr FindIn(DirToken dir, std::string_view name, DosError* error, NodePtr* parent) const;
  static std::uint16_t AttributeWord(const Node& node);
  // Logs the call, fires a due break, and returns the fault that applies (or null).
  const Fault* Begin(Call call);
  void SetResult(DosError result) { calls_.back().result = result; }
  std::string HandleName(Handle handle) const;
  DosError OpenOrCreate(CallKind kind, std::string_view name, Handle* handle);
  // Writes up to want bytes at the file's position as far as the position
  // limit and the disk allow; returns how many.
  std::size_t PutBytes(OpenFile& file, const std::uint8_t* data, std::size_t want);
  bool NameMatches(const Fault& fault, std::string_view name) const;
  // Calls visit(path, node) for every file, in byte order of the paths.
  template <typename Visit>
  void ForEachFile(Visit visit) const;

  NodePtr root_;
  NodePtr current_;
  std::map<Handle, OpenFile> handles_;
  std::map<DirToken, NodePtr> held_dirs_;
  DirToken next_token_ = 1;

  int max_open_files_ = 15;
  bool hard_links_ = true;
  bool moves_bytes_ = false;
  std::optional<std::uint64_t> disk_capacity_;
  std::uint32_t clock_stamp_ = kClockStamp;
  std::uint8_t major_version_ = 5;
  char switch_char_ = '-';
  std::optional<std::uint32_t> memory_budget_;
  std::uint64_t reserved_memory_ = 0;
  std::optional<std::uint32_t> free_memory_bytes_;

  std::deque<std::uint8_t> keys_;
  std::string console_output_;
  std::string stdout_output_;
  std::vector<std::string> console_writes_;
  std::vector<std::string> stdout_writes_;

  struct FaultState {
    Fault fault;
    int seen = 0;
  };
  std::vector<FaultState> faults_;
  int break_countdown_ = 0;
  bool breaks_held_ = false;
  std::vector<Call> calls_;
};

}  // namespace verto::files

#endif  // VERTO_FILES_FAKE_DOS_H_
