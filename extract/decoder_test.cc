// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "extract/decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/fake_dos.h"
#include "format/token_stream.h"
#include "testing/bytes.h"
#include "testing/vector_sink.h"

namespace verto::extract {
namespace {

using files::CallKind;
using files::DosError;
using files::FakeDos;
using format::TokenLayout;
using test_support::Bytes;
using test_support::CrcOf;
using test_support::RandomBytes;
using test_support::VectorSink;

constexpr std::uint16_t kSmallBits = 16;
// The decoder compares against 16 only, so 18 is one of many values that would select the large
// layout. It matches the 18 position bits that a large copy token holds.
constexpr std::uint16_t kLargeBits = 18;
constexpr char kVtx[] = "IN.VTX";
constexpr char kNew[] = "NEW.COM";

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A literal-only stream: whole groups of eight literals (flag byte FFh), cut
// to exactly stream_size bytes. *literals receives the bytes it stands for.
Bytes LiteralStream(std::size_t stream_size, Bytes* literals) {
  Bytes stream;
  literals->clear();
  std::uint8_t next = 0;
  while (stream.size() < stream_size) {
    // A flag byte stands at offsets 0, 9, 18 and so on, with up to eight literals behind each. A
    // size of n therefore yields n minus n/9 rounded up literals: 100 stream bytes hold 12 flag
    // bytes and 88 literals. A size such as 10 ends in a flag byte with no token after it.
    if (stream.size() % 9 == 0) {
      stream.push_back(0xFF);
    } else {
      stream.push_back(next);
      literals->push_back(next);
      // The values run 0, 3, 18, 93 and on through all 256 byte values before they repeat, so a
      // lost or doubled literal shifts what follows and shows in the comparison.
      next = static_cast<std::uint8_t>(next * 5 + 3);
    }
  }
  return stream;
}

// One copy token (P, L packed for the layout) followed by the literal 'Z'.
Bytes CopyThenLiteral(TokenLayout layout, std::uint32_t position, std::uint32_t length) {
  VectorSink sink;
  format::TokenGroupWriter writer(sink, layout);
  // EXPECT rather than ASSERT, because a fatal gtest assertion returns void and cannot stand in a
  // function that returns a value.
  EXPECT_TRUE(writer.PutCopy(position, length));
  EXPECT_TRUE(writer.PutLiteral('Z'));
  // Two tokens do not fill a group of eight, so the group has to be finished before the sink's
  // bytes are taken.
  EXPECT_TRUE(writer.FinishGroups());
  return sink.bytes;
}

// Runs the decoder over an in-memory DOS and hands back everything a test compares. Each test gets
// a fresh fixture, but within one test the call log and the faults carry over from one Decode to
// the next. Loops that compare whole request lists therefore call ClearCalls first, and blocks
// that add faults are followed by ClearFaults.
class DecoderTest : public ::testing::Test {
 protected:
  struct Outcome {
    bool result = false;
    Bytes written;
    // Starts at 0, as DecodeTokenStream requires of its caller; the decoder only adds to it.
    std::uint16_t crc = 0;
  };

  // Puts file_bytes into the difference file, decodes packed_size bytes of
  // it into a new file, and returns the result, the new file and the CRC.
  Outcome Decode(const Bytes& file_bytes, std::int32_t packed_size, std::uint16_t bits,
                 std::span<const std::uint8_t> image, SizeBound* bound = nullptr) {
    // The file's size and packed_size are independent: a longer file shows that bytes behind the
    // stream stay unread, a shorter one makes a read come up short.
    dos_.PutFile(kVtx, file_bytes);
    files::Handle input = 0;
    files::Handle output = 0;
    EXPECT_EQ(dos_.Open(kVtx, &input), DosError::kNone);
    EXPECT_EQ(dos_.Create(kNew, &output), DosError::kNone);
    Outcome outcome;
    outcome.result =
        DecodeTokenStream(dos_, input, output, packed_size, bits, image, outcome.crc, bound);
    // The decoder leaves both handles open whether it succeeds or fails, so they are closed here
    // on either outcome, before the new file is fetched.
    dos_.Close(input);
    dos_.Close(output);
    outcome.written = dos_.GetFile(kNew).value_or(Bytes{});
    return outcome;
  }
  // For streams that fill the whole file: the packed size is the vector's own size.
  Outcome Decode(const Bytes& stream, std::uint16_t bits, std::span<const std::uint8_t> image) {
    return Decode(stream, static_cast<std::int32_t>(stream.size()), bits, image);
  }

