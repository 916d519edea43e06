// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The token stream of an encoder pass on its way to the work file: the
// token groups (format/token_stream.h) are built in place in the output
// buffer, and the buffer is written as if the groups were moved into it
// byte by byte: when it holds kOutBufferSize bytes and one more arrives, so
// the work file receives pieces of exactly kOutBufferSize bytes and, from
// Finish, one last piece of 1 to kOutBufferSize. A group goes into the
// buffer when its eighth item is put, so a write can come only then (or in
// Finish). It writes what format::TokenGroupWriter into such a buffer would.

#ifndef VERTO_CREATE_TOKEN_WRITER_H_
#define VERTO_CREATE_TOKEN_WRITER_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>

#include "files/dos.h"
#include "format/token_stream.h"

namespace verto::create {

/// DOS wrote the work file 4,096 bytes at a time; on a host each write
/// request costs about as much as copying 4 KiB, so the buffer is 32 KiB.
inline constexpr std::size_t kOutBufferSize = 32768;

class TokenWriter {
 public:
  TokenWriter(files::Dos& dos, files::Handle handle, format::TokenLayout layout)
      : dos_(dos), handle_(handle), layout_(layout) {}
  TokenWriter(const TokenWriter&) = delete;
  TokenWriter& operator=(const TokenWriter&) = delete;

  /// Each put returns false when a write failed or wrote fewer bytes than
  /// asked, and from then on writes nothing more and returns false.
  [[nodiscard]] bool PutLiteral(std::uint8_t byte) {
    if (failed_) return false;
    bytes_[at_++] = byte;
    bytes_[group_] = static_cast<std::uint8_t>(bytes_[group_] | mask_);
    return Advance();
  }
  /// REQUIRES: length and position inside the layout's ranges.
  [[nodiscard]] bool PutCopy(std::uint32_t position, std::uint32_t length) {
    if (failed_) return false;
    const std::array<std::uint8_t, 4> token = format::PackCopyToken(layout_, position, length);
    std::memcpy(bytes_.data() + at_, token.data(), 4);
    at_ += 4;
    return Advance();
  }
  /// How many more items the current group takes (1 to 8).
  std::uint32_t ItemsToGroupEnd() const {
    return static_cast<std::uint32_t>(std::countl_zero(static_cast<std::uint8_t>(mask_))) + 1;
  }
  /// PutLiteral for each byte in turn. REQUIRES: bytes.size() <=
  /// ItemsToGroupEnd(), so that only the last one can end a group.
  [[nodiscard]] bool PutLiterals(std::span<const std::uint8_t> bytes) {
    if (failed_) return false;
    assert(bytes.size() <= ItemsToGroupEnd());
    std::memcpy(bytes_.data() + at_, bytes.data(), bytes.size());
    at_ += static_cast<std::uint32_t>(bytes.size());
    const std::uint32_t next_mask = mask_ << bytes.size();
    bytes_[group_] = static_cast<std::uint8_t>(bytes_[group_] | (next_mask - mask_));
    mask_ = next_mask;
    return mask_ <= 0x80 || EndGroup();
  }
  /// How many whole groups of eight literals, from the start of a group, go
  /// into the buffer without a write (0 inside a group).
  std::uint32_t FreeLiteralGroups() const {
    return failed_ || mask_ != 1 ? 0 : static_cast<std::uint32_t>((kOutBufferSize - group_) / 9);
  }
  /// PutLiterals for each eight bytes in turn, which can neither fail nor
  /// write. REQUIRES: bytes.size() is 8 * n with n <= FreeLiteralGroups().
  void PutLiteralGroups(std::span<const std::uint8_t> bytes) {
    assert(bytes.size() % 8 == 0 && bytes.size() / 8 <= FreeLiteralGroups());
    std::uint8_t* out = bytes_.data() + group_;
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
      out[0] = 0xFF;
      std::memcpy(out + 1, bytes.data() + i, 8);
      out += 9;
    }
    group_ += static_cast<std::uint32_t>(bytes.size() / 8 * 9);
    bytes_[group_] = 0;
    at_ = group_ + 1;
  }
  /// Whether count literals from here on go into the buffer without a
  /// write: no group that they end makes the buffer hold more than
  /// kOutBufferSize bytes.
  bool TakesWithoutWrite(std::uint32_t count) const {
    return !failed_ && std::size_t{at_} + count + count / 8 + 1 <= kOutBufferSize;
  }
  /// PutLiteral for each of the first count bytes of bytes in turn, which
  /// can neither fail nor write. REQUIRES: count <= bytes.size();
  /// TakesWithoutWrite(count).
  void PutLiteralRun(std::span<const std::uint8_t> bytes, std::uint32_t count) {
    assert(count <= bytes.size() && TakesWithoutWrite(count));
    const std::uint8_t* from = bytes.data();
    const std::uint8_t* const end = from + bytes.size();
    // Up to the end of the group being built.
    const std::uint32_t first = std::min(count, ItemsToGroupEnd());
    CopyUpToEight(bytes_.data() + at_, from, first, end);
    at_ += first;
    const std::uint32_t next_mask = mask_ << first;
    bytes_[group_] = static_cast<std::uint8_t>(bytes_[group_] | (next_mask - mask_));
    mask_ = next_mask;
    from += first;
    count -= first;
    if (mask_ <= 0x80) return;
    // Whole groups, then the start of a last one.
    group_ = at_;
    for (; count >= 8; count -= 8, from += 8) {
      bytes_[group_] = 0xFF;
      std::memcpy(bytes_.data() + group_ + 1, from, 8);
      group_ += 9;
    }
    CopyUpToEight(bytes_.data() + group_ + 1, from, count, end);
    at_ = group_ + 1 + count;
    mask_ = std::uint32_t{1} << count;
    bytes_[group_] = static_cast<std::uint8_t>(mask_ - 1);
  }
  /// Puts a partly filled last group into the buffer and writes what it
  /// holds; false as the puts.
  [[nodiscard]] bool Finish();

 private:
  [[nodiscard]] bool Advance() {
    mask_ <<= 1;
    return mask_ <= 0x80 || EndGroup();
  }
  // The group is whole: it joins the buffer, which is written if it now
  // holds more than kOutBufferSize bytes; the next group starts after it.
  [[nodiscard]] bool EndGroup();
  [[nodiscard]] bool Write(std::uint32_t count);
  // Copies count (at most 8) bytes from from, eight at once where eight
  // can be read before end (to has room for eight).
  static void CopyUpToEight(std::uint8_t* to, const std::uint8_t* from, std::uint32_t count,
                            const std::uint8_t* end) {
    if (end - from >= 8) {
      std::memcpy(to, from, 8);
    } else {
      std::memcpy(to, from, count);
    }
  }

  files::Dos& dos_;
  files::Handle handle_;
  format::TokenLayout layout_;
  // The groups taken (group_ bytes, at most kOutBufferSize at the start of
  // a group), then the group being built: its flag byte at group_, its
  // next item at at_; eight bytes more, so that eight can be stored at any
  // item.
  std::array<std::uint8_t, kOutBufferSize + format::kMaxGroupBytes + 8> bytes_{};
  std::uint32_t group_ = 0;
  std::uint32_t at_ = 1;
  std::uint32_t mask_ = 1;  // the flag bit of the next item
  bool failed_ = false;
};

}  // namespace verto::create

#endif  // VERTO_CREATE_TOKEN_WRITER_H_
