// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "create/create_command.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/error_stop.h"
#include "files/fake_dos.h"
#include "files/file_services.h"
#include "shell/console.h"
#include "shell/end_sequence.h"
#include "testing/bytes.h"

namespace verto::create {
namespace {

using files::CallKind;
using files::DosError;
using files::FakeDos;
using test_support::Bytes;
using test_support::RandomBytes;

// Fault rows pick out calls on the work file by this name, and the tests look for it after a run
// to see that it was deleted.
constexpr char kWork[] = "LZSS_WRK.)1(";
// The difference file is written under this name beside its final one.
constexpr char kVtxTemp[] = "LZSS_VTX.)1(";

// Low byte first: 0x85B8 goes in as B8 85. The casts drop the bits above, so nothing has to be
// masked first.
void Put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low word first through Put16, so 0x1ECF6000 goes in as 00 60 CF 1E.
void Put32(Bytes& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v));
  Put16(out, static_cast<std::uint16_t>(v >> 16));
}
// Adds the characters alone, with no length and no terminator; for the two file names the caller
// pushes the length byte itself.
void PutText(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Runs the command on the fake host as the entry point does: a stop ends in
// the end sequence, which closes the files and deletes an open work file.
shell::RunEnd RunCreate(FakeDos& dos, const std::string& vtx, const std::string& old_name,
                        const std::string& new_name, SearchKind search = SearchKind::kLiteral) {
  files::FileServices files(dos);
  shell::Console console(dos);
  console.Open();
  // LoadOld requires a fresh image, so one is made for every run and none is shared between runs
  // on the same host.
  image::OldImage image;
  std::uint16_t running_crc = 0;
  // The clock stands still at 0, so no expected console text depends on how long a run takes.
  CreateContext context{.files = files,
                        .console = console,
                        .vtx_fname = vtx,
                        .old_fname = old_name,
                        .new_fname = new_name,
                        .path_separator = '/',
                        .image = image,
                        .running_crc = running_crc,
                        .search = search,
                        .clock = [] { return std::int64_t{0}; }};
  return shell::RunToEnd(files, console, [&] { CreateCommand(context); });
}

// One fake host serves every Run of a test. Files left by one run are there for the next, and the
// console and stdout texts keep growing, so a later check must cut off or allow for the earlier
// output. The three names may be changed before Run.
class CreateTest : public ::testing::Test {
 protected:
  int Run(SearchKind search = SearchKind::kLiteral) {
    const shell::RunEnd outcome = RunCreate(dos_, vtx_, old_, new_, search);
    // Holds the text of the latest run only; check it before calling Run again.
    error_text_ = outcome.error_text;
    return outcome.exit_code;
  }

  FakeDos dos_;
  std::string vtx_ = "TEST.VTX";
  std::string old_ = "TEST.ORG";
  std::string new_ = "TEST.COM";
  std::string error_text_;
};

// The expected file is put together byte by byte here and not with format::BuildHeader, so a
// change of the layout in the program shows up as a mismatch.
TEST_F(CreateTest, WritesTheWholeDifferenceFile) {
  ASSERT_TRUE(dos_.PutFile("TEST.ORG", "abcde"));
  ASSERT_TRUE(dos_.PutFile("TEST.COM", "abcde", 0x1ECF6000));
  ASSERT_EQ(Run(), 0);

  // The size counts the bytes at 2 to 49, which are all those after this size byte and the
  // checksum, up to and including the 16-bit 3 further down. The two 8s are the lengths of the two
  // names.
  Bytes expected = {48, 0};  // Header size 32 + 8 + 8; checksum below.
  PutText(expected, "-VT6-");
  Put32(expected, 5);           // Packed size.
  Put32(expected, 5);           // New size.
  Put32(expected, 0x1ECF6000);  // New file's stamp.
  Put16(expected, 0x85B8);      // CRC-16 of abcde.
  expected.push_back(8);
  PutText(expected, "TEST.COM");
  Put16(expected, 0x85B8);  // Old file's CRC-16.
  Put32(expected, 5);       // Old size.
  PutText(expected, "N");
  expected.push_back(16);
  expected.push_back(16);
  expected.push_back(8);
  PutText(expected, "TEST.ORG");
  // Three bytes lie between this number and the stream: the M and the two attribute bytes.
  Put16(expected, 3);
  PutText(expected, "M");
  Put16(expected, files::kAttrArchive);
  // A flag byte whose bit 0 is clear for a copy, then the position 0 in 16 bits, then the length
  // less 4 in 16 bits: 5 - 4 = 1. That makes the 5 bytes given above as the packed size.
  const Bytes stream = {0x00, 0x00, 0x00, 0x01, 0x00};
  expected.insert(expected.end(), stream.begin(), stream.end());
  expected.push_back(0);  // End mark.
  unsigned sum = 0;
  // The sum leaves out the size byte and the checksum itself, and only its low 8 bits are stored.
  // The bound 50 holds for two names of eight characters; other lengths would move it.
  for (std::size_t i = 2; i < 50; ++i) sum += expected[i];
  expected[1] = static_cast<std::uint8_t>(sum);

  EXPECT_EQ(dos_.GetFile("TEST.VTX"), expected);
  EXPECT_EQ(dos_.StampOf("TEST.VTX"), 0x1ECF6000u);
  EXPECT_FALSE(dos_.Exists(kWork));
  EXPECT_EQ(dos_.open_file_count(), 0);
  EXPECT_EQ(dos_.stdout_output(),
            "Creating TEST.VTX from TEST.COM with TEST.ORG\r\n  (Vtx/New)=(100.00%)\r\n");
  // The first number goes with literals, the second with copies. One copy and no literal end at 0
  // and 2; the 7 literals and 3 copies of the Small case below end at 8 and 4. So a count that has
  // left zero shows one more than the tokens written.
  EXPECT_EQ(dos_.console_output(), "\r(0000)-(0002)");
}

// Both layouts, tokens worked out by hand. Small: a longer later match wins,
// an equal one does not, and no copy starts in the last four bytes. Large
// (old file of 65,546 bytes: two full blocks and 10 bytes): a copy across the
// first block boundary, the lowest of equal matches, a copy above 65,535, and
// a 12-byte match that ends the search before a 16-byte one in the last full
// block, since the last block holds fewer than 12 bytes.
TEST_F(CreateTest, HandDerivedDifferenceFiles) {
  // The fill is zero and the new file holds no zero byte, so only the planted texts can match. The
  // size is also above 65,535, which brings in the large layout.
  Bytes large_old(65546, 0);
  // Overwrites in place without a bounds check: at plus the length of the text must stay within
  // the 65,546 bytes.
  auto plant = [&large_old](std::size_t at, std::string_view text) {
    std::copy(text.begin(), text.end(), large_old.begin() + static_cast<std::ptrdiff_t>(at));
  };
  plant(1000, "abcdefghijklZ");
  // The eight bytes run from 32,764 to 32,771, four on each side of the block boundary at 32,768.
  plant(32764, "PQRSTUVW");
  // Ends exactly at the end of the file: 65,530 + 16 = 65,546. Six bytes lie in the second full
  // block and ten in the last one. ghij therefore occurs at 1006 and at 65,536, and the lower
  // position is the one expected.
  plant(65530, "abcdefghijklmnop");
  // The cases below fill this by position, so the order of the fields matters.
  struct Case {
    const char* name;
    Bytes old_file;
    std::string new_file;
    std::uint16_t old_crc;
    std::uint16_t new_crc;
    std::uint8_t position_bits;
    std::uint8_t length_bits;
    // Flag bits are read from bit 0 up, set for a literal: 0xFA is copy, literal, copy, then five
    // literals. In the large layout a copy takes four bytes, with the two high position bits at
    // the top of the third. Copy 65540,6 is 0x10004 and 6 - 4, written 04 00 40 02.
    Bytes stream;
    std::string ratio;
    std::string progress;
  };
  const std::vector<Case> cases = {
      {"Small",
       Bytes{'A', 'B', 'C', 'D', '.', 'A', 'B', 'C', 'D', 'E', '-', 'W', 'X', 'Y', 'Z'},
       "ABCDE!ABCD+WXYZBCD.AQ",
       0x65E5,
       0x4D49,
       16,
       16,
       // copy 5,5; !; copy 0,4; +; W X Y Z | copy 1,5; Q
       {0xFA, 0x05, 0x00, 0x01, 0x00, '!',  0x00, 0x00, 0x00, 0x00, '+',
        'W',  'X',  'Y',  'Z',  0x02, 0x01, 0x00, 0x01, 0x00, 'Q'},
       "100.00",
       "\r(0008)-(0004)"},
      {"Large",
       large_old,
       "PQRSTUVWghijmnopxyzklmnopabcdefghijklmnop!",
       0x189E,
       0xA229,
       18,
       14,
       // copy 32764,8; copy 1006,4; m n o p x y | z; copy 65540,6; copy 1000,12; m n o p !
       {0xFC, 0xFC, 0x7F, 0x00, 0x04, 0xEE, 0x03, 0x00, 0x00, 'm',  'n', 'o', 'p', 'x', 'y',
        0xF9, 'z',  0x04, 0x00, 0x40, 0x02, 0xE8, 0x03, 0x00, 0x08, 'm', 'n', 'o', 'p', '!'},
       " 71.43",
       "\r(0013)-(0005)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host for each case: no difference file is there yet, so no overwrite question comes
    // up and no key is needed.
    FakeDos dos;
    ASSERT_TRUE(dos.PutFile("TEST.ORG", c.old_file));
    ASSERT_TRUE(dos.PutFile("TEST.COM", c.new_file, 0x2A435000));
    ASSERT_EQ(RunCreate(dos, "TEST.VTX", "TEST.ORG", "TEST.COM").exit_code, 0);

    Bytes expected = {48, 0};
    PutText(expected, "-VT6-");
    Put32(expected, static_cast<std::uint32_t>(c.stream.size()));
    Put32(expected, static_cast<std::uint32_t>(c.new_file.size()));
    Put32(expected, 0x2A435000);
    Put16(expected, c.new_crc);
    expected.push_back(8);
    PutText(expected, "TEST.COM");
    Put16(expected, c.old_crc);
    Put32(expected, static_cast<std::uint32_t>(c.old_file.size()));
    PutText(expected, "N");
    expected.push_back(c.position_bits);
    expected.push_back(c.length_bits);
    expected.push_back(8);
    PutText(expected, "TEST.ORG");
    Put16(expected, 3);
    PutText(expected, "M");
    Put16(expected, files::kAttrArchive);
    expected.insert(expected.end(), c.stream.begin(), c.stream.end());
    expected.push_back(0);
    unsigned sum = 0;
    // The same range as in the test above, since both names again have eight characters.
    for (std::size_t i = 2; i < 50; ++i) sum += expected[i];
    expected[1] = static_cast<std::uint8_t>(sum);

    EXPECT_EQ(dos.GetFile("TEST.VTX"), expected);
    EXPECT_EQ(dos.StampOf("TEST.VTX"), 0x2A435000u);
    EXPECT_TRUE(dos.stdout_output().ends_with("  (Vtx/New)=(" + c.ratio + "%)\r\n"));
    // Only the last state of the display is compared, as it gives the final counts.
    EXPECT_TRUE(dos.console_output().ends_with(c.progress));
  }
}

// The small layout needs both sizes to be at most 65,535; one byte more in either file gives the
// large one. The last case checks that two empty files still get the small layout.
TEST_F(CreateTest, LayoutChoice) {
  struct Case {
    std::size_t old_size;
    std::size_t new_size;
    std::uint8_t position_bits;
    std::uint8_t length_bits;
  };
  for (const Case& c : std::vector<Case>{
           {65535, 65535, 16, 16}, {65536, 10, 18, 14}, {10, 65536, 18, 14}, {0, 0, 16, 16}}) {
    SCOPED_TRACE(::testing::Message() << c.old_size << " " << c.new_size);
    const Bytes old_file = RandomBytes(c.old_size, 99);
    Bytes new_file = RandomBytes(c.new_size, 5);
    // Gives both files the same start. In the first case this makes the new file equal to the old
    // one; in the last it copies nothing.
    std::copy_n(old_file.begin(), std::min(c.old_size, c.new_size), new_file.begin());
    ASSERT_TRUE(dos_.PutFile("TEST.ORG", old_file));
    ASSERT_TRUE(dos_.PutFile("TEST.COM", new_file));
    // From the second case on, TEST.VTX is left over from the case before, and Create asks before
    // it replaces the file.
    dos_.PushKeys("y");
    ASSERT_EQ(Run(), 0);
    const Bytes vtx = *dos_.GetFile("TEST.VTX");
    // Bytes 37 and 38 follow the N: 2 + 5 + 12 for the sizes and stamp, 2 for the CRC, 1 + 8 for
    // the name, 2 + 4 for the old file's CRC and size, and 1 for the N. The offsets hold only
    // while the new file's name has eight characters.
    EXPECT_EQ(vtx[37], c.position_bits);
    EXPECT_EQ(vtx[38], c.length_bits);
  }
}

// The line gives the packed size as a percentage of the new size. One byte Q costs a flag byte and
// a literal, 2 of 1, so 200%; abcdefgh is one copy of 5 bytes, and the Z after it adds one literal
// under the same flag byte.
TEST_F(CreateTest, RatioLines) {
  struct Case {
    const char* name;
    std::string new_file;
    std::string line;
    // Last in the struct with a default, so a case may leave it out.
    std::string old_file = "abcdefghij";
  };
  const std::string sixteen = "ABCDEFGHIJKLMNOP";
  const std::vector<Case> cases = {
      {"Empty", "", "  (Vtx/New)=(  0.00%)\r\n"},
      {"OneByte", "Q", "  (Vtx/New)=(200.00%)\r\n"},
      {"Copy", "abcdefgh", "  (Vtx/New)=( 62.50%)\r\n"},      // 5 of 8 bytes.
      {"Rounded", "abcdefghZ", "  (Vtx/New)=( 66.67%)\r\n"},  // 6 of 9.
      // Two copies, 9 of 32 bytes: exactly 28.125, and a half rounds up.
      {"HalfRoundsUp", sixteen + sixteen, "  (Vtx/New)=( 28.13%)\r\n", sixteen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(dos_.PutFile("TEST.ORG", c.old_file));
    ASSERT_TRUE(dos_.PutFile("TEST.COM", c.new_file));
    dos_.PushKeys("y");
    // stdout holds the output of the earlier cases too; the length taken here marks where this run
    // begins.
    const std::size_t before = dos_.stdout_output().size();
    ASSERT_EQ(Run(), 0);
    const std::string out = dos_.stdout_output().substr(before);
    // Skips the Creating line and its line end, which leaves just the ratio line.
    EXPECT_EQ(out.substr(out.find("\r\n") + 2), c.line);
  }
  // The empty new file: no progress text, and a difference file with an
  // empty stream and its end mark.
  EXPECT_EQ(dos_.console_output().find("(0000)-(0000)"), std::string::npos);
}

// The computed double's exact value rounded once: 1,059 of 60,000 bytes is
// 1.7649999999999999 as a double, so 1.76 (rounding it times 100 first gave
// 1.77); exact halves round up.
TEST(RatioTextTest, RoundsTheExactValueOnce) {
  // The texts are six characters wide, padded with spaces on the left. 23 of 160 is 14.375 on
  // paper, but the double falls just below it and 14.37 is expected, so exact integer arithmetic
  // in RatioText would break this row.
  struct Case {
    std::int32_t packed, size;
    const char* text;
  };
  const Case cases[] = {
      {1059, 60000, "  1.76"},    // 1.7649999999999999
      {9, 32, " 28.13"},          // 28.125 exactly
      {1, 800, "  0.13"},         // 0.125 exactly
      {3, 800, "  0.38"},         // 0.375 exactly
      {23, 160, " 14.37"},        // 14.374999999999998
      {11, 160, "  6.88"},        // 6.875000000000001
      {49, 160, " 30.63"},        // 30.625000000000004
      {2, 3, " 66.67"},           // 66.66666666666667
      {1, 3, " 33.33"},           // 33.33333333333333
      {5, 8, " 62.50"},           // 62.5
      {2, 1, "200.00"},           // the longest
      {0, 1000, "  0.00"},        // an empty stream
      {0, 0, "  0.00"},           // an empty new file
      {1, 2147483647, "  0.00"},  // far below a half
      {1, 200000, "  0.00"},      // 0.0005
      {1, 20000, "  0.01"},       // 0.005, whose double lies above it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RatioText(c.packed, c.size), c.text) << c.packed << " of " << c.size;
  }
}

// LengthKnown accepts the length 0 because the seek to the end succeeds and gives 0. The loop of
// EncodeSmall then has nothing to do, no token is written, and the end mark directly follows the
// 37 fixed bytes and the two names.
TEST_F(CreateTest, EmptyNewFileGivesHeaderAndEndMark) {
  ASSERT_TRUE(dos_.PutFile("TEST.ORG", "abcde"));
  ASSERT_TRUE(dos_.PutFile("TEST.COM", ""));
  ASSERT_EQ(Run(), 0);
  const Bytes vtx = *dos_.GetFile("TEST.VTX");
  ASSERT_EQ(vtx.size(), 37u + 8 + 8 + 1);
  EXPECT_EQ(vtx.back(), 0);
  EXPECT_EQ(dos_.console_output(), "");
}

TEST_F(CreateTest, StampOf2044OrLaterBecomesZero) {
  ASSERT_TRUE(dos_.PutFile("TEST.ORG", "abcde"));
  // The year is the top seven bits counted from 1980: 0x98210000 >> 25 is 76, so 2056. From 2044
  // on bit 31 is set and the stamp is negative as a signed number, which is why AssembleVtx
  // returns 0 for it.
  ASSERT_TRUE(dos_.PutFile("TEST.COM", "abcde", 0x98210000));  // 2056-01-01.
  ASSERT_EQ(Run(), 0);
  const Bytes vtx = *dos_.GetFile("TEST.VTX");
  // Byte 18 is the high byte of the stamp, which takes bytes 15 to 18 with the low byte first.
  EXPECT_EQ(vtx[18], 0x98);  // The header keeps the stamp.
  EXPECT_EQ(dos_.StampOf("TEST.VTX"), 0u);
}

TEST_F(CreateTest, CreatingLineIsCutTo255) {
  const std::string dir(67, 'D');
  ASSERT_TRUE(dos_.MakeDirectory("/work/" + dir));
  vtx_ = dir + "/NEWFILE.VTX";
  old_ = dir + "/OLDFILE.ORG";
  new_ = dir + "/NEWFILE.COM";
  // Pins the sum the test rests on: 9 + 79 + 6 + 79 + 6 + 79 = 258 characters, three more than the
  // line may hold, so the final ORG is cut off.
  ASSERT_EQ(vtx_.size(), 79u);
  ASSERT_TRUE(dos_.PutFile("/work/" + old_, "abcde"));
  ASSERT_TRUE(dos_.PutFile("/work/" + new_, "abcde"));
  ASSERT_EQ(Run(), 0);
  const std::string full = "Creating " + vtx_ + " from " + new_ + " with " + old_;
  // Without this the comparison below would also hold for a line that needed no cut.
  ASSERT_GT(full.size(), 255u);
  const std::string out = dos_.stdout_output();
  EXPECT_EQ(out.substr(0, out.find("\r\n")), full.substr(0, 255));
}

TEST_F(CreateTest, OverwritePrompt) {
  ASSERT_TRUE(dos_.PutFile("TEST.ORG", "abcde"));
  ASSERT_TRUE(dos_.PutFile("TEST.COM", "abcde"));
  ASSERT_TRUE(dos_.PutFile("TEST.VTX", "keep"));

  dos_.PushKeys("n");
  EXPECT_EQ(Run(), base::kExitDeclinedCreate);
  EXPECT_EQ(error_text_, "");
  EXPECT_EQ(dos_.GetFileText("TEST.VTX"), "keep");
  // The question comes before any file is opened or made, so a refusal leaves no trace. This has
  // to be checked before the later runs, since the host is the same for all three.
  EXPECT_TRUE(dos_.CallsOf(CallKind::kOpen).empty());
  EXPECT_TRUE(dos_.CallsOf(CallKind::kCreate).empty());
  EXPECT_EQ(dos_.stdout_output(), "");
  // The question has 26 characters; the six backspaces bring the cursor back to the space before
  // the bracket. 26 + 6 gives the 32 compared.
  EXPECT_EQ(dos_.console_output().substr(0, 32), "TEST.VTX OverWrite ? [Y/N]\b\b\b\b\b\b");

  // Ctrl-C at the question ends with the code for an abort, not with the one for an answer of no.
  dos_.PushKey(0x03);
  EXPECT_EQ(Run(), static_cast<int>(base::Msg::kAborted));
  EXPECT_EQ(dos_.GetFileText("TEST.VTX"), "keep");

  dos_.PushKeys("y");
  EXPECT_EQ(Run(), 0);
  // The full 59 bytes have taken the place of the four old ones.
  EXPECT_EQ(dos_.GetFile("TEST.VTX")->size(), 37u + 16 + 5 + 1);
}

// Both finders give the same difference file.
TEST_F(CreateTest, SearchKindsAgree) {
  std::mt19937 rng(3);
  const Bytes old_file = RandomBytes(100000, 99);
  // The new file is the old one without its first 5,000 bytes, so copies come from shifted
  // positions. At 100,000 bytes the old file also brings in the large layout.
  Bytes new_file(old_file.begin() + 5000, old_file.end());
  // Scattered changes break the long matches into many copies with literals between. The fixed
  // seed gives the same bytes each time.
  for (int i = 0; i < 50; ++i) new_file[rng() % new_file.size()] = static_cast<std::uint8_t>(rng());
  ASSERT_TRUE(dos_.PutFile("TEST.ORG", old_file));
  ASSERT_TRUE(dos_.PutFile("TEST.COM", new_file));
  ASSERT_EQ(Run(SearchKind::kLiteral), 0);
  const Bytes literal = *dos_.GetFile("TEST.VTX");
  dos_.PushKeys("y");
  ASSERT_EQ(Run(SearchKind::kIndexed), 0);
  // Compared inside EXPECT_TRUE, so a failure reports the mismatch without printing two long byte
  // lists.
  EXPECT_TRUE(*dos_.GetFile("TEST.VTX") == literal);
}

// Every stop: its exit code and text, every file closed, the work file gone
// (unless it was never ours), and what is left of the difference file.
TEST(CreateFailures, EveryRow) {
  enum class VtxAfter { kAbsent, kUnchanged };
  using Setup = std::function<void(FakeDos&)>;
  struct Case {
    const char* name;
    Setup setup;
    int exit_code;
    std::string text;  // Name and message.
    VtxAfter vtx = VtxAfter::kAbsent;
  };
  const std::string existing = "an older difference file";
  // The fault hits the nth matching call and those after it, so trying again does not get past it.
  // With DosError::kNone and a short count, the call reports success but moves fewer bytes, which
  // is how a full disk shows itself.
  auto fault = [](CallKind kind, const char* name, DosError error,
                  std::optional<std::uint16_t> short_count = std::nullopt, int nth = 1) {
    // Captures by value: the returned setup runs later, in the loop, when the parameters of this
    // call are gone.
    return [=](FakeDos& dos) {
      dos.AddFault({.kind = kind,
                    .name = name,
                    .nth = nth,
                    .every_from_nth = true,
                    .error = error,
                    .short_count = short_count});
    };
  };
  // Puts an older difference file in place, answers y to the overwrite question, and then applies
  // the setup given, if there is one. Passing the read-only attribute makes the file itself the
  // obstacle.
  auto with_vtx = [existing](Setup setup, std::uint16_t attributes = files::kAttrArchive) {
    return [=](FakeDos& dos) {
      ASSERT_TRUE(dos.PutFile("TEST.VTX", existing, FakeDos::kDefaultStamp, attributes));
      dos.PushKeys("y");
      if (setup) setup(dos);
    };
  };
  const DosError kNone = DosError::kNone;
  // Write faults on the temporary difference file are placed by count. Writes 1 to 3 are header,
  // extension and attributes, 4 and 5 the two pieces of the stream, 6 the end mark. So nth 4 fails
  // in the copy and nth 6 at the end mark; a change in how the file is written moves these
  // numbers.
  const std::vector<Case> cases = {
      {"OldMissing", nullptr, 31, "TEST.ORG Error in Open"},
      {"OldReadError", fault(CallKind::kRead, "TEST.ORG", DosError::kReadFault), 32,
       "TEST.ORG Error in Reading"},
      {"MemoryShort", [](FakeDos& dos) { dos.set_memory_budget(3 * image::kBlockSize); }, 38,
       "     0 bytes are free memory. DOS memory is not enough"},
      {"OldSizeUnknown", fault(CallKind::kSeek, "TEST.ORG", DosError::kGeneralFailure), 44,
       "TEST.ORG : Bad size of old file"},
      {"NewMissing", nullptr, 31, "TEST.COM Error in Open"},
      {"WorkFileCannotBeCreated", fault(CallKind::kCreateNew, kWork, DosError::kAccessDenied), 35,
       "TEST.VTX Error in Create"},
      {"NewSizeUnknown", fault(CallKind::kSeek, "TEST.COM", DosError::kGeneralFailure), 31,
       "TEST.COM Error in Open"},
      {"EncoderReadError", with_vtx(fault(CallKind::kRead, "TEST.COM", DosError::kReadFault)), 47,
       "UnPacking Error : disk full?", VtxAfter::kUnchanged},
      {"WorkDiskFull", with_vtx(fault(CallKind::kWrite, kWork, kNone, 10)), 47,
       "UnPacking Error : disk full?", VtxAfter::kUnchanged},
      {"VtxCannotBeCreated", with_vtx(nullptr, files::kAttrArchive | files::kAttrReadOnly), 31,
       "TEST.VTX Error in Open", VtxAfter::kUnchanged},
      {"VtxTemporaryCannotBeCreated",
       with_vtx(fault(CallKind::kCreateNew, kVtxTemp, DosError::kAccessDenied)), 31,
       "TEST.VTX Error in Open", VtxAfter::kUnchanged},
      {"VtxCommitFails", with_vtx(fault(CallKind::kCommit, kVtxTemp, DosError::kDiskFull)), 34,
       "TEST.VTX Error in Writing [disk is full]", VtxAfter::kUnchanged},
      {"VtxPublishRefused", with_vtx(fault(CallKind::kPublish, kVtxTemp, DosError::kAccessDenied)),
       31, "TEST.VTX Error in Open", VtxAfter::kUnchanged},
      {"VtxWriteError", fault(CallKind::kWrite, kVtxTemp, DosError::kWriteFault), 33,
       "TEST.VTX Error in Writing"},
      {"VtxDiskFullInCopy", fault(CallKind::kWrite, kVtxTemp, kNone, 1, 4), 34,
       "TEST.VTX Error in Writing [disk is full]"},
      {"EndMarkWriteError", fault(CallKind::kWrite, kVtxTemp, DosError::kWriteFault, {}, 6), 33,
       "TEST.VTX Error in Writing"},
      {"WorkReadError", fault(CallKind::kRead, kWork, DosError::kReadFault), 32,
       "LZSS_WRK.)1( Error in Reading"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDos dos;
    // All literals: a stream of 11,250 bytes, copied in 8,192 and 3,058.
    if (std::string_view(c.name) != "OldMissing") {
      ASSERT_TRUE(dos.PutFile("TEST.ORG", RandomBytes(3000, 99)));
    }
    if (std::string_view(c.name) != "NewMissing") {
      ASSERT_TRUE(dos.PutFile("TEST.COM", RandomBytes(10000, 1)));
    }
    // Runs after the input files are in place and may be null.
    if (c.setup) c.setup(dos);

    const auto [exit_code, error_text] = RunCreate(dos, "TEST.VTX", "TEST.ORG", "TEST.COM");

    EXPECT_EQ(exit_code, c.exit_code);
    const std::string expected_text =
        "\r\n" + c.text + "(ErrCode=" + std::to_string(c.exit_code) + ")";
    EXPECT_EQ(error_text, expected_text);
    const std::string console_text = dos.console_output();
    // The console gets the same text as the error text returned, plus a bell and a line end.
    EXPECT_TRUE(console_text.ends_with(expected_text + "\x07\r\n")) << console_text;
    EXPECT_EQ(dos.open_file_count(), 0);
    EXPECT_FALSE(dos.Exists(kWork));
    EXPECT_FALSE(dos.Exists(kVtxTemp));
    // An older difference file survives a stop because the new one is written under the temporary
    // name and takes the final name only when published.
    switch (c.vtx) {
      case VtxAfter::kAbsent:
        EXPECT_FALSE(dos.Exists("TEST.VTX"));
        break;
      case VtxAfter::kUnchanged:
        EXPECT_EQ(dos.GetFileText("TEST.VTX"), existing);
        break;
    }
  }
}

}  // namespace
}  // namespace verto::create
