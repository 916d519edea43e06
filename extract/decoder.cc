// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "extract/decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "format/token_stream.h"
#include "image/crc16.h"

namespace verto::extract {
namespace {

constexpr std::uint32_t kInputBufferSize = kStreamRequestSize;
constexpr std::uint32_t kOutputBufferSize = kOutputBlockSize;
// The small layout addresses the first 64 KiB of the image, modulo 65536.
constexpr std::uint32_t kSmallWindow = 65536;
// Runs up to this length (most of them, in a stream of short matches) are
// copied in one piece of this size where the image and the output buffer
// hold it.
constexpr std::uint32_t kShortRun = 16;

// The token stream, read from the difference file in requests of up to
// kStreamRequestSize bytes. Only a full buffer is followed by another request; a short
// one was the last piece of the stream, so a stream of a multiple of 32768
// bytes ends at a request of 0 bytes. Never asks for more than the stream's
// length, so the end mark after it stays unread.
class StreamSource final : public format::ByteSource {
 public:
  StreamSource(files::Dos& dos, files::Handle input, std::uint32_t packed_size)
      : dos_(dos),
        input_(input),
        remaining_(packed_size),
        buffer_(std::make_unique<std::uint8_t[]>(kInputBufferSize)) {}

  format::Fetch Next(std::uint8_t* byte) override {
    if (position_ == count_) {
      if (!refill_due_) return format::Fetch::kEnd;
      if (!Refill()) return format::Fetch::kFail;
      if (count_ == 0) return format::Fetch::kEnd;
    }
    *byte = buffer_[position_++];
    return format::Fetch::kByte;
  }
  std::span<const std::uint8_t> Buffered() const override {
    return {buffer_.get() + position_, count_ - position_};
  }
  void Skip(std::size_t n) override { position_ += static_cast<std::uint32_t>(n); }

 private:
  bool Refill() {
    const std::uint32_t want = std::min(kInputBufferSize, remaining_);
    std::uint16_t got = 0;
    const files::DosError error =
        dos_.Read(input_, std::span<std::uint8_t>(buffer_.get(), want), &got);
    if (error != files::DosError::kNone || got < want) return false;
    remaining_ -= got;
    count_ = got;
    position_ = 0;
    refill_due_ = (got == kInputBufferSize);
    return true;
  }

  files::Dos& dos_;
  const files::Handle input_;
  std::uint32_t remaining_;  // Stream bytes not yet requested.
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint32_t position_ = 0;
  std::uint32_t count_ = 0;
  bool refill_due_ = true;  // The buffer was used up whole (or never filled).
};

// The new file, written in blocks of kOutputBlockSize bytes. A full buffer
// is written out only when another byte arrives, so a last block of exactly
// that size is left to Flush. Each block is fed into the running CRC once DOS took
// all of it. No more than room bytes are taken in all: a byte beyond them
// is refused, and exceeded() tells it from a failed write.
class OutputBlocks {
 public:
  OutputBlocks(files::Dos& dos, files::Handle output, std::uint16_t& running_crc,
               std::uint32_t room)
      : dos_(dos),
        output_(output),
        running_crc_(running_crc),
        room_(room),
        buffer_(std::make_unique<std::uint8_t[]>(kOutputBufferSize)) {}

  // Where the next byte goes; Limit() - Cursor() bytes may be put there
  // before the next write is due or the bound is reached, and TakeTo then
  // takes those up to end. Bytes put past end (and up to the end of the
  // buffer) are left for what follows to overwrite.
  std::uint8_t* Cursor() { return buffer_.get() + count_; }
  const std::uint8_t* Limit() {
    return buffer_.get() + count_ + std::min(kOutputBufferSize - count_, room_);
  }
  void TakeTo(const std::uint8_t* end) {
    const auto taken = static_cast<std::uint32_t>(end - Cursor());
    count_ += taken;
    room_ -= taken;
  }

  [[nodiscard]] bool Emit(std::uint8_t byte) {
    if (room_ == 0) {
      exceeded_ = true;
      return false;
    }
    if (count_ == kOutputBufferSize && !WriteOut()) return false;
    buffer_[count_++] = byte;
    --room_;
    return true;
  }

