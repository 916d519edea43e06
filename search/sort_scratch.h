// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Room that one sorting step needs for a while (no step that uses it calls
// another before it is done with it): spare memory of the index's block,
// which is in memory already, when it is large enough; else a vector that
// grows as needed.

#ifndef VERTO_SEARCH_SORT_SCRATCH_H_
#define VERTO_SEARCH_SORT_SCRATCH_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace verto::search {

class SortScratch {
 public:
  /// The spare memory to use from now on (aligned for any scalar type at
  /// the block's start; it may shrink as the finder takes more of it).
  void set_spare(std::span<std::uint8_t> spare) { spare_ = spare; }

  /// Room for n items of T: in the spare memory when it holds them, else
  /// in fallback, grown as needed. Valid until the next call.
  template <typename T>
  std::span<T> Take(std::size_t n, std::vector<T>& fallback) {
    void* at = spare_.data();
    std::size_t room = spare_.size();
    if (std::align(alignof(T), n * sizeof(T), at, room) != nullptr) {
      return {static_cast<T*>(at), n};
    }
    if (fallback.size() < n) fallback.resize(n);
    return {fallback.data(), n};
  }

 private:
  std::span<std::uint8_t> spare_;
};

}  // namespace verto::search

#endif  // VERTO_SEARCH_SORT_SCRATCH_H_
