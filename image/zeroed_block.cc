// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "image/zeroed_block.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "files/host_memory.h"

namespace verto::image {
namespace {

constexpr std::size_t kLargePage = kLargePageBytes;
constexpr std::size_t kSmallPage = files::kSmallPageBytes;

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
  // The large pages end where large_part does, rounded up; after them the
  // host's small pages are kept, each taken only when first touched.
  if (kMapLargeBlocks && large_part >= kLargePage / 8 &&
      Map(std::max(RoundUp(large_part, kLargePage), size), 0)) {
    OfferLargePages(0, RoundUp(large_part, kLargePage));
    return;
  }
  FromHeap();
}

ZeroedBlock::ZeroedBlock(std::size_t size, std::size_t boundary, LargePagesLater) : size_(size) {
  if (kMapLargeBlocks && Map(size, boundary % kLargePage)) {
    files::AdviseLargePages(mapping_, mapping_size_, /*large=*/false);
    return;
  }
  FromHeap();
}

void ZeroedBlock::LargePagesFrom(std::size_t offset) {
  if (mapping_ == nullptr) return;
  OfferLargePages(offset, mapping_size_);
}

bool ZeroedBlock::Map(std::size_t size, std::size_t boundary) {
  // Map one large page more than needed and keep the run whose byte
  // `boundary` lies on a large-page boundary, giving the rest back. Fresh
  // anonymous memory reads as zeros.
  const std::size_t wanted = RoundUp(size, kSmallPage);
  const std::size_t length = wanted + kLargePage;
  void* raw = files::MapZeroedPages(length);
  if (raw == nullptr) return false;
  // Offsets from the start of the mapping, so that every address below is
  // the mapping's own pointer moved on.
  auto* const bytes = static_cast<std::uint8_t*>(raw);
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::size_t skip = RoundUp(start + boundary, kLargePage) - boundary - start;
  if (skip > 0) files::UnmapPages(raw, skip);
  const std::size_t kept_end = skip + wanted;
  if (length > kept_end) files::UnmapPages(bytes + kept_end, length - kept_end);
  mapping_ = bytes + skip;
  mapping_size_ = wanted;
  data_ = static_cast<std::uint8_t*>(mapping_);
  return true;
}

void ZeroedBlock::OfferLargePages(std::size_t from, std::size_t to) {
  // Hints, fine if refused: large pages for the whole ones between from
  // and to (rounded out to their boundaries), small ones after to.
  auto* const bytes = static_cast<std::uint8_t*>(mapping_);
  const auto base = reinterpret_cast<std::uintptr_t>(mapping_);
  // Offsets into the mapping of the large-page boundaries around from and to.
  const std::size_t large_from = RoundUp(base + from, kLargePage) - base;
  const std::size_t large_to = std::min(RoundUp(base + to, kLargePage) - base, mapping_size_);
  if (large_to > large_from) {
    files::AdviseLargePages(bytes + large_from, large_to - large_from, /*large=*/true);
  }
  const std::size_t small_from = large_to;
  if (mapping_size_ > small_from && to < mapping_size_) {
    files::AdviseLargePages(bytes + small_from, mapping_size_ - small_from, /*large=*/false);
  }
}

void ZeroedBlock::FromHeap() {
  // calloc, unlike a value-initialised new, need not write the zeros
  // itself into memory that arrives zeroed.
  heap_.reset(std::calloc(size_ == 0 ? 1 : size_, 1));
  if (!heap_) throw std::bad_alloc();
  data_ = static_cast<std::uint8_t*>(heap_.get());
}

void ZeroedBlock::Free::operator()(void* p) const { std::free(p); }

ZeroedBlock::~ZeroedBlock() {
  if (mapping_ != nullptr) files::UnmapPages(mapping_, mapping_size_);
}

}  // namespace verto::image
