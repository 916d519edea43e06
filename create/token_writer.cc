// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "create/token_writer.h"

namespace verto::create {

bool TokenWriter::Write(std::uint32_t count) {
  std::uint16_t written = 0;
  const files::DosError error =
      dos_.Write(handle_, std::span<const std::uint8_t>(bytes_.data(), count), &written);
  if (error == files::DosError::kNone && written == count) return true;
  // EndGroup then returns with group_ and mask_ not reset, so later puts must stop at failed_.
  failed_ = true;
  return false;
}

bool TokenWriter::EndGroup() {
  group_ = at_;
  // If at_ is 32,770, 32,768 bytes go out and 2 move to the front.
  if (group_ > kOutBufferSize) {
    if (!Write(kOutBufferSize)) return false;
    group_ -= static_cast<std::uint32_t>(kOutBufferSize);
    std::memmove(bytes_.data(), bytes_.data() + kOutBufferSize, group_);
  }
  // PutCopy sets no flag bit, so a stale one would mark its token as a literal.
  bytes_[group_] = 0;
  at_ = group_ + 1;
  mask_ = 1;
  return true;
}

bool TokenWriter::Finish() {
  if (failed_) return false;
  // At mask_ 1 no item is pending, and the lone flag byte stays unwritten.
  if (mask_ != 1 && !EndGroup()) return false;
  return group_ == 0 || Write(group_);
}

}  // namespace verto::create
