// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "search/quad_index.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "files/host_memory.h"
#include "search/quad_index_avx2.h"
#include "search/quad_index_avx512.h"
#include "search/tuning.h"

namespace verto::search {
namespace {

// The filter, about filter_bits_per_position bits per position with three
// bits in one word for each four-byte string of the image.
std::uint32_t FilterWords(std::uint32_t size, const SearchParams& params) {
  std::uint32_t words = params.min_filter_words;
  while (64 * std::uint64_t{words} < params.filter_bits_per_position * std::uint64_t{size} &&
         words < params.max_filter_words) {
    words <<= 1;
  }
  return words;
}

std::uint32_t FilterShift(std::uint32_t size, const SearchParams& params) {
  return 64 - static_cast<std::uint32_t>(std::countr_zero(FilterWords(size, params)));
}

std::uint32_t BucketCount(std::uint32_t size, const SearchParams& params) {
  std::uint32_t buckets = params.min_buckets;
  while (buckets < size / params.positions_per_bucket && buckets < params.max_buckets) {
    buckets <<= 1;
  }
  return buckets;
}

}  // namespace

IndexLayout IndexLayout::Of(std::uint32_t size, const SearchParams& params) {
  const std::size_t buckets = BucketCount(size, params);
  IndexLayout layout{};
  layout.filter = 0;
  layout.unsorted = layout.filter + std::size_t{FilterWords(size, params)} * 8;
  layout.order = layout.unsorted + (std::size_t{size} + 63) / 64 * 8;
  layout.bucket_start = layout.order + std::size_t{size} * 4;
  layout.key_start = layout.bucket_start + (buckets + 2) * 4;
  layout.visits = layout.key_start + buckets * 4;
  layout.keys = (layout.visits + buckets + 3) / 4 * 4;
  layout.total = layout.keys + std::size_t{size} * 4;
  return layout;
}

QuadIndex::QuadIndex(std::span<const std::uint8_t> image, std::span<std::uint8_t> given,
                     const SearchParams& params)
    : image_(image),
      size_(static_cast<std::uint32_t>(image.size())),
      starts_(size_ >= 4 ? size_ - 3 : 0),
      filter_shift_(FilterShift(size_, params)),
      bucket_mask_(BucketCount(size_, params) - 1),
      four_at_a_time_min_bytes_(params.four_at_a_time_min_bytes),
      run_bucket_share_(params.run_bucket_share),
#if defined(__x86_64__)
      four_at_a_time_(avx2::Available()),
#else
      four_at_a_time_(false),
#endif
      mark_way_(BestMarkWay()),
      layout_(IndexLayout::Of(size_, params)),
      memory_(TakeMemory(given)) {
  std::uint8_t* base = memory_.data();
  filter_ = {reinterpret_cast<std::uint64_t*>(base + layout_.filter), FilterWords(size_, params)};
  unsorted_ = {reinterpret_cast<std::uint64_t*>(base + layout_.unsorted), (size_ + 63) / 64};
  order_ = {reinterpret_cast<std::int32_t*>(base + layout_.order), size_};
  bucket_start_ = {reinterpret_cast<std::uint32_t*>(base + layout_.bucket_start), bucket_mask_ + 2};
  visits_ = {base + layout_.visits, bucket_mask_ + 1};
  key_start_ = {reinterpret_cast<std::uint32_t*>(base + layout_.key_start), bucket_mask_ + 1};
  keys_ = {reinterpret_cast<std::uint32_t*>(base + layout_.keys), size_};
  Build();
}

// The memory given, when large enough, or a block of the index's own, whose
// large pages end after the arrays always touched.
std::span<std::uint8_t> QuadIndex::TakeMemory(std::span<std::uint8_t> given) {
  if (given.size() >= layout_.total) {
    spare_end_ = given.size();
    return given;
  }
  own_memory_.emplace(layout_.total, layout_.keys);
  spare_end_ =
      std::min(own_memory_->capacity(), (layout_.keys + image::kLargePageBytes - 1) /
                                            image::kLargePageBytes * image::kLargePageBytes);
  return {own_memory_->data(), own_memory_->capacity()};
}

std::uint32_t QuadIndex::CountCertainLiterals(std::span<const std::uint8_t> current,
                                              std::uint32_t max) const {
  assert(max <= current.size());
  const std::uint32_t size = static_cast<std::uint32_t>(current.size());
  const std::uint32_t checked = std::min(max, size < 4 ? 0 : size - 3);
  if (checked == 0) return max;
  if (MayOccur(current.data())) return 0;  // the common case after a copy
  std::uint32_t i = 1;
#if defined(__x86_64__)
  // Four positions at a time where eight bytes start at each.
  if (four_at_a_time_ && size >= four_at_a_time_min_bytes_) {
    i += avx2::MayOccurInFours(current.data() + 1, std::min(checked, size - 7) - 1, filter_.data(),
                               filter_shift_);
  }
#endif
  while (i < checked && !MayOccur(current.data() + i)) ++i;
  return i < checked ? i : max;
}

bool QuadIndex::Usable(MarkWay way) {
  switch (way) {
    case MarkWay::kPlain:
      return true;
    case MarkWay::kAvx2:
#if defined(__x86_64__)
      return avx2::Available();
#else
      return false;
#endif
    case MarkWay::kAvx512:
#ifdef VERTO_SEARCH_AVX512
      return avx512::Available();
#else
      return false;
#endif
  }
  return false;
}

QuadIndex::MarkWay QuadIndex::BestMarkWay() {
  if (Usable(MarkWay::kAvx512)) return MarkWay::kAvx512;
  if (Usable(MarkWay::kAvx2)) return MarkWay::kAvx2;
  return MarkWay::kPlain;
}

void QuadIndex::MarkMayOccur([[maybe_unused]] MarkWay way, std::span<const std::uint8_t> bytes,
                             std::uint32_t count, std::uint64_t* marks) const {
  assert(std::size_t{count} + 3 <= bytes.size() && Usable(way));
  const std::uint8_t* c = bytes.data();
  // Whole words of marks with a kernel while the bytes its loads read are
  // there (sixteen from each eighth position, eight from each fourth), the
  // rest one at a time.
  std::uint32_t done = 0;
  [[maybe_unused]] const std::size_t size = bytes.size();
#ifdef VERTO_SEARCH_AVX512
  if (way == MarkWay::kAvx512 && size >= 72) {
    done = static_cast<std::uint32_t>(std::min<std::size_t>(count, size - 72 + 64) / 64 * 64);
    avx512::MarkInEights(c, done, filter_.data(), filter_shift_, marks);
  }
#endif
#if defined(__x86_64__)
  if (way == MarkWay::kAvx2 && size >= 68) {
    done = static_cast<std::uint32_t>(std::min<std::size_t>(count, size - 68 + 64) / 64 * 64);
    avx2::MarkInFours(c, done, filter_.data(), filter_shift_, marks);
  }
#endif
  for (std::uint32_t w = done / 64; w < (count + 63) / 64; ++w) {
    std::uint64_t word = 0;
    const std::uint32_t end = std::min(count, (w + 1) * 64);
    for (std::uint32_t k = w * 64; k < end; ++k) {
      word |= std::uint64_t{MayOccur(c + k)} << (k % 64);
    }
    marks[w] = word;
  }
}

void QuadIndex::KeepKeysInSmallPages() {
  constexpr std::uintptr_t kPage = files::kSmallPageBytes;
  const auto from = reinterpret_cast<std::uintptr_t>(keys_.data());
  const std::uintptr_t to = from + keys_.size_bytes();
  const std::uintptr_t first = (from + kPage - 1) / kPage * kPage;
  const std::uintptr_t last = to / kPage * kPage;
  if (last > first) {
    files::AdviseLargePages(keys_.data() + (first - from) / 4, last - first, /*large=*/false);
  }
}

void QuadIndex::Build() {
  const std::uint32_t buckets = bucket_mask_ + 1;
  const std::uint8_t* image = image_.data();
  // The positions below in_fours go four at a time where the processor
  // can, the rest one at a time.
  std::uint32_t in_fours = 0;
#if defined(__x86_64__)
  if (four_at_a_time_ && size_ >= four_at_a_time_min_bytes_) {
    in_fours = (size_ - 7) / 4 * 4;
    avx2::CountInFours(image, in_fours, bucket_start_.data() + 1, bucket_mask_);
  }
#endif
  for (std::uint32_t p = in_fours; p < starts_; ++p) {
    ++bucket_start_[BucketOf(QuadHash(image + p)) + 1];
  }
  std::uint32_t largest = 0;
  for (std::uint32_t b = 0; b < buckets; ++b) {
    largest = std::max(largest, bucket_start_[b + 1]);
    bucket_start_[b + 1] += bucket_start_[b];
  }
  // Each start moves on to its bucket's end, then is set back. The filter
  // is filled in the same pass: its scattered writes and those of the
  // positions then wait for memory side by side (the counts of the first
  // pass stay in the cache).
  // A bucket that holds a large share of the positions comes from long runs
  // of one byte value, inside which position after position has the same
  // four bytes: one update after another of the same filter word and start
  // would wait for each other, so such positions are placed together (four
  // at a time), or from a register.
  const bool runs = std::uint64_t{run_bucket_share_.den} * largest >
                    std::uint64_t{run_bucket_share_.num} * starts_;
#if defined(__x86_64__)
  if (in_fours > 0) {
    avx2::PlaceInFours(runs, image, in_fours, filter_.data(), filter_shift_, bucket_start_.data(),
                       bucket_mask_, order_.data());
  }
#endif
  if (!runs) {
    for (std::uint32_t p = in_fours; p < starts_; ++p) {
      const std::uint64_t h = QuadHash(image + p);
      filter_[FilterWord(h)] |= FilterBits(h);
      order_[bucket_start_[BucketOf(h)]++] = static_cast<std::int32_t>(p);
    }
  } else {
    std::uint32_t quad = 0;
    std::uint32_t slot = 0;  // where the next position with quad goes
    std::uint32_t bucket = 0;
    bool in_run = false;
    for (std::uint32_t p = in_fours; p < starts_; ++p) {
      std::uint32_t next;
      std::memcpy(&next, image + p, 4);
      if (in_run && next == quad) {
        order_[slot++] = static_cast<std::int32_t>(p);
        continue;
      }
      if (in_run) bucket_start_[bucket] = slot;
      const std::uint64_t h = QuadHash(image + p);
      filter_[FilterWord(h)] |= FilterBits(h);
      quad = next;
      bucket = BucketOf(h);
      slot = bucket_start_[bucket];
      order_[slot++] = static_cast<std::int32_t>(p);
      in_run = true;
    }
    if (in_run) bucket_start_[bucket] = slot;
  }
  for (std::uint32_t b = buckets; b > 0; --b) bucket_start_[b] = bucket_start_[b - 1];
  bucket_start_[0] = 0;
}

}  // namespace verto::search
