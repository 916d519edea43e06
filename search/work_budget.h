// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The work budget of the indexed search, and what one way of answering a
// query comes to when it may give up part way.

#ifndef VERTO_SEARCH_WORK_BUDGET_H_
#define VERTO_SEARCH_WORK_BUDGET_H_

#include <algorithm>
#include <cassert>
#include <cstdint>

namespace verto::search {

/// The work (about one unit a comparison of eight bytes, or a position
/// passed) that sorting buckets and trying the larger ones in turn may take
/// over the life of a finder before it sorts every suffix instead.
class WorkBudget {
 public:
  explicit WorkBudget(std::uint64_t limit) : limit_(limit) {}

  std::uint64_t limit() const { return limit_; }
  std::uint64_t used() const { return used_; }
  void Add(std::uint64_t work) { used_ += work; }
  /// Some budget is left: more work may start.
  bool left() const { return used_ < limit_; }
  /// The work done went past the budget: what is under way stops.
  bool exceeded() const { return used_ > limit_; }
  std::uint64_t remaining() const { return limit_ - std::min(limit_, used_); }

 private:
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
};

/// What one way of answering a query came to: the best length found (at
/// most kNoCopy when it found no copy; the position is then in the match),
/// or that it gave up part way (a sort ran out of budget, or trying in turn
/// went on too long) and the query is to be asked again another way.
class [[nodiscard]] Attempt {
 public:
  static Attempt Answer(std::uint32_t best) {
    assert(best != kGaveUp);
    return Attempt(best);
  }
  static Attempt GiveUp() { return Attempt(kGaveUp); }

  bool gave_up() const { return best_ == kGaveUp; }
  /// REQUIRES: !gave_up().
  std::uint32_t best() const {
    assert(!gave_up());
    return best_;
  }

 private:
  // No length is this long (a copy is shorter than the image).
  static constexpr std::uint32_t kGaveUp = 0xFFFFFFFF;
  explicit Attempt(std::uint32_t best) : best_(best) {}
  std::uint32_t best_;
};

}  // namespace verto::search

#endif  // VERTO_SEARCH_WORK_BUDGET_H_
