// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// File records and the DOS file operations on them. Four records live for
// the whole run: the new file, the difference file, the old file and the
// work file.
//
// Error policy: opening reports true or false and the caller picks the
// message (only a lack of free handles stops at once, with message 36); a
// failed read stops with message 32 naming the file; a failed write first
// closes and deletes the file, then stops with 33 (error) or 34 (short
// write, disk full); seek, position, size, close, delete, stamp and
// attribute operations ignore failures.
//
// Every file the program writes is made fresh by CreateBeside and published
// by PublishRecord; nothing is opened for writing, truncated or deleted that
// the program did not make. The attribute operations act inside the
// directory that was current at the open attempt: the record holds that
// directory (a DirToken), so a relative name reaches the same file after the
// current directory changed, and the current directory itself is never
// changed.

#ifndef VERTO_FILES_FILE_SERVICES_H_
#define VERTO_FILES_FILE_SERVICES_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/dos.h"
#include "files/dos_names.h"

namespace verto::files {

/// Where a record stands, as one state: what FileServices did with it last
/// decides which handle it holds and what the end of the program removes.
enum class RecordState : std::uint8_t {
  kClosed,        ///< No handle, and nothing of it for the end to remove.
  kOpen,          ///< Open on a file opened by name (OpenByModes).
  kOpenToDelete,  ///< Open, and its file is deleted once closed (CloseAndDeleteRecord).
  /// Closed but not yet deleted: the end of the program deletes it, so a
  /// break between the close and the delete leaves no stray file.
  kClosedToDelete,
  /// Open on a file CreateBeside made, neither published nor kept yet:
  /// deleting the record's file removes it only while the name is still
  /// this file, and the end of the program does so.
  kTemporary,
  kClosedTemporary,  ///< That file closed, and still neither published nor kept.
};

struct FileRecord {
  Handle handle = 0;  ///< Valid while is_open().
  /// The name of the last open attempt: cut to 79 bytes and ending before
  /// the first NUL. Kept after the close.
  std::string file_name;
  RecordState state = RecordState::kClosed;
  bool is_open() const {
    return state == RecordState::kOpen || state == RecordState::kOpenToDelete ||
           state == RecordState::kTemporary;
  }
  /// Made by CreateBeside and neither published nor kept yet.
  bool temporary() const {
    return state == RecordState::kTemporary || state == RecordState::kClosedTemporary;
  }
  /// To be deleted once closed, or closed and not yet deleted.
  bool delete_pending() const {
    return state == RecordState::kOpenToDelete || state == RecordState::kClosedToDelete;
  }
  /// The name the read and write messages give, when not file_name: a file
  /// written under a temporary name is reported as the file it becomes.
  std::string shown_name;
  std::string open_dir;  ///< The host's current directory at that attempt, kept whole.
  /// The directory file_name is looked up in: the one open_dir names, held;
  /// for a file made by CreateBeside, the directory it was made in.
  DirToken open_dir_token = kCurrentDirectory;
  FileId id;  ///< The file CreateBeside made.
};

/// How FinishAndPublish completes a file made by CreateBeside.
struct Completion {
  std::uint32_t stamp = 0;  ///< The date and time the file gets.
  /// The file takes the mode, owner and extended attributes of the file it
  /// replaces (CopyMetadataFrom).
  bool take_metadata = true;
  std::optional<std::uint16_t> attributes;  ///< Set once the file is closed.
  bool replace = false;                     ///< As PublishRecord takes them.
  std::string_view keep_as;
};

/// Where a command's finished file goes: the held directory of its final
/// name, and what that name names now.
struct Destination {
  DirToken dir = kCurrentDirectory;
  std::string leaf;  ///< The final name's last component, as given.
  Entry existing;    ///< What is under that name now (any letter case).
  /// True when the name holds a regular file, or a link as a name: only
  /// those are replaced or kept aside.
  bool replaceable() const {
    return existing.kind == EntryKind::kFile || existing.kind == EntryKind::kLink;
  }
  /// The entry published over or into: the existing entry in its own
  /// spelling, else the name as given.
  const std::string& final_name() const {
    return existing.kind == EntryKind::kNone ? leaf : existing.name;
  }
};

class FileServices {
 public:
  explicit FileServices(Dos& dos);
  /// Releases every directory the records hold; closes nothing.
  ~FileServices();
  FileServices(const FileServices&) = delete;
  FileServices& operator=(const FileServices&) = delete;

