// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "format/token_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace verto::format {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What a test feeds to the writer and expects back from the reader.
struct TestItem {
  // Chooses the fields that count: byte for a literal, position and length for a copy.
  // ExpectSameItems compares only those.
  bool literal = false;
  std::uint8_t byte = 0;
  std::uint32_t position = 0;
  std::uint32_t length = 0;
};

TestItem Lit(std::uint8_t byte) { return {true, byte, 0, 0}; }
TestItem Copy(std::uint32_t position, std::uint32_t length) { return {false, 0, position, length}; }

// Collects groups; refuses the group with index refuse_at (if any).
class RecordingSink : public GroupSink {
 public:
  explicit RecordingSink(int refuse_at = -1) : refuse_at_(refuse_at) {}
  bool PutGroup(std::span<const std::uint8_t> group) override {
    // The size before the append is the index of the group on offer. The default of -1 equals no
    // index, so such a sink takes everything.
    const bool take = static_cast<int>(groups.size()) != refuse_at_;
    groups.emplace_back(group.begin(), group.end());
    if (take) bytes.insert(bytes.end(), group.begin(), group.end());
    return take;
  }
  std::vector<Bytes> groups;  // Every group offered, taken or not.
  Bytes bytes;                // The bytes of the groups taken.

 private:
  int refuse_at_;
};

// Stops at the first false, so FinishGroups is reached only if every item was accepted. The result
// therefore covers both full groups and the partial last one.
bool WriteItems(GroupSink& sink, TokenLayout layout, const std::vector<TestItem>& items) {
  TokenGroupWriter writer(sink, layout);
  for (const TestItem& item : items) {
    const bool ok =
        item.literal ? writer.PutLiteral(item.byte) : writer.PutCopy(item.position, item.length);
    if (!ok) return false;
  }
  return writer.FinishGroups();
}

Bytes Encode(TokenLayout layout, const std::vector<TestItem>& items) {
  RecordingSink sink;
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. After a refusal
  // the caller still gets the bytes taken so far.
  EXPECT_TRUE(WriteItems(sink, layout, items));
  return sink.bytes;
}

// Reads items until the end; the last kind read (kEnd or kFail) goes to *last.
std::vector<TestItem> Decode(ByteSource& source, TokenLayout layout, Item::Kind* last) {
  // Uses NextItem alone and never ReadLiterals, which makes it the plain reference for the test of
  // literal runs further down.
  TokenReader reader(source, layout);
  std::vector<TestItem> items;
  for (;;) {
    const Item item = reader.NextItem();
    if (item.kind == Item::Kind::kLiteral) {
      items.push_back(Lit(item.literal));
    } else if (item.kind == Item::Kind::kCopy) {
      items.push_back(Copy(item.copy.position, item.copy.length));
    } else {
      *last = item.kind;
      return items;
    }
  }
}

std::vector<TestItem> Decode(const Bytes& stream, TokenLayout layout) {
  SpanSource source(stream);
  // Starts as a kind that the other Decode never stores, so the check below passes only if the end
  // was really reported.
  Item::Kind last = Item::Kind::kLiteral;
  std::vector<TestItem> items = Decode(source, layout, &last);
  EXPECT_EQ(last, Item::Kind::kEnd);
  return items;
}

void ExpectSameItems(const std::vector<TestItem>& got, const std::vector<TestItem>& want) {
  // Stops this helper before the loop can index past the shorter vector. It does not stop the test
  // that called it.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].literal, want[i].literal);
    if (want[i].literal) {
      EXPECT_EQ(got[i].byte, want[i].byte);
    } else {
      EXPECT_EQ(got[i].position, want[i].position);
      EXPECT_EQ(got[i].length, want[i].length);
    }
  }
}

// bytes serves both ways: as the result expected from packing and as the input to unpacking.
struct PackCase {
  TokenLayout layout;
  std::uint32_t position;
  std::uint32_t length;
  std::array<std::uint8_t, 4> bytes;
};

