// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "create/zeroed_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace verto::create {
namespace {

// Heap blocks and mapped ones (from 1 MiB), just below and above the large
// page size: all zero, all writable, aligned for eight-byte words, and apart
// from each other while they live together.
TEST(ZeroedBlock, EverySizeIsZeroWritableAndApart) {
  const std::vector<std::size_t> sizes = {1,        4095,           (1u << 20) - 1, 1u << 20,
                                          2u << 20, (2u << 20) + 1, (5u << 20) + 3};
  std::vector<std::unique_ptr<ZeroedBlock>> blocks;
  for (const std::size_t size : sizes) {
    auto block = std::make_unique<ZeroedBlock>(size);
    ASSERT_EQ(block->size(), size);
    ASSERT_NE(block->data(), nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block->data()) % 8, 0u) << size;
    const std::uint8_t* data = block->data();
    EXPECT_TRUE(std::all_of(data, data + size, [](std::uint8_t b) { return b == 0; })) << size;
    std::fill(block->data(), block->data() + size, static_cast<std::uint8_t>(size));
    blocks.push_back(std::move(block));
  }
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::uint8_t* data = blocks[i]->data();
    const auto mark = static_cast<std::uint8_t>(sizes[i]);
    EXPECT_TRUE(std::all_of(data, data + sizes[i], [&](std::uint8_t b) { return b == mark; }))
        << sizes[i];
  }
}

}  // namespace
}  // namespace verto::create
