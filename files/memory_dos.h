// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// MemoryDos: the DOS services over byte buffers in memory, the host on
// which the library (include/vtx/vtx.h) runs the program's own header
// reading, encoder and decoder. Unlike the test host (files/fake_dos.h) it
// has no directories, no faults and no call log, and it keeps nothing but
// what one call of the library hands it, so that any number of instances
// can work at once, each on its own thread.
//
// Files
//   AddInput names a buffer the caller owns, which Open reads (it must stay
//   alive and unchanged while the host is used). CreateNew makes an empty
//   file of its own under a free name, or, for a name given to AddSink, a
//   file whose written bytes go to that sink at once and are not kept, or,
//   for a name given to AddOutput, a file kept in the caller's vector.
//   Names are compared exactly. DeleteIfSame removes only the host's own
//   files; the attribute word of every file is 0x20.
//
// Handles
//   Handles 1 and 2 (standard output and the console) take every write and
//   show nothing. Positions are 32-bit, as the program's: a seek past
//   0x7FFFFFFF fails with kGeneralFailure, so a file of 2 GiB or more
//   reads as the POSIX host's does; a write stops there too.
//
// Memory
//   HoldParent and LookUpEntry, which find a destination, and Publish and
//   CopyMetadata are refused: the library publishes nothing. Commit does
//   nothing.
//
//   ReserveMemory always agrees: memory that cannot be had shows as
//   std::bad_alloc from the allocation itself. Breaks never come.

#ifndef VERTO_FILES_MEMORY_DOS_H_
#define VERTO_FILES_MEMORY_DOS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/dos.h"

namespace verto::files {

class MemoryDos final : public Dos {
 public:
  /// Receives the bytes written to a file, in order; false makes that write
  /// fail with kWriteFault.
  using Sink = std::function<bool(std::span<const std::uint8_t>)>;

  MemoryDos() = default;
  MemoryDos(const MemoryDos&) = delete;
  MemoryDos& operator=(const MemoryDos&) = delete;

  /// Makes bytes readable as the file name (replacing any file of that name).
  void AddInput(std::string name, std::span<const std::uint8_t> bytes);
  /// A later CreateNew of name writes to sink.
  void AddSink(std::string name, Sink sink);
  /// A later CreateNew of name keeps the file's bytes in *storage, emptied
  /// first (its capacity stays), where the caller finds them; it may be
  /// written in any order. *storage must outlive the host.
  void AddOutput(std::string name, std::vector<std::uint8_t>* storage);

  DosError Open(std::string_view name, Handle* handle) override;
  DosError Close(Handle handle) override;
  DosError Read(Handle handle, std::span<std::uint8_t> buffer, std::uint16_t* count) override;
  DosError Write(Handle handle, std::span<const std::uint8_t> data, std::uint16_t* count) override;
  /// Between two files of the host, a sink excepted, in one copy.
  DosError MoveBytes(Handle from, Handle to, std::uint32_t count, std::uint32_t* moved) override;
  DosError Seek(Handle handle, std::int32_t offset, SeekOrigin origin,
                std::int32_t* position) override;
  DosError GetStamp(Handle handle, std::uint32_t* stamp) override;
  DosError SetStamp(Handle handle, std::uint32_t stamp) override;
  DosError GetHandleAttributes(Handle handle, std::uint16_t* attr) override;
  DosError SetHandleAttributes(Handle handle, std::uint16_t attr) override;
  /// The identity CreateNew gave the file (an input's is empty).
  DosError IdentifyHandle(Handle handle, FileId* id) override;
  DosError GetAttributes(DirToken dir, std::string_view name, std::uint16_t* attr) override;
  DosError SetAttributes(DirToken dir, std::string_view name, std::uint16_t attr) override;
  std::uint16_t CountMatches(std::string_view pattern) override;
  DirToken CaptureDirectory() override { return kCurrentDirectory; }
  void ReleaseDirectory(DirToken) override {}
  std::string DirectoryPath(DirToken) override { return "/"; }
  std::optional<std::uint8_t> ReadConsoleKey() override { return std::nullopt; }
  char SwitchChar() override { return '-'; }
  std::uint8_t MajorVersion() override { return 5; }
  bool ReserveMemory(std::uint32_t) override { return true; }
  std::uint32_t FreeMemoryBytes() override { return 0; }
  void PollBreak() override {}
  void HoldBreaks() override {}
  // The library publishes nothing: finding a destination and publishing are refused.
  DosError HoldParent(std::string_view, DirToken*, std::string*) override {
    return DosError::kAccessDenied;
  }
  DosError LookUpEntry(DirToken, std::string_view, Entry*) override {
    return DosError::kAccessDenied;
  }
  /// Makes an empty file of its own under leaf while no file has that name.
  DosError CreateNew(DirToken dir, std::string_view leaf, Handle* handle, FileId* id) override;
  DosError Commit(Handle) override { return DosError::kNone; }
  DosError CopyMetadata(DirToken, std::string_view, Handle) override {
    return DosError::kAccessDenied;
  }
  DosError Publish(DirToken, std::string_view, std::string_view, const PublishOptions&) override {
    return DosError::kAccessDenied;
  }
  DosError DeleteIfSame(DirToken dir, std::string_view leaf, FileId id) override;
  /// Names are plain: a directory part is given back as it is.
  std::string SpelledDirectory(DirToken, std::string_view name) override {
    const std::size_t slash = name.find_last_of("/\\");
    return std::string(name.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
  }

 private:
  static constexpr Handle kFirstFileHandle = 5;

  struct File {
    std::span<const std::uint8_t> input;           // An input's bytes, else empty.
    std::vector<std::uint8_t> own;                 // A made file's bytes, unless kept in storage.
    std::vector<std::uint8_t>* storage = nullptr;  // An output's bytes.
    Sink sink;
    bool is_input = false;
    std::uint64_t sunk = 0;  // Bytes handed to the sink.
    std::uint32_t stamp = 0;
    std::uint64_t serial = 0;  // Which file the host made, for DeleteIfSame.
    std::vector<std::uint8_t>& made() { return storage != nullptr ? *storage : own; }
    std::uint64_t size() const {
      return is_input             ? input.size()
             : sink               ? sunk
             : storage != nullptr ? storage->size()
                                  : own.size();
    }
  };
  struct OpenFile {
    std::string name;
    std::uint64_t position = 0;
    bool writable = false;
  };

  File* Find(std::string_view name);
  OpenFile* Opened(Handle handle);
  Handle NextHandle() const;

  std::map<std::string, File, std::less<>> files_;
  std::map<std::string, Sink, std::less<>> sinks_;
  std::map<std::string, std::vector<std::uint8_t>*, std::less<>> outputs_;
  std::map<Handle, OpenFile> open_;
  std::uint64_t last_serial_ = 0;
};

}  // namespace verto::files

#endif  // VERTO_FILES_MEMORY_DOS_H_