// The small layout only while both files are below 64 KiB.
TEST(LayoutRule, LayoutForSizes) {
  // 65535 is the last size that still allows the small layout, and a single file at 65536, old or
  // new, is enough to force the large one.
  struct Case {
    std::int32_t old_size;
    std::int32_t new_size;
    TokenLayout layout;
  } cases[] = {
      {0, 0, TokenLayout::kSmall},         {65535, 65535, TokenLayout::kSmall},
      {65536, 10, TokenLayout::kLarge},    {10, 65536, TokenLayout::kLarge},
      {65536, 65536, TokenLayout::kLarge}, {262144, 0, TokenLayout::kLarge},
      {INT32_MAX, 0, TokenLayout::kLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.old_size) + " " + std::to_string(c.new_size));
    EXPECT_EQ(LayoutForSizes(c.old_size, c.new_size), c.layout);
  }
}

// Only 16/16 and 18/14 are layouts; the decoder reads any other position
// bits as the large layout.
TEST(LayoutRule, BitsOfALayoutAndTheLayoutOfBits) {
  EXPECT_EQ(BitsOf(TokenLayout::kSmall).position, 16);
  EXPECT_EQ(BitsOf(TokenLayout::kSmall).length, 16);
  EXPECT_EQ(BitsOf(TokenLayout::kLarge).position, 18);
  EXPECT_EQ(BitsOf(TokenLayout::kLarge).length, 14);
  // accepted and decoded differ on purpose: 16/14 is no valid pair, yet the decoder, which sees
  // only the 16, takes it as small.
  struct Case {
    std::uint8_t position_bits;
    std::uint8_t length_bits;
    std::optional<TokenLayout> accepted;
    TokenLayout decoded;
  } cases[] = {
      {16, 16, TokenLayout::kSmall, TokenLayout::kSmall},
      {18, 14, TokenLayout::kLarge, TokenLayout::kLarge},
      {16, 14, std::nullopt, TokenLayout::kSmall},
      {18, 16, std::nullopt, TokenLayout::kLarge},
      {0, 0, std::nullopt, TokenLayout::kLarge},
      {14, 18, std::nullopt, TokenLayout::kLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.position_bits) + "/" + std::to_string(c.length_bits));
    EXPECT_EQ(AcceptedLayout(c.position_bits, c.length_bits), c.accepted);
    EXPECT_EQ(DecodingLayout(c.position_bits), c.decoded);
  }
}

TEST(CopyToken, PacksAndUnpacksKnownTokens) {
  // Length 300 is stored as 296 = 0x128, low byte first in the small layout (28 01) and high byte
  // first in the large one (01 28). For position 0x20000 and length 16387, the position's top bits
  // are 2 and the field is 0x3FFF, so the third byte is 0x80 | 0x3F = 0xBF and the fourth 0xFF.
  const PackCase cases[] = {
      {TokenLayout::kSmall, 0, 4, {0x00, 0x00, 0x00, 0x00}},
      {TokenLayout::kLarge, 0, 4, {0x00, 0x00, 0x00, 0x00}},
      {TokenLayout::kSmall, 0x1234, 300, {0x34, 0x12, 0x28, 0x01}},
      {TokenLayout::kLarge, 0x1234, 300, {0x34, 0x12, 0x01, 0x28}},
      {TokenLayout::kLarge, 0x11234, 300, {0x34, 0x12, 0x41, 0x28}},
      {TokenLayout::kLarge, 0x1FFFE, 32, {0xFE, 0xFF, 0x40, 0x1C}},
      {TokenLayout::kLarge, 0x20000, 16387, {0x00, 0x00, 0xBF, 0xFF}},
      {TokenLayout::kLarge, 0x3FFFF, 4, {0xFF, 0xFF, 0xC0, 0x00}},
      {TokenLayout::kSmall, 0xFFFF, 65535, {0xFF, 0xFF, 0xFB, 0xFF}},
      // Block 1 of the image, offset 0: bit 0 of the block number is P's bit 15.
      {TokenLayout::kLarge, 0x8000, 4, {0x00, 0x80, 0x00, 0x00}},
      // Block 6 (bits 1 and 2 of the block number are P's bits 16 and 17).
      {TokenLayout::kLarge, 6 * 0x8000 + 5, 4, {0x05, 0x00, 0xC0, 0x00}},
  };
  for (const PackCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "P=" << c.position << " L=" << c.length
                                    << " layout=" << static_cast<int>(c.layout));
    EXPECT_EQ(PackCopyToken(c.layout, c.position, c.length), c.bytes);
    const CopyToken token = UnpackCopyToken(c.layout, c.bytes);
    EXPECT_EQ(token.position, c.position);
    EXPECT_EQ(token.length, c.length);
  }
}

