// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "image/old_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/error_stop.h"
#include "files/fake_dos.h"
#include "files/file_services.h"
#include "image/crc16.h"
#include "search/match_finder.h"
#include "testing/bytes.h"

namespace verto::image {
namespace {

using files::CallKind;
using files::FakeDos;
using test_support::Bytes;
using test_support::RandomBytes;

// The error text an ErrorStop inside LoadOldFile leaves; empty if it returned.
std::string LoadError(files::FileServices& files, OldImage& image, std::uint16_t& crc) {
  try {
    (void)LoadOldFile(files, "OLD.BIN", image, crc);
  } catch (const base::ProgramEnd& end) {
    return end.error_text();
  }
  return "";
}

// Sizes sit on and next to block boundaries, where the counts of reservations and reads change.
TEST(LoadOldFile, BlocksReadsSizeAndCrc) {
  struct Case {
    std::size_t size;
    std::uint32_t blocks;  // Reserved.
    std::size_t reads;
  };
  // A file ending exactly on a block boundary needs one more read, which brings 0 bytes: 32768
  // takes two reads, and 131072 fills four blocks, so a fifth is reserved just to find the end. At
  // 262144 the eighth read comes back full and still ends the loop, so 300000 gives the same
  // counts.
  const std::vector<Case> cases = {
      {0, 4, 1},      {32768, 4, 2},  {32769, 4, 2},  {131071, 4, 4}, {131072, 5, 5},
      {131073, 5, 5}, {229376, 8, 8}, {229377, 8, 8}, {262144, 8, 8}, {300000, 8, 8},
  };
  // With room kept after the image, too (Create keeps it for the index).
  for (const Case& c : cases)
    for (const std::size_t room : {std::size_t{0}, search::kIndexRoom}) {
      SCOPED_TRACE(::testing::Message() << c.size << " room " << room);
      FakeDos dos;
      const Bytes old_file = RandomBytes(c.size, static_cast<std::uint32_t>(c.size));
      ASSERT_TRUE(dos.PutFile("OLD.BIN", old_file));
      files::FileServices files(dos);
      OldImage image;
      // Must come before LoadOldFile, since the first ReserveBlock fixes the size of the
      // allocation.
      image.KeepRoomAfter(room);
      // A non-zero start shows that LoadOldFile resets the running value.
      std::uint16_t crc = 0x5555;
      EXPECT_EQ(LoadOldFile(files, "OLD.BIN", image, crc), static_cast<std::int32_t>(c.size));

      const std::size_t loaded = std::min<std::size_t>(c.size, kImageCapacity);
      EXPECT_EQ(image.reserved_blocks(), c.blocks);
      // Only the blocks are charged to the host; the room after the image is not.
      EXPECT_EQ(dos.reserved_memory(), std::uint64_t{c.blocks} * kBlockSize);
      ASSERT_EQ(image.loaded().size(), loaded);
      EXPECT_TRUE(std::equal(image.loaded().begin(), image.loaded().end(), old_file.begin()));
      std::uint16_t expected_crc = 0;
      // The CRC covers the loaded bytes alone: for 300000, the first 262144, although the returned
      // size is the whole 300000.
      CrcUpdate(expected_crc, std::span<const std::uint8_t>(old_file).first(loaded));
      EXPECT_EQ(crc, expected_crc);

      const auto reads = dos.CallsOf(CallKind::kRead);
      EXPECT_EQ(reads.size(), c.reads);
      for (const auto& read : reads) EXPECT_EQ(read.count, kBlockSize);
      EXPECT_FALSE(files.old_file().is_open());
      EXPECT_EQ(dos.open_file_count(), 0);

      const std::span<std::uint8_t> after = image.room_after();
      // Not equality: a non-zero room is stretched to the end of its last large page.
      EXPECT_GE(after.size(), room);
      if (room > 0) {
        // The room starts after the full capacity, even when fewer than eight blocks are reserved.
        EXPECT_EQ(after.data(), image.reserved().data() + kImageCapacity);
        EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](std::uint8_t b) { return b == 0; }));
      }
    }
}

TEST(LoadOldFile, MissingFileStopsBeforeReservingMemory) {
  FakeDos dos;
  files::FileServices files(dos);
  OldImage image;
  std::uint16_t crc = 0;
  EXPECT_EQ(LoadError(files, image, crc), "\r\nOLD.BIN Error in Open(ErrCode=31)");
  EXPECT_EQ(dos.reserved_memory(), 0u);
}

TEST(LoadOldFile, ReadErrorStopsNamingTheFile) {
  FakeDos dos;
  ASSERT_TRUE(dos.PutFile("OLD.BIN", RandomBytes(70000, 70000)));
  // 70000 bytes take three reads (32768, 32768, 4464), so the fault strikes after part of the file
  // is in.
  dos.AddFault({.kind = CallKind::kRead, .nth = 2, .error = files::DosError::kReadFault});
  files::FileServices files(dos);
  OldImage image;
  std::uint16_t crc = 0;
  EXPECT_EQ(LoadError(files, image, crc), "\r\nOLD.BIN Error in Reading(ErrCode=32)");
}

// Four blocks are needed before anything is read; later blocks one by one.
TEST(LoadOldFile, ShortMemoryStopsWithTheFreeFigure) {
  {
    FakeDos dos;
    ASSERT_TRUE(dos.PutFile("OLD.BIN", "tiny"));
    // Three reservations succeed and the fourth fails with 100 bytes left, padded to six
    // characters in the message.
    dos.set_memory_budget(3 * kBlockSize + 100);
    files::FileServices files(dos);
    OldImage image;
    std::uint16_t crc = 0;
    EXPECT_EQ(LoadError(files, image, crc),
              "\r\n   100 bytes are free memory. DOS memory is not enough(ErrCode=38)");
    EXPECT_TRUE(dos.CallsOf(CallKind::kRead).empty());
  }
  {
    FakeDos dos;
    ASSERT_TRUE(dos.PutFile("OLD.BIN", RandomBytes(200000, 200000)));
    // 200000 bytes fill five blocks (163840), so the sixth reservation is the one that fails.
    dos.set_memory_budget(5 * kBlockSize);
    // Seven digits overrun the six-character field and must appear uncut.
    dos.set_free_memory_bytes(1234567);
    files::FileServices files(dos);
    OldImage image;
    std::uint16_t crc = 0;
    EXPECT_EQ(LoadError(files, image, crc),
              "\r\n1234567 bytes are free memory. DOS memory is not enough(ErrCode=38)");
    // The sixth block is reserved before its read, so that read never happens.
    EXPECT_EQ(dos.CallsOf(CallKind::kRead).size(), 5u);
  }
}

}  // namespace
}  // namespace verto::image
