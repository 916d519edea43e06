// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "image/old_image.h"

#include <new>
#include <string>

#include "base/error_stop.h"
#include "image/crc16.h"

namespace verto::image {

void OldImage::ReserveBlock(files::Dos& dos) {
  if (!dos.ReserveMemory(kBlockSize)) {
    base::NoMemoryStop(dos.FreeMemoryBytes());
  }
  if (!bytes_) {
    if (room_after_ > 0) {
      // From the second block on, whole large pages.
      const std::size_t large = kImageCapacity - kBlockSize + room_after_;
      const std::size_t room =
          room_after_ + (large + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes - large;
      try {
        bytes_.emplace(kImageCapacity + room, kBlockSize, ZeroedBlock::LargePagesLater{});
        room_after_ = room;
      } catch (const std::bad_alloc&) {
        room_after_ = 0;  // the image alone, below
      }
    }
    if (!bytes_) bytes_.emplace(kImageCapacity, /*large_part=*/0);
  }
  ++reserved_blocks_;
}

void OldImage::NoteFullBlock(std::uint32_t block) {
  // The second block starts on a large page: the first one's small pages
  // are all a small old file takes.
  if (block == 0 && room_after_ > 0 && bytes_) bytes_->LargePagesFrom(kBlockSize);
}

std::uint16_t ReadBlockCrc(files::FileServices& files, files::FileRecord& record,
                           std::span<std::uint8_t> buffer, std::uint16_t& running_crc) {
  const std::uint16_t count = files.ReadBlock(record, buffer);
  CrcUpdate(running_crc, buffer.first(count));
  return count;
}

std::int32_t LoadOldFile(files::FileServices& files, std::string_view old_fname, OldImage& image,
                         std::uint16_t& running_crc) {
  files::FileRecord& old_file = files.old_file();
  if (!files.OpenByModes(old_file, "I", old_fname)) {
    base::ErrorStop(base::Msg::kErrorInOpen, old_fname);
  }
  running_crc = 0;
  constexpr std::uint32_t kAlwaysReserved = 4;
  for (std::uint32_t block = 0; block < kAlwaysReserved; ++block) image.ReserveBlock(files.dos());

  // Blocks 5 to 8 are reserved one at a time, each only after the block
  // before it came back full; the read into block 8 is the last whatever it
  // brings, so at most 262,144 bytes are loaded.
  std::uint32_t loaded = 0;
  for (std::uint32_t block = 0; block < kImageBlocks; ++block) {
    if (block >= kAlwaysReserved) image.ReserveBlock(files.dos());
    const std::span<std::uint8_t> destination =
        image.reserved().subspan(block * kBlockSize, kBlockSize);
    const std::uint16_t count = ReadBlockCrc(files, old_file, destination, running_crc);
    loaded += count;
    if (count < kBlockSize) break;
    image.NoteFullBlock(block);
  }
  image.set_loaded(loaded);

  const std::int32_t size = files.FileLength(old_file);
  files.CloseRecord(old_file);
  if (size < 0 || static_cast<std::uint32_t>(size) < loaded) {
    base::ErrorStop(base::Msg::kBadOldSize, old_fname);
  }
  return size;
}

}  // namespace verto::image
