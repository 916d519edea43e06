// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "files/memory_dos.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace verto::files {
namespace {

// Keeps named files and a table of open handles, all in maps owned by the object. An open handle
// holds a name, a position and a write flag but no pointer to its file, so reads, writes, moves
// and seeks go from handle to name to file afresh on every call. AddSink and AddOutput only record
// a destination; CreateNew attaches it, so they must run before the CreateNew they are meant for.
// Bytes then live in the caller's input, the file's own vector or the caller's vector, or pass
// straight to a sink.
constexpr std::uint64_t kMaxPosition = 0x7FFFFFFF;
// The largest count the 16-bit result of Read and Write can hold; both cut longer requests to it,
// so callers must look at the count and go on.
constexpr std::size_t kMaxTransfer = 65535;

}  // namespace

void MemoryDos::AddInput(std::string name, std::span<const std::uint8_t> bytes) {
  File& file = files_[std::move(name)];
  // Starting from a blank File drops the bytes, sink and serial of any earlier file of that name.
  // The serial stays 0, which marks a file CreateNew did not make.
  file = File{};
  file.input = bytes;
  file.is_input = true;
}

void MemoryDos::AddSink(std::string name, Sink sink) { sinks_[std::move(name)] = std::move(sink); }

void MemoryDos::AddOutput(std::string name, std::vector<std::uint8_t>* storage) {
  outputs_[std::move(name)] = storage;
}

MemoryDos::File* MemoryDos::Find(std::string_view name) {
  const auto it = files_.find(name);
  return it == files_.end() ? nullptr : &it->second;
}

MemoryDos::OpenFile* MemoryDos::Opened(Handle handle) {
  const auto it = open_.find(handle);
  return it == open_.end() ? nullptr : &it->second;
}

Handle MemoryDos::NextHandle() const {
  Handle handle = kFirstFileHandle;
  // The map is ordered by handle, so the first mismatch is the lowest gap: with 5, 6 and 8 open,
  // the loop stops at 8 and gives 7.
  for (const auto& [taken, file] : open_) {
    if (taken != handle) break;
    ++handle;
  }
  return handle;
}

DosError MemoryDos::Open(std::string_view name, Handle* handle) {
  if (Find(name) == nullptr) return DosError::kFileNotFound;
  *handle = NextHandle();
  // writable stays false, so even a file this host made is read-only through a handle from Open.
  open_[*handle] = OpenFile{.name = std::string(name)};
  return DosError::kNone;
}

DosError MemoryDos::CreateNew(DirToken, std::string_view leaf, Handle* handle, FileId* id) {
  if (Find(leaf) != nullptr) return DosError::kFileExists;
  File& file = files_[std::string(leaf)];
  if (const auto sink = sinks_.find(leaf); sink != sinks_.end()) file.sink = sink->second;
  if (const auto output = outputs_.find(leaf); output != outputs_.end()) {
    file.storage = output->second;
    // Clearing happens at creation, so the caller's old bytes are gone even if nothing is written
    // afterwards.
    file.storage->clear();
  }
  // Counting up before use makes the first serial 1 and never hands one out twice, so a file
  // recreated under the same name has a new identity.
  file.serial = ++last_serial_;
  *handle = NextHandle();
  open_[*handle] = OpenFile{.name = std::string(leaf), .writable = true};
  *id = FileId{.inode = file.serial};
  return DosError::kNone;
}

DosError MemoryDos::DeleteIfSame(DirToken, std::string_view leaf, FileId id) {
  const auto it = files_.find(leaf);
  if (it == files_.end()) return DosError::kFileNotFound;
  // The serial check keeps an id from an earlier file from deleting a later one of the same name.
  if (it->second.is_input || it->second.serial != id.inode) return DosError::kAccessDenied;
  files_.erase(it);
  return DosError::kNone;
}

DosError MemoryDos::Close(Handle handle) {
  // Only the handle goes; the file stays and can be opened again by name.
  return open_.erase(handle) != 0 ? DosError::kNone : DosError::kInvalidHandle;
}

DosError MemoryDos::Read(Handle handle, std::span<std::uint8_t> buffer, std::uint16_t* count) {
  *count = 0;
  OpenFile* open = Opened(handle);
  File* file = open != nullptr ? Find(open->name) : nullptr;
  if (file == nullptr) return DosError::kInvalidHandle;
  if (file->sink) return DosError::kAccessDenied;
  const std::span<const std::uint8_t> bytes =
      file->is_input ? file->input : std::span<const std::uint8_t>(file->made());
  // At or past the end is success with a count of 0, which is how callers see the end of the file.
  // The check also keeps the subtraction below from wrapping.
  if (open->position >= bytes.size()) return DosError::kNone;
  const std::size_t n =
      std::min<std::uint64_t>({buffer.size(), kMaxTransfer, bytes.size() - open->position});
  std::memcpy(buffer.data(), bytes.data() + open->position, n);
  open->position += n;
  *count = static_cast<std::uint16_t>(n);
  return DosError::kNone;
}

