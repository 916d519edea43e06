// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Trying the positions of one bucket (or part of one) in turn, as the
// literal search would try them: in increasing position, with its early
// ends and compare limits. Positions with other first four bytes compare
// fewer than 4 bytes, so they never change the result, and an early end that
// they would meet is met at the next position tried.
//
// A bucket that is tried in turn by several queries gets bytes 4 to 7 of
// each position's suffix noted beside it (its keys); then a search reads the
// image only at the positions whose keys can beat the best length so far.

#ifndef VERTO_SEARCH_BUCKET_SCAN_H_
#define VERTO_SEARCH_BUCKET_SCAN_H_

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "search/bytes.h"
#include "search/layout_rules.h"
#include "search/match_finder.h"
#include "search/quad_index.h"
#include "search/quad_index_avx2.h"
#include "search/work_budget.h"

namespace verto::search {

class BucketScanner {
 public:
  /// image and order (the positions, slot by slot) must outlive the scanner.
  /// With keys_in_eights (the processor has AVX2) the keys are passed over
  /// eight at a time.
  BucketScanner(std::span<const std::uint8_t> image, std::span<const std::int32_t> order,
                bool keys_in_eights)
      : image_(image),
        size_(static_cast<std::uint32_t>(image.size())),
        order_(order),
        keys_in_eights_(keys_in_eights) {}

  /// The exhaustive search over the positions of range, in increasing
  /// order, from best so far (kNoCopy, or a length found at
  /// match.position). Adds the work of its comparisons to *work unless
  /// that is null. Returns the best length.
  template <typename Rules>
  std::uint32_t Scan(const std::uint8_t* current, SlotRange range, const Rules& rules, Match& match,
                     WorkBudget* work, std::uint32_t best = kNoCopy) const;

  /// Scan over a bucket whose keys NoteKeys wrote, from keys on. Once best
  /// is b, a position can change the result only if its bytes 4 to b agree
  /// with the current string, which its key tells. Adds its work to work;
  /// gives up (with match.position changed) when that went past allowance
  /// before the answer was known.
  template <typename Rules>
  Attempt ScanKeyed(const std::uint8_t* current, SlotRange range, const std::uint32_t* keys,
                    const Rules& rules, Match& match, WorkBudget& work,
                    std::uint64_t allowance = ~std::uint64_t{0}) const;

  /// Tries the positions of the slots in range from the first at or above
  /// `from`, in increasing order, as the literal search would, with best so
  /// far; the caller knows that every position that can still change the
  /// result lies there, and that such a position agrees with current on its
  /// first `known` bytes (those that do not are passed over). Adds its work
  /// (eight-byte words compared, and one a candidate) to *work unless that
  /// is null; gives up, with match.position changed, when that went past
  /// allowance before the answer was known.
  template <typename Rules>
  Attempt TryInTurn(const std::uint8_t* current, SlotRange range, std::uint32_t known,
                    std::uint32_t from, std::uint32_t best, const Rules& rules, Match& match,
                    WorkBudget* work = nullptr, std::uint64_t allowance = ~std::uint64_t{0}) const;

  /// Writes bytes 4 to 7 of the suffix at each slot of range to keys (0 for
  /// the last few positions, which lack them), the first byte lowest.
  void NoteKeys(SlotRange range, std::uint32_t* keys) const {
    const std::uint32_t eight_below = EightBelow();
    for (std::uint32_t i = range.lo; i < range.hi; ++i) {
      const auto p = static_cast<std::uint32_t>(order_[i]);
      keys[i - range.lo] = p < eight_below ? LoadLittle32(image_.data() + p + 4) : 0;
    }
  }

 private:
  // What a candidate shares with the current string: a length and the
  // compare limit it is capped at.
  struct Shared {
    std::uint32_t length = 0;
    std::uint32_t limit = 0;
  };

  // Below this position, eight bytes of the image start at each one.
  std::uint32_t EightBelow() const { return size_ >= 8 ? size_ - 7 : 0; }

