// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#include "files/memory_dos.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace verto::files {
namespace {

using Bytes = std::vector<std::uint8_t>;

DosError CreateIn(MemoryDos& dos, std::string_view name, Handle* handle) {
  FileId id;
  return dos.CreateNew(kCurrentDirectory, name, handle, &id);
}

Bytes Counting(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  return bytes;
}

// MoveBytes copies from the two current positions on, as far as the source
// reaches, and moves both positions; where it cannot move (a sink) it says
// so before moving anything, and Read and Write carry on.
TEST(MemoryDosTest, MoveBytesGoesFromPositionToPositionAsFarAsTheSource) {
  struct Case {
    const char* what;
    std::int32_t from_at;  // The source's position before the move.
    std::uint32_t count;
    Bytes before;  // Already written to the destination.
    std::uint32_t moved;
  };
  const Bytes input = Counting(1000);
  const Case cases[] = {
      {"all", 0, 1000, {}, 1000},
      {"part, after bytes written", 100, 300, {1, 2, 3}, 300},
      {"past the end of the source", 900, 500, {9}, 100},
      {"at the end of the source", 1000, 10, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDos dos;
    Bytes out;
    dos.AddInput("IN", input);
    dos.AddOutput("OUT", &out);
    Handle from = 0;
    Handle to = 0;
    std::int32_t position = 0;
    std::uint16_t written = 0;
    ASSERT_EQ(dos.Open("IN", &from), DosError::kNone);
    ASSERT_EQ(CreateIn(dos, "OUT", &to), DosError::kNone);
    ASSERT_EQ(dos.Write(to, c.before, &written), DosError::kNone);
    ASSERT_EQ(dos.Seek(from, c.from_at, SeekOrigin::kStart, &position), DosError::kNone);
    std::uint32_t moved = 99;
    EXPECT_EQ(dos.MoveBytes(from, to, c.count, &moved), DosError::kNone);
    EXPECT_EQ(moved, c.moved);
    Bytes expected = c.before;
    expected.insert(expected.end(), input.begin() + c.from_at, input.begin() + c.from_at + c.moved);
    EXPECT_EQ(out, expected);
    ASSERT_EQ(dos.Seek(from, 0, SeekOrigin::kCurrent, &position), DosError::kNone);
    EXPECT_EQ(position, c.from_at + static_cast<std::int32_t>(c.moved));
    ASSERT_EQ(dos.Seek(to, 0, SeekOrigin::kCurrent, &position), DosError::kNone);
    EXPECT_EQ(position, static_cast<std::int32_t>(expected.size()));
  }

  MemoryDos dos;
  const Bytes input_bytes = Counting(10);
  dos.AddInput("IN", input_bytes);
  dos.AddSink("SINK", [](std::span<const std::uint8_t>) { return true; });
  Handle from = 0;
  Handle to = 0;
  ASSERT_EQ(dos.Open("IN", &from), DosError::kNone);
  ASSERT_EQ(CreateIn(dos, "SINK", &to), DosError::kNone);
  std::uint32_t moved = 99;
  EXPECT_EQ(dos.MoveBytes(from, to, 10, &moved), DosError::kInvalidFunction);
  EXPECT_EQ(moved, 0u);
}

// An output lands in the caller's vector, emptied at the Create, whatever
// the order of the writes.
TEST(MemoryDosTest, AnOutputIsKeptInTheCallersVectorInAnyOrder) {
  MemoryDos dos;
  Bytes out = {7, 7, 7, 7, 7, 7, 7, 7};
  dos.AddOutput("OUT", &out);
  Handle handle = 0;
  ASSERT_EQ(CreateIn(dos, "OUT", &handle), DosError::kNone);
  EXPECT_TRUE(out.empty());
  std::uint16_t written = 0;
  std::int32_t position = 0;
  ASSERT_EQ(dos.Write(handle, Bytes{0, 0, 3, 4}, &written), DosError::kNone);
  ASSERT_EQ(dos.Seek(handle, 0, SeekOrigin::kStart, &position), DosError::kNone);
  ASSERT_EQ(dos.Write(handle, Bytes{1, 2}, &written), DosError::kNone);
  ASSERT_EQ(dos.Close(handle), DosError::kNone);
  EXPECT_EQ(out, (Bytes{1, 2, 3, 4}));
  ASSERT_EQ(dos.Open("OUT", &handle), DosError::kNone);
  ASSERT_EQ(dos.Seek(handle, 0, SeekOrigin::kEnd, &position), DosError::kNone);
  EXPECT_EQ(position, 4);
}

}  // namespace
}  // namespace verto::files
