// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "files/file_services.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/error_stop.h"
#include "files/dos_names.h"

namespace verto::files {

namespace {

// Read and Write report their counts in 16 bits, so one call can transfer no more than this.
constexpr std::size_t kMaxTransfer = 0xFFFF;
// The size of the stack buffer in CopyBytes; it must not exceed kMaxTransfer, or ReadBlock would
// cut each chunk.
constexpr std::int32_t kCopyChunk = 8192;

// A name as DOS receives it: the bytes before the first NUL.
std::string_view UpToNul(std::string_view name) { return name.substr(0, name.find('\0')); }

// A file made by CreateBeside has a temporary name such as "STEM.)1(", so messages use the name
// meant for the user where one is set.
const std::string& ShownName(const FileRecord& record) {
  return record.shown_name.empty() ? record.file_name : record.shown_name;
}

// The state of a record once its handle is closed.
RecordState Closed(RecordState state) {
  switch (state) {
    case RecordState::kOpen:
      return RecordState::kClosed;
    case RecordState::kOpenToDelete:
      return RecordState::kClosedToDelete;
    case RecordState::kTemporary:
      return RecordState::kClosedTemporary;
    default:
      return state;
  }
}

// The state of a record whose file is published, kept or deleted: open or
// closed as it was, nothing left for the end to remove.
RecordState Settled(const FileRecord& record) {
  return record.is_open() ? RecordState::kOpen : RecordState::kClosed;
}

}  // namespace

// Only the reference is kept. The host must outlive this object, whose destructor still calls it.
FileServices::FileServices(Dos& dos) : dos_(dos) {}

// Records and Destinations hold tokens but do not own them. Those tokens are released here, so
// neither may be used for calls by directory afterwards.
FileServices::~FileServices() {
  for (DirToken token : held_) dos_.ReleaseDirectory(token);
  for (DirToken token : destinations_) dos_.ReleaseDirectory(token);
}

void FileServices::CaptureOpenDir(FileRecord& record) {
  if (record.open_dir_token != kCurrentDirectory) {
    // Only a token still listed in held_ is released, and it leaves the list first, so the
    // destructor cannot release it again. A record filled by CreateBeside carries a token from
    // destinations_, which is not found here and stays held for other users of that destination.
    auto it = std::find(held_.begin(), held_.end(), record.open_dir_token);
    if (it != held_.end()) {
      held_.erase(it);
      dos_.ReleaseDirectory(record.open_dir_token);
    }
    record.open_dir_token = kCurrentDirectory;
  }
  // Without a held directory the record falls back to whatever is current.
  DirToken token = dos_.CaptureDirectory();
  // kCurrentDirectory is what a failed capture returns, and there is nothing to release for it.
  if (token != kCurrentDirectory) held_.push_back(token);
  record.open_dir_token = token;
  record.open_dir = dos_.DirectoryPath(token);
}

bool FileServices::OpenByModes(FileRecord& record, std::string_view modes, std::string_view name) {
  record.file_name = std::string(UpToNul(name.substr(0, kMaxFileName)));
  CaptureOpenDir(record);
  for (char mode : modes) {
    Handle handle = 0;
    DosError error;
    if (mode != 'I') continue;
    error = dos_.Open(record.file_name, &handle);
    if (error == DosError::kTooManyOpenFiles) base::ErrorStop(base::Msg::kTooManyFiles, "");
    if (error == DosError::kNone) {
      record.handle = handle;
      record.state = RecordState::kOpen;
      return true;
    }
  }
  return false;
}

std::uint16_t FileServices::ReadBlock(FileRecord& record, std::span<std::uint8_t> buffer) {
  std::uint16_t count = 0;
  DosError error =
      dos_.Read(record.handle, buffer.first(std::min(buffer.size(), kMaxTransfer)), &count);
  if (error != DosError::kNone) base::ErrorStop(base::Msg::kErrorInReading, ShownName(record));
  return count;
}

void FileServices::WriteBlock(FileRecord& record, std::span<const std::uint8_t> data) {
  std::uint16_t count = 0;
  DosError error =
      dos_.Write(record.handle, data.first(std::min(data.size(), kMaxTransfer)), &count);
  if (error == DosError::kNone && count >= data.size()) return;
  CloseRecord(record);
  DeleteRecordFile(record);
  base::ErrorStop(error != DosError::kNone ? base::Msg::kErrorInWriting : base::Msg::kDiskFull,
                  ShownName(record));
}

void FileServices::SeekTo(FileRecord& record, std::int32_t position) {
  std::int32_t ignored = 0;
  (void)dos_.Seek(record.handle, position, SeekOrigin::kStart, &ignored);
}

// Seeking by 0 from the current place moves nothing and reports the position. A failure gives 0,
// which looks the same as the start of the file.
std::int32_t FileServices::CurrentPosition(FileRecord& record) {
  std::int32_t position = 0;
  if (dos_.Seek(record.handle, 0, SeekOrigin::kCurrent, &position) != DosError::kNone) return 0;
  return position;
}

// Finds the length by going to the end and back. At position 100 of a 500-byte file it returns 500
// and leaves the position at 100. A failed seek to the end gives 0.
std::int32_t FileServices::FileLength(FileRecord& record) {
  std::int32_t saved = CurrentPosition(record);
  std::int32_t size = 0;
  if (dos_.Seek(record.handle, 0, SeekOrigin::kEnd, &size) != DosError::kNone) size = 0;
  SeekTo(record, saved);
  return size;
}

void FileServices::CloseRecord(FileRecord& record) {
  if (!record.is_open()) return;
  // The file made is known as it is when closed: later deletes and the
  // publish take only that file, not one put under its name meanwhile.
  if (record.temporary()) {
    FileId id;
    if (dos_.IdentifyHandle(record.handle, &id) == DosError::kNone) record.id = id;
  }
  (void)dos_.Close(record.handle);
  record.state = Closed(record.state);
}

void FileServices::DeleteRecordFile(FileRecord& record) {
  // Only a file this run made and has not published is ever deleted, and
  // only while its name still holds that file.
  if (record.temporary()) {
    (void)dos_.DeleteIfSame(record.open_dir_token, record.file_name, record.id);
  }
  record.state = Settled(record);
}

void FileServices::CloseAndDeleteRecord(FileRecord& record) {
  // A temporary is removed at the end anyway; a file opened by name is
  // marked, so that a break before its delete still leaves none.
  if (record.state == RecordState::kOpen) record.state = RecordState::kOpenToDelete;
  if (record.state == RecordState::kClosed) record.state = RecordState::kClosedToDelete;
  CloseRecord(record);
  DeleteRecordFile(record);
}

void FileServices::CopyBytes(FileRecord& source, FileRecord& destination, std::int32_t count) {
  std::int32_t remaining = std::max<std::int32_t>(count, 0);
  // Where the host moves the bytes itself they need not pass through here
  // (on a long file the copy took as long as a tenth of the encoding). What
  // it leaves, because it cannot or a transfer failed, goes in chunks
  // through ReadBlock and WriteBlock, which stop with the message that the
  // failure calls for; a source that ended is what a short read shows.
  if (remaining > 0) {
    std::uint32_t moved = 0;
    const DosError moving = dos_.MoveBytes(source.handle, destination.handle,
                                           static_cast<std::uint32_t>(remaining), &moved);
    if (moving == DosError::kNone) return;
    // The host has already advanced both files past the moved bytes, so the chunks below continue
    // from there and only the rest is still to copy.
    remaining -= static_cast<std::int32_t>(moved);
  }
  std::array<std::uint8_t, kCopyChunk> buffer;
  // The last piece, up to and including a full chunk, is left for the code after the loop: 20000
  // bytes go as 8192, 8192 and 3616.
  while (remaining > kCopyChunk) {
    std::uint16_t got = ReadBlock(source, buffer);
    WriteBlock(destination, std::span(buffer).first(got));
    // The full chunk is subtracted even after a short read. A source that ends early then yields
    // empty reads for the remaining rounds, and the loop still ends.
    remaining -= kCopyChunk;
  }
  std::uint16_t got =
      ReadBlock(source, std::span(buffer).first(static_cast<std::size_t>(remaining)));
  WriteBlock(destination, std::span(buffer).first(got));
}

std::uint32_t FileServices::GetStamp(FileRecord& record) {
  std::uint32_t stamp = 0;
  if (dos_.GetStamp(record.handle, &stamp) != DosError::kNone) return 0;
  return stamp;
}

// Works through the handle, so the record must be open; SetAttributes goes by directory and name
// and also works after the close.
void FileServices::SetStamp(FileRecord& record, std::uint32_t stamp) {
  (void)dos_.SetStamp(record.handle, stamp);
}

std::uint16_t FileServices::GetAttributes(FileRecord& record) {
  std::uint16_t attributes = 0;
  if (dos_.GetAttributes(record.open_dir_token, record.file_name, &attributes) != DosError::kNone) {
    return 0;
  }
  return attributes;
}

void FileServices::SetAttributes(FileRecord& record, std::uint16_t attributes) {
  (void)dos_.SetAttributes(record.open_dir_token, record.file_name, attributes);
}

std::uint32_t FileServices::StampOf(FileRecord& record) {
  std::uint32_t stamp = 0;
  if (dos_.GetStamp(record.handle, &stamp) != DosError::kNone) {
    base::ErrorStop(base::Msg::kErrorInReading, ShownName(record));
  }
  return stamp;
}

std::uint16_t FileServices::AttributesOf(FileRecord& record) {
  std::uint16_t attributes = 0;
  if (dos_.GetHandleAttributes(record.handle, &attributes) != DosError::kNone) {
    base::ErrorStop(base::Msg::kErrorInReading, ShownName(record));
  }
  return attributes;
}

void FileServices::StopUnlessApplied(FileRecord& record, DosError error) {
  if (error == DosError::kNone) return;
  CloseRecord(record);
  DeleteRecordFile(record);
  base::ErrorStop(base::Msg::kErrorInWriting, ShownName(record));
}

std::uint16_t FileServices::CountMatchingFiles(std::string_view name) {
  return dos_.CountMatches(UpToNul(name.substr(0, kMaxFileName)));
}

bool FileServices::FindDestination(std::string_view name, Destination* destination) {
  *destination = Destination{};
  DirToken dir = kCurrentDirectory;
  std::string leaf;
  DosError error = dos_.HoldParent(UpToNul(name), &dir, &leaf);
  if (error == DosError::kTooManyOpenFiles) base::ErrorStop(base::Msg::kTooManyFiles, "");
  if (error != DosError::kNone) return false;
  destinations_.push_back(dir);
  destination->dir = dir;
  destination->leaf = leaf;
  error = dos_.LookUpEntry(dir, leaf, &destination->existing);
  if (error == DosError::kTooManyOpenFiles) base::ErrorStop(base::Msg::kTooManyFiles, "");
  return error == DosError::kNone;
}

// Anything but an existing file, and a file whose attributes cannot be read, counts as not
// read-only.
bool FileServices::IsReadOnly(const Destination& destination) {
  if (destination.existing.kind != EntryKind::kFile) return false;
  std::uint16_t attributes = 0;
  return dos_.GetAttributes(destination.dir, destination.existing.name, &attributes) ==
             DosError::kNone &&
         (attributes & kAttrReadOnly) != 0;
}

bool FileServices::CreateBeside(FileRecord& record, const Destination& destination,
                                std::string_view stem, std::string_view shown_name,
                                std::initializer_list<std::string_view> published) {
  // Enough names that the leftovers of killed runs never use them all up.
  constexpr int kMaxTemporaries = 9999;
  record.open_dir = dos_.DirectoryPath(kCurrentDirectory);
  for (int n = 1; n <= kMaxTemporaries; ++n) {
    const std::string name = std::string(stem) + ".)" + std::to_string(n) + "(";
    // A name the run will publish (a stored name may be one of these) is no
    // temporary's: the file could never take it.
    if (std::any_of(published.begin(), published.end(),
                    [&](std::string_view taken) { return SameIgnoringCase(name, taken); })) {
      continue;
    }
    const DosError error = MakeFresh(record, destination, name, shown_name);
    if (error == DosError::kFileExists) continue;
    return error == DosError::kNone;
  }
  return false;
}

bool FileServices::CreateNamed(FileRecord& record, const Destination& destination,
                               std::string_view leaf) {
  record.open_dir = dos_.DirectoryPath(kCurrentDirectory);
  return MakeFresh(record, destination, leaf, "") == DosError::kNone;
}

DosError FileServices::MakeFresh(FileRecord& record, const Destination& destination,
                                 std::string_view name, std::string_view shown_name) {
  Handle handle = 0;
  FileId id;
  const DosError error = dos_.CreateNew(destination.dir, name, &handle, &id);
  if (error == DosError::kTooManyOpenFiles) base::ErrorStop(base::Msg::kTooManyFiles, "");
  if (error != DosError::kNone) return error;
  record.file_name = std::string(name);
  record.shown_name = std::string(shown_name);
  record.open_dir_token = destination.dir;
  record.handle = handle;
  record.state = RecordState::kTemporary;
  record.id = id;
  // The work file is deleted at the end; every other file is published.
  if (&record != &work_file_) dos_.ExpectCommit(handle);
  return DosError::kNone;
}

void FileServices::CommitRecord(FileRecord& record) {
  const DosError error = dos_.Commit(record.handle);
  if (error == DosError::kNone) return;
  CloseRecord(record);
  DeleteRecordFile(record);
  base::ErrorStop(error == DosError::kDiskFull ? base::Msg::kDiskFull : base::Msg::kErrorInWriting,
                  ShownName(record));
}

void FileServices::CopyMetadataFrom(FileRecord& record, const Destination& destination) {
  if (destination.existing.kind != EntryKind::kFile) return;
  (void)dos_.CopyMetadata(destination.dir, destination.existing.name, record.handle);
}

bool FileServices::PublishRecord(FileRecord& record, const Destination& destination, bool replace,
                                 std::string_view keep_as) {
  PublishOptions options;
  options.replace = replace && destination.existing.kind != EntryKind::kNone;
  options.expected = destination.existing.id;
  options.made = record.id;
  if (options.replace) options.keep_as = std::string(keep_as);
  const std::string& final_name = destination.final_name();
  const DosError error = dos_.Publish(record.open_dir_token, record.file_name, final_name, options);
  if (error != DosError::kNone && error != DosError::kWriteFault) return false;
  record.file_name = final_name;
  record.state = Settled(record);
  // The run's result is in place; from here its exit code says so.
  dos_.HoldBreaks();
  // In place, but the directory that names it did not reach the disk: a
  // power loss could still take the name away, so the run is no success.
  if (error == DosError::kWriteFault) {
    base::ErrorStop(base::Msg::kErrorInWriting, ShownName(record));
  }
  return true;
}

void FileServices::KeepRecord(FileRecord& record) { record.state = Settled(record); }

bool FileServices::FinishAndPublish(FileRecord& record, const Destination& destination,
                                    const Completion& completion) {
  StopUnlessApplied(record, dos_.SetStamp(record.handle, completion.stamp));
  if (completion.take_metadata) CopyMetadataFrom(record, destination);
  // Through the open file, never by its name: another user who may write
  // the directory could have put a link under that name by now.
  if (completion.attributes) {
    StopUnlessApplied(record, dos_.SetHandleAttributes(record.handle, *completion.attributes));
  }
  CommitRecord(record);
  CloseRecord(record);
  return PublishRecord(record, destination, completion.replace, completion.keep_as);
}

std::string DirectoryPart(std::string_view path, char path_separator) {
  std::size_t name_start = 0;
  for (std::size_t i = 0; i < path.size();) {
    const char c = path[i];
    if (IsPathSeparator(c, path_separator)) name_start = i + 1;
    i += SjisCharLength(path, i);
  }
  return std::string(path.substr(0, name_start));
}

}  // namespace verto::files