TEST(CopyToken, EveryLengthRoundTripsInBothLayouts) {
  for (std::uint32_t length = kMinRun; length <= kMaxSmallRun; ++length) {
    // The multiplier is odd, so the product modulo 65536 differs for every length in the loop.
    // Positions are thus spread over the range without repeats.
    const std::uint32_t position = (length * 40503u) & 0xFFFF;
    const CopyToken token =
        UnpackCopyToken(TokenLayout::kSmall, PackCopyToken(TokenLayout::kSmall, position, length));
    // ASSERT ends the test at the first mismatch; EXPECT could report tens of thousands of them.
    ASSERT_EQ(token.position, position);
    ASSERT_EQ(token.length, length);
  }
  for (std::uint32_t length = kMinRun; length <= kMaxLargeRun; ++length) {
    // The product wraps at 32 bits, which leaves its low 18 bits intact. With an odd multiplier
    // they again differ for every length tried.
    const std::uint32_t position = (length * 2654435761u) & 0x3FFFF;
    const CopyToken token =
        UnpackCopyToken(TokenLayout::kLarge, PackCopyToken(TokenLayout::kLarge, position, length));
    ASSERT_EQ(token.position, position);
    ASSERT_EQ(token.length, length);
  }
}

TEST(CopyToken, UnpackReadsTheWholeSmallLengthField) {
  // A damaged stream may hold any length field; the reader reports it as is.
  const std::array<std::uint8_t, 4> bytes = {0x00, 0x00, 0xFF, 0xFF};
  // 0xFFFF + 4 = 65539, which is above kMaxSmallRun: unpacking does not clamp to the limit that
  // the writer's callers keep.
  EXPECT_EQ(UnpackCopyToken(TokenLayout::kSmall, bytes).length, 65539u);
}

// The fox example: old "The quick brown fox jumps over the lazy dog",
// new "The lazy dog jumps over the quick brown fox!".
const std::vector<TestItem> kFoxItems = {Copy(0, 4), Copy(35, 8), Copy(19, 16), Copy(4, 15),
                                         Lit(0x21)};

struct StreamCase {
  const char* name;
  TokenLayout layout;
  std::vector<TestItem> items;
  Bytes stream;
};

