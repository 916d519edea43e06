// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The old-file image: the old file held whole in memory, at most eight
// blocks of 32,768 bytes back to back (262,144 bytes), addressed linearly
// from its first byte. Blocks 1 to 4 are always reserved; 5 to 8 one at a
// time, each only after the one before was filled. Extract uses this and the
// CRC-16, never the search or the encoder.

#ifndef VERTO_IMAGE_OLD_IMAGE_H_
#define VERTO_IMAGE_OLD_IMAGE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "files/file_services.h"
#include "image/zeroed_block.h"

namespace verto::image {

inline constexpr std::uint32_t kBlockSize = 32768;
inline constexpr std::uint32_t kImageBlocks = 8;
inline constexpr std::uint32_t kImageCapacity = kBlockSize * kImageBlocks;  // 262,144

class OldImage {
 public:
  /// The bytes loaded from the old file (at most 262,144).
  std::span<const std::uint8_t> loaded() const {
    return {bytes_ ? bytes_->data() : nullptr, loaded_};
  }
  /// The whole reserved image (blocks 3 and 4 double as the small encoder's new-file buffer).
  std::span<std::uint8_t> reserved() {
    return {bytes_ ? bytes_->data() : nullptr, reserved_blocks_ * kBlockSize};
  }
  std::uint32_t reserved_blocks() const { return reserved_blocks_; }

  /// Reserves the next block through the host; on failure stops with message 38
  /// naming the free memory, right-aligned in six characters. Only the
  /// image's own memory can fail it: room asked for by KeepRoomAfter that
  /// cannot be had with it is left out.
  void ReserveBlock(files::Dos& dos);
  /// Before the first block: asks for room bytes of memory, all zero, after
  /// the image's capacity, in one piece with it, so that what the owner keeps
  /// there shares the image's pages. Once the first block came back full
  /// (NoteFullBlock), the rest of the image and the room are offered large
  /// pages, which a small old file is spared; the room then runs on to the
  /// end of the last one.
  void KeepRoomAfter(std::size_t room) { room_after_ = room; }
  /// That room, untouched by the image; empty before the first block and
  /// when the host could not give it.
  std::span<std::uint8_t> room_after() {
    return {bytes_ ? bytes_->data() + kImageCapacity : nullptr, bytes_ ? room_after_ : 0};
  }
  /// The read into block (from 0) brought all its bytes.
  void NoteFullBlock(std::uint32_t block);
  void set_loaded(std::uint32_t loaded) { loaded_ = loaded; }

 private:
  // The whole capacity, taken at the first block, so the bytes never move
  // and a span over them stays valid while further blocks are added. Its
  // pages are taken only as the old file is read into them.
  std::optional<ZeroedBlock> bytes_;
  std::uint32_t loaded_ = 0;
  std::uint32_t reserved_blocks_ = 0;
  std::size_t room_after_ = 0;
};

/// One ReadBlock of buffer.size() bytes (at most 65535) into buffer, then
/// the bytes that arrived are fed into running_crc. Returns the count read;
/// a read error stops inside ReadBlock (message 32).
std::uint16_t ReadBlockCrc(files::FileServices& files, files::FileRecord& record,
                           std::span<std::uint8_t> buffer, std::uint16_t& running_crc);

/// Opens old_fname in files.old_file() ("I"; failure: ErrorStop 31 naming it),
/// resets running_crc, reads the old file block by block into the image
/// feeding running_crc, closes it and returns the file's whole length (which
/// may exceed the 262,144 bytes loaded). REQUIRES: image is fresh (no block
/// reserved yet). A block that cannot be reserved stops with message 38. A
/// file whose length the host cannot give as a 32-bit signed count (2 GiB
/// or more: FileLength gives 0, fewer bytes than were loaded) stops with
/// message 44 naming old_fname: no size stored in a difference file can be
/// its size, and taken as 0 it would pass for an empty file.
std::int32_t LoadOldFile(files::FileServices& files, std::string_view old_fname, OldImage& image,
                         std::uint16_t& running_crc);

}  // namespace verto::image

#endif  // VERTO_IMAGE_OLD_IMAGE_H_