  [[nodiscard]] bool EmitRun(std::span<const std::uint8_t> run) {
    const bool fits = run.size() <= room_;
    if (!fits) run = run.first(room_);
    while (!run.empty()) {
      if (count_ == kOutputBufferSize && !WriteOut()) return false;
      const std::size_t piece = std::min<std::size_t>(run.size(), kOutputBufferSize - count_);
      std::memcpy(buffer_.get() + count_, run.data(), piece);
      count_ += static_cast<std::uint32_t>(piece);
      room_ -= static_cast<std::uint32_t>(piece);
      run = run.subspan(piece);
    }
    if (!fits) exceeded_ = true;
    return fits;
  }

  [[nodiscard]] bool Flush() { return count_ == 0 || WriteOut(); }

  bool exceeded() const { return exceeded_; }
  std::uint64_t written() const { return written_; }

 private:
  bool WriteOut() {
    const std::span<const std::uint8_t> block(buffer_.get(), count_);
    std::uint16_t written = 0;
    const files::DosError error = dos_.Write(output_, block, &written);
    if (error != files::DosError::kNone || written < count_) return false;
    image::CrcUpdate(running_crc_, block);
    written_ += count_;
    count_ = 0;
    return true;
  }

  files::Dos& dos_;
  const files::Handle output_;
  std::uint16_t& running_crc_;
  std::uint32_t room_;  // Bytes still to be taken before the bound.
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint32_t count_ = 0;
  std::uint64_t written_ = 0;
  bool exceeded_ = false;
};

// A run that leaves the loaded image, or a small-layout length field of
// 65532 or more (a run longer than 65535 bytes), can only come from a
// damaged or foreign difference file: the token fails the decoder before
// any of its bytes is emitted, and nothing outside the image is read.
bool CopyRun(format::TokenLayout layout, const format::CopyToken& copy,
             std::span<const std::uint8_t> image, OutputBlocks& output) {
  const std::uint32_t loaded = static_cast<std::uint32_t>(image.size());
  if (layout == format::TokenLayout::kLarge) {
    if (copy.position > loaded || copy.length > loaded - copy.position) return false;
    return output.EmitRun(image.subspan(copy.position, copy.length));
  }
  if (copy.length > format::kMaxSmallRun) return false;
  // Small layout: 16-bit offsets that wrap at 65536, so a run goes on from
  // offset 0. A well-formed stream never wraps.
  const std::uint32_t first = std::min(copy.length, kSmallWindow - copy.position);
  const std::uint32_t rest = copy.length - first;
  if (copy.position + first > loaded || rest > loaded) return false;
  return output.EmitRun(image.subspan(copy.position, first)) && output.EmitRun(image.first(rest));
}

// Whole groups from the front of in (a group is at most 33 bytes, so all
// eight of its items are there), put straight into the output buffer: the
// stream bytes they took, or nullopt where the decoding ends at a copy
// token (blocks.exceeded() tells the bound from a failure). Literals and
// runs of up to kShortRun bytes go in without a call; an item with less
// room than that before the next write or the bound, and a longer or
// damaged run, go through blocks.
template <format::TokenLayout kLayout>
std::optional<std::size_t> TakeGroups(std::span<const std::uint8_t> in,
                                      std::span<const std::uint8_t> image, OutputBlocks& blocks) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = in.data() + in.size();
  std::uint8_t* out = blocks.Cursor();
  const std::uint8_t* limit = blocks.Limit();
  while (static_cast<std::size_t>(end - p) >= format::kMaxGroupBytes) {
    const std::uint8_t flags = p[0];
    const std::uint8_t* item = p + 1;
    std::uint32_t mask = 1;
    if (limit - out >= std::ptrdiff_t{8} * kShortRun &&
        static_cast<std::size_t>(end - p) >= format::kMaxGroupBytes + 8) {
      // Room for eight short runs: the literals in a row go in as one
      // piece of 8 bytes (those past them overwritten by what follows),
      // then the run after them, so that the branches go by the runs and
      // not by the items. A longer or damaged run leaves the rest of the
      // group to the loop below.
      std::uint32_t literals_ahead = flags;
      std::uint32_t left = 8;
      while (left > 0) {
        const auto in_row = static_cast<std::uint32_t>(std::countr_one(literals_ahead));
        std::memcpy(out, item, 8);
        out += in_row;
        item += in_row;
        literals_ahead >>= in_row;
        left -= in_row;
        if (left == 0) break;
        const format::CopyToken copy =
            format::UnpackCopyToken(kLayout, std::span<const std::uint8_t, 4>(item, 4));
        const bool wraps =
            kLayout == format::TokenLayout::kSmall && copy.position + copy.length > kSmallWindow;
        if (copy.length > kShortRun || wraps || copy.position + kShortRun > image.size()) break;
        std::memcpy(out, image.data() + copy.position, kShortRun);
        out += copy.length;
        item += 4;
        literals_ahead >>= 1;
        left -= 1;
      }
      if (left == 0) {
        p = item;
        continue;
      }
      mask = 1u << (8 - left);
    }
    for (; mask <= 0x80; mask <<= 1) {
      const bool literal = (flags & mask) != 0;
      if (limit - out < static_cast<std::ptrdiff_t>(kShortRun)) {
        blocks.TakeTo(out);
        if (literal) {
          if (!blocks.Emit(*item)) return std::nullopt;
        } else if (!CopyRun(
                       kLayout,
                       format::UnpackCopyToken(kLayout, std::span<const std::uint8_t, 4>(item, 4)),
                       image, blocks)) {
          return std::nullopt;
        }
        item += literal ? 1 : 4;
        out = blocks.Cursor();
        limit = blocks.Limit();
        continue;
      }
      if (literal) {
        *out++ = *item++;
        continue;
      }
      const format::CopyToken copy =
          format::UnpackCopyToken(kLayout, std::span<const std::uint8_t, 4>(item, 4));
      item += 4;
      // A short run whose piece lies inside the image, and that does not
      // wrap at 64 KiB in the small layout, is the run CopyRun would copy.
      const bool wraps =
          kLayout == format::TokenLayout::kSmall && copy.position + copy.length > kSmallWindow;
      if (copy.length <= kShortRun && !wraps && copy.position + kShortRun <= image.size()) {
        std::memcpy(out, image.data() + copy.position, kShortRun);
        out += copy.length;
        continue;
      }
      blocks.TakeTo(out);
      if (!CopyRun(kLayout, copy, image, blocks)) return std::nullopt;
      out = blocks.Cursor();
      limit = blocks.Limit();
    }
    p = item;
  }
  blocks.TakeTo(out);
  return static_cast<std::size_t>(p - in.data());
}

// The decoding proper; true when the stream ended or blocks refused a byte
// beyond its room.
bool DecodeInto(format::TokenLayout layout, StreamSource& source, OutputBlocks& blocks,
                std::span<const std::uint8_t> image) {
  format::TokenReader reader(source, layout);
  for (;;) {
    if (reader.AtGroupStart()) {
      const std::optional<std::size_t> used =
          layout == format::TokenLayout::kLarge
              ? TakeGroups<format::TokenLayout::kLarge>(source.Buffered(), image, blocks)
              : TakeGroups<format::TokenLayout::kSmall>(source.Buffered(), image, blocks);
      if (!used) return blocks.exceeded();
      if (*used > 0) {
        source.Skip(*used);
        continue;
      }
    }
    const format::Item item = reader.NextItem();
    switch (item.kind) {
      case format::Item::Kind::kLiteral:
        if (!blocks.Emit(item.literal)) return blocks.exceeded();
        break;
      case format::Item::Kind::kCopy:
        if (!CopyRun(layout, item.copy, image, blocks)) return blocks.exceeded();
        break;
      case format::Item::Kind::kEnd:
        return true;
      case format::Item::Kind::kFail:
        return false;
    }
  }
}

}  // namespace

bool DecodeTokenStream(files::Dos& dos, files::Handle input, files::Handle output,
                       std::int32_t packed_size, std::uint16_t layout_bits,
                       std::span<const std::uint8_t> image, std::uint16_t& running_crc,
                       SizeBound* bound) {
  const format::TokenLayout layout = format::DecodingLayout(layout_bits);
  // The packed size is taken as an unsigned 32-bit count.
  StreamSource source(dos, input, static_cast<std::uint32_t>(packed_size));
  OutputBlocks blocks(dos, output, running_crc,
                      bound != nullptr ? bound->most : std::numeric_limits<std::uint32_t>::max());
  const bool ended = DecodeInto(layout, source, blocks, image) && blocks.Flush();
  if (bound != nullptr) {
    bound->exceeded = blocks.exceeded();
    bound->written = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(blocks.written(), std::numeric_limits<std::uint32_t>::max()));
  }
  return ended;
}

}  // namespace verto::extract
