// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "format/header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/error_stop.h"
#include "files/fake_dos.h"
#include "files/file_services.h"
#include "format/token_stream.h"
#include "testing/vector_sink.h"
#include "testing/vtx_file.h"

namespace verto::format {
namespace {

using Bytes = std::vector<std::uint8_t>;
using base::Msg;

// Takes pointers because an initializer list would otherwise copy each vector in. The parts are
// joined in list order, which is how the tests set the three pieces of a BuiltHeader, the stream
// and the end mark next to each other.
Bytes Concat(std::initializer_list<const Bytes*> parts) {
  Bytes all;
  for (const Bytes* part : parts) all.insert(all.end(), part->begin(), part->end());
  return all;
}

void Append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Low byte first, as the container stores its numbers: 0x1234 becomes 34 12. Append32 relies on
// this for both of its halves.
void Append16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Low word first, and each word low byte first, so 0x1ECF6000 becomes 00 60 CF 1E.
void Append32(Bytes& out, std::uint32_t value) {
  Append16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  Append16(out, static_cast<std::uint16_t>(value >> 16));
}

using test_support::Seal;

// ---- The TEST.COM / TEST.ORG example, derived by hand.

HeaderInfo TestComInfo() {
  // The names, new_crc and tag stay at their defaults, because BuildHeader takes the names and the
  // CRC as arguments and does not read these fields.
  HeaderInfo info;
  info.packed_size = 0x105;
  info.new_size = 0x12345;
  // The high word 0x1ECF is the date: year 15 after 1980, month 6, day 15. The low word 0x6000 is
  // the time: hour 12, with minutes and seconds 0.
  info.stamp = 0x1ECF6000;  // 1995-06-15 12:00:00
  info.old_crc = 0x1234;
  info.old_size = 0x11111;
  info.position_bits = 18;
  info.length_bits = 14;
  info.attributes = 0x21;
  return info;
}
// Handed to BuildHeader apart from the info. It is stored low byte first, as EF BE at offset 19.
constexpr std::uint16_t kTestComCrc = 0xBEEF;

// Header size 32 + 8 + 8 = 48. Checksum: offsets 2..29 sum to 0x6E1 and the
// extension block to 0x34F; 0x6E1 + 0x34F = 0xA30, so 0x30.
const Bytes kTestComHeader = {48,   0x30,                   // 0: size, 1: checksum
                              '-',  'V',  'T',  '6',  '-',  // 2: method
                              0x05, 0x01, 0x00, 0x00,       // 7: packed size 261
                              0x45, 0x23, 0x01, 0x00,       // 11: new size 0x12345
                              0x00, 0x60, 0xCF, 0x1E,       // 15: time 6000h, date 1ECFh
                              0xEF, 0xBE,                   // 19: new-file CRC
                              8,    'T',  'E',  'S',  'T', '.', 'C', 'O', 'M'};  // 21: name
// Follows the name directly, so its offset depends on the name's length: 22 + 8 = 30 here. The
// size byte and the checksum cover it as well, which is why a test that changes one of these bytes
// has to seal the header again.
const Bytes kTestComExtension = {0x34, 0x12,                                     // 30: old-file CRC
                                 0x11, 0x11, 0x01, 0x00,  // 32: old size 0x11111
                                 'N',  18,   14,          // 36: tag, position bits, length bits
                                 8,    'T',  'E',  'S',  'T', '.', 'O', 'R', 'G',  // 39: old name
                                 0x03, 0x00};        // 48: following-block size
// Lies behind the 2 + 48 bytes of the header, so neither the size byte nor the checksum covers it.
const Bytes kTestComAttributes = {'M', 0x21, 0x00};  // 50
constexpr std::size_t kTestComStream = 53;

// The whole difference file: header pieces, 261 bytes of stream, end mark.
Bytes TestComFile() {
  Bytes file = Concat({&kTestComHeader, &kTestComExtension, &kTestComAttributes});
  // Filler that differs from byte to byte. It only has to be as long as the packed size in the
  // header says, since no test here decodes it.
  for (int i = 0; i < 0x105; ++i) file.push_back(static_cast<std::uint8_t>(i * 7));
  file.push_back(kEndMark);
  return file;
}

// Works on its own copy, so the caller's file stays whole. Meant for shortening only: a larger
// size would pad with zeros.
Bytes Cut(Bytes file, std::size_t size) {
  file.resize(size);
  return file;
}

// A current-layout header with free names and following-block size, sealed.
// The header and attribute block only: no stream, no end mark.
Bytes CurrentHeader(std::string_view method, std::string_view new_name, std::string_view old_name,
                    std::uint16_t following = 3) {
  // The result ends with the three attribute bytes. LongerHeaderKeepsItsExtensionAndSkipsTheRest
  // counts back from the end to find where the header stops, so nothing may be added after them
  // here.
  test_support::VtxFields fields;
  fields.method = std::string(method);
  fields.new_name = std::string(new_name);
  fields.old_name = std::string(old_name);
  fields.packed_size = 10;
  fields.new_size = 20;
  fields.stamp = 0x1ECF6000;
  fields.new_crc = 0xABCD;
  fields.old_crc = 0x1111;
  fields.old_size = 30;
  fields.tag = 'N';
  fields.position_bits = 16;
  fields.length_bits = 16;
  fields.following_block = following;
  fields.attributes = 0x20;
  fields.end_mark = false;
  return test_support::Vtx(fields);
}

// An older-layout header, sealed, followed directly by the stream.
Bytes OlderHeader(std::string_view method, std::string_view new_name, std::string_view old_name) {
  // Nearly every number has bytes that differ from one another, so a field read from the wrong
  // offset or in the wrong byte order shows up. Position bits, length bits and tag are not set
  // here, yet DecodesTheOlderLayout expects 18, 14 and 'N' from the decoder.
  test_support::VtxFields fields;
  fields.older_layout = true;
  fields.method = std::string(method);
  fields.new_name = std::string(new_name);
  fields.old_name = std::string(old_name);
  fields.packed_size = 0x11223344;
  fields.new_size = 0x00055667;
  fields.stamp = 0x2A3B4C5D;
  fields.attributes = 0x0021;
  fields.new_crc = 0xC0DE;
  fields.old_crc = 0x0FF0;
  fields.old_size = 0x00031234;
  fields.end_mark = false;
  return test_support::Vtx(fields);
}

// A level-0 header of LHarc itself.
Bytes LharcHeader() {
  // Two places kept free for the size and the checksum, which Seal fills in at the end. With 'l'
  // at offset 3 this header passes ProbeHeader, so it is the method letter 'h' that must get it
  // refused.
  Bytes file = {0, 0};
  Append(file, "-lh5-");
  Append32(file, 100);
  Append32(file, 200);
  Append32(file, 0x1ECF6000);
  file.push_back(0x20);  // attribute
  file.push_back(0);     // header level
  file.push_back(5);
  Append(file, "A.TXT");
  Append16(file, 0x1234);
  // Has to come last: the checksum is taken over the bytes as they are now, and the size byte
  // becomes the whole length less two, 27 here.
  Seal(file, file.size());
  return file;
}

// ---- Building.

TEST(BuildHeader, WritesEveryByteOfTheTestComExample) {
  // The two paths use different separators on purpose. With '/' as path_separator, the backslash
  // and the drive colon of the first name must still split, and the '/' of the second must split
  // too.
  std::int32_t newest = 0;
  const BuiltHeader built =
      BuildHeader(TestComInfo(), kTestComCrc, "C:\\WORK\\TEST.COM", "SUB/TEST.ORG", '/', &newest);
  EXPECT_EQ(built.header, kTestComHeader);
  EXPECT_EQ(built.extension, kTestComExtension);
  EXPECT_EQ(built.attributes, kTestComAttributes);
  // Extension block at 30..49, attribute block at 50..52, stream from 53.
  EXPECT_EQ(built.header.size(), 30u);
  EXPECT_EQ(built.header.size() + built.extension.size(), 50u);
  // Ties the writer to the reader: the pieces joined in writing order must be accepted, with the
  // stream at 30 + 20 + 3 = 53.
  EXPECT_EQ(ReadHeader(Concat({&built.header, &built.extension, &built.attributes})),
            std::optional<std::size_t>(kTestComStream));
  EXPECT_EQ(newest, 0x1ECF6000);
}

TEST(BuildHeader, NamesAreCutToNameAndExtension) {
  std::int32_t newest = 0;
  HeaderInfo info = TestComInfo();
  const BuiltHeader built = BuildHeader(info, 0, "D:\\A\\LONGNAME.TXT", "OLD", '\\', &newest);
  // Offset 21 holds the name's length byte and the name ends the header piece, so this range is
  // the length followed by the characters.
  const Bytes name(built.header.begin() + 21, built.header.end());
  EXPECT_EQ(name, (Bytes{12, 'L', 'O', 'N', 'G', 'N', 'A', 'M', 'E', '.', 'T', 'X', 'T'}));
  // In the extension the old name's length byte is at offset 9, after the CRC, the size, the tag
  // and the two bit counts. The last two bytes are the following-block size and are left out.
  const Bytes old_name(built.extension.begin() + 9, built.extension.end() - 2);
  EXPECT_EQ(old_name, (Bytes{3, 'O', 'L', 'D'}));
  EXPECT_EQ(built.header[0], 32 + 12 + 3);
  // The longest pair of names gives the largest header Create writes.
  const BuiltHeader longest = BuildHeader(info, 0, "ABCDEFGH.IJK", "LMNOPQRS.TUV", '/', &newest);
  // 32 + 12 + 12, with both names at their full eight characters, dot and three.
  EXPECT_EQ(longest.header[0], 56);
}

TEST(BuildHeader, NewestStampRisesOnlyToANewerSignedStamp) {
  // The comparison is signed. From 2044 on the year takes the top bit of the stamp, so 0x88210000
  // counts as negative and is not greater than 0, although it is the later date.
  struct Case {
    std::int32_t before;
    std::uint32_t stamp;
    std::int32_t after;
  } const cases[] = {
      {0, 0x1ECF6000, 0x1ECF6000},
      {0x58221883, 0x1ECF6000, 0x58221883},  // An older stamp leaves it.
      {0, 0x88210000, 0},                    // 2048: negative as a signed number.
  };
  for (const Case& c : cases) {
    HeaderInfo info = TestComInfo();
    info.stamp = c.stamp;
    std::int32_t newest = c.before;
    const BuiltHeader built = BuildHeader(info, 0, "A", "B", '/', &newest);
    EXPECT_EQ(newest, c.after) << std::hex << c.stamp;
    // The stamp itself is stored as given.
    EXPECT_EQ(built.header[18], c.stamp >> 24);
  }
}

// ---- Probing.

TEST(ProbeHeader, EveryHeaderByteIsCoveredAndNothingAfterIt) {
  // Changing one byte by a delta that is not 0 modulo 256 always changes the sum, so each covered
  // offset must be refused. Offsets 0 and 1 are left out because they are the size and the
  // checksum themselves. From offset 50 on, a change must make no difference.
  const Bytes file = TestComFile();
  ASSERT_TRUE(ProbeHeader(file));
  for (std::size_t at = 2; at < file.size(); ++at) {
    for (const std::uint8_t delta : {std::uint8_t{1}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
      Bytes changed = file;
      changed[at] = static_cast<std::uint8_t>(changed[at] + delta);
      EXPECT_EQ(ProbeHeader(changed), at >= 50) << "offset " << at << " delta " << int{delta};
    }
  }
}

TEST(ProbeHeader, RefusesWhatIsNoHeader) {
  // The largest header a size byte can describe: 2 + 255 = 257 bytes. It also shows that 'l' at
  // offset 3 is accepted like 'V'.
  Bytes size255(257, 0x41);
  size255[2] = '-';
  size255[3] = 'l';
  Seal(size255, size255.size());
  EXPECT_EQ(size255[0], 255);
  EXPECT_TRUE(ProbeHeader(size255));
  Bytes bad_sum = size255;
  ++bad_sum[1];
  EXPECT_FALSE(ProbeHeader(bad_sum));

  // The size of 1 covers only offset 2, and the checksum equals that '-', so nothing but the lower
  // limit of 2 refuses it.
  Bytes size1 = {1, '-', '-', 'V'};  // Checksum right for one byte, but too small.
  // An empty sum is 0 and matches the checksum 0, so here too only the lower limit refuses.
  Bytes size0 = {0, 0, '-', 'V'};
  // This and the next two are sealed again after the change. Without that the checksum would
  // refuse them and the test of the letters would prove nothing.
  Bytes dash = TestComFile();
  dash[2] = '+';
  Seal(dash, 50);
  Bytes upper_l = TestComFile();
  upper_l[3] = 'L';
  Seal(upper_l, 50);
  Bytes lower_v = TestComFile();
  lower_v[3] = 'v';
  Seal(lower_v, 50);
  for (const Bytes* bytes : {&size0, &size1, &dash, &upper_l, &lower_v}) {
    EXPECT_FALSE(ProbeHeader(*bytes));
  }
  const Bytes file = TestComFile();
  // The size byte still says 48 in each cut but the empty one, so the probe has to compare it with
  // the bytes present before it sums them.
  for (std::size_t cut = 0; cut < 50; ++cut) {
    EXPECT_FALSE(ProbeHeader(std::span(file).first(cut))) << cut;
  }
  // Fifty bytes are enough: the probe does not ask for the attribute block, which ReadHeader does.
  EXPECT_TRUE(ProbeHeader(std::span(file).first(50)));
}

TEST(SkipLeadBlock, SkipsUpTo1048Bytes) {
  // The length is stored low byte first, so 18 04 is 0x0418 = 1048, the largest accepted, and 19
  // 04 is 1049. The result counts the three leading bytes as well, so an empty lead block gives 3
  // and cannot be mistaken for the 0 that means none.
  struct Case {
    Bytes lead;
    std::size_t filler;  // Bytes present after the three.
    std::size_t skipped;
  } const cases[] = {
      {{0x1A, 0x00, 0x00}, 0, 3},
      {{0x1A, 0x05, 0x00}, 5, 8},
      {{0x1A, 0x18, 0x04}, 1048, 3 + 1048},
      {{0x1A, 0x19, 0x04}, 1049, 0},  // 1049: refused although present.
      {{0x1A, 0x10, 0x00}, 15, 0},    // Cut short.
      {{0x1B, 0x00, 0x00}, 0, 0},
      {{0x1A, 0x00}, 0, 0},
  };
  for (const Case& c : cases) {
    Bytes bytes = c.lead;
    bytes.resize(bytes.size() + c.filler, 0xEE);
    EXPECT_EQ(SkipLeadBlock(bytes), c.skipped) << bytes.size();
  }
}

TEST(SkipLeadBlock, HeaderAfterALeadBlockIsFoundAndDecoded) {
  Bytes file = {0x1A, 0x02, 0x00, 0x2E, 0x18};  // Two bytes that would look like a header start.
  const Bytes body = TestComFile();
  file.insert(file.end(), body.begin(), body.end());
  // Read as a header, 1A would be a size of 26, but offset 2 holds the high byte of the length, 0,
  // and not '-'.
  ASSERT_FALSE(ProbeHeader(file));
  const std::size_t skipped = SkipLeadBlock(file);
  ASSERT_EQ(skipped, 5u);
  // The verdict's offset counts from the start of the span it was given, so the skipped bytes must
  // be added back to get a place in the file: 5 + 53 = 58.
  const HeaderVerdict verdict = InterpretHeader(std::span(file).subspan(skipped));
  ASSERT_FALSE(verdict.error);
  EXPECT_EQ(skipped + verdict.stream_offset, 5 + kTestComStream);
}

// ---- Interpreting.

TEST(MethodVersion, ReadsTheLastTwoCharacters) {
  // The strings hold offsets 4 to 6 of a method. The first character never counts, and the last
  // counts only as a second digit or as the '-' after 's': "x7x" is 7, while "Zs5" is 0 because
  // 's' without '-' is no version.
  struct Case {
    const char* method;
    int version;
  } const cases[] = {{"T6-", 6}, {"T12", 12}, {"zs-", 1}, {"h5-", 5}, {"T99", 99},
                     {"Ts6", 0}, {"TA6", 0},  {"T0-", 0}, {"x7x", 7}, {"Zs5", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(MethodVersion(c.method[0], c.method[1], c.method[2]), c.version) << c.method;
  }
}

TEST(InterpretHeader, DecodesTheCurrentLayout) {
  const Bytes file = TestComFile();
  const HeaderVerdict verdict = InterpretHeader(file);
  ASSERT_FALSE(verdict.error);
  const HeaderInfo& info = verdict.info;
  EXPECT_EQ(info.new_name, "TEST.COM");
  EXPECT_EQ(info.old_name, "TEST.ORG");
  EXPECT_EQ(info.attributes, 0x21);
  EXPECT_EQ(info.stamp, 0x1ECF6000u);
  EXPECT_EQ(info.new_size, 0x12345);
  EXPECT_EQ(info.packed_size, 0x105);
  EXPECT_EQ(info.new_crc, kTestComCrc);
  EXPECT_EQ(info.old_crc, 0x1234);
  EXPECT_EQ(info.old_size, 0x11111);
  EXPECT_EQ(info.position_bits, 18);
  EXPECT_EQ(info.length_bits, 14);
  EXPECT_EQ(info.tag, 'N');
  EXPECT_EQ(verdict.stream_offset, kTestComStream);
}

TEST(InterpretHeader, DecodesTheOlderLayout) {
  // The letter after 'l' may be z or T in either case, and a last character that is no digit
  // leaves the version at 6, so "-lZ6x" is taken too.
  for (const char* method : {"-lz6-", "-lT6-", "-lZ6x"}) {
    SCOPED_TRACE(method);
    Bytes file = OlderHeader(method, "NEW.EXE", "OLD.EXE");
    // Measured before the stream byte is added. The stream offset must equal it, which proves that
    // no attribute block is expected after an older header.
    const std::size_t header_bytes = file.size();
    file.push_back(0x5A);  // The stream follows the header directly.
    const HeaderVerdict verdict = InterpretHeader(file);
    ASSERT_FALSE(verdict.error);
    const HeaderInfo& info = verdict.info;
    EXPECT_EQ(info.new_name, "NEW.EXE");
    EXPECT_EQ(info.old_name, "OLD.EXE");
    EXPECT_EQ(info.attributes, 0x21);
    EXPECT_EQ(info.packed_size, 0x11223344);
    EXPECT_EQ(info.new_size, 0x55667);
    EXPECT_EQ(info.stamp, 0x2A3B4C5Du);
    EXPECT_EQ(info.new_crc, 0xC0DE);
    EXPECT_EQ(info.old_crc, 0x0FF0);
    EXPECT_EQ(info.old_size, 0x31234);
    // These two and the tag were not given to OlderHeader. Callers can therefore pass either
    // layout to LayoutVerdict in the same way.
    EXPECT_EQ(info.position_bits, 18);
    EXPECT_EQ(info.length_bits, 14);
    EXPECT_EQ(info.tag, 'N');
    EXPECT_EQ(verdict.stream_offset, header_bytes);
  }
}

TEST(InterpretHeader, LayoutAndTagAreDecodedNotJudged) {
  Bytes file = TestComFile();
  // Offsets 36 and 37 lie in the extension block and so under the checksum, hence the Seal below.
  // Without it the header would already fail the probe with 41.
  file[37] = 16;  // 16/14 and tag M are Extract's to refuse.
  file[36] = 'M';
  Seal(file, 50);
  const HeaderVerdict verdict = InterpretHeader(file);
  ASSERT_FALSE(verdict.error);
  EXPECT_EQ(verdict.info.position_bits, 16);
  EXPECT_EQ(verdict.info.length_bits, 14);
  EXPECT_EQ(verdict.info.tag, 'M');
}

// Extract's judgement of what InterpretHeader decoded: the bits first, then the tag.
TEST(LayoutVerdict, RefusesOtherBitsWith52ThenOtherTagsWith53) {
  // The bits are judged as a pair: 16 and 14 each occur in a valid layout, but 16/14 does not. The
  // last case is wrong in both bits and tag and must give the message for the bits, which fixes
  // the order of the two checks.
  struct Case {
    std::uint8_t position_bits;
    std::uint8_t length_bits;
    std::uint8_t tag;
    std::optional<Msg> verdict;
  } cases[] = {
      {16, 16, 'N', std::nullopt},   {18, 14, 'N', std::nullopt},  {16, 14, 'N', Msg::kUseVer12},
      {18, 16, 'N', Msg::kUseVer12}, {16, 16, 'M', Msg::kUseVer2}, {18, 14, 0, Msg::kUseVer2},
      {0, 0, 'M', Msg::kUseVer12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.position_bits) + "/" + std::to_string(c.length_bits) + " " +
                 std::to_string(c.tag));
    HeaderInfo info;
    info.position_bits = c.position_bits;
    info.length_bits = c.length_bits;
    info.tag = c.tag;
    EXPECT_EQ(LayoutVerdict(info), c.verdict);
  }
}

TEST(SetLayout, StoresTheLayoutsBits) {
  HeaderInfo info;
  // Large first, then small into the same info, so the second call has to overwrite both fields:
  // 18/14 becomes 16/16.
  SetLayout(info, TokenLayout::kLarge);
  EXPECT_EQ(info.position_bits, 18);
  EXPECT_EQ(info.length_bits, 14);
  SetLayout(info, TokenLayout::kSmall);
  EXPECT_EQ(info.position_bits, 16);
  EXPECT_EQ(info.length_bits, 16);
}

// The file with offsets 3..6 replaced, resealed.
Bytes WithMethod(std::string_view letters) {
  // Expects exactly four letters. The '-' at offset 2 stays, and a fifth letter would run into the
  // packed size at offset 7.
  Bytes file = TestComFile();
  std::copy(letters.begin(), letters.end(), file.begin() + 3);
  Seal(file, 50);
  return file;
}

TEST(InterpretHeader, RefusesEachKindOfHeaderWithItsMessage) {
  // All bytes of the file are still there, but a size byte of 38 ends the header at offset 40,
  // right after the old name's length byte. The refusal must come from what the header covers, not
  // from what the file holds.
  Bytes no_extension = TestComFile();  // The size byte stops inside the extension block.
  Seal(no_extension, 40);
  Bytes no_old_name_length = Cut(TestComFile(), 36);  // Ends inside the extension's fields.
  Seal(no_old_name_length, 36);
  Bytes older_short = OlderHeader("-lz6-", "NEW.EXE", "OLD.EXE");
  Seal(older_short, older_short.size() - 1);  // The old name's last character is outside.
  // With an empty old name the length byte is the last byte of the header, so sealing one byte
  // less leaves just that byte outside.
  Bytes older_no_name_length = OlderHeader("-lz6-", "NEW.EXE", "");
  Seal(older_no_name_length, older_no_name_length.size() - 1);
  Bytes current_as_older = WithMethod("lT6-");  // Too short for the older layout's fields.
  Seal(current_as_older, 30);
  // Passes the probe, with a size of 2 and the sum '-' + 'V' = 131, but ends before offsets 4 to
  // 6, so there is no whole method to judge.
  Bytes tiny = {2, '-' + 'V', '-', 'V'};

  // The version must be exactly 6, not just at most 6: "VT7-", "VT12" and "VT--", which reads as
  // 0, all end in kNewType. In the older layout "lz5-" and "lzs-" do so too, while "lzAB" and
  // "lZ4x" are taken for Tesk files.
  struct Case {
    const char* name;
    Bytes file;
    Msg error;
  } const cases[] = {
      {"no header", Bytes(60, 0x41), Msg::kNotVtxFile},
      {"header of two bytes", tiny, Msg::kNotVtxFile},
      {"size byte short of the extension", no_extension, Msg::kNotVtxFile},
      {"size byte short of the old name length", no_old_name_length, Msg::kNotVtxFile},
      {"following-block size 4", CurrentHeader("-VT6-", "A", "B", 4), Msg::kNotVtxFile},
      {"following-block size 0", CurrentHeader("-VT6-", "A", "B", 0), Msg::kNotVtxFile},
      {"older layout short of its old name", older_short, Msg::kNotVtxFile},
      {"older layout short of its name length", older_no_name_length, Msg::kNotVtxFile},
      {"older layout short of its fields", current_as_older, Msg::kNotVtxFile},
      {"LHarc", LharcHeader(), Msg::kLharc},
      {"LHarc, upper case", WithMethod("lH5-"), Msg::kLharc},
      {"Tesk lzAB", WithMethod("lzAB"), Msg::kTesk},
      {"Tesk, upper case", WithMethod("lZ4x"), Msg::kTesk},
      {"Tesk lz5-", OlderHeader("-lz5-", "A", "B"), Msg::kNewType},
      {"Tesk lzs-", OlderHeader("-lzs-", "A", "B"), Msg::kNewType},
      {"unknown letter", WithMethod("VX6-"), Msg::kUnknownArchiver},
      {"version 7", WithMethod("VT7-"), Msg::kNewType},
      {"version 12", WithMethod("VT12"), Msg::kNewType},
      {"no version", WithMethod("VT--"), Msg::kNewType},
  };
  for (const Case& c : cases) {
    const HeaderVerdict verdict = InterpretHeader(c.file);
    // Has to be fatal, since the next line dereferences the optional, which is undefined when it
    // is empty.
    ASSERT_TRUE(verdict.error.has_value()) << c.name;
    EXPECT_EQ(*verdict.error, c.error) << c.name;
  }
}

// A header of the older layout (lower-case l) needs nothing past its
// method to be judged: the letters decide first, and only a method that is
// taken asks for the fields. One too short to hold its method is no header.
Bytes ShortOlderHeader(std::string_view method, std::size_t size) {
  // Size is the value of the size byte, so the header has size + 2 bytes. The space left after the
  // method is filled with 0x20, which also becomes the name length once the header reaches offset
  // 21.
  Bytes file = {0, 0};
  Append(file, method);
  file.resize(2 + size, 0x20);
  // Sealed before the extra byte is added, so that byte stays outside the header.
  Seal(file, file.size());
  file.push_back(0xEE);  // Stream bytes, not header.
  return file;
}

TEST(InterpretHeader, ShortOlderHeaderIsJudgedByItsMethodFirst) {
  // Size 19 ends the header at offset 20, just before the name length. Size 20 includes it, and
  // its fill value 0x20 promises 32 characters that are not there. The sizes 2 and 4 pass the
  // probe but cut the method, so the letters must not be judged even though "lh" is readable.
  struct Case {
    const char* method;
    std::size_t size;  // The size byte: header bytes after the checksum.
    Msg error;
  } const cases[] = {
      {"-lh5-", 5, Msg::kLharc},
      {"-lh0-", 19, Msg::kLharc},  // Ends before the name length.
      {"-lH5-", 12, Msg::kLharc},
      {"-lzAB", 5, Msg::kTesk},
      {"-lZ4x", 20, Msg::kTesk},
      {"-lX6-", 5, Msg::kUnknownArchiver},
      {"-l\0\0\0", 8, Msg::kUnknownArchiver},
      {"-lz5-", 5, Msg::kNewType},
      {"-lzs-", 10, Msg::kNewType},
      {"-lT7-", 5, Msg::kNewType},
      {"-lT12", 19, Msg::kNewType},
      // Accepted letters: now the fields must be there.
      {"-lz6-", 5, Msg::kNotVtxFile},
      {"-lT6-", 19, Msg::kNotVtxFile},
      {"-lt6-", 20, Msg::kNotVtxFile},  // Holds the name length (0x20) but not the name.
      // Too short to hold the method at all.
      {"-lh", 2, Msg::kNotVtxFile},
      {"-lh5", 4, Msg::kNotVtxFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " in " + std::to_string(c.size));
    const Bytes file = ShortOlderHeader(std::string_view(c.method, 5).substr(0, c.size), c.size);
    const Bytes exact(file);
    const HeaderVerdict verdict = InterpretHeader(exact);
    ASSERT_TRUE(verdict.error.has_value());
    EXPECT_EQ(*verdict.error, c.error);
  }
}

TEST(InterpretHeader, CutAtEveryLengthBeforeTheStreamIsNoVtxFile) {
  // Cuts below 50 already fail the probe. At 50, 51 and 52 the header itself is whole and only the
  // attribute block is incomplete, which must give the same message.
  const Bytes file = TestComFile();
  for (std::size_t cut = 0; cut < kTestComStream; ++cut) {
    const HeaderVerdict verdict = InterpretHeader(std::span(file).first(cut));
    ASSERT_TRUE(verdict.error.has_value()) << cut;
    EXPECT_EQ(*verdict.error, Msg::kNotVtxFile) << cut;
  }
  // Accepted without one byte of stream: the packed size is decoded but not compared with the
  // bytes that are left.
  const HeaderVerdict whole = InterpretHeader(std::span(file).first(kTestComStream));
  EXPECT_FALSE(whole.error);
  EXPECT_EQ(whole.stream_offset, kTestComStream);
}

TEST(InterpretHeader, LongerHeaderKeepsItsExtensionAndSkipsTheRest) {
  // A size byte beyond the extension block: the fields stay where they are,
  // the attribute block follows the whole header.
  Bytes file = CurrentHeader("-VT6-", "N.C", "O.C");
  // The last three bytes are the attribute block. With two names of three characters the header
  // has 2 + 32 + 3 + 3 = 40 bytes.
  const std::size_t header_bytes = file.size() - 3;
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(header_bytes), {0xAA, 0xBB});
  // Raises the size byte from 38 to 40, so the two inserted bytes belong to the header and are
  // under its checksum. The stream then starts at 42 + 3 = 45. Reading the attributes right behind
  // the extension would give 0xAA bytes instead.
  Seal(file, header_bytes + 2);
  const HeaderVerdict verdict = InterpretHeader(file);
  ASSERT_FALSE(verdict.error);
  EXPECT_EQ(verdict.stream_offset, header_bytes + 2 + 3);
  EXPECT_EQ(verdict.info.attributes, 0x20);
  EXPECT_EQ(verdict.info.old_name, "O.C");
}

TEST(StoredName, KeepsNameAndExtensionOnly) {
  // Strings with a NUL inside are built with an explicit length, because a plain literal would end
  // at the NUL and the case would test nothing. What follows the NUL is ignored altogether, even a
  // control byte, whereas one before it empties the name, also when it stands in the directory
  // part.
  struct Case {
    std::string stored;
    std::string name;
  } const cases[] = {
      {"TEST.COM", "TEST.COM"},
      {"C:\\WORK\\TEST.COM", "TEST.COM"},
      {"..\\..\\AUTOEXEC.BAT", "AUTOEXEC.BAT"},
      {"/etc/passwd", "passwd"},
      {"A:X", "X"},
      {"SUB/", ""},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"DIR\\..", ""},
      {"../.", ""},
      {std::string("A.B\0/../X", 9), "A.B"},
      {std::string("\0X", 2), ""},
      {"\x81/..", ""},  // A lead byte before '/' stands alone: '/' separates.
      {"\x81:X", "X"},
      {"\xD1\x82\xD0\xB5/TEST.COM", "TEST.COM"},  // UTF-8 letters ending in a lead byte.
      {"\x95\\.TXT", "\x95\\.TXT"},               // A Shift-JIS pair whose second byte is '\'.
      {"VERYLONGNAME.TEXT", "VERYLONG.TEX"},
      {"...", "..."},
      // Control bytes anywhere before the NUL: no name, never shown nor made.
      {"\x1B]0;OWNED\x07.COM", ""},
      {"\x1B[2J\\TEST.COM", ""},
      {"TEST\x7F.COM", ""},
      {"A\tB.COM", ""},
      {"\x1F", ""},
      {std::string("OK.COM\0\x1B", 8), "OK.COM"},
      {" ~.COM", " ~.COM"},
      {"\x81\x40\xFC\xFC.TXT", "\x81\x40\xFC\xFC.TXT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StoredName(c.stored), c.name) << c.stored;
  }
}

TEST(InterpretHeader, StoredNamesNeverCarryADirectory) {
  // An unusable name is no reason to refuse the header. It comes back empty with no error, so a
  // caller must be ready for an empty name.
  const HeaderVerdict current = InterpretHeader(CurrentHeader("-VT6-", "..\\..\\EVIL.COM", ".."));
  ASSERT_FALSE(current.error);
  EXPECT_EQ(current.info.new_name, "EVIL.COM");
  EXPECT_EQ(current.info.old_name, "");

  const HeaderVerdict older =
      InterpretHeader(OlderHeader("-lz6-", "C:.", "/tmp/ABCDEFGHIJ.OLD.XYZW"));
  ASSERT_FALSE(older.error);
  EXPECT_EQ(older.info.new_name, "");
  EXPECT_EQ(older.info.old_name, "ABCDEFGH.XYZ");  // Last dot: extension ".XYZ".

  // Twelve characters would fit the total limit, but without a dot they are all name, and the name
  // part is cut to eight.
  const HeaderVerdict long_old = InterpretHeader(OlderHeader("-lz6-", "N", "TOOLONGNAMEX"));
  ASSERT_FALSE(long_old.error);
  EXPECT_EQ(long_old.info.old_name, "TOOLONGN");
  EXPECT_LE(long_old.info.old_name.size(), kMaxStoredName);
}

TEST(InterpretHeader, DamagedHeadersStayInsideTheirBytes) {
  // Random damage to valid headers of both layouts, resealed half of the
  // time so that the checks after the checksum get exercised too.
  const Bytes seeds[] = {TestComFile(), OlderHeader("-lz6-", "NEW.EXE", "OLD.EXE"),
                         CurrentHeader("-VT6-", "", "")};
  // The fixed seed makes each run use the same damage, so a failing round can be repeated.
  std::mt19937 rng(4711);
  for (int round = 0; round < 20000; ++round) {
    Bytes file = seeds[round % 3];
    const int changes = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < changes; ++i) {
      // Kept to the first 60 bytes. The first seed is 315 bytes long, and most changes would
      // otherwise land in the stream, where they do not touch the header.
      file[rng() % std::min<std::size_t>(file.size(), 60)] = static_cast<std::uint8_t>(rng());
    }
    // The damaged size byte is kept and only the checksum is made to fit it. The conditions make
    // sure that the range to seal exists in the file and is large enough to be a header.
    if (rng() % 2 != 0 && file[0] >= 2 && file.size() >= 2u + file[0]) Seal(file, 2 + file[0]);
    // The + 1 lets the full length occur as well as 0. Cutting after sealing gives headers whose
    // size byte promises more than is present.
    file.resize(rng() % (file.size() + 1));
    const Bytes exact(file);  // Capacity equal to its size, so a sanitizer sees any overrun.
    const HeaderVerdict verdict = InterpretHeader(exact);
    // The other fields of a refused header mean nothing, so the checks below apply only to
    // accepted ones.
    if (verdict.error) continue;
    ASSERT_LE(verdict.stream_offset, exact.size());
    // The stream offset must be the same whether a caller asks ReadHeader or InterpretHeader.
    ASSERT_EQ(ReadHeader(exact), std::optional<std::size_t>(verdict.stream_offset));
    for (const std::string* name : {&verdict.info.new_name, &verdict.info.old_name}) {
      ASSERT_LE(name->size(), kMaxStoredName);
      ASSERT_EQ(name->find_first_of("/:"), std::string::npos);
      for (const unsigned char c : *name) ASSERT_TRUE(c >= 0x20 && c != 0x7F) << *name;
      ASSERT_NE(*name, "..");
    }
  }
}

// ---- Through a file record.

class HeaderFileTest : public ::testing::Test {
 protected:
  // A failed assertion here ends only Open, not the test that called it. A test that opens a
  // second file closes the record first.
  void Open(const Bytes& contents) {
    ASSERT_TRUE(dos_.PutFile("TEST.VTX", contents));
    ASSERT_TRUE(files_.OpenByModes(files_.vtx_file(), "I", "TEST.VTX"));
  }
  std::int32_t Position() { return files_.CurrentPosition(files_.vtx_file()); }
  // Runs InterpretHeader, expecting a stop; returns it.
  base::ProgramEnd InterpretStops() {
    // A refused header ends in a ProgramEnd exception, which here stands for the end of the
    // program and carries its exit code and text.
    try {
      (void)InterpretHeader(files_, "TEST.VTX");
    } catch (const base::ProgramEnd& end) {
      return end;
    }
    // ADD_FAILURE is used because a fatal assertion cannot stand in a function that returns a
    // value. The ProgramEnd below it only satisfies the return type.
    ADD_FAILURE() << "InterpretHeader returned";
    return base::ProgramEnd(0, "");
  }