  // Lists the sizes asked for, in call order, not the bytes moved: a read that comes up short
  // still shows its full request. The name filter keeps the two files apart.
  std::vector<std::uint32_t> RequestSizes(CallKind kind, std::string_view name) const {
    std::vector<std::uint32_t> sizes;
    for (const FakeDos::Call& call : dos_.CallsOf(kind)) {
      if (call.name == name) sizes.push_back(call.count);
    }
    return sizes;
  }

  FakeDos dos_;
};

// With a bound the new file never passes it: the decoding stops at the
// first byte beyond (in a literal group, inside a copy, at a literal alone)
// and ends as at the end of the stream; a bound not reached is no stop.
TEST_F(DecoderTest, ABoundStopsTheDecodingAtTheFirstByteBeyondIt) {
  const Bytes image = RandomBytes(40000, 61);
  Bytes literals;
  const Bytes literal_stream = LiteralStream(9 * 5000, &literals);  // 40,000 literals.
  Bytes copies = CopyThenLiteral(TokenLayout::kLarge, 100, 16000);  // 16,001 bytes.
  Bytes copied(image.begin() + 100, image.begin() + 16100);
  copied.push_back('Z');
  // Sixteen short copies of 10 bytes: two whole groups, taken straight
  // from the stream buffer.
  Bytes short_copies;
  Bytes short_copied;
  {
    VectorSink sink;
    format::TokenGroupWriter writer(sink, TokenLayout::kLarge);
    for (std::uint32_t i = 0; i < 16; ++i) {
      EXPECT_TRUE(writer.PutCopy(i * 7, 10));
      // Neighbouring runs start 7 bytes apart and are 10 long, so they overlap by 3 bytes in the
      // image; the output still gets all 160 bytes.
      short_copied.insert(short_copied.end(), image.begin() + i * 7, image.begin() + i * 7 + 10);
    }
    EXPECT_TRUE(writer.FinishGroups());
    short_copies = sink.bytes;
  }
  // The bounds are chosen by where they fall. 33333 is 4166 groups of eight and 5 literals more,
  // while 32768 is exactly 4096 groups and also one full output block. With copies of 10 bytes, 95
  // lies 5 bytes into the tenth copy and 100 right behind it, at the second token of the second
  // group.
  const struct {
    const char* label;
    const Bytes* stream;
    const Bytes* stands_for;
    std::uint16_t bits;
    std::uint32_t most;
  } cases[] = {
      {"literal groups, stopped inside one", &literal_stream, &literals, kSmallBits, 33333},
      {"literal groups, stopped at a group's end", &literal_stream, &literals, kSmallBits, 32768},
      {"literal groups, all of them", &literal_stream, &literals, kSmallBits, 40000},
      {"literal groups, fewer than the bound", &literal_stream, &literals, kSmallBits, 40001},
      {"nothing allowed", &literal_stream, &literals, kSmallBits, 0},
      {"inside a copy", &copies, &copied, kLargeBits, 9000},
      {"at the literal after a copy", &copies, &copied, kLargeBits, 16000},
      {"the copy and the literal", &copies, &copied, kLargeBits, 16001},
      {"inside a short copy", &short_copies, &short_copied, kLargeBits, 95},
      {"after the tenth short copy", &short_copies, &short_copied, kLargeBits, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SizeBound bound;
    bound.most = c.most;
    const Outcome outcome =
        Decode(*c.stream, static_cast<std::int32_t>(c.stream->size()), c.bits, image, &bound);
    const std::size_t expected = std::min<std::size_t>(c.most, c.stands_for->size());
    // Being stopped by the bound counts as success; only bound.exceeded tells it from a stream
    // that ended by itself.
    EXPECT_TRUE(outcome.result);
    // A stream that gives exactly the bound has not exceeded it. At 40000 of 40000 literals
    // exceeded is false and Right() true; with a bound of 40001 both are false, since the file is
    // too short.
    EXPECT_EQ(bound.exceeded, c.stands_for->size() > c.most);
    EXPECT_EQ(bound.written, expected);
    EXPECT_EQ(bound.Right(), c.stands_for->size() == c.most);
    EXPECT_TRUE(outcome.written == Bytes(c.stands_for->begin(), c.stands_for->begin() + expected));
    EXPECT_EQ(outcome.crc, CrcOf(outcome.written));
  }
}

TEST_F(DecoderTest, WorkedExampleInBothLayouts) {
  const Bytes old_file = ToBytes("The quick brown fox jumps over the lazy dog");
  const Bytes new_file = ToBytes("The lazy dog jumps over the quick brown fox!");
  // Flag byte 10h has only bit 4 set, so tokens one to four are copies and the fifth is a literal.
  // A length field holds the length less 4: position 23h with field 4 is the 8 bytes "lazy dog".
  // The runs of 4, 8, 16 and 15 bytes and the "!" make 44. Both layouts need 18 stream bytes and
  // differ only in the order of the last two bytes of these copy tokens.
  const struct {
    std::uint16_t bits;
    Bytes stream;
  } cases[] = {
      {kSmallBits,
       {0x10, 0x00, 0x00, 0x00, 0x00, 0x23, 0x00, 0x04, 0x00, 0x13, 0x00, 0x0C, 0x00, 0x04, 0x00,
        0x0B, 0x00, 0x21}},
      {kLargeBits,
       {0x10, 0x00, 0x00, 0x00, 0x00, 0x23, 0x00, 0x00, 0x04, 0x13, 0x00, 0x00, 0x0C, 0x04, 0x00,
        0x00, 0x0B, 0x21}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    dos_.ClearCalls();
    Bytes file = c.stream;
    file.push_back(0x00);  // The end mark stays unread.
    const Outcome outcome =
        Decode(file, static_cast<std::int32_t>(c.stream.size()), c.bits, old_file);
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(outcome.written, new_file);
    EXPECT_EQ(outcome.crc, CrcOf(new_file));
    EXPECT_EQ(RequestSizes(CallKind::kWrite, kNew), std::vector<std::uint32_t>{44});
    // One request for the packed size, not for the 19 bytes in the file, and no second one, as a
    // request below 32768 is the last.
    EXPECT_EQ(RequestSizes(CallKind::kRead, kVtx), std::vector<std::uint32_t>{18});
  }
}

TEST_F(DecoderTest, LargeLayoutReachesPastTheFirst64KiB) {
  const Bytes old_file = RandomBytes(0x20020, 1);
  // Flag byte 02h makes the second token a literal. In a large copy token the third byte carries
  // position bits 16 and 17 on top and the length field's upper six bits below. 34 12 41 28 is
  // thus position 11234h with field 128h, which is 296 + 4 = 300 bytes; FE FF 40 1C is position
  // 1FFFEh with 28 + 4 = 32 bytes, a run across the 128 KiB mark.
  const Bytes stream = {0x02, 0x34, 0x12, 0x41, 0x28, 0x0D, 0xFE, 0xFF, 0x40, 0x1C};
  Bytes expected(old_file.begin() + 0x11234, old_file.begin() + 0x11234 + 300);
  expected.push_back(0x0D);
  expected.insert(expected.end(), old_file.begin() + 0x1FFFE, old_file.begin() + 0x2001E);

  const Outcome outcome = Decode(stream, kLargeBits, old_file);
  EXPECT_TRUE(outcome.result);
  EXPECT_EQ(outcome.written, expected);
  EXPECT_EQ(outcome.crc, CrcOf(expected));
}

TEST_F(DecoderTest, WritesWholeBlocksWhenTheNextByteArrives) {
  constexpr std::uint32_t kBlock = kOutputBlockSize;
  // An exact multiple of the block size must not end in an empty write, and an empty stream writes
  // nothing at all. One byte past a block sends the full block out and leaves a write of 1 for the
  // end.
  const struct {
    std::uint32_t new_size;
    std::vector<std::uint32_t> writes;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {kBlock - 1, {kBlock - 1}},
      {kBlock, {kBlock}},
      {kBlock + 1, {kBlock, 1}},
      {2 * kBlock, {kBlock, kBlock}},
      {2 * kBlock + 7, {kBlock, kBlock, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.new_size);
    dos_.ClearCalls();
    Bytes literals;
    // One flag byte for each started group of eight: 32769 literals need 4097 flag bytes, a stream
    // of 36866 bytes.
    const Bytes stream = LiteralStream(c.new_size + (c.new_size + 7) / 8, &literals);
    ASSERT_EQ(literals.size(), c.new_size);
    const Outcome outcome = Decode(stream, kSmallBits, {});
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(outcome.written, literals);
    EXPECT_EQ(outcome.crc, CrcOf(literals));
    EXPECT_EQ(RequestSizes(CallKind::kWrite, kNew), c.writes);
  }
}

TEST_F(DecoderTest, ReadsTheStreamInRequestsOf32768) {
  // A full request does not show that the stream is over, so one more follows, for 0 bytes if
  // nothing is left. That is why 32768 gives two requests, and an empty stream still gives one.
  const struct {
    std::uint32_t stream_size;
    std::vector<std::uint32_t> reads;
  } cases[] = {
      {0, {0}}, {100, {100}}, {32768, {32768, 0}}, {32769, {32768, 1}}, {65536, {32768, 32768, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream_size);
    dos_.ClearCalls();
    Bytes literals;
    Bytes file = LiteralStream(c.stream_size, &literals);
    // A byte behind the stream; the request sizes below add up to the packed size and so leave it
    // out.
    file.push_back(0x00);
    const Outcome outcome = Decode(file, static_cast<std::int32_t>(c.stream_size), kLargeBits, {});
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(outcome.written, literals);
    EXPECT_EQ(outcome.crc, CrcOf(literals));
    EXPECT_EQ(RequestSizes(CallKind::kRead, kVtx), c.reads);
  }
}

TEST_F(DecoderTest, StreamEndingInsideACopyTokenDropsIt) {
  const Bytes old_file = ToBytes("0123456789");
  // Literal 'A', then a copy of "2345"; the stream stops after 0 to 3 of its bytes.
  const Bytes full = {0x01, 'A', 0x02, 0x00, 0x00, 0x00};
  // The file holds all six bytes each time, so it is the packed size alone that ends the stream
  // inside the token.
  for (std::size_t cut = 2; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Outcome outcome = Decode(full, static_cast<std::int32_t>(cut), kSmallBits, old_file);
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(outcome.written, ToBytes("A"));
  }
  // With all four token bytes present the copy is carried out, although the flag byte still has
  // six unused bits when the stream ends.
  const Outcome whole = Decode(full, kSmallBits, old_file);
  EXPECT_EQ(whole.written, ToBytes("A2345"));
}

TEST_F(DecoderTest, ShortFileFailsAndKeepsTheBlocksWrittenBefore) {
  // The request list and the literal counts below are worked out for these two sizes; changing
  // either constant means working them out again.
  static_assert(kStreamRequestSize == 32768 && kOutputBlockSize == 32768);
  Bytes literals;
  const Bytes stream = LiteralStream(120000, &literals);
  const Bytes cut(stream.begin(), stream.begin() + 110000);
  // The fourth request asks for 120000 - 98304 = 21696 bytes, but the file has only 11696 left, so
  // the read is short and the decoding fails.
  const Outcome outcome = Decode(cut, 120000, kLargeBits, {});
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(RequestSizes(CallKind::kRead, kVtx),
            (std::vector<std::uint32_t>{32768, 32768, 32768, 21696}));
  // 98304 stream bytes hold 87381 literals: two whole blocks went out.
  const Bytes blocks(literals.begin(), literals.begin() + 2 * 32768);
  EXPECT_EQ(outcome.written, blocks);
  EXPECT_EQ(outcome.crc, CrcOf(blocks));
}

TEST_F(DecoderTest, ReadFailuresFail) {
  Bytes literals;
  const Bytes stream = LiteralStream(1000, &literals);
  {
    SCOPED_TRACE("packed size beyond the file");
    EXPECT_FALSE(Decode(stream, 1001, kLargeBits, {}).result);
  }
  {
    SCOPED_TRACE("negative packed size, taken as unsigned");
    // As unsigned, -1 is 4294967295, so the first request is capped at 32768 and comes up short on
    // a file of 1000 bytes. The log still holds the request of the block above, hence back().
    EXPECT_FALSE(Decode(stream, -1, kLargeBits, {}).result);
    EXPECT_EQ(RequestSizes(CallKind::kRead, kVtx).back(), 32768u);
  }
  {
    SCOPED_TRACE("read error");
    dos_.AddFault({.kind = CallKind::kRead, .name = kVtx, .error = DosError::kReadFault});
    const Outcome outcome = Decode(stream, kLargeBits, {});
    EXPECT_FALSE(outcome.result);
    EXPECT_TRUE(outcome.written.empty());
  }
}

TEST_F(DecoderTest, WriteFailuresFailAndLeaveWhatWasWritten) {
  Bytes literals;
  const Bytes stream = LiteralStream(5 * kOutputBlockSize / 2, &literals);
  // 81920 stream bytes hold 72817 literals. There must be more than two blocks, because the second
  // is written as a full block only when a further byte arrives; otherwise the faults below would
  // hit the final flush.
  ASSERT_GT(literals.size(), 2u * kOutputBlockSize);
  const Bytes first_block(literals.begin(), literals.begin() + kOutputBlockSize);
  {
    SCOPED_TRACE("disk full in the second block");
    FakeDos::Fault fault{.kind = CallKind::kWrite, .name = kNew, .nth = 2, .short_count = 100};
    dos_.AddFault(fault);
    const Outcome outcome = Decode(stream, kSmallBits, {});
    EXPECT_FALSE(outcome.result);
    // The 100 bytes that fitted remain in the new file, while the CRC covers the first block only.
    // After a failed write the two no longer match.
    EXPECT_EQ(outcome.written, Bytes(literals.begin(), literals.begin() + kOutputBlockSize + 100));
    EXPECT_EQ(outcome.crc, CrcOf(first_block));  // The short block is not counted.
  }
  dos_.ClearFaults();
  {
    SCOPED_TRACE("write error in the second block");
    dos_.AddFault(
        {.kind = CallKind::kWrite, .name = kNew, .nth = 2, .error = DosError::kWriteFault});
    const Outcome outcome = Decode(stream, kSmallBits, {});
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.written, first_block);
    EXPECT_EQ(outcome.crc, CrcOf(first_block));
  }
  dos_.ClearFaults();
  {
    SCOPED_TRACE("disk full at the final flush");
    // The difference file and all but the last byte of the new file fit.
    dos_.set_disk_capacity(stream.size() + literals.size() - 1);
    const Outcome outcome = Decode(stream, kSmallBits, {});
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.written, Bytes(literals.begin(), literals.end() - 1));
  }
}

// Copy tokens that leave the loaded image fail the decoder; the literal
// after the token is never written.
TEST_F(DecoderTest, CopyTokensOutsideTheImageFail) {
  const Bytes image = RandomBytes(70000, 2);
  const std::span<const std::uint8_t> small_image(image.data(), 1000);
  // Each limit is tried from both sides: 69700 + 300 ends exactly at 70000, and 69701 + 300 is one
  // byte too far. 3FFFFh and 16387 are the largest position and length a large token can hold, the
  // length being 3FFFh + 4. 65535 is the longest small run, from length field 65531.
  const struct {
    const char* what;
    TokenLayout layout;
    std::span<const std::uint8_t> image;
    std::uint32_t position;
    std::uint32_t length;
    bool ok;
  } cases[] = {
      {"large: run ends at the image end", TokenLayout::kLarge, image, 70000 - 300, 300, true},
      {"large: run one byte past", TokenLayout::kLarge, image, 70000 - 299, 300, false},
      {"large: start past the end", TokenLayout::kLarge, image, 0x3FFFF, 16387, false},
      {"large: empty image", TokenLayout::kLarge, {}, 0, 4, false},
      {"small: run ends at the image end", TokenLayout::kSmall, small_image, 996, 4, true},
      {"small: run one byte past", TokenLayout::kSmall, small_image, 997, 4, false},
      {"small: start past the end", TokenLayout::kSmall, small_image, 0xFFFF, 4, false},
      {"small: longest run", TokenLayout::kSmall, image, 0, 65535, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint16_t bits = c.layout == TokenLayout::kSmall ? kSmallBits : kLargeBits;
    const Outcome outcome = Decode(CopyThenLiteral(c.layout, c.position, c.length), bits, c.image);
    EXPECT_EQ(outcome.result, c.ok);
    if (c.ok) {
      Bytes expected(c.image.begin() + c.position, c.image.begin() + c.position + c.length);
      expected.push_back('Z');
      EXPECT_EQ(outcome.written, expected);
    } else {
      EXPECT_TRUE(outcome.written.empty());
    }
  }
}

// A small-layout length field of 65532 or more stands for a run longer than
// 65535 bytes, which no small layout holds; it fails even over an image
// large enough to serve it.
TEST_F(DecoderTest, SmallLengthFieldsAbove65531Fail) {
  // Even the longest of these runs, 65535 + 4 = 65539 bytes from position 0, would fit in 140000
  // bytes, so the failure can only come from the length field.
  const Bytes image = RandomBytes(140000, 3);
  for (std::uint32_t field : {65532u, 65533u, 65534u, 65535u}) {
    SCOPED_TRACE(field);
    // Flag byte 0 makes the first token a copy; then come position 0 and the length field, low
    // byte first.
    const Bytes stream = {0x00, 0x00, 0x00, static_cast<std::uint8_t>(field & 0xFF),
                          static_cast<std::uint8_t>(field >> 8)};
    const Outcome outcome = Decode(stream, kSmallBits, image);
    EXPECT_FALSE(outcome.result);
    EXPECT_TRUE(outcome.written.empty());
  }
}

// The small layout's offsets are 16-bit: over an image of more than 64 KiB
// (a crafted header), a run from near 65535 goes on at offset 0.
TEST_F(DecoderTest, SmallLayoutOffsetsWrapAt65536) {
  const Bytes image = RandomBytes(70000, 4);
  const Outcome outcome =
      Decode(CopyThenLiteral(TokenLayout::kSmall, 65530, 10), kSmallBits, image);
  EXPECT_TRUE(outcome.result);
  // Offsets 65530 to 65535 give six bytes, and the remaining four come from the image's start.
  Bytes expected(image.begin() + 65530, image.begin() + 65536);
  expected.insert(expected.end(), image.begin(), image.begin() + 4);
  expected.push_back('Z');
  EXPECT_EQ(outcome.written, expected);
}

// Short runs inside streams long enough that whole groups are taken from
// the stream buffer at once: each comes out as its run of the image, the
// small layout's wrap at 65536 and the runs that end at the image's end
// included, like the same tokens one by one at the end of a stream.
TEST_F(DecoderTest, ShortRunsAmongWholeGroupsAreTheirRuns) {
  const Bytes image = RandomBytes(70000, 5);
  // 65520 + 16 ends exactly at 65536, while 65521 + 16 takes one byte past it, which the small
  // layout reads from offset 0. 69984 + 16, 69990 + 10 and 69996 + 4 all end at the image's last
  // byte in the large layout; the small one keeps 16 position bits, so its 69984 means 4448.
  const struct {
    std::uint32_t position;
    std::uint32_t length;
  } runs[] = {{65530, 10}, {65520, 16}, {65521, 16}, {69984, 16}, {69990, 10},
              {69996, 4},  {0, 4},      {100, 16},   {100, 17},   {65532, 4}};
  for (const TokenLayout layout : {TokenLayout::kSmall, TokenLayout::kLarge}) {
    SCOPED_TRACE(layout == TokenLayout::kSmall ? "small" : "large");
    VectorSink sink;
    format::TokenGroupWriter writer(sink, layout);
    Bytes expected;
    // A round is 20 tokens, two groups and a half, so the second round puts each run four places
    // further along in its group than the first.
    for (int round = 0; round < 3; ++round) {
      for (const auto& run : runs) {
        ASSERT_TRUE(writer.PutCopy(run.position, run.length));
        for (std::uint32_t i = 0; i < run.length; ++i) {
          const std::uint32_t at = run.position + i;
          // The expected bytes are worked out one at a time, with the wrap applied to each offset,
          // independently of how the decoder copies a run.
          expected.push_back(image[layout == TokenLayout::kSmall ? at % 65536 : at]);
        }
        ASSERT_TRUE(writer.PutLiteral('L'));
        expected.push_back('L');
      }
    }
    // These 40 literals keep the last runs away from the stream's end, so that their groups too
    // lie whole in the buffer.
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(writer.PutLiteral('Z'));
      expected.push_back('Z');
    }
    ASSERT_TRUE(writer.FinishGroups());
    const std::uint16_t bits = layout == TokenLayout::kSmall ? kSmallBits : kLargeBits;
    const Outcome outcome = Decode(sink.bytes, bits, image);
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(outcome.written, expected);
  }
}

}  // namespace
}  // namespace verto::extract
