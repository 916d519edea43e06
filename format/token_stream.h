// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The token stream: groups of one flag byte and up to eight items. A flag
// bit of 1 is a literal (one byte), 0 a copy token (four bytes naming a run
// of the old file by position and length). See docs/format.md.

#ifndef VERTO_FORMAT_TOKEN_STREAM_H_
#define VERTO_FORMAT_TOKEN_STREAM_H_

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>

namespace verto::format {

enum class TokenLayout : std::uint8_t {
  kSmall,  ///< 16-bit position, 16-bit length field; old and new file below 65,536 bytes.
  kLarge,  ///< 18-bit position, 14-bit length field.
};

inline constexpr std::uint8_t kSmallPositionBits = 16;
inline constexpr std::uint8_t kSmallLengthBits = 16;
inline constexpr std::uint8_t kLargePositionBits = 18;
inline constexpr std::uint8_t kLargeLengthBits = 14;

// ---- The layout rule. Create takes the small layout when the old and the
// new file are both shorter than kSmallLayoutLimit, else the large one; a
// header names its layout by its position and length bits, and only the two
// pairs above are accepted.

inline constexpr std::int32_t kSmallLayoutLimit = 65536;

/// The layout Create writes for an old and a new file of these sizes.
constexpr TokenLayout LayoutForSizes(std::int32_t old_size, std::int32_t new_size) {
  return old_size < kSmallLayoutLimit && new_size < kSmallLayoutLimit ? TokenLayout::kSmall
                                                                      : TokenLayout::kLarge;
}

/// A layout's position and length bits, as a header stores them.
struct LayoutBits {
  std::uint8_t position = 0;
  std::uint8_t length = 0;
};
constexpr LayoutBits BitsOf(TokenLayout layout) {
  return layout == TokenLayout::kSmall ? LayoutBits{kSmallPositionBits, kSmallLengthBits}
                                       : LayoutBits{kLargePositionBits, kLargeLengthBits};
}

/// The layout a header's bits name, or nullopt for a pair that is neither.
constexpr std::optional<TokenLayout> AcceptedLayout(std::uint8_t position_bits,
                                                    std::uint8_t length_bits) {
  if (position_bits == kSmallPositionBits && length_bits == kSmallLengthBits) {
    return TokenLayout::kSmall;
  }
  if (position_bits == kLargePositionBits && length_bits == kLargeLengthBits) {
    return TokenLayout::kLarge;
  }
  return std::nullopt;
}

/// The layout the decoder reads by the position bits alone: 16 is the small
/// layout, any other number the large one.
constexpr TokenLayout DecodingLayout(std::uint16_t position_bits) {
  return position_bits == kSmallPositionBits ? TokenLayout::kSmall : TokenLayout::kLarge;
}

inline constexpr std::uint32_t kMinRun = 4;
inline constexpr std::uint32_t kMaxSmallRun = 65535;
inline constexpr std::uint32_t kMaxLargeRun = 16387;
inline constexpr std::size_t kMaxGroupBytes = 33;

struct CopyToken {
  std::uint32_t position = 0;
  std::uint32_t length = 0;  ///< Run length L (stored as L - 4). Small layout: up to 65,539.
};

/// REQUIRES: length in the layout's run range, position in its position range.
std::array<std::uint8_t, 4> PackCopyToken(TokenLayout layout, std::uint32_t position,
                                          std::uint32_t length);
/// Inline: the decoder unpacks every copy token of a stream.
inline CopyToken UnpackCopyToken(TokenLayout layout, std::span<const std::uint8_t, 4> bytes) {
  CopyToken token;
  if (layout == TokenLayout::kSmall) {
    token.position = bytes[0] | (std::uint32_t{bytes[1]} << 8);
    token.length = (bytes[2] | (std::uint32_t{bytes[3]} << 8)) + kMinRun;
  } else {
    token.position =
        bytes[0] | (std::uint32_t{bytes[1]} << 8) | ((std::uint32_t{bytes[2]} >> 6) << 16);
    token.length = ((std::uint32_t{bytes[2]} & 0x3F) << 8 | bytes[3]) + kMinRun;
  }
  return token;
}

/// Receives whole token groups. Returns false when the bytes could not be
/// taken (a failed write further down); the writer then reports false too.
class GroupSink {
 public:
  virtual ~GroupSink() = default;
  /// Takes group, or several whole groups back to back.
  [[nodiscard]] virtual bool PutGroup(std::span<const std::uint8_t> group) = 0;
  /// How many bytes PutGroup would take now with no write further down, so
  /// that it cannot fail for them (0 if the sink cannot tell).
  virtual std::size_t Room() const { return 0; }
};

class TokenGroupWriter {
 public:
  TokenGroupWriter(GroupSink& sink, TokenLayout layout);
  /// Each returns the sink's result when a group was handed over, else true.
  /// Once the sink has refused a group, every later call returns false and
  /// hands nothing more over.
  [[nodiscard]] bool PutLiteral(std::uint8_t byte);
  /// The same as PutLiteral for each byte in turn. REQUIRES: bytes.size() <=
  /// ItemsToGroupEnd(), so that at most the last one hands a group over.
  [[nodiscard]] bool PutLiterals(std::span<const std::uint8_t> bytes);
  /// How many whole groups of eight literals, starting a group, the sink
  /// would take now without a write further down (0 inside a group).
  std::uint32_t FreeLiteralGroups() const {
    return failed_ || flag_mask_ != 1 ? 0 : static_cast<std::uint32_t>(sink_.Room() / 9);
  }
  /// The same as PutLiterals for each eight bytes in turn, which can neither
  /// fail nor cause a write. REQUIRES: bytes.size() is 8 * n with n <=
  /// FreeLiteralGroups().
  void PutLiteralGroups(std::span<const std::uint8_t> bytes);
  /// How many more items the current group takes (1 to 8).
  std::uint32_t ItemsToGroupEnd() const {
    return static_cast<std::uint32_t>(std::countl_zero(static_cast<std::uint8_t>(flag_mask_))) + 1;
  }
  /// REQUIRES: length and position inside the layout's ranges.
  [[nodiscard]] bool PutCopy(std::uint32_t position, std::uint32_t length);
  /// Hands over a partly filled last group; nothing after a multiple of eight items.
  [[nodiscard]] bool FinishGroups();