DosError MemoryDos::Write(Handle handle, std::span<const std::uint8_t> data, std::uint16_t* count) {
  *count = 0;
  data = data.first(std::min(data.size(), kMaxTransfer));
  // These two handles have no entry in open_, so they must be answered before the lookup.
  if (handle == kStdOutHandle || handle == kConsoleHandle) {
    *count = static_cast<std::uint16_t>(data.size());
    return DosError::kNone;
  }
  OpenFile* open = Opened(handle);
  File* file = open != nullptr ? Find(open->name) : nullptr;
  if (file == nullptr) return DosError::kInvalidHandle;
  if (!open->writable) return DosError::kAccessDenied;
  // An empty write must stop here, or the resize below would lengthen the file up to a position
  // beyond its end.
  if (data.empty()) return DosError::kNone;
  const std::size_t n = std::min<std::uint64_t>(data.size(), kMaxPosition - open->position);
  if (file->sink) {
    // A sink takes the bytes in order only.
    if (open->position != file->sunk) return DosError::kWriteFault;
    // When the sink refuses, neither sunk nor the position has moved.
    if (n > 0 && !file->sink(data.first(n))) return DosError::kWriteFault;
    file->sunk += n;
  } else {
    std::vector<std::uint8_t>& made = file->made();
    // Fills any gap a seek left with zeros: writing 2 bytes at position 10 of a 4-byte file makes
    // it 12 long, with bytes 4 to 9 zero.
    if (made.size() < open->position + n) made.resize(open->position + n);
    std::memcpy(made.data() + open->position, data.data(), n);
  }
  open->position += n;
  *count = static_cast<std::uint16_t>(n);
  return DosError::kNone;
}

DosError MemoryDos::MoveBytes(Handle from, Handle to, std::uint32_t count, std::uint32_t* moved) {
  *moved = 0;
  OpenFile* source = Opened(from);
  OpenFile* destination = Opened(to);
  File* in = source != nullptr ? Find(source->name) : nullptr;
  File* out = destination != nullptr ? Find(destination->name) : nullptr;
  // Everything is checked before any byte moves, so the caller can fall back to Read and Write
  // from unchanged positions.
  if (in == nullptr || out == nullptr || in == out || in->sink || out->sink || out->is_input ||
      !destination->writable) {
    return DosError::kInvalidFunction;
  }
  const std::span<const std::uint8_t> bytes =
      in->is_input ? in->input : std::span<const std::uint8_t>(in->made());
  // A seek may leave the position past the end; that counts as nothing left instead of wrapping
  // around.
  const std::uint64_t left = source->position < bytes.size() ? bytes.size() - source->position : 0;
  const std::uint64_t n =
      std::min<std::uint64_t>({count, left, kMaxPosition - destination->position});
  const std::uint8_t* first = bytes.data() + source->position;
  std::vector<std::uint8_t>& made = out->made();
  if (destination->position == made.size()) {
    // Appending copies the bytes once, where a resize would first fill the new room with zeros.
    made.insert(made.end(), first, first + n);
  } else {
    if (made.size() < destination->position + n) made.resize(destination->position + n);
    std::memcpy(made.data() + destination->position, first, n);
  }
  source->position += n;
  destination->position += n;
  *moved = static_cast<std::uint32_t>(n);
  // Stopped short of what from holds: the rest is Write's to refuse.
  return n < count && n < left ? DosError::kGeneralFailure : DosError::kNone;
}

DosError MemoryDos::Seek(Handle handle, std::int32_t offset, SeekOrigin origin,
                         std::int32_t* position) {
  OpenFile* open = Opened(handle);
  File* file = open != nullptr ? Find(open->name) : nullptr;
  if (file == nullptr) return DosError::kInvalidHandle;
  std::int64_t base = 0;
  if (origin == SeekOrigin::kCurrent) base = static_cast<std::int64_t>(open->position);
  if (origin == SeekOrigin::kEnd) base = static_cast<std::int64_t>(file->size());
  // 64-bit arithmetic cannot overflow here: position 0x7FFFFFFF plus 1 gives 0x80000000, which is
  // refused with the old position kept.
  const std::int64_t target = base + offset;
  if (target < 0 || target > static_cast<std::int64_t>(kMaxPosition)) {
    return DosError::kGeneralFailure;
  }
  open->position = static_cast<std::uint64_t>(target);
  *position = static_cast<std::int32_t>(target);
  return DosError::kNone;
}

DosError MemoryDos::GetStamp(Handle handle, std::uint32_t* stamp) {
  OpenFile* open = Opened(handle);
  File* file = open != nullptr ? Find(open->name) : nullptr;
  if (file == nullptr) return DosError::kInvalidHandle;
  *stamp = file->stamp;
  return DosError::kNone;
}

DosError MemoryDos::SetStamp(Handle handle, std::uint32_t stamp) {
  OpenFile* open = Opened(handle);
  File* file = open != nullptr ? Find(open->name) : nullptr;
  if (file == nullptr) return DosError::kInvalidHandle;
  file->stamp = stamp;
  return DosError::kNone;
}

DosError MemoryDos::GetAttributes(DirToken, std::string_view name, std::uint16_t* attr) {
  if (Find(name) == nullptr) return DosError::kFileNotFound;
  *attr = kAttrArchive;
  return DosError::kNone;
}

DosError MemoryDos::SetAttributes(DirToken, std::string_view name, std::uint16_t) {
  return Find(name) == nullptr ? DosError::kFileNotFound : DosError::kNone;
}

DosError MemoryDos::GetHandleAttributes(Handle handle, std::uint16_t* attr) {
  if (Opened(handle) == nullptr) return DosError::kInvalidHandle;
  *attr = kAttrArchive;
  return DosError::kNone;
}

DosError MemoryDos::SetHandleAttributes(Handle handle, std::uint16_t) {
  return Opened(handle) == nullptr ? DosError::kInvalidHandle : DosError::kNone;
}

DosError MemoryDos::IdentifyHandle(Handle handle, FileId* id) {
  OpenFile* open = Opened(handle);
  File* file = open != nullptr ? Find(open->name) : nullptr;
  if (file == nullptr) return DosError::kInvalidHandle;
  *id = file->serial != 0 ? FileId{.inode = file->serial} : FileId{};
  return DosError::kNone;
}

std::uint16_t MemoryDos::CountMatches(std::string_view pattern) {
  // Wildcards are not expanded: the pattern is looked up as an exact name.
  return Find(pattern) != nullptr ? 1 : 0;
}

}  // namespace verto::files