// Flag bits fill from the lowest up. The fox items are four copies and a literal, so only bit 4 is
// set and the flag byte is 0x10. In the nine-item case the copies are items 1 and 7 counted from
// 0, which leaves bits 0 and 2 to 6, or 0x7D; the ninth item opens a group with flag byte 0x01.
// The second token of the long run starts at 0x20000 + 16387 = 0x24003.
TEST(TokenStream, WorkedExamplesEncodeAndDecode) {
  const StreamCase cases[] = {
      {"fox small",
       TokenLayout::kSmall,
       kFoxItems,
       {0x10, 0x00, 0x00, 0x00, 0x00, 0x23, 0x00, 0x04, 0x00, 0x13, 0x00, 0x0C, 0x00, 0x04, 0x00,
        0x0B, 0x00, 0x21}},
      {"fox large",
       TokenLayout::kLarge,
       kFoxItems,
       {0x10, 0x00, 0x00, 0x00, 0x00, 0x23, 0x00, 0x00, 0x04, 0x13, 0x00, 0x00, 0x0C, 0x04, 0x00,
        0x00, 0x0B, 0x21}},
      {"positions above 65535",
       TokenLayout::kLarge,
       {Copy(0x11234, 300), Lit(0x0D), Copy(0x1FFFE, 32)},
       {0x02, 0x34, 0x12, 0x41, 0x28, 0x0D, 0xFE, 0xFF, 0x40, 0x1C}},
      {"longest large run and the rest in a second token",
       TokenLayout::kLarge,
       {Copy(0x20000, 16387), Copy(0x24003, 4)},
       {0x00, 0x00, 0x00, 0xBF, 0xFF, 0x03, 0x40, 0x80, 0x00}},
      {"one-byte new file", TokenLayout::kSmall, {Lit(0xE5)}, {0x01, 0xE5}},
      {"empty new file", TokenLayout::kLarge, {}, {}},
      {"five copy tokens in the last group",
       TokenLayout::kSmall,
       {Copy(1, 4), Copy(2, 5), Copy(3, 6), Copy(4, 7), Copy(5, 8)},
       {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x03, 0x00,
        0x02, 0x00, 0x04, 0x00, 0x03, 0x00, 0x05, 0x00, 0x04, 0x00}},
      {"ninth item starts a second group",
       TokenLayout::kSmall,
       {Lit('a'), Copy(0, 4), Lit('b'), Lit('c'), Lit('d'), Lit('e'), Lit('f'), Copy(7, 9),
        Lit('g')},
       {0x7D, 'a', 0x00, 0x00, 0x00, 0x00, 'b', 'c', 'd', 'e', 'f', 0x07, 0x00, 0x05, 0x00, 0x01,
        'g'}},
      {"eight items: no group after them",
       TokenLayout::kSmall,
       {Lit(1), Lit(2), Lit(3), Lit(4), Lit(5), Lit(6), Lit(7), Lit(8)},
       {0xFF, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both directions are held against fixed bytes. A round trip alone would miss a mistake that
    // packing and unpacking share.
    EXPECT_EQ(Encode(c.layout, c.items), c.stream);
    ExpectSameItems(Decode(c.stream, c.layout), c.items);
  }
}

TEST(TokenGroupWriter, HandsOverWholeGroupsOnly) {
  std::vector<TestItem> items;
  // Eight copies make the largest group there is, 1 + 8 * 4 = 33 bytes. The literal after them
  // goes out only through FinishGroups, as a group of two bytes.
  for (int i = 0; i < 8; ++i) items.push_back(Copy(i, 4));
  items.push_back(Lit('x'));
  RecordingSink sink;
  ASSERT_TRUE(WriteItems(sink, TokenLayout::kLarge, items));
  ASSERT_EQ(sink.groups.size(), 2u);
  EXPECT_EQ(sink.groups[0].size(), 33u);
  EXPECT_EQ(sink.groups[0][0], 0x00);
  EXPECT_EQ(sink.groups[1], (Bytes{0x01, 'x'}));
}

TEST(TokenGroupWriter, LiteralsUpToTheGroupEndAtOnce) {
  // Copies and literal runs, each run as long as the group allows or shorter.
  RecordingSink single;
  RecordingSink runs;
  // Both writers get the same items, a one literal at a time and b in runs, so a serves as the
  // reference.
  TokenGroupWriter a(single, TokenLayout::kLarge);
  TokenGroupWriter b(runs, TokenLayout::kLarge);
  const Bytes bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  std::size_t next = 0;
  // With a copy before each run, the rounds take 3, 3, 1, 5, 2 and 4 literals. Rounds two, four
  // and six end exactly at a group's end, the others inside a group.
  for (std::uint32_t wanted : {3u, 8u, 1u, 8u, 2u, 20u}) {
    ASSERT_TRUE(a.PutCopy(100 + wanted, 4));
    ASSERT_TRUE(b.PutCopy(100 + wanted, 4));
    const std::uint32_t room = b.ItemsToGroupEnd();
    EXPECT_GE(room, 1u);
    EXPECT_LE(room, 8u);
    // PutLiterals must not get more than ItemsToGroupEnd() bytes, so a wish for 8 or 20 is cut to
    // what still fits.
    const std::uint32_t take = std::min(wanted, room);
    for (std::uint32_t i = 0; i < take; ++i) ASSERT_TRUE(a.PutLiteral(bytes[(next + i) % 20]));
    Bytes run;
    for (std::uint32_t i = 0; i < take; ++i) run.push_back(bytes[(next + i) % 20]);
    ASSERT_TRUE(b.PutLiterals(run));
    next += take;
    // Comparing after every round also checks when a group is handed over, not just what it holds.
    EXPECT_EQ(runs.groups, single.groups);
  }
  ASSERT_TRUE(a.FinishGroups());
  ASSERT_TRUE(b.FinishGroups());
  EXPECT_EQ(runs.groups, single.groups);
  EXPECT_GE(single.groups.size(), 2u);
}

// A sink with a fixed number of bytes of room, as an output buffer has.
class RoomySink : public RecordingSink {
 public:
  explicit RoomySink(std::size_t room) : room_(room) {}
  // The min keeps the unsigned difference at 0 once more than room_ bytes were taken. PutGroup
  // itself does not enforce the room.
  std::size_t Room() const override { return room_ - std::min(room_, bytes.size()); }

 private:
  std::size_t room_;
};

TEST(TokenGroupWriter, WholeLiteralGroupsAtOnce) {
  // Only at a group's start, only as many groups as the sink has room for;
  // the bytes are those of the same literals put one group at a time.
  RoomySink sink(100);
  // A group of eight literals takes nine bytes with its flag byte, and 100 / 9 rounds down to 11.
  EXPECT_EQ(TokenGroupWriter(sink, TokenLayout::kLarge).FreeLiteralGroups(), 11u);
  TokenGroupWriter writer(sink, TokenLayout::kLarge);
  ASSERT_TRUE(writer.PutCopy(7, 4));
  // The copy has opened a group, so no whole group can start here, however much room is left.
  EXPECT_EQ(writer.FreeLiteralGroups(), 0u);
  Bytes literals(88);
  for (std::size_t i = 0; i < literals.size(); ++i) literals[i] = static_cast<std::uint8_t>(i * 7);
  // Seven literals complete the copy's group, 1 + 4 + 7 = 12 bytes, and put the writer back at a
  // group start.
  ASSERT_TRUE(writer.PutLiterals(std::span(literals).first(7)));
  EXPECT_EQ(writer.FreeLiteralGroups(), 9u);  // 100 - 12 bytes
  // Uses up exactly the nine groups reported, 72 literals in 81 bytes. literals[7] is passed over,
  // and the reference writer skips it too.
  writer.PutLiteralGroups(std::span(literals).subspan(8, 72));
  EXPECT_EQ(writer.FreeLiteralGroups(), 0u);  // 7 bytes left
  // One more literal shows that the writer's own group state is still in order after the groups
  // that went round it.
  ASSERT_TRUE(writer.PutLiteral(1));
  ASSERT_TRUE(writer.FinishGroups());

  RecordingSink one_by_one;
  TokenGroupWriter reference(one_by_one, TokenLayout::kLarge);
  ASSERT_TRUE(reference.PutCopy(7, 4));
  ASSERT_TRUE(reference.PutLiterals(std::span(literals).first(7)));
  for (std::size_t at = 8; at < 80; at += 8) {
    ASSERT_TRUE(reference.PutLiterals(std::span(literals).subspan(at, 8)));
  }
  ASSERT_TRUE(reference.PutLiteral(1));
  ASSERT_TRUE(reference.FinishGroups());
  // Compares bytes and not groups, because the nine groups arrive in one PutGroup call here but in
  // nine calls at the reference sink.
  EXPECT_EQ(sink.bytes, one_by_one.bytes);
  // The copy's group, nine groups of nine bytes, and a last group of one flag byte and one
  // literal: 95 bytes.
  EXPECT_EQ(sink.bytes.size(), 12u + 9 * 9 + 2);
  // A sink that cannot tell its room gets no groups this way.
  RecordingSink plain;
  EXPECT_EQ(TokenGroupWriter(plain, TokenLayout::kSmall).FreeLiteralGroups(), 0u);
}

TEST(TokenGroupWriter, FinishAfterAMultipleOfEightHandsNothing) {
  RecordingSink sink;
  TokenGroupWriter writer(sink, TokenLayout::kSmall);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(writer.PutLiteral(static_cast<std::uint8_t>(i)));
  // The eighth and the sixteenth literal have each handed over a group already, so FinishGroups
  // finds nothing waiting.
  EXPECT_EQ(sink.groups.size(), 2u);
  ASSERT_TRUE(writer.FinishGroups());
  EXPECT_EQ(sink.groups.size(), 2u);
}

TEST(TokenGroupWriter, RefusedGroupStopsTheWriter) {
  // The second group is refused: that call and every later one report false
  // and the sink is not offered anything more.
  RecordingSink sink(/*refuse_at=*/1);
  TokenGroupWriter writer(sink, TokenLayout::kSmall);
  // The first eight literals fill group 0, which is taken, and seven wait in group 1. The copy is
  // the sixteenth item and so triggers the hand-over that is refused.
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(writer.PutLiteral('a'));
  EXPECT_FALSE(writer.PutCopy(0, 4));
  // The sink records a refused group too, so a count that stays at 2 proves that nothing more was
  // offered.
  EXPECT_EQ(sink.groups.size(), 2u);
  EXPECT_FALSE(writer.PutLiteral('b'));
  EXPECT_FALSE(writer.PutCopy(0, 4));
  EXPECT_FALSE(writer.FinishGroups());
  EXPECT_EQ(sink.groups.size(), 2u);
  // Only the first group's flag byte and eight literals were taken.
  EXPECT_EQ(sink.bytes.size(), 9u);
}

TEST(TokenGroupWriter, RefusedLastGroupIsReported) {
  RecordingSink sink(/*refuse_at=*/0);
  TokenGroupWriter writer(sink, TokenLayout::kSmall);
  ASSERT_TRUE(writer.PutLiteral('a'));
  EXPECT_FALSE(writer.FinishGroups());
  // The refused hand-over has reset flag_mask_ to 1, which on its own would look like nothing left
  // to write. The second call is false only because FinishGroups checks failed_ first.
  EXPECT_FALSE(writer.FinishGroups());
  EXPECT_EQ(sink.groups.size(), 1u);
}

TEST(TokenReader, StreamCutInsideACopyTokenDropsItsBytes) {
  const std::vector<TestItem> items = {Lit('A'), Copy(0x1234, 300)};
  for (TokenLayout layout : {TokenLayout::kSmall, TokenLayout::kLarge}) {
    const Bytes whole = Encode(layout, items);
    ASSERT_EQ(whole.size(), 6u);
    // The stream is a flag byte, 'A' and four token bytes. At cut 0 the end comes before the
    // token, at 1 to 3 inside it; a cut of 4 would leave it whole.
    for (std::size_t cut = 0; cut <= 3; ++cut) {
      SCOPED_TRACE(testing::Message() << "bytes of the token present: " << cut);
      const Bytes stream(whole.begin(), whole.begin() + 2 + static_cast<std::ptrdiff_t>(cut));
      // Decode also expects kEnd here, so a token cut short counts as a normal end and not as a
      // failure.
      ExpectSameItems(Decode(stream, layout), {Lit('A')});
    }
  }
}

TEST(TokenReader, EndBeforeAFlagByteOrALiteral) {
  // Before a literal: the flag says literal but no byte follows.
  ExpectSameItems(Decode(Bytes{0xFF, 'a', 'b'}, TokenLayout::kSmall), {Lit('a'), Lit('b')});
  // Before the flag byte of a second group.
  Bytes nine = Encode(TokenLayout::kSmall, std::vector<TestItem>(8, Lit('z')));
  ASSERT_EQ(nine.size(), 9u);
  // After the eighth item the reader needs a new flag byte, and not finding one is a plain end.
  EXPECT_EQ(Decode(nine, TokenLayout::kSmall).size(), 8u);
  // Just a flag byte.
  EXPECT_TRUE(Decode(Bytes{0x00}, TokenLayout::kLarge).empty());
}

TEST(TokenReader, KeepsReportingTheEnd) {
  const Bytes stream = {0x01, 'q'};
  SpanSource source(stream);
  TokenReader reader(source, TokenLayout::kSmall);
  EXPECT_EQ(reader.NextItem().kind, Item::Kind::kLiteral);
  EXPECT_EQ(reader.NextItem().kind, Item::Kind::kEnd);
  // The repeat comes from the reader's stored stop kind, without another call on the source.
  EXPECT_EQ(reader.NextItem().kind, Item::Kind::kEnd);
}

// Yields `good` bytes of a stream, then fails (once, then ends, so that a
// reader which kept reading after a failure would be caught).
class FailingSource : public ByteSource {
 public:
  // Keeps a reference to bytes, which must outlive the source, and good must not exceed their
  // number. Buffered is not overridden and stays empty, so bytes can be had only through Next.
  FailingSource(const Bytes& bytes, std::size_t good) : bytes_(bytes), good_(good) {}
  Fetch Next(std::uint8_t* byte) override {
    // Counts the failing call as well, which is why the test expects good + 1.
    ++calls;
    if (pos_ < good_) {
      *byte = bytes_[pos_++];
      return Fetch::kByte;
    }
    if (!failed_) {
      failed_ = true;
      return Fetch::kFail;
    }
    return Fetch::kEnd;
  }
  int calls = 0;

 private:
  const Bytes& bytes_;
  std::size_t good_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

TEST(TokenReader, ReportsAFailedFetchAndStops) {
  const Bytes stream = Encode(TokenLayout::kSmall, kFoxItems);
  // The stream has 18 bytes: a flag byte, four tokens of four bytes and one literal. So the fetch
  // fails at the first flag byte (0), at the start of a token (1), inside it (3) and at the last
  // literal (17).
  for (std::size_t good : {0u, 1u, 3u, 17u}) {
    SCOPED_TRACE(good);
    FailingSource source(stream, good);
    TokenReader reader(source, TokenLayout::kSmall);
    Item item;
    do {
      item = reader.NextItem();
    } while (item.kind == Item::Kind::kLiteral || item.kind == Item::Kind::kCopy);
    EXPECT_EQ(item.kind, Item::Kind::kFail);
    EXPECT_EQ(source.calls, static_cast<int>(good) + 1);
    // Stopped: no further fetch, the failure is reported again.
    EXPECT_EQ(reader.NextItem().kind, Item::Kind::kFail);
    // An unchanged count shows that the source was not asked again. Had it been, it would have
    // answered kEnd and the failure would be hidden.
    EXPECT_EQ(source.calls, static_cast<int>(good) + 1);
  }
}

TEST(TokenStream, RandomItemsRoundTrip) {
  // A fixed seed makes mt19937 give the same sequence in every run, so a failing round can be
  // repeated.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 400; ++round) {
    const TokenLayout layout = round % 2 == 0 ? TokenLayout::kSmall : TokenLayout::kLarge;
    const std::uint32_t max_position = layout == TokenLayout::kSmall ? 0xFFFF : 0x3FFFF;
    // The lengths drawn below run from 4 to max_run with both ends included, max_run - 3 values in
    // all.
    const std::uint32_t max_run = layout == TokenLayout::kSmall ? kMaxSmallRun : kMaxLargeRun;
    const int count = static_cast<int>(rng() % 60);
    std::vector<TestItem> items;
    std::size_t literals = 0;
    for (int i = 0; i < count; ++i) {
      if (rng() % 3 == 0) {
        items.push_back(Lit(static_cast<std::uint8_t>(rng())));
        ++literals;
      } else {
        // Favour the ends of the ranges, where packing faults hide.
        const std::uint32_t length =
            rng() % 4 == 0 ? (rng() % 2 ? kMinRun : max_run)
                           : static_cast<std::uint32_t>(kMinRun + rng() % (max_run - 3));
        // max_position + 1 as the divisor lets max_position itself be drawn. Position and length
        // are independent, so a run may reach past the position range; packing looks at each field
        // alone.
        const std::uint32_t position =
            rng() % 4 == 0 ? max_position : static_cast<std::uint32_t>(rng() % (max_position + 1));
        items.push_back(Copy(position, length));
      }
    }
    RecordingSink sink;
    ASSERT_TRUE(WriteItems(sink, layout, items));
    // Rounds up: 8 items need one group, 9 need two, and no items need none.
    const std::size_t groups = (items.size() + 7) / 8;
    ASSERT_EQ(sink.groups.size(), groups);
    // One flag byte for each group, one byte for each literal and four for each copy.
    EXPECT_EQ(sink.bytes.size(), groups + literals + 4 * (items.size() - literals));
    // Every group but the last is full, and the smallest full group is a flag byte with eight
    // literals. Writing g + 1 < size avoids an unsigned wrap when there are no groups.
    for (std::size_t g = 0; g + 1 < sink.groups.size(); ++g) EXPECT_GE(sink.groups[g].size(), 9u);
    ExpectSameItems(Decode(sink.bytes, layout), items);
  }
}

// A source over memory that holds at most `window` bytes buffered at a time,
// as a source refilled in pieces does.
class PieceSource final : public ByteSource {
 public:
  PieceSource(std::span<const std::uint8_t> bytes, std::size_t window)
      : bytes_(bytes), window_(window) {}
  Fetch Next(std::uint8_t* byte) override {
    if (pos_ == bytes_.size()) return Fetch::kEnd;
    // The window moves only here, once its bytes are used up, and the byte about to be returned
    // counts towards it. A window of 1 therefore leaves nothing for Buffered.
    if (pos_ == piece_end_) piece_end_ = std::min(bytes_.size(), pos_ + window_);
    *byte = bytes_[pos_++];
    return Fetch::kByte;
  }
  std::span<const std::uint8_t> Buffered() const override {
    // Empty before the first Next, since pos_ and piece_end_ both start at 0.
    return bytes_.subspan(pos_, piece_end_ - pos_);
  }
  // n must not exceed the size of Buffered(), or pos_ would pass piece_end_ and the length
  // computed there would wrap.
  void Skip(std::size_t n) override { pos_ += n; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t window_;
  std::size_t pos_ = 0;
  std::size_t piece_end_ = 0;
};

// Taking runs of literals at once reads the same items, and stops at the
// same place, as taking every item on its own, wherever the stream ends.
TEST(TokenReader, LiteralRunsReadAsSingleItems) {
  std::mt19937 rng(77);
  for (int round = 0; round < 60; ++round) {
    const TokenLayout layout = round % 2 == 0 ? TokenLayout::kSmall : TokenLayout::kLarge;
    std::vector<TestItem> items;
    // Every third round makes a copy about once in 30 items and so gets long literal runs; the
    // other rounds make one about once in 5 and mix the groups more.
    for (int i = 0; i < 40; ++i) {
      // Runs of literals of every length, whole groups of them too.
      items.push_back(rng() % (round % 3 == 0 ? 30 : 5) == 0
                          ? Copy(static_cast<std::uint32_t>(rng() % 1000),
                                 static_cast<std::uint32_t>(4 + rng() % 100))
                          : Lit(static_cast<std::uint8_t>(rng())));
    }
    const Bytes stream = Encode(layout, items);
    // Runs through every prefix, from the empty stream to the whole one, so that the end falls
    // before flag bytes, before literals and inside tokens.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
      const std::span<const std::uint8_t> part(stream.data(), cut);
      SpanSource whole(part);
      Item::Kind want_last = Item::Kind::kLiteral;
      const std::vector<TestItem> want = Decode(whole, layout, &want_last);
      // Windows range from 1 to 11 bytes. Small ones break runs and tokens at many places; 10 or
      // 11 can leave a flag byte and eight literals buffered together, as the whole-group step
      // needs.
      PieceSource pieces(part, 1 + rng() % 11);
      TokenReader reader(pieces, layout);
      std::vector<TestItem> got;
      Item::Kind got_last = Item::Kind::kLiteral;
      std::uint8_t run[16];
      for (;;) {
        // The output size changes with each call, from 1 to 16. Below 8 it rules out the
        // whole-group step, so a run can also stop inside a group because out is full.
        const std::size_t count = reader.ReadLiterals(std::span<std::uint8_t>(run, 1 + rng() % 16));
        for (std::size_t i = 0; i < count; ++i) got.push_back(Lit(run[i]));
        if (count > 0) continue;
        // A count of 0 can mean a copy, the end or just an empty buffer. NextItem settles which,
        // and its fetch is also what refills the window; without it the loop would never get on.
        const Item item = reader.NextItem();
        if (item.kind == Item::Kind::kLiteral) {
          got.push_back(Lit(item.literal));
        } else if (item.kind == Item::Kind::kCopy) {
          got.push_back(Copy(item.copy.position, item.copy.length));
        } else {
          got_last = item.kind;
          break;
        }
      }
      SCOPED_TRACE(testing::Message() << "round " << round << ", cut " << cut);
      ExpectSameItems(got, want);
      EXPECT_EQ(got_last, want_last);
      // Once NextItem has reported the end, the bulk call must give nothing either.
      EXPECT_EQ(reader.ReadLiterals(run), 0u);
    }
  }
}

}  // namespace
}  // namespace verto::format