  // Compares the suffix at p, which has eight image bytes, with current,
  // whose first eight bytes are wanted (LoadLittle64); a length of 0 when their first four
  // bytes differ.
  template <typename Rules>
  Shared CompareEight(const std::uint8_t* current, std::uint64_t wanted, std::uint32_t p,
                      const Rules& rules, std::uint32_t whole_limit_below) const {
    const std::uint64_t diff = LoadLittle64(image_.data() + p) ^ wanted;
    if ((diff & 0xFFFFFFFFu) != 0) return {};
    const std::uint32_t limit = p < whole_limit_below ? rules.limit : rules.CompareLimit(p);
    if (diff != 0) {
      return {std::min(static_cast<std::uint32_t>(std::countr_zero(diff)) / 8, limit), limit};
    }
    return {limit <= 8 ? limit : 8 + CommonLength(current + 8, image_.data() + p + 8, limit - 8),
            limit};
  }

  // The first slot from i below hi whose key agrees with wanted on the bits
  // of mask, or hi. Kept apart so that its loop has registers to itself.
  // The slot at i often agrees (always while mask is 0): it is tried first.
  [[gnu::noinline]] std::uint32_t NextKeyed(const std::uint32_t* keys, std::uint32_t i,
                                            std::uint32_t hi, std::uint32_t wanted,
                                            std::uint32_t mask) const {
    if (i < hi && ((keys[i] ^ wanted) & mask) == 0) return i;
#if defined(__x86_64__)
    if (keys_in_eights_ && i < hi) i = avx2::NextKeyedInEights(keys, i + 1, hi, wanted, mask);
#endif
    while (i < hi && ((keys[i] ^ wanted) & mask) != 0) ++i;
    return i;
  }

