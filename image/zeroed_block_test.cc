// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "image/zeroed_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace verto::image {
namespace {

// Heap blocks and mapped ones, with and without a part in small pages after
// the large ones, around the sizes where the kinds change: all zero, all
// writable, aligned for eight-byte words, and apart from each other while
// they live together.
TEST(ZeroedBlock, EverySizeIsZeroWritableAndApart) {
  struct Case {
    std::size_t size;
    std::size_t large_part;
  };
  constexpr std::size_t kAll = SIZE_MAX;
  const std::vector<Case> cases = {
      {1, kAll},
      {4095, kAll},
      {(256u << 10) - 1, kAll},
      {256u << 10, kAll},
      {(1u << 20) - 1, kAll},
      {2u << 20, kAll},
      {(2u << 20) + 1, kAll},
      {(5u << 20) + 3, kAll},
      {3u << 20, 100},
      {3u << 20, 300u << 10},
      {(2u << 20) + 4097, (2u << 20) - 1},
      {700u << 10, 600u << 10},
  };
  std::vector<std::unique_ptr<ZeroedBlock>> blocks;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " " << c.large_part);
    auto block = std::make_unique<ZeroedBlock>(c.size, c.large_part);
    ASSERT_EQ(block->size(), c.size);
    ASSERT_GE(block->capacity(), c.size);
    ASSERT_NE(block->data(), nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block->data()) % 8, 0u);
    const std::uint8_t* data = block->data();
    EXPECT_TRUE(std::all_of(data, data + block->capacity(), [](std::uint8_t b) { return b == 0; }));
    std::fill(block->data(), block->data() + block->capacity(), static_cast<std::uint8_t>(c.size));
    blocks.push_back(std::move(block));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::uint8_t* data = blocks[i]->data();
    const auto mark = static_cast<std::uint8_t>(cases[i].size);
    EXPECT_TRUE(std::all_of(data, data + blocks[i]->capacity(), [&](std::uint8_t b) {
      return b == mark;
    })) << cases[i].size;
  }
}

// A block that takes large pages later: zero and writable in small pages,
// its chosen byte on a large-page boundary when it is mapped, and what was
// written before large pages were offered for the rest stays.
TEST(ZeroedBlock, LargePagesLaterKeepsTheBytesWritten) {
  for (const std::size_t boundary : {std::size_t{0}, std::size_t{32768}}) {
    const std::size_t size = boundary + (4u << 20) + 100;
    ZeroedBlock block(size, boundary, ZeroedBlock::LargePagesLater{});
    ASSERT_GE(block.capacity(), size);
    if (block.mapped()) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data() + boundary) % kLargePageBytes, 0u);
    }
    std::uint8_t* data = block.data();
    std::fill(data, data + boundary + 4096, std::uint8_t{7});
    block.LargePagesFrom(boundary + 4096);
    EXPECT_TRUE(std::all_of(data, data + boundary + 4096, [](std::uint8_t b) { return b == 7; }));
    EXPECT_TRUE(std::all_of(data + boundary + 4096, data + block.capacity(),
                            [](std::uint8_t b) { return b == 0; }));
    std::fill(data, data + block.capacity(), std::uint8_t{9});
    EXPECT_TRUE(std::all_of(data, data + block.capacity(), [](std::uint8_t b) { return b == 9; }));
  }
}

}  // namespace
}  // namespace verto::image