  Dos& dos() { return dos_; }
  FileRecord& new_file() { return new_file_; }
  FileRecord& vtx_file() { return vtx_file_; }
  FileRecord& old_file() { return old_file_; }
  FileRecord& work_file() { return work_file_; }

  /// Fills file_name (cut to 79) and open_dir, then tries each mode letter in
  /// turn: 'I' opens for reading; any other letter fails without a request
  /// (files to write are made by CreateBeside, never created or truncated by
  /// name). True at the first success. No free handle: ErrorStop 36. The
  /// record is kOpen; on failure its state is left as it was.
  [[nodiscard]] bool OpenByModes(FileRecord& record, std::string_view modes, std::string_view name);
  /// One read of buffer.size() bytes (a larger buffer is used up to 65535);
  /// fewer at the end of the file. A failed read: ErrorStop 32 with file_name.
  std::uint16_t ReadBlock(FileRecord& record, std::span<std::uint8_t> buffer);
  /// One write of data (at most 65535 bytes; REQUIRES data.size() <= 65535).
  /// Returns only when every byte was written; otherwise the file is closed
  /// and deleted, then ErrorStop 33 (an error) or 34 (fewer bytes written).
  void WriteBlock(FileRecord& record, std::span<const std::uint8_t> data);
  /// Failures are ignored; CurrentPosition and FileLength then give 0.
  void SeekTo(FileRecord& record, std::int32_t position);
  std::int32_t CurrentPosition(FileRecord& record);
  /// The size; the position stays where it was.
  std::int32_t FileLength(FileRecord& record);
  /// The record's state becomes the closed one of its kind. A record that is
  /// not open makes no request, so a stale handle that now belongs to
  /// another file is never closed. A temporary record's id becomes the
  /// file's as closed (IdentifyHandle).
  void CloseRecord(FileRecord& record);
  /// Deletes the record's file when it is a temporary (made by CreateBeside,
  /// neither published nor kept), while its name still holds that file; any
  /// other file stays. Then the record is no longer temporary nor to be
  /// deleted.
  void DeleteRecordFile(FileRecord& record);
  /// Marks the record to be deleted, then CloseRecord and DeleteRecordFile.
  void CloseAndDeleteRecord(FileRecord& record);
  /// Copies count bytes: moved by the host where it can (Dos::MoveBytes),
  /// the rest through an 8192-byte buffer with ReadBlock and WriteBlock and
  /// their error stops; a source that ends early is no error.
  void CopyBytes(FileRecord& source, FileRecord& destination, std::int32_t count);
  /// Stamps and attributes: failures are ignored; the getters then give 0.
  std::uint32_t GetStamp(FileRecord& record);
  void SetStamp(FileRecord& record, std::uint32_t stamp);
  std::uint16_t GetAttributes(FileRecord& record);
  void SetAttributes(FileRecord& record, std::uint16_t attributes);
  /// The stamp and the attribute word of the open record's file, read
  /// through its handle; a failure stops with 32 naming the file, so that a
  /// value read is never a default in its stead.
  std::uint32_t StampOf(FileRecord& record);
  std::uint16_t AttributesOf(FileRecord& record);
  /// The directory entries of any kind that match name (cut to 79, wildcards allowed).
  std::uint16_t CountMatchingFiles(std::string_view name);

  // ---- Writing beside the final name, then publishing.
  //
  // The calling sequence, the same for every file the program writes (the
  // work file, the difference file, the rebuilt new file):
  //
  //   1. FindDestination(name, &destination) holds the directory of the
  //      final name and looks up what is there now. A command that would
  //      replace a file asks first (IsReadOnly: a read-only one is never
  //      replaced); nothing is made before the answer.
  //   2. CreateBeside(record, destination, stem, shown_name) makes a fresh
  //      file in that directory under a name nothing holds, exclusively and
  //      never through a link; the record is kTemporary. From here any error
  //      stop or break leaves the file to the end of the program, which
  //      deletes it while its name still holds this file.
  //   3. WriteBlock and CopyBytes fill it; a failed write closes and deletes
  //      it, then stops.
  //   4. FinishAndPublish(record, destination, completion) completes it
  //      (stamp, metadata, attributes, in the order its comment gives, with
  //      CommitRecord putting the data on the disk before the file takes
  //      any name), closes it and publishes it with PublishRecord: over the
  //      file that was there, and only while it still is, or into the name
  //      only while it is free; then the directory is synced, and when it
  //      cannot be, the run stops with 33. True: the record names the
  //      published file and is settled. False: the closed temporary is still there, and
  //      the caller stops (the end deletes it) or keeps it under its own
  //      name (KeepRecord).
  //      Or, when the result is given up: CloseAndDeleteRecord.