  std::span<const std::uint8_t> image_;
  std::uint32_t size_;
  std::span<const std::int32_t> order_;
  bool keys_in_eights_;
};

template <typename Rules>
inline std::uint32_t BucketScanner::Scan(const std::uint8_t* current, SlotRange range,
                                         const Rules& rules, Match& match, WorkBudget* work,
                                         std::uint32_t best) const {
  if (rules.limit < 8) return TryInTurn(current, range, 4, 0, best, rules, match, work).best();
  // The same loop with the rules worked out ahead: the first position at
  // which the search ends for this best, and up to where every compare
  // limit is the search's limit; and one load of eight bytes to compare
  // the first four and find most common lengths.
  const std::uint64_t wanted = LoadLittle64(current);
  const std::uint32_t whole_limit_below = rules.WholeLimitBelow();
  const std::uint32_t eight_below = EightBelow();
  std::uint32_t stop = std::min(rules.end(), rules.FirstEnd(best));
  std::uint64_t done = 0;
  for (std::uint32_t i = range.lo; i < range.hi; ++i) {
    const auto p = static_cast<std::uint32_t>(order_[i]);
    if (p >= stop) break;
    Shared shared;
    if (p < eight_below) {
      // Most positions share no more than best bytes (other first four
      // bytes, or a match no longer than one found): passed over with
      // one test, without a branch on their first four bytes. Every
      // compare limit here is above best, so none of them could change
      // the result; one with four bytes in common counts as compared.
      const std::uint64_t diff = LoadLittle64(image_.data() + p) ^ wanted;
      if (diff != 0) {
        const auto common = static_cast<std::uint32_t>(std::countr_zero(diff)) / 8;
        if (common <= best) {
          done += common >= kShortestCopy ? 1 : 0;
          continue;
        }
      }
      shared = CompareEight(current, wanted, p, rules, whole_limit_below);
    } else {
      if (std::memcmp(current, image_.data() + p, 4) != 0) continue;
      shared.limit = rules.CompareLimit(p);
      shared.length = 4 + CommonLength(current + 4, image_.data() + p + 4, shared.limit - 4);
    }
    done += shared.length / 8 + 1;
    if (shared.length == shared.limit) {
      match.position = p;
      best = shared.limit;
      break;
    }
    if (shared.length > best) {
      best = shared.length;
      match.position = p;
      stop = std::min(rules.end(), rules.FirstEnd(best));
    }
  }
  if (work != nullptr) work->Add(done);
  return best;
}

template <typename Rules>
inline Attempt BucketScanner::ScanKeyed(const std::uint8_t* current, SlotRange range,
                                        const std::uint32_t* keys, const Rules& rules, Match& match,
                                        WorkBudget& work, std::uint64_t allowance) const {
  if (rules.limit < 8) return Attempt::Answer(Scan(current, range, rules, match, &work));
  const std::uint64_t wanted = LoadLittle64(current);
  const auto wanted_key = static_cast<std::uint32_t>(wanted >> 32);
  const std::uint32_t whole_limit_below = rules.WholeLimitBelow();
  const std::uint32_t eight_below = EightBelow();
  // The last few positions, which have no key, are tried as Scan tries them.
  std::uint32_t keyed_hi = range.hi;
  while (keyed_hi > range.lo && static_cast<std::uint32_t>(order_[keyed_hi - 1]) >= eight_below) {
    --keyed_hi;
  }
  std::uint32_t best = kNoCopy;
  std::uint32_t mask = 0;  // the key bytes a position must share to beat best
  std::uint32_t stop = std::min(rules.end(), rules.FirstEnd(best));
  std::uint64_t compared = 0;
  std::uint32_t i = range.lo;
  for (;; ++i) {
    i = range.lo + NextKeyed(keys, i - range.lo, keyed_hi - range.lo, wanted_key, mask);
    if (i >= keyed_hi) break;
    const auto p = static_cast<std::uint32_t>(order_[i]);
    if (p >= stop) break;
    const Shared shared = CompareEight(current, wanted, p, rules, whole_limit_below);
    if (shared.length == 0) continue;  // other first four bytes
    compared += shared.length / 8;
    if (shared.length == shared.limit) {
      match.position = p;
      work.Add(compared + (i - range.lo) + 1);
      return Attempt::Answer(shared.limit);
    }
    if (compared + (i - range.lo) > allowance) {
      work.Add(compared + (i - range.lo) + 1);
      return Attempt::GiveUp();
    }
    if (shared.length > best) {
      best = shared.length;
      match.position = p;
      stop = std::min(rules.end(), rules.FirstEnd(best));
      mask = best >= 7 ? 0xFFFFFFFFu : (1u << (8 * (best - 3))) - 1;
    }
  }
  work.Add(compared + (i - range.lo) + 1);
  if (i < keyed_hi) return Attempt::Answer(best);  // the search ended
  return Attempt::Answer(Scan(current, SlotRange{i, range.hi}, rules, match, &work, best));
}

template <typename Rules>
inline Attempt BucketScanner::TryInTurn(const std::uint8_t* current, SlotRange range,
                                        std::uint32_t known, std::uint32_t from, std::uint32_t best,
                                        const Rules& rules, Match& match, WorkBudget* work,
                                        std::uint64_t allowance) const {
  std::uint64_t done = 0;
  bool gave_up = false;
  const std::uint32_t end = rules.end();
  for (std::uint32_t i = range.lo; i < range.hi; ++i) {
    const std::uint32_t p = static_cast<std::uint32_t>(order_[i]);
    if (p < from) continue;
    if (p >= end || rules.EndsAt(p, best)) break;
    if (std::memcmp(current, image_.data() + p, known) != 0) continue;
    const std::uint32_t limit = rules.CompareLimit(p);  // above best
    const std::uint32_t m =
        known + CommonLength(current + known, image_.data() + p + known, limit - known);
    done += m / 8 + 1;
    if (m == limit) {
      match.position = p;
      best = limit;
      break;
    }
    if (done > allowance) {
      gave_up = true;
      break;
    }
    if (m > best) {
      best = m;
      match.position = p;
    }
  }
  if (work != nullptr) work->Add(done);
  return gave_up ? Attempt::GiveUp() : Attempt::Answer(best);
}

}  // namespace verto::search

#endif  // VERTO_SEARCH_BUCKET_SCAN_H_
