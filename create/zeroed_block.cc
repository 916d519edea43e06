// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "create/zeroed_block.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace verto::create {
namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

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

ZeroedBlock::ZeroedBlock(std::size_t size) : size_(size) {
  if (kMapLargeBlocks && size >= kLargePage / 2) {
    // Map one large page more than needed, keep an aligned run of them and
    // give the rest back. Fresh anonymous memory reads as zeros.
    const std::size_t wanted = RoundUp(size, kLargePage);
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
#ifdef MADV_HUGEPAGE
      (void)madvise(mapping_, mapping_size_, MADV_HUGEPAGE);  // a hint: fine if refused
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