  /// Holds the directory that name's directory part names and looks up what
  /// name names there. False when that directory cannot be reached. No free
  /// handle: ErrorStop 36.
  [[nodiscard]] bool FindDestination(std::string_view name, Destination* destination);
  /// True when the destination's existing entry is a regular file marked
  /// read-only, which is not replaced (it may still be kept aside).
  bool IsReadOnly(const Destination& destination);
  /// Makes a fresh, empty file in the destination's directory under the
  /// first name stem + ".)n(" (n = 1, 2, ...) that no entry has in any letter
  /// case, never through a link, and that is none of the names published
  /// there by the run (compared ignoring case); the record is then kTemporary
  /// on it. shown_name is the name the read and write messages give ("": the
  /// file's own). False when no file can be made there. No free handle:
  /// ErrorStop 36.
  [[nodiscard]] bool CreateBeside(FileRecord& record, const Destination& destination,
                                  std::string_view stem, std::string_view shown_name,
                                  std::initializer_list<std::string_view> published = {});
  /// CreateBeside under leaf itself, no other name: false also when an
  /// entry has that name in any letter case.
  [[nodiscard]] bool CreateNamed(FileRecord& record, const Destination& destination,
                                 std::string_view leaf);
  /// The record's data reaches the disk. When it cannot, the record is
  /// handled like a failed write: closed, deleted, ErrorStop 34 (no room) or 33.
  void CommitRecord(FileRecord& record);
  /// The file under the destination's final name takes the mode, owner and
  /// extended attributes of the regular file there now; failures are ignored.
  void CopyMetadataFrom(FileRecord& record, const Destination& destination);
  /// Moves the closed temporary record's file (only while its name is still
  /// the file made, as it was closed) to the destination's final name: over
  /// the entry found there (which must still be it) with replace, else into
  /// the name only while it is free. keep_as: with replace, the replaced file
  /// keeps that name too. On success the record names the published file and
  /// is no longer temporary, and breaks are held (Dos::HoldBreaks): the run
  /// ends with its own exit code; on failure nothing changed. Published but
  /// the directory not on the disk: ErrorStop 33.
  [[nodiscard]] bool PublishRecord(FileRecord& record, const Destination& destination, bool replace,
                                   std::string_view keep_as = "");
  /// The end of every file written beside its final name, in this order:
  /// the stamp, CopyMetadataFrom (with take_metadata), the attributes (when
  /// given, through the handle), CommitRecord, CloseRecord, PublishRecord.
  /// A stamp or attributes that cannot be set are handled like a failed
  /// write: the file is closed, deleted, ErrorStop 33. PublishRecord's
  /// result; on false the closed temporary is still there.
  [[nodiscard]] bool FinishAndPublish(FileRecord& record, const Destination& destination,
                                      const Completion& completion);
  /// The temporary stays under its own name: the end of the program leaves it.
  void KeepRecord(FileRecord& record);

 private:
  // Makes the file name fresh in the destination's directory and opens the
  // record on it, temporary; the host's error when it cannot.
  DosError MakeFresh(FileRecord& record, const Destination& destination, std::string_view name,
                     std::string_view shown_name);
  // A stamp or attribute not applied: closed, deleted, ErrorStop 33.
  void StopUnlessApplied(FileRecord& record, DosError error);
  // Makes record hold the current directory, releasing what it held before.
  void CaptureOpenDir(FileRecord& record);

  Dos& dos_;
  std::vector<DirToken> held_;          // Every directory a record holds now.
  std::vector<DirToken> destinations_;  // Every destination's directory.
  FileRecord new_file_;
  FileRecord vtx_file_;
  FileRecord old_file_;
  FileRecord work_file_;
};

/// True for the characters that end a directory in a path: ':', '\\', '/'
/// and path_separator.
constexpr bool IsPathSeparator(char c, char path_separator) {
  return c == ':' || c == '\\' || c == '/' || c == path_separator;
}

/// The directory part of a path, up to and including its last ':', '\\', '/'
/// or path_separator; the second byte of a Shift-JIS pair is never a
/// separator. Unlike the directory of SplitPath it is never shortened, so a
/// long directory stays the same directory.
std::string DirectoryPart(std::string_view path, char path_separator);

}  // namespace verto::files

#endif  // VERTO_FILES_FILE_SERVICES_H_