  // Must stay above files_, which is constructed from it: members are built in the order they are
  // declared and destroyed in reverse.
  files::FakeDos dos_;
  files::FileServices files_{dos_};
};

TEST_F(HeaderFileTest, FindsTheHeaderAfterALeadBlockAndStopsAtTheStream) {
  // A lead block of length 1, four bytes in all, so the header starts at 4.
  Bytes file = {0x1A, 0x01, 0x00, 0x99};
  const Bytes body = TestComFile();
  file.insert(file.end(), body.begin(), body.end());
  Open(file);
  files::FileRecord& vtx = files_.vtx_file();
  EXPECT_FALSE(ProbeHeader(files_, vtx));
  // The failed probe must put the position back, as SkipLeadBlock reads its mark from the current
  // position. The successful probe further down must do the same for InterpretHeader.
  EXPECT_EQ(Position(), 0);
  ASSERT_TRUE(SkipLeadBlock(files_, vtx));
  EXPECT_EQ(Position(), 4);
  EXPECT_TRUE(ProbeHeader(files_, vtx));
  EXPECT_EQ(Position(), 4);
  const HeaderInfo info = InterpretHeader(files_, "TEST.VTX");
  // 4 + 53 = 57, behind the attribute block, so decoding can go on from here without a seek.
  EXPECT_EQ(Position(), static_cast<std::int32_t>(4 + kTestComStream));
  EXPECT_EQ(info.new_name, "TEST.COM");
  EXPECT_EQ(info.attributes, 0x21);
  EXPECT_EQ(info.packed_size, 0x105);
}

TEST_F(HeaderFileTest, OlderLayoutLeavesTheFileRightAfterTheHeader) {
  Bytes file = OlderHeader("-lz6-", "NEW.EXE", "OLD.EXE");
  const auto header_bytes = static_cast<std::int32_t>(file.size());
  file.push_back(0x01);
  Open(file);
  std::vector<std::uint8_t> read;
  ASSERT_TRUE(ReadHeader(files_, files_.vtx_file(), &read));
  EXPECT_EQ(Position(), header_bytes);
  // The whole file but its last byte: the older layout has no attribute block to append to the
  // header bytes.
  EXPECT_EQ(read, Bytes(file.begin(), file.end() - 1));
}

TEST_F(HeaderFileTest, LeadBlockCheckedAsOnMemory) {
  Bytes too_long = {0x1A, 0x19, 0x04};
  // All 1049 bytes and more are present, so only the limit of 1048 can refuse the block.
  too_long.resize(3 + 1049 + 60, 0);
  Open(too_long);
  EXPECT_FALSE(SkipLeadBlock(files_, files_.vtx_file()));
  files_.CloseRecord(files_.vtx_file());
  // Promises 16 bytes and has 3. Running into the end of the file must return false and not stop
  // with 32, which is kept for reads that fail.
  Bytes cut = {0x1A, 0x10, 0x00, 1, 2, 3};
  Open(cut);
  EXPECT_FALSE(SkipLeadBlock(files_, files_.vtx_file()));
}

TEST_F(HeaderFileTest, RefusedHeadersStopWithTheirMessage) {
  // The whole text is compared, line break and spelling included, so any change to a message has
  // to be made here too. Each exit code equals the number in its text, and 42 is the one message
  // that does not name the file.
  struct Case {
    Bytes file;
    int exit_code;
    std::string text;
  } const cases[] = {
      {Cut(TestComFile(), kTestComStream - 1), 41, "\r\nTEST.VTX is not VTX file ?(ErrCode=41)"},
      {CurrentHeader("-VT6-", "A", "B", 5), 41, "\r\nTEST.VTX is not VTX file ?(ErrCode=41)"},
      {LharcHeader(), 50, "\r\nTEST.VTX is compressed by LHarc(ErrCode=50)"},
      {WithMethod("lzAB"), 51, "\r\nTEST.VTX is compressed by Tesk(ErrCode=51)"},
      {WithMethod("VX6-"), 49, "\r\nTEST.VTX is compressed by unkown Archiver(ErrCode=49)"},
      {WithMethod("VT7-"), 42,
       "\r\nThis VTX-file is new type..New VERTO is in the VERTO release page(ErrCode=42)"},
      {ShortOlderHeader("-lh5-", 5), 50, "\r\nTEST.VTX is compressed by LHarc(ErrCode=50)"},
      {ShortOlderHeader("-lz6-", 5), 41, "\r\nTEST.VTX is not VTX file ?(ErrCode=41)"},
  };
  for (const Case& c : cases) {
    Open(c.file);
    const base::ProgramEnd end = InterpretStops();
    EXPECT_EQ(end.exit_code(), c.exit_code);
    EXPECT_EQ(end.error_text(), c.text);
    // The same record and file name serve every case, so the record is closed before the next
    // Open.
    files_.CloseRecord(files_.vtx_file());
  }
}

TEST_F(HeaderFileTest, ReadErrorStopsWith32) {
  // Fail the probe's first read, then a read inside ReadHeader's own pass.
  for (int nth : {1, 4, 6}) {
    SCOPED_TRACE(nth);
    // Removes the fault of the previous turn, so that only the one added below counts in this
    // turn.
    dos_.ClearFaults();
    Open(TestComFile());
    dos_.AddFault({.kind = files::CallKind::kRead,
                   .name = "TEST.VTX",
                   .nth = nth,
                   .error = files::DosError::kReadFault});
    const base::ProgramEnd end = InterpretStops();
    EXPECT_EQ(end.exit_code(), 32);
    files_.CloseRecord(files_.vtx_file());
  }
}

// The tests' own writer of difference files lays a well-formed file out as
// the program does, in both layouts.
TEST(TestingVtx, AgreesWithBuildHeader) {
  // Many tests above rely on test_support::Vtx. If it drifted from BuildHeader, they would go on
  // checking the reader against a layout the program does not write.
  for (const TokenLayout layout : {TokenLayout::kSmall, TokenLayout::kLarge}) {
    SCOPED_TRACE(layout == TokenLayout::kSmall ? "small" : "large");
    HeaderInfo info = TestComInfo();
    SetLayout(info, layout);
    const Bytes stream = {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x01, 'i'};
    info.packed_size = static_cast<std::int32_t>(stream.size());
    std::int32_t newest = 0;
    const BuiltHeader built = BuildHeader(info, kTestComCrc, "TEST.COM", "TEST.ORG", '/', &newest);
    const Bytes end_mark = {kEndMark};

    // Method, names, tag, packed size, following-block size and end mark are not set, so the
    // comparison also pins what Vtx supplies for them.
    test_support::VtxFields fields;
    fields.stream = stream;
    fields.new_size = static_cast<std::uint32_t>(info.new_size);
    fields.stamp = info.stamp;
    fields.new_crc = kTestComCrc;
    fields.old_crc = info.old_crc;
    fields.old_size = static_cast<std::uint32_t>(info.old_size);
    fields.position_bits = info.position_bits;
    fields.length_bits = info.length_bits;
    fields.attributes = info.attributes;
    EXPECT_EQ(test_support::Vtx(fields),
              Concat({&built.header, &built.extension, &built.attributes, &stream, &end_mark}));
  }
}

// ---- docs/format.md.

// The bytes of the hex dump in the document: lines "OOOOOOOO  hh hh ...  |...|".
Bytes HexDumpOf(const std::string& document, std::size_t* lines) {
  Bytes bytes;
  *lines = 0;
  std::istringstream in(document);
  std::string line;
  while (std::getline(in, line)) {
    // The length is tested first, because compare throws when its start lies beyond the end of the
    // line. Prose and short lines of the document are passed over here.
    if (line.size() < 10 || line.compare(8, 2, "  ") != 0) continue;
    const std::string offset = line.substr(0, 8);
    if (offset.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    // Each line's offset must equal the number of bytes gathered so far, so a missing, repeated or
    // short line in the document is reported at the line after it.
    EXPECT_EQ(std::stoul(offset, nullptr, 16), bytes.size()) << line;
    // Takes the part between the offset and the first '|', so the text column is not read as hex.
    // On a line without a bar the count is still huge and substr stops at the end of the line.
    std::istringstream hex(line.substr(10, line.find('|') - 10));
    std::string pair;
    while (hex >> pair) bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    // Counts only lines that were taken as part of the dump. The caller checks the count, so a
    // document whose dump no longer matches this pattern fails there.
    ++*lines;
  }
  return bytes;
}

TEST(FormatDocument, HexDumpIsTheFileTheProgramWrites) {
  std::ifstream in(VERTO_FORMAT_DOC, std::ios::binary);
  ASSERT_TRUE(in) << VERTO_FORMAT_DOC;
  std::stringstream document;
  document << in.rdbuf();
  std::size_t lines = 0;
  const Bytes dump = HexDumpOf(document.str(), &lines);
  EXPECT_EQ(lines, 4u);

  // Old file "Hello, world!", new file "Hello, big world!".
  test_support::VectorSink stream;
  // The new text is put together as "Hello, " (7 bytes from old offset 0), the literals "big", and
  // " world!" (7 bytes from old offset 6): 7 + 3 + 7 = 17, the new_size set below.
  TokenGroupWriter writer(stream, TokenLayout::kSmall);
  ASSERT_TRUE(writer.PutCopy(0, 7));
  // Goes through a string_view because looping over the literal itself would also put its closing
  // NUL.
  for (char c : std::string_view("big"))
    ASSERT_TRUE(writer.PutLiteral(static_cast<std::uint8_t>(c)));
  ASSERT_TRUE(writer.PutCopy(6, 7));
  ASSERT_TRUE(writer.FinishGroups());

  HeaderInfo info;
  info.attributes = 0x20;
  // Date word 0x58B1: year 44 after 1980, month 5, day 17. Time word 0x53C0: hour 10, minute 30,
  // second 0.
  info.stamp = 0x58B153C0;  // 2024-05-17 10:30:00
  info.new_size = 17;
  // Taken after the last call to the writer, so that it counts everything the writer has put into
  // the sink.
  info.packed_size = static_cast<std::int32_t>(stream.bytes.size());
  info.old_crc = 0x9A4A;  // CRC-16 of "Hello, world!"
  info.old_size = 13;
  info.position_bits = 16;
  info.length_bits = 16;
  std::int32_t newest = 0;
  const BuiltHeader built =
      BuildHeader(info, /*CRC-16 of the new file*/ 0xF51B, "NEW.TXT", "OLD.TXT", '/', &newest);
  const Bytes end_mark = {kEndMark};
  EXPECT_EQ(dump,
            Concat({&built.header, &built.extension, &built.attributes, &stream.bytes, &end_mark}));
}

}  // namespace
}  // namespace verto::format
