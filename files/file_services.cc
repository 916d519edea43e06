// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "files/file_services.h"

#include <algorithm>
#include <array>

#include "shell/error_stop.h"
#include "shell/names.h"

namespace verto::files {

namespace {

constexpr std::size_t kMaxTransfer = 0xFFFF;
constexpr std::int32_t kCopyChunk = 8192;

// A name as DOS receives it: the bytes before the first NUL.
std::string_view UpToNul(std::string_view name) { return name.substr(0, name.find('\0')); }

const std::string& ShownName(const FileRecord& record) {
  return record.shown_name.empty() ? record.file_name : record.shown_name;
}

}  // namespace

std::string AsciizToText(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::uint8_t byte : bytes) {
    if (byte == 0 || text.size() == 255) break;
    text += static_cast<char>(byte);
  }
  return text;
}

FileServices::FileServices(Dos& dos) : dos_(dos) {}

FileServices::~FileServices() {
  for (DirToken token : held_) dos_.ReleaseDirectory(token);
}

void FileServices::CaptureOpenDir(FileRecord& record) {
  if (record.open_dir_token != kCurrentDirectory) {
    auto it = std::find(held_.begin(), held_.end(), record.open_dir_token);
    if (it != held_.end()) {
      held_.erase(it);
      dos_.ReleaseDirectory(record.open_dir_token);
    }
    record.open_dir_token = kCurrentDirectory;
  }
  // Without a held directory the record falls back to whatever is current.
  DirToken token = dos_.CaptureDirectory();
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
    if (mode == 'I') {
      error = dos_.Open(record.file_name, &handle);
    } else if (mode == 'O') {
      error = dos_.Create(record.file_name, &handle);
    } else {
      continue;
    }
    if (error == DosError::kTooManyOpenFiles) shell::ErrorStop(shell::Msg::kTooManyFiles, "");
    if (error == DosError::kNone) {
      record.handle = handle;
      record.is_open = true;
      return true;
    }
  }
  return false;
}

std::uint16_t FileServices::ReadBlock(FileRecord& record, std::span<std::uint8_t> buffer) {
  std::uint16_t count = 0;
  DosError error =
      dos_.Read(record.handle, buffer.first(std::min(buffer.size(), kMaxTransfer)), &count);
  if (error != DosError::kNone) shell::ErrorStop(shell::Msg::kErrorInReading, ShownName(record));
  return count;
}

void FileServices::WriteBlock(FileRecord& record, std::span<const std::uint8_t> data) {
  std::uint16_t count = 0;
  DosError error =
      dos_.Write(record.handle, data.first(std::min(data.size(), kMaxTransfer)), &count);
  if (error == DosError::kNone && count >= data.size()) return;
  CloseRecord(record);
  DeleteRecordFile(record);
  shell::ErrorStop(error != DosError::kNone ? shell::Msg::kErrorInWriting : shell::Msg::kDiskFull,
                   ShownName(record));
}

void FileServices::SeekTo(FileRecord& record, std::int32_t position) {
  std::int32_t ignored = 0;
  (void)dos_.Seek(record.handle, position, SeekOrigin::kStart, &ignored);
}

std::int32_t FileServices::CurrentPosition(FileRecord& record) {
  std::int32_t position = 0;
  if (dos_.Seek(record.handle, 0, SeekOrigin::kCurrent, &position) != DosError::kNone) return 0;
  return position;
}

std::int32_t FileServices::FileLength(FileRecord& record) {
  std::int32_t saved = CurrentPosition(record);
  std::int32_t size = 0;
  if (dos_.Seek(record.handle, 0, SeekOrigin::kEnd, &size) != DosError::kNone) size = 0;
  SeekTo(record, saved);
  return size;
}

void FileServices::CloseRecord(FileRecord& record) {
  if (!record.is_open) return;
  (void)dos_.Close(record.handle);
  record.is_open = false;
}

void FileServices::DeleteRecordFile(FileRecord& record) {
  (void)dos_.Delete(record.open_dir_token, record.file_name);
  record.delete_pending = false;
}

void FileServices::CloseAndDeleteRecord(FileRecord& record) {
  record.delete_pending = true;
  CloseRecord(record);
  DeleteRecordFile(record);
}

void FileServices::CopyBytes(FileRecord& source, FileRecord& destination, std::int32_t count) {
  std::array<std::uint8_t, kCopyChunk> buffer;
  std::int32_t remaining = std::max<std::int32_t>(count, 0);
  while (remaining > kCopyChunk) {
    std::uint16_t got = ReadBlock(source, buffer);
    WriteBlock(destination, std::span(buffer).first(got));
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

void FileServices::RenameByName(std::string_view old_name, std::string_view new_name) {
  (void)dos_.Rename(UpToNul(old_name), UpToNul(new_name));
}

std::uint16_t FileServices::CountMatchingFiles(std::string_view name) {
  return dos_.CountMatches(UpToNul(name.substr(0, kMaxFileName)));
}

std::string DirectoryPart(std::string_view path, char path_separator) {
  std::size_t name_start = 0;
  for (std::size_t i = 0; i < path.size();) {
    const char c = path[i];
    if (IsPathSeparator(c, path_separator)) name_start = i + 1;
    i += shell::IsSjisLead(static_cast<std::uint8_t>(c)) ? 2 : 1;
  }
  return std::string(path.substr(0, name_start));
}

bool IsReplaceableFile(Dos& dos, std::string_view name) {
  std::uint16_t attributes = 0;
  return dos.GetAttributes(kCurrentDirectory, name, &attributes) == DosError::kNone &&
         (attributes & (kAttrDirectory | kAttrReadOnly)) == 0;
}

std::string FreeSiblingName(FileServices& files, const std::string& dir, std::string_view stem,
                            bool short_form) {
  const bool long_form_fits = dir.size() + stem.size() + 4 <= kMaxFileName;
  if (!long_form_fits && (!short_form || dir.size() + 2 > kMaxFileName)) return "";
  for (char digit = '1'; digit <= '9'; ++digit) {
    const std::string name =
        long_form_fits ? dir + std::string(stem) + ".)" + digit + "(" : dir + "$" + digit;
    if (files.CountMatchingFiles(name) == 0) return name;
  }
  return "";
}

}  // namespace verto::files
