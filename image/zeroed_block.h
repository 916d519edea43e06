// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Zero-filled working memory in one piece, for the search index and the
// old-file image. A block whose first part (the part always used) comes to
// 256 KiB or more is mapped on its own, aligned to 2 MiB, and that part is
// offered to the host for large pages, so that touching it costs a page
// fault or two instead of one per 4 KiB; the rest (used only by some
// inputs) stays in small pages, which cost memory only as they are
// touched. A smaller block comes from the heap (and every one in a build
// with the address sanitizer), which too leaves a large one untouched
// until it is used. A block can also start in small pages and be offered
// large ones later, from a chosen byte on, once it is known to be worth it.

#ifndef VERTO_IMAGE_ZEROED_BLOCK_H_
#define VERTO_IMAGE_ZEROED_BLOCK_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace verto::image {

/// The size of the host's large pages that ZeroedBlock asks for.
inline constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

class ZeroedBlock {
 public:
  /// size bytes, all 0, aligned for any scalar type, of which the first
  /// large_part are the part always used. Throws std::bad_alloc when the
  /// memory cannot be had.
  explicit ZeroedBlock(std::size_t size, std::size_t large_part = SIZE_MAX);
  /// size bytes, all 0, in small pages until LargePagesFrom asks for more;
  /// when the block is mapped (not from the heap), its byte `boundary` lies
  /// on a large-page boundary.
  struct LargePagesLater {};
  ZeroedBlock(std::size_t size, std::size_t boundary, LargePagesLater);
  ~ZeroedBlock();
  ZeroedBlock(const ZeroedBlock&) = delete;
  ZeroedBlock& operator=(const ZeroedBlock&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  /// The bytes from data() on that may be used, size() or more (a mapped
  /// block runs on to the end of its last page).
  std::size_t capacity() const { return mapping_ != nullptr ? mapping_size_ : size_; }
  /// Whether the block has a mapping of its own (else it is from the heap).
  bool mapped() const { return mapping_ != nullptr; }
  /// Offers the host large pages for the whole ones from offset on, none of
  /// which may have been touched yet (a hint; nothing for a heap block).
  void LargePagesFrom(std::size_t offset);

 private:
  bool Map(std::size_t size, std::size_t boundary);
  void OfferLargePages(std::size_t from, std::size_t to);
  void FromHeap();

  std::size_t size_;
  std::uint8_t* data_ = nullptr;
  void* mapping_ = nullptr;
  std::size_t mapping_size_ = 0;
  struct Free {
    void operator()(void* p) const;
  };
  std::unique_ptr<void, Free> heap_;
};

}  // namespace verto::image

#endif  // VERTO_IMAGE_ZEROED_BLOCK_H_
