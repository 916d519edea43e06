// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "create/zeroed_block.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace verto::create {
namespace {

constexpr std::size_t kLargePage = kLargePageBytes;
constexpr std::size_t kSmallPage = 4096;

// Under the address sanitizer every block comes from the heap, where it
// watches the bounds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapLargeBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
#endif
#else
constexpr bool kMapLargeBlocks = true;
#endif

std::uintptr_t RoundUp(std::uintptr_t n, std::uintptr_t to) { return (n + to - 1) / to * to; }

}  // namespace

ZeroedBlock::ZeroedBlock(std::size_t size, std::size_t large_part) : size_(size) {
  large_part = std::min(large_part, size);
  if (kMapLargeBlocks && large_part >= kLargePage / 8) {
    // Map one large page more than needed, keep an aligned run and give the
    // rest back. Fresh anonymous memory reads as zeros. The large pages end
    // where large_part does, rounded up; after them the host's small pages
    // are kept, each taken only when first touched.
    const std::size_t large = RoundUp(large_part, kLargePage);
    const std::size_t wanted = std::max(large, RoundUp(size, kSmallPage));
    const std::size_t length = wanted + kLargePage;
    void* raw = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw != MAP_FAILED) {
      const auto start = reinterpret_cast<std::uintptr_t>(raw);
      const std::uintptr_t aligned = RoundUp(start, kLargePage);
      if (aligned > start) munmap(raw, aligned - start);
      const std::uintptr_t tail = aligned + wanted;
      if (start + length > tail) munmap(reinterpret_cast<void*>(tail), start + length - tail);
      mapping_ = reinterpret_cast<void*>(aligned);
      mapping_size_ = wanted;
      // Hints: fine if refused.
#ifdef MADV_HUGEPAGE
      (void)madvise(mapping_, large, MADV_HUGEPAGE);
#endif
#ifdef MADV_NOHUGEPAGE
      if (wanted > large) {
        (void)madvise(static_cast<std::uint8_t*>(mapping_) + large, wanted - large,
                      MADV_NOHUGEPAGE);
      }
#endif
      data_ = static_cast<std::uint8_t*>(mapping_);
      return;
    }
  }
  // calloc, unlike a value-initialised new, need not write the zeros
  // itself into memory that arrives zeroed.
  heap_.reset(std::calloc(size == 0 ? 1 : size, 1));
  if (!heap_) throw std::bad_alloc();
  data_ = static_cast<std::uint8_t*>(heap_.get());
}

void ZeroedBlock::Free::operator()(void* p) const { std::free(p); }

ZeroedBlock::~ZeroedBlock() {
  if (mapping_ != nullptr) munmap(mapping_, mapping_size_);
}

}  // namespace verto::create
