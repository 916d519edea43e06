// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The four-byte index of the indexed search, built once over the image: a
// filter of the image's four-byte strings (a bit clear proves that no copy
// can start with a string) and buckets of the positions with four bytes
// after them, ordered by the hash of those four bytes and in one bucket by
// position. The index also lays out, in the same block of memory (which
// starts all zero), the arrays that the finder keeps per bucket and per
// slot, so that the memory touched is one block whose first part fits in
// one large page for the largest image.

#ifndef VERTO_SEARCH_QUAD_INDEX_H_
#define VERTO_SEARCH_QUAD_INDEX_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "image/zeroed_block.h"
#include "search/quad_hash.h"
#include "search/tuning.h"

namespace verto::search {

/// Slots lo to hi - 1 of the positions (a bucket, or part of one).
struct SlotRange {
  std::uint32_t lo;
  std::uint32_t hi;

  std::uint32_t size() const { return hi - lo; }
};

/// Where the index's arrays lie in its one block of memory: the filter and
/// the unsorted marks (eight-byte words), the positions, the bucket starts,
/// the key starts, the visit counts and the keys. The keys are touched only
/// as buckets are keyed, the other arrays always.
struct IndexLayout {
  std::size_t filter;
  std::size_t unsorted;
  std::size_t order;
  std::size_t bucket_start;
  std::size_t key_start;
  std::size_t visits;
  std::size_t keys;
  std::size_t total;

  static IndexLayout Of(std::uint32_t image_size, const SearchParams& params);
};

class QuadIndex {
 public:
  /// Builds the index over image (below 2^31 bytes) in given when that holds
  /// IndexLayout::Of(image.size(), params).total bytes (all zero, untouched,
  /// living as long as the index), else in a block of its own; throws
  /// std::bad_alloc when that cannot be had. The image must outlive the
  /// index.
  QuadIndex(std::span<const std::uint8_t> image, std::span<std::uint8_t> given,
            const SearchParams& params);
  QuadIndex(const QuadIndex&) = delete;
  QuadIndex& operator=(const QuadIndex&) = delete;

  /// Whether a copy may start with the four bytes of hash h; false proves
  /// that none does.
  bool MayOccur(std::uint64_t h) const {
    const std::uint64_t bits = FilterBits(h);
    return (filter_[FilterWord(h)] & bits) == bits;
  }
  bool MayOccur(const std::uint8_t* current) const { return MayOccur(QuadHash(current)); }

  /// How many positions from the start of current, at most max, the filter
  /// proves start no copy (see MatchFinder::CountCertainLiterals).
  std::uint32_t CountCertainLiterals(std::span<const std::uint8_t> current,
                                     std::uint32_t max) const;

  /// The ways of checking many positions at once: one at a time, and with
  /// the vector kernels where the processor has them.
  enum class MarkWay : std::uint8_t { kPlain, kAvx2, kAvx512 };
  /// Whether way can be used here; the best of them.
  static bool Usable(MarkWay way);
  static MarkWay BestMarkWay();
  /// Sets bit k % 64 of marks[k / 64] for each k below count whose four
  /// bytes in bytes may occur (MayOccur), clears it for the others, and
  /// clears the bits from count up to the end of the last word written. The
  /// first form takes the best way, or the plain one for fewer bytes than
  /// SearchParams::four_at_a_time_min_bytes. REQUIRES: count + 3 <=
  /// bytes.size(); marks holds (count + 63) / 64 words; Usable(way).
  void MarkMayOccur(std::span<const std::uint8_t> bytes, std::uint32_t count,
                    std::uint64_t* marks) const {
    MarkMayOccur(bytes.size() >= four_at_a_time_min_bytes_ ? mark_way_ : MarkWay::kPlain, bytes,
                 count, marks);
  }
  void MarkMayOccur(MarkWay way, std::span<const std::uint8_t> bytes, std::uint32_t count,
                    std::uint64_t* marks) const;

  std::uint32_t BucketOf(std::uint64_t h) const {
    return static_cast<std::uint32_t>(h >> 32) & bucket_mask_;
  }
  std::uint32_t bucket_count() const { return bucket_mask_ + 1; }
  SlotRange Bucket(std::uint32_t bucket) const {
    return {bucket_start_[bucket], bucket_start_[bucket + 1]};
  }

  /// The positions with four bytes after them, bucket after bucket: the
  /// finder sorts buckets in place and may replace the whole by the suffix
  /// array (as many slots as image bytes).
  std::span<std::int32_t> order() const { return order_; }
  std::span<std::int32_t> Slice(SlotRange range) const {
    return order_.subspan(range.lo, range.size());
  }

  /// The arrays laid out for the finder, all zero at first: a mark per slot
  /// (in a group left unsorted), a visit count and a place per bucket, and
  /// room for a key per slot.
  std::span<std::uint64_t> unsorted_marks() const { return unsorted_; }
  std::span<std::uint8_t> bucket_visits() const { return visits_; }
  std::span<std::uint32_t> bucket_places() const { return key_start_; }
  std::span<std::uint32_t> keys() const { return keys_; }

  /// The memory after the first words_used words of keys() that is
  /// in memory already or costs nothing to touch: up to the end of the
  /// memory given, or of the large pages of the index's own block.
  std::span<std::uint8_t> SpareAfter(std::uint32_t words_used) const {
    const std::size_t from = layout_.keys + std::size_t{words_used} * 4;
    return from <= spare_end_ ? memory_.subspan(from, spare_end_ - from)
                              : std::span<std::uint8_t>();
  }

  /// Asks the host to take the pages of the keys' memory that are not yet
  /// touched as small pages: once every suffix is sorted, the keys hold one
  /// number a position, and a large page faulted in for part of them would
  /// cost more memory than the numbers themselves. A hint only.
  void KeepKeysInSmallPages();

  /// Whether the index's loops and the passes over its keys take AVX2: the
  /// processor has it and the image is large enough (tuning.h).
  bool in_vectors() const { return four_at_a_time_ && size_ >= four_at_a_time_min_bytes_; }

  /// The memory the index takes for an image of this size.
  static std::size_t MemoryBytes(std::uint32_t image_size, const SearchParams& params) {
    return IndexLayout::Of(image_size, params).total;
  }

 private:
  std::uint32_t FilterWord(std::uint64_t h) const {
    return static_cast<std::uint32_t>(h >> filter_shift_);
  }
  std::span<std::uint8_t> TakeMemory(std::span<std::uint8_t> given);
  void Build();

  std::span<const std::uint8_t> image_;
  std::uint32_t size_;
  std::uint32_t starts_;  // positions with four bytes after them
  std::uint32_t filter_shift_;
  std::uint32_t bucket_mask_;
  std::uint32_t four_at_a_time_min_bytes_;
  Fraction run_bucket_share_;
  bool four_at_a_time_;  // AVX2 kernels (quad_index_avx2.h)
  MarkWay mark_way_;
  IndexLayout layout_;
  std::optional<image::ZeroedBlock> own_memory_;
  std::size_t spare_end_ = 0;
  std::span<std::uint8_t> memory_;  // holds the arrays below
  std::span<std::uint64_t> filter_;
  std::span<std::uint64_t> unsorted_;
  std::span<std::int32_t> order_;
  std::span<std::uint32_t> bucket_start_;
  std::span<std::uint8_t> visits_;
  std::span<std::uint32_t> key_start_;
  std::span<std::uint32_t> keys_;
};

}  // namespace verto::search

#endif  // VERTO_SEARCH_QUAD_INDEX_H_
