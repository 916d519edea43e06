// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "format/token_stream.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace verto::format {

// Packs literals and copy tokens into groups behind a flag byte, and reads them back item by item
// or as runs of literals. The writer builds one group in memory, passes it to its sink when the
// eighth item is in, and needs FinishGroups at the end for a partly filled one. The reader keeps
// the current flag byte and a mask for the next item, so single and bulk reads can be mixed
// freely. A refused group or a stopped source is remembered and answers later calls.
std::array<std::uint8_t, 4> PackCopyToken(TokenLayout layout, std::uint32_t position,
                                          std::uint32_t length) {
  // A length below 4 would wrap here. In the large layout, position 0x2ABCD and length 1000 give
  // field 0x3E4 and the bytes CD AB 83 E4.
  const std::uint32_t field = length - kMinRun;
  if (layout == TokenLayout::kSmall) {
    return {static_cast<std::uint8_t>(position & 0xFF),
            static_cast<std::uint8_t>((position >> 8) & 0xFF),
            static_cast<std::uint8_t>(field & 0xFF),
            static_cast<std::uint8_t>((field >> 8) & 0xFF)};
  }
  // The second word holds position bits 17..16 above the 14-bit length
  // field, high byte first.
  return {static_cast<std::uint8_t>(position & 0xFF),
          static_cast<std::uint8_t>((position >> 8) & 0xFF),
          static_cast<std::uint8_t>((((position >> 16) & 0x03) << 6) | ((field >> 8) & 0x3F)),
          static_cast<std::uint8_t>(field & 0xFF)};
}

TokenGroupWriter::TokenGroupWriter(GroupSink& sink, TokenLayout layout)
    : sink_(sink), layout_(layout) {}

bool TokenGroupWriter::PutLiteral(std::uint8_t byte) {
  if (failed_) return false;
  group_[index_++] = byte;
  group_[0] |= static_cast<std::uint8_t>(flag_mask_);
  return Advance();
}

bool TokenGroupWriter::PutLiterals(std::span<const std::uint8_t> bytes) {
  if (failed_) return false;
  assert(bytes.size() <= ItemsToGroupEnd());
  if (bytes.empty()) return true;
  // The bytes go in at once, and their flags: one bit each from flag_mask_ up.
  std::memcpy(group_.data() + index_, bytes.data(), bytes.size());
  index_ += bytes.size();
  const std::uint32_t next_mask = flag_mask_ << bytes.size();
  // The difference is a run of ones: mask 0x04 with three bytes gives 0x20 - 0x04 = 0x1C, bits 2
  // to 4.
  group_[0] |= static_cast<std::uint8_t>(next_mask - flag_mask_);
  flag_mask_ = next_mask;
  return flag_mask_ <= 0x80 || HandOver();
}

// Bypasses group_, so it must start on a group boundary; the writer's own state stays as it was.
// 600 bytes go out as 64 groups, then 11.
void TokenGroupWriter::PutLiteralGroups(std::span<const std::uint8_t> bytes) {
  assert(bytes.size() % 8 == 0 && bytes.size() / 8 <= FreeLiteralGroups());
  // A flag byte of all literals before each eight bytes, handed over in
  // pieces of whole groups.
  constexpr std::size_t kGroupsAtOnce = 64;
  std::array<std::uint8_t, kGroupsAtOnce * 9> groups;
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size() / 8, kGroupsAtOnce);
    for (std::size_t g = 0; g < n; ++g) {
      groups[g * 9] = 0xFF;
      std::memcpy(groups.data() + g * 9 + 1, bytes.data() + g * 8, 8);
    }
    const bool taken = sink_.PutGroup(std::span<const std::uint8_t>(groups.data(), n * 9));
    assert(taken);
    (void)taken;
    bytes = bytes.subspan(n * 8);
  }
}

bool TokenGroupWriter::PutCopy(std::uint32_t position, std::uint32_t length) {
  if (failed_) return false;
  const std::array<std::uint8_t, 4> token = PackCopyToken(layout_, position, length);
  // The token's flag bit needs no write, since HandOver leaves the flag byte at 0.
  for (std::uint8_t byte : token) group_[index_++] = byte;
  return Advance();
}

bool TokenGroupWriter::FinishGroups() {
  if (failed_) return false;
  // No item is waiting, so handing over would emit a lone flag byte.
  if (flag_mask_ == 1) return true;
  return HandOver();
}

bool TokenGroupWriter::Advance() {
  flag_mask_ <<= 1;
  if (flag_mask_ <= 0x80) return true;
  return HandOver();
}

bool TokenGroupWriter::HandOver() {
  const bool taken = sink_.PutGroup(std::span<const std::uint8_t>(group_.data(), index_));
  // Flags are only ever ORed in, so the byte must be cleared; items start again at index 1, behind
  // it.
  group_[0] = 0;
  index_ = 1;
  flag_mask_ = 1;
  if (!taken) failed_ = true;
  return taken;
}

Fetch SpanSource::Next(std::uint8_t* byte) {
  if (pos_ >= bytes_.size()) return Fetch::kEnd;
  *byte = bytes_[pos_++];
  return Fetch::kByte;
}

TokenReader::TokenReader(ByteSource& source, TokenLayout layout)
    : source_(source), layout_(layout) {}

std::size_t TokenReader::ReadLiterals(std::span<std::uint8_t> out) {
  if (stopped_) return 0;
  const std::span<const std::uint8_t> in = source_.Buffered();
  std::size_t used = 0;
  std::size_t count = 0;
  while (count < out.size()) {
    if (mask_ == 0 || mask_ > 0x80) {
      // A flag byte may be the last one buffered. It is still consumed and kept in flags_, so
      // NextItem goes on with its first item even when this returns 0.
      if (used == in.size()) break;
      flags_ = in[used++];
      mask_ = 1;
      // A whole group of literals at once.
      if (flags_ == 0xFF && in.size() - used >= 8 && out.size() - count >= 8) {
        std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(used), 8,
                    out.begin() + static_cast<std::ptrdiff_t>(count));
        used += 8;
        count += 8;
        mask_ = 0x100;
        continue;
      }
    }
    if ((flags_ & mask_) == 0 || used == in.size()) break;
    out[count++] = in[used++];
    mask_ <<= 1;
  }
  // Skipping waits until the copying is done, because the buffered span is valid only until the
  // next call on the source.
  source_.Skip(used);
  return count;
}

Item TokenReader::NextItem() {
  Item item;
  if (stopped_) {
    item.kind = stop_kind_;
    return item;
  }
  // Takes one byte; on the end or a failure, records the stop in item.
  auto fetch = [&](std::uint8_t* byte) {
    const Fetch result = source_.Next(byte);
    if (result == Fetch::kByte) return true;
    stopped_ = true;
    stop_kind_ = result == Fetch::kEnd ? Item::Kind::kEnd : Item::Kind::kFail;
    item.kind = stop_kind_;
    return false;
  };
  if (mask_ == 0 || mask_ > 0x80) {
    if (!fetch(&flags_)) return item;
    mask_ = 1;
  }
  if ((flags_ & mask_) != 0) {
    if (!fetch(&item.literal)) return item;
    item.kind = Item::Kind::kLiteral;
  } else {
    std::array<std::uint8_t, 4> bytes;
    for (std::uint8_t& byte : bytes) {
      // A stop inside the token leaves item.copy at its defaults, and the bytes already taken are
      // lost.
      if (!fetch(&byte)) return item;
    }
    item.kind = Item::Kind::kCopy;
    item.copy = UnpackCopyToken(layout_, bytes);
  }
  mask_ <<= 1;
  return item;
}

}  // namespace verto::format