 private:
  [[nodiscard]] bool Advance();
  [[nodiscard]] bool HandOver();
  GroupSink& sink_;
  TokenLayout layout_;
  std::array<std::uint8_t, kMaxGroupBytes> group_{};
  std::size_t index_ = 1;
  std::uint32_t flag_mask_ = 1;
  bool failed_ = false;
};

/// Where the reader takes stream bytes from. Next yields kByte with the
/// next byte, kEnd once the stream's bytes are used up, or kFail when the
/// bytes could not be fetched (a failed read further down).
enum class Fetch : std::uint8_t { kByte, kEnd, kFail };
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  [[nodiscard]] virtual Fetch Next(std::uint8_t* byte) = 0;
  /// The bytes that Next would yield next without fetching any (none if it
  /// would have to), valid until the next call; Skip(n) passes over n of
  /// them as n calls of Next would.
  virtual std::span<const std::uint8_t> Buffered() const { return {}; }
  virtual void Skip(std::size_t n) { (void)n; }
};

/// A ByteSource over memory.
class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  Fetch Next(std::uint8_t* byte) override;
  std::span<const std::uint8_t> Buffered() const override { return bytes_.subspan(pos_); }
  void Skip(std::size_t n) override { pos_ += n; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

struct Item {
  enum class Kind : std::uint8_t { kLiteral, kCopy, kEnd, kFail };
  Kind kind = Kind::kEnd;
  std::uint8_t literal = 0;
  CopyToken copy;
};

/// Reads items as the decoder does: the end of the stream may come before a
/// flag byte, before a literal or inside a copy token (its bytes are dropped).
/// The flag bits of items missing from a last group never matter. After kEnd
/// or kFail, every later NextItem returns the same kind without reading.
class TokenReader {
 public:
  TokenReader(ByteSource& source, TokenLayout layout);
  Item NextItem();
  /// Takes the literal items that NextItem would return next, in a row, as
  /// far as out and the source's buffered bytes go (the flag bytes between
  /// them too), into out; returns how many. 0 when the next item is no
  /// literal or needs a fetch.
  std::size_t ReadLiterals(std::span<std::uint8_t> out);
  /// True when the next item is the first of a group (its flag byte comes
  /// next), also before the first; false once stopped.
  bool AtGroupStart() const { return !stopped_ && (mask_ == 0 || mask_ > 0x80); }

 private:
  ByteSource& source_;
  TokenLayout layout_;
  std::uint8_t flags_ = 0;
  std::uint32_t mask_ = 0;  ///< 0 before the first flag byte; 100h after the eighth item.
  bool stopped_ = false;
  Item::Kind stop_kind_ = Item::Kind::kEnd;  ///< kEnd or kFail, once stopped_.
};

}  // namespace verto::format

#endif  // VERTO_FORMAT_TOKEN_STREAM_H_
