// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "extract/extract_command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error_stop.h"
#include "files/fake_dos.h"
#include "format/token_stream.h"
#include "shell/end_sequence.h"
#include "testing/bytes.h"
#include "testing/vector_sink.h"
#include "testing/vtx_file.h"

namespace verto::extract {
namespace {

using files::CallKind;
using files::DosError;
using files::FakeDos;
using test_support::Bytes;
using test_support::CrcOf;
using test_support::RandomBytes;
using test_support::VectorSink;
using test_support::Vtx;
using test_support::VtxFields;

// Stamp and attributes that FieldsFor puts in the header. ExpectNewFileRebuilt looks for exactly
// these on the result, so right bytes alone do not pass.
constexpr std::uint32_t kStoredStamp = 0x2A4B5C6D;
constexpr std::uint16_t kStoredAttributes = files::kAttrArchive | files::kAttrReadOnly;

// A valid stream for new_file: where it agrees with old_file at the same
// offset for at least four bytes a copy token, elsewhere literals.
Bytes SimpleStream(const Bytes& old_file, const Bytes& new_file, format::TokenLayout layout) {
  // One copy token cannot stand for more than max_run bytes, and the limit depends on the layout.
  // A longer agreement is split over several tokens by the loop below.
  const std::size_t max_run =
      layout == format::TokenLayout::kSmall ? format::kMaxSmallRun : format::kMaxLargeRun;
  VectorSink sink;
  format::TokenGroupWriter writer(sink, layout);
  for (std::size_t i = 0; i < new_file.size();) {
    std::size_t run = 0;
    // Both bounds are tested before the bytes are compared. With the fixture's files of 3000 and
    // 3003 bytes, the last run ends at offset 3000 and the three appended bytes become literals.
    while (i + run < new_file.size() && i + run < old_file.size() && run < max_run &&
           new_file[i + run] == old_file[i + run]) {
      ++run;
    }
    if (run >= format::kMinRun) {
      // The copy position is i itself, since only agreement at the same offset is looked for.
      // Moved data would be written as literals, which makes a longer stream but still a valid
      // one.
      EXPECT_TRUE(writer.PutCopy(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(run)));
      i += run;
    } else {
      // A run too short for a copy token gives up only its first byte here; the next pass measures
      // again from the byte after it.
      EXPECT_TRUE(writer.PutLiteral(new_file[i]));
      ++i;
    }
  }
  // The groups must be finished before the sink's bytes are taken as the stream.
  EXPECT_TRUE(writer.FinishGroups());
  return sink.bytes;
}

// The fields of a well-formed difference file from old_file to new_file.
VtxFields FieldsFor(const Bytes& old_file, const Bytes& new_file) {
  // Both sizes must be below 65536 for the small layout; one file of exactly 65536 bytes already
  // selects the large one. The same flag picks the stream's layout and the header's bit counts, so
  // the two cannot disagree.
  const bool small = old_file.size() < 65536 && new_file.size() < 65536;
  VtxFields f;
  f.stream = SimpleStream(old_file, new_file,
                          small ? format::TokenLayout::kSmall : format::TokenLayout::kLarge);
  f.new_size = static_cast<std::uint32_t>(new_file.size());
  f.new_crc = CrcOf(new_file);
  f.old_crc = CrcOf(old_file);
  f.old_size = static_cast<std::uint32_t>(old_file.size());
  // The pairs are 16/16 and 18/14. The mixed pairs 16/14 and 18/16 are refused with exit code 52,
  // which the table of refused files below checks.
  f.position_bits = small ? 16 : 18;
  f.length_bits = small ? 16 : 14;
  f.stamp = kStoredStamp;
  f.attributes = kStoredAttributes;
  return f;
}

// Holds a fake disk, an old and a new file, and the header fields that lead from one to the other.
// A test adjusts the fields, puts its files on the disk, queues the keys for the prompt, runs
// Extract and then compares the disk and the output. A test that changes old_ or new_ must build
// fields_ again.
class ExtractTest : public ::testing::Test {
 protected:
  // new_ is copied from old_, which works because old_ is declared first and members are
  // initialised in declaration order.
  ExtractTest() : old_(RandomBytes(3000, 7)), new_(old_) {
    // Changes the six bytes at 100, 600, 1100, 1600, 2100 and 2600. An XOR with a nonzero value
    // changes the byte whatever it was, so the stream is sure to need literals between its copies.
    for (std::size_t i = 100; i < new_.size(); i += 500) new_[i] ^= 0x5A;
    // Makes the new file 3003 bytes, longer than the old one, so that a size taken from the wrong
    // file shows up.
    new_.insert(new_.end(), {'N', 'E', 'W'});
    fields_ = FieldsFor(old_, new_);
  }

  // Builds the file from fields_ as they are at the call, so changes to the fields have to come
  // first.
  void PutVtx() { dos_->PutFile("TEST.VTX", Vtx(fields_)); }

  // What a run leaves for the caller. error_text is empty after success, but also after exit codes
  // 2 and 48, so tests check it together with exit_code. The two names are as the command left
  // them, filled from the header where they were given empty.
  struct Outcome {
    int exit_code = 0;
    std::string error_text;
    std::string old_fname;
    std::string new_fname;
  };

  // Runs the command as the dispatch does, then the end sequence.
  Outcome Extract(char mode, std::string vtx = "TEST.VTX", std::string old_fname = "",
                  std::string new_fname = "") {
    // Services, console and image are new for each run, because ExtractCommand requires a fresh
    // image. The disk is not: a second run in the same test sees the files the first one left.
    files::FileServices files(*dos_);
    shell::Console console(*dos_);
    console.Open();
    image::OldImage image;
    std::uint16_t running_crc = 0;
    // The context holds references to this function's own copies of the names. The command fills
    // those in, and they are copied to the outcome after the run.
    ExtractContext context{.files = files,
                           .console = console,
                           .mode_letter = mode,
                           .vtx_fname = vtx,
                           .old_fname = old_fname,
                           .new_fname = new_fname,
                           .path_separator = '/',
                           .image = image,
                           .running_crc = running_crc};
    Outcome outcome;
    // An error stop inside the command ends in RunToEnd, which hands back its exit code and text
    // instead of ending the test program.
    const shell::RunEnd end = shell::RunToEnd(files, console, [&] { ExtractCommand(context); });
    outcome.exit_code = end.exit_code;
    outcome.error_text = end.error_text;
    // Checked for every run, so a handle left open on an error path fails the test that took that
    // path.
    EXPECT_EQ(dos_->open_file_count(), 0);
    outcome.old_fname = old_fname;
    outcome.new_fname = new_fname;
    return outcome;
  }

  // Compares content, stamp and attributes. The content is taken from new_ as it is now, so a test
  // with other data must have replaced new_ as well as fields_.
  void ExpectNewFileRebuilt(std::string_view name) {
    EXPECT_EQ(dos_->GetFile(name), new_);
    EXPECT_EQ(dos_->StampOf(name), kStoredStamp);
    EXPECT_EQ(dos_->AttributesOf(name), kStoredAttributes);
  }

  // Searches the whole disk for the name part that the temporary results carry. A test that plants
  // such a file itself cannot use this and counts the files instead.
  void ExpectNoReplacementLeft() {
    for (const std::string& path : dos_->ListFiles()) {
      EXPECT_EQ(path.find("LZSS_"), std::string::npos) << path;
    }
  }

  std::string Congratulation(std::string_view path) {
    return "CONGRATULATION!! Name of new file is " + std::string(path) + "\r\n";
  }

  // A new disk also drops queued keys, faults, limits and recorded output. old_, new_ and fields_
  // keep their values, so a loop that changes fields_ has to restore them itself.
  void Reset() { dos_ = std::make_unique<FakeDos>(); }

  std::unique_ptr<FakeDos> dos_ = std::make_unique<FakeDos>();
  Bytes old_;
  Bytes new_;
  VtxFields fields_;
};

// The four ways the names come out for "X TEST" with TEST.COM and TEST.ORG stored.
TEST_F(ExtractTest, InPlaceUpdateKeepsTheOldVersionUnderTheStoredOldName) {
  PutVtx();
  dos_->PutFile("TEST.COM", old_);
  // The key is queued before the run, since the prompt reads it while the command is running.
  // TEST.ORG is absent, so TEST.COM serves as the old file and is also the name to be replaced.
  dos_->PushKeys("Y");
  const Outcome outcome = Extract('X');
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.old_fname, "TEST.COM");
  EXPECT_EQ(outcome.new_fname, "TEST.COM");
  EXPECT_NE(dos_->console_output().find("TEST.COM OverWrite ? [Y/N]"), std::string::npos);
  EXPECT_EQ(dos_->GetFile("TEST.ORG"), old_);
  ExpectNewFileRebuilt("TEST.COM");
  ExpectNoReplacementLeft();
  // The whole of standard output is compared, which also shows that the overwrite question goes to
  // the console and not here.
  EXPECT_EQ(dos_->stdout_output(),
            "Old File(TEST.COM) is good SIZE & CRC\r\n"
            "Creating TEST.COM from TEST.COM with TEST.VTX\r\n"
            "\r\n" +
                Congratulation("/work/TEST.COM"));
}

// Nothing exists under the new name, so no question is asked; no key is queued for one.
TEST_F(ExtractTest, StoredOldFileAloneNeedsNoPrompt) {
  PutVtx();
  dos_->PutFile("TEST.ORG", old_);
  const Outcome outcome = Extract('X');
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.old_fname, "TEST.ORG");
  EXPECT_EQ(dos_->console_output().find("OverWrite"), std::string::npos);
  EXPECT_EQ(dos_->GetFile("TEST.ORG"), old_);
  ExpectNewFileRebuilt("TEST.COM");
  EXPECT_NE(dos_->stdout_output().find("Creating TEST.COM from TEST.ORG with TEST.VTX\r\n"),
            std::string::npos);
}

// The stored old name exists and is used as the old file. TEST.COM is therefore not the old
// version, and its content is replaced without being kept. The three files left are TEST.VTX,
// TEST.ORG and TEST.COM.
TEST_F(ExtractTest, BothPresentReplacesTheNewNameOnly) {
  PutVtx();
  dos_->PutFile("TEST.ORG", old_);
  dos_->PutFile("TEST.COM", "an older new file");
  dos_->PushKeys("y");
  const Outcome outcome = Extract('X');
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.old_fname, "TEST.ORG");
  EXPECT_NE(dos_->console_output().find("TEST.COM OverWrite ? [Y/N]"), std::string::npos);
  EXPECT_EQ(dos_->GetFile("TEST.ORG"), old_);
  ExpectNewFileRebuilt("TEST.COM");
  ExpectNoReplacementLeft();
  EXPECT_EQ(dos_->ListFiles().size(), 3u);
}

// With TEST.ORG missing the command falls back to the new name as the old file, which is why the
// error names TEST.COM.
TEST_F(ExtractTest, NeitherFilePresentStopsLoadingTheOldFile) {
  PutVtx();
  const auto before = dos_->Snapshot();
  const Outcome outcome = Extract('X');
  EXPECT_EQ(outcome.exit_code, 31);
  EXPECT_EQ(outcome.error_text, "\r\nTEST.COM Error in Open(ErrCode=31)");
  EXPECT_EQ(dos_->Snapshot(), before);
}

TEST_F(ExtractTest, DeclinedOrAbortedOverwriteChangesNothing) {
  PutVtx();
  dos_->PutFile("TEST.COM", old_);
  // Escape counts as No, while Ctrl-C aborts with 37. In "qn" the q is no answer, so the prompt
  // goes on to the n. The disk is not reset between the cases, as each must leave it unchanged.
  const struct {
    const char* keys;
    int exit_code;
  } cases[] = {{"N", 2}, {"\x1B", 2}, {"qn", 2}, {"\x03", 37}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    const auto before = dos_->Snapshot();
    dos_->PushKeys(c.keys);
    const Outcome outcome = Extract('X');
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_EQ(outcome.error_text, c.exit_code == 2 ? "" : "\r\nAborted(ErrCode=37)");
    EXPECT_EQ(dos_->Snapshot(), before);
  }
}

// Every stop before the prompt leaves the disk as it was.
TEST_F(ExtractTest, RefusedDifferenceFilesAndOldFilesStopBeforeTouchingAnything) {
  using FieldsChange = void (*)(VtxFields&);
  using BytesChange = void (*)(Bytes&);
  // A null function means no change. The fields function acts before the difference file is built,
  // the vtx function on the finished bytes; damage such as a flipped header byte needs the second.
  struct Case {
    const char* what;
    FieldsChange fields;
    BytesChange vtx;
    BytesChange old_file;
    int exit_code;
    const char* error_text;
  };
  const Case cases[] = {
      {"no difference file", nullptr, [](Bytes& v) { v.clear(); }, nullptr, 43,
       "\r\nTEST.VTX dose not exist(ErrCode=43)"},
      {"not a header", nullptr, [](Bytes& v) { v.assign(60, 'x'); }, nullptr, 41,
       "\r\nTEST.VTX is not VTX file ?(ErrCode=41)"},
      {"bad checksum", nullptr, [](Bytes& v) { v[1] ^= 1; }, nullptr, 41,
       "\r\nTEST.VTX is not VTX file ?(ErrCode=41)"},
      {"method version 7", [](VtxFields& f) { f.method = "-VT7-"; }, nullptr, nullptr, 42,
       "\r\nThis VTX-file is new type..New VERTO is in the VERTO release page(ErrCode=42)"},
      {"unknown archiver", [](VtxFields& f) { f.method = "-VX6-"; }, nullptr, nullptr, 49,
       "\r\nTEST.VTX is compressed by unkown Archiver(ErrCode=49)"},
      {"LHarc", [](VtxFields& f) { f.method = "-lh5-"; }, nullptr, nullptr, 50,
       "\r\nTEST.VTX is compressed by LHarc(ErrCode=50)"},
      {"Tesk", [](VtxFields& f) { f.method = "-lzAB"; }, nullptr, nullptr, 51,
       "\r\nTEST.VTX is compressed by Tesk(ErrCode=51)"},
      {"layout 16/14", [](VtxFields& f) { f.length_bits = 14; }, nullptr, nullptr, 52,
       "\r\nPlease use VERTO(MOSKA) Ver1.2X(ErrCode=52)"},
      {"layout 18/16", [](VtxFields& f) { f.position_bits = 18; }, nullptr, nullptr, 52,
       "\r\nPlease use VERTO(MOSKA) Ver1.2X(ErrCode=52)"},
      {"tag M", [](VtxFields& f) { f.tag = 'M'; }, nullptr, nullptr, 53,
       "\r\nPlease use VERTO(MOSKA) Ver2.XX(ErrCode=53)"},
      {"old file one byte longer", nullptr, nullptr, [](Bytes& o) { o.push_back(0); }, 44,
       "\r\nTEST.ORG : Bad size of old file(ErrCode=44)"},
      {"old file one byte changed", nullptr, nullptr, [](Bytes& o) { o[1234] ^= 0x80; }, 45,
       "\r\nTEST.ORG : Bad CRC of old file(ErrCode=45)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    // A copy, so that one row's change does not reach the next row.
    VtxFields fields = fields_;
    if (c.fields != nullptr) c.fields(fields);
    Bytes vtx = Vtx(fields);
    if (c.vtx != nullptr) c.vtx(vtx);
    Bytes old_file = old_;
    if (c.old_file != nullptr) c.old_file(old_file);
    // The first row clears the bytes to say that there is no file at all. An empty file put on the
    // disk would be a different case from the missing one that gives 43.
    if (!vtx.empty()) dos_->PutFile("TEST.VTX", vtx);
    dos_->PutFile("TEST.ORG", old_file);
    // An existing TEST.COM means that a command going too far would ask its overwrite question,
    // which the last check of the loop would find.
    dos_->PutFile("TEST.COM", "existing");
    const auto before = dos_->Snapshot();
    const Outcome outcome = Extract('X');
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_EQ(outcome.error_text, c.error_text);
    EXPECT_EQ(dos_->Snapshot(), before);
    EXPECT_EQ(dos_->console_output().find("OverWrite"), std::string::npos);
  }
}

TEST_F(ExtractTest, WrongNewCrcUnderXDeletesTheResult) {
  // Only the stored CRC-16 is wrong; the stream and the size stay right. Decoding therefore runs
  // to its end and DecodeChecked returns false instead of stopping with 46.
  fields_.new_crc ^= 1;
  PutVtx();
  dos_->PutFile("TEST.ORG", old_);
  const Outcome outcome = Extract('X');
  EXPECT_EQ(outcome.exit_code, 48);
  EXPECT_EQ(outcome.error_text, "");  // Message 48 stays where it was shown.
  EXPECT_NE(dos_->console_output().find(
                "CRC Error : Fatal Error!! please contact with the VERTO authors\r\n"),
            std::string::npos);
  EXPECT_FALSE(dos_->Exists("TEST.COM"));
  EXPECT_EQ(dos_->stdout_output().find("CONGRATULATION"), std::string::npos);
  ExpectNoReplacementLeft();
}

TEST_F(ExtractTest, WrongNewCrcUnderTKeepsTheResult) {
  fields_.new_crc ^= 1;
  PutVtx();
  dos_->PutFile("TEST.ORG", old_);
  const Outcome outcome = Extract('T');
  EXPECT_EQ(outcome.exit_code, 48);
  EXPECT_EQ(outcome.error_text, "");
  EXPECT_NE(dos_->console_output().find("CRC Error"), std::string::npos);
  EXPECT_EQ(dos_->stdout_output().find("CONGRATULATION"), std::string::npos);
  // The rebuilt bytes are right, as only the stored CRC-16 was changed, so the full check applies.
  // Nothing was under TEST.COM before, so the kept result can take that name.
  ExpectNewFileRebuilt("TEST.COM");
}

// An existing file under the new name that is not renamed away is replaced
// only by a complete result that is right (or kept under T).
// A result with a wrong CRC-16 never takes an existing file's place: under
// T it stays beside it under its own name, with the stored stamp and
// attributes; under X it goes.
TEST_F(ExtractTest, ExistingNewFileSurvivesAWrongResult) {
  for (const char mode : {'X', 'T'}) {
    SCOPED_TRACE(mode);
    Reset();
    // The fields are built anew in each pass. Without this the second flip of the same bit would
    // restore the right CRC-16, and the T pass would succeed.
    fields_ = FieldsFor(old_, new_);
    fields_.new_crc ^= 1;
    PutVtx();
    dos_->PutFile("TEST.ORG", old_);
    dos_->PutFile("TEST.COM", "an older new file");
    dos_->PushKeys("Y");
    const Outcome outcome = Extract(mode);
    EXPECT_EQ(outcome.exit_code, 48);
    EXPECT_EQ(dos_->GetFileText("TEST.COM"), "an older new file");
    // Under T the line below the CRC error names the file the result is kept in.
    const std::string crc_error =
        "CRC Error : Fatal Error!! please contact with the VERTO authors\r\n";
    const std::string kept =
        "The result is kept as " + dos_->CurrentDirectory() + "/LZSS_NEW.)1(\r\n";
    // The end of the output is compared, so under X nothing may follow the CRC error, and under T
    // only the line naming the kept file.
    EXPECT_TRUE(dos_->console_output().ends_with(crc_error + (mode == 'T' ? kept : "")))
        << dos_->console_output();
    if (mode == 'T') {
      ExpectNewFileRebuilt("LZSS_NEW.)1(");
    } else {
      ExpectNoReplacementLeft();
    }
  }
}

// The old file is the new file (a stored old name equal to the new name), or
// the update is in place: a failure midway must leave the only copy intact.
TEST_F(ExtractTest, UpdateOfTheOnlyCopySurvivesAFailureMidway) {
  struct Case {
    const char* what;
    bool same_stored_names;
    bool truncated;
    bool disk_full;
  };
  const Case cases[] = {
      {"same names, truncated difference file", true, true, false},
      {"same names, disk full", true, false, true},
      {"in place, truncated difference file", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    fields_ = FieldsFor(old_, new_);
    // With both stored names equal there is no other name to keep the old version under, so the
    // disk holds a single copy of it throughout the decoding.
    if (c.same_stored_names) fields_.old_name = "TEST.COM";
    Bytes vtx = Vtx(fields_);
    // The header still gives the full packed size, so the stream ends ten bytes early and decoding
    // fails.
    if (c.truncated) vtx.resize(vtx.size() - 10);
    dos_->PutFile("TEST.VTX", vtx);
    dos_->PutFile("TEST.COM", old_);
    // Leaves room for 3002 more bytes, one less than the result needs, so the write fails only
    // when nearly all of it is done. Both causes end in the same message 46, as DecodeTokenStream
    // reports each as a plain failure.
    if (c.disk_full) dos_->set_disk_capacity(dos_->UsedDiskBytes() + new_.size() - 1);
    const auto before = dos_->Snapshot();
    dos_->PushKeys("Y");
    const Outcome outcome = Extract('X');
    EXPECT_EQ(outcome.exit_code, 46);
    EXPECT_EQ(outcome.error_text, "\r\nTEST.VTX Packing Error : disk full?(ErrCode=46)");
    EXPECT_EQ(dos_->Snapshot(), before);
  }
}

TEST_F(ExtractTest, UpdateOfTheOnlyCopyUnderTheSameName) {
  fields_.old_name = "TEST.COM";
  PutVtx();
  dos_->PutFile("TEST.COM", old_);
  dos_->PushKeys("Y");
  const Outcome outcome = Extract('X');
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.old_fname, "TEST.COM");
  ExpectNewFileRebuilt("TEST.COM");
  ExpectNoReplacementLeft();
  // Only TEST.VTX and TEST.COM remain: the old version is replaced, not kept.
  EXPECT_EQ(dos_->ListFiles().size(), 2u);
  EXPECT_NE(dos_->stdout_output().find(Congratulation("/work/TEST.COM")), std::string::npos);
}

// Failures after the new file was created: a partly written new file does
// not stay, also where nothing was under its name before.
TEST_F(ExtractTest, FailuresAfterTheCreate) {
  {
    SCOPED_TRACE("new file cannot be created");
    PutVtx();
    dos_->PutFile("TEST.ORG", old_);
    // The result is made under this temporary name even though TEST.COM does not exist, so the
    // fault has to be set on it. The error text still names TEST.COM, the name the user knows.
    dos_->AddFault(
        {.kind = CallKind::kCreateNew, .name = "LZSS_NEW.)1(", .error = DosError::kAccessDenied});
    const Outcome outcome = Extract('X');
    EXPECT_EQ(outcome.exit_code, 35);
    EXPECT_EQ(outcome.error_text, "\r\nTEST.COM Error in Create(ErrCode=35)");
    EXPECT_FALSE(dos_->Exists("TEST.COM"));
  }
  {
    SCOPED_TRACE("difference file shorter than its packed size");
    // The new disk also removes the fault set above, which would stop this run at the create.
    Reset();
    // The header claims two bytes more than the stream has, so the decoder runs out of input after
    // the new file was created.
    fields_.packed_size = static_cast<std::int32_t>(fields_.stream.size()) + 2;
    PutVtx();
    dos_->PutFile("TEST.ORG", old_);
    const Outcome outcome = Extract('X');
    EXPECT_EQ(outcome.exit_code, 46);
    EXPECT_EQ(outcome.error_text, "\r\nTEST.VTX Packing Error : disk full?(ErrCode=46)");
    EXPECT_EQ(dos_->GetFile("TEST.ORG"), old_);
    EXPECT_FALSE(dos_->Exists("TEST.COM"));
  }
}

// The old version keeps its name until the whole new one takes it.
TEST_F(ExtractTest, InPlaceUpdateFailingMidwayLeavesTheOldVersionInPlace) {
  Bytes vtx = Vtx(fields_);
  vtx.resize(vtx.size() - 10);
  dos_->PutFile("TEST.VTX", vtx);
  dos_->PutFile("TEST.COM", old_);
  dos_->PushKeys("Y");
  const Outcome outcome = Extract('X');
  EXPECT_EQ(outcome.exit_code, 46);
  EXPECT_EQ(dos_->GetFile("TEST.COM"), old_);
  // TEST.ORG must not appear either: the old version gets its second name only once the result is
  // complete.
  EXPECT_FALSE(dos_->Exists("TEST.ORG"));
  ExpectNoReplacementLeft();
}

// Where the file system has no hard links the old version is renamed aside
// at the last step instead; the result is the same.
TEST_F(ExtractTest, InPlaceUpdateWithoutHardLinks) {
  PutVtx();
  dos_->PutFile("TEST.COM", old_);
  dos_->set_hard_links(false);
  dos_->PushKeys("Y");
  const Outcome outcome = Extract('X');
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(dos_->GetFile("TEST.ORG"), old_);
  ExpectNewFileRebuilt("TEST.COM");
  ExpectNoReplacementLeft();
}

TEST_F(ExtractTest, ReplacementNeverTakesTheNameOfAnExistingFile) {
  PutVtx();
  dos_->PutFile("TEST.ORG", old_);
  dos_->PutFile("TEST.COM", "an older new file");
  // Takes the temporary name the command would use first, so it must choose another and leave this
  // file alone. The four files at the end are this one, TEST.VTX, TEST.ORG and TEST.COM.
  dos_->PutFile("LZSS_NEW.)1(", "someone's file");
  dos_->PushKeys("Y");
  const Outcome outcome = Extract('X');
  EXPECT_EQ(outcome.exit_code, 0);
  ExpectNewFileRebuilt("TEST.COM");
  EXPECT_EQ(dos_->GetFileText("LZSS_NEW.)1("), "someone's file");
  EXPECT_EQ(dos_->ListFiles().size(), 4u);
}

TEST_F(ExtractTest, NoUsableStoredNewNameAndNoneGiven) {
  // This stored name yields no file name, and none is given on the command line. The new name
  // stays empty, so the error text has no name in front.
  fields_.new_name = "..";
  PutVtx();
  dos_->PutFile("TEST.ORG", old_);
  const auto before = dos_->Snapshot();
  const Outcome outcome = Extract('X');
  EXPECT_EQ(outcome.exit_code, 35);
  EXPECT_EQ(outcome.error_text, "\r\nError in Create(ErrCode=35)");
  EXPECT_EQ(dos_->Snapshot(), before);
}

// Stored names carry no directory into the command: whatever the header
// says, the new and the old file are looked up and made in the current
// directory.
TEST_F(ExtractTest, StoredNamesStayInTheCurrentDirectory) {
  // Only the last part of each stored name may be used. The two names cover both separators, a
  // parent directory and a drive letter, and the files planted outside would be found or
  // overwritten if a directory got through.
  fields_.new_name = "../OUT/TEST.COM";
  fields_.old_name = "C:\\ELSE\\TEST.ORG";
  PutVtx();
  dos_->PutFile("TEST.ORG", old_);
  dos_->PutFile("/OUT/TEST.COM", "outside");
  dos_->PutFile("/ELSE/TEST.ORG", "outside");
  const Outcome outcome = Extract('X');
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.new_fname, "TEST.COM");
  EXPECT_EQ(outcome.old_fname, "TEST.ORG");
  ExpectNewFileRebuilt("/work/TEST.COM");
  EXPECT_EQ(dos_->GetFileText("/OUT/TEST.COM"), "outside");
  EXPECT_EQ(dos_->GetFileText("/ELSE/TEST.ORG"), "outside");
}

TEST_F(ExtractTest, UnusableStoredOldNamesAreNoName) {
  // In "SUB/.." it is the last part that is unusable. Without a stored old name the command loads
  // TEST.COM and has no name to keep the old version under, so it is replaced and the unrelated
  // TEST.ORG stays untouched.
  for (const char* stored : {"..", ".", "SUB/..", ""}) {
    SCOPED_TRACE(stored);
    Reset();
    fields_.old_name = stored;
    PutVtx();
    dos_->PutFile("TEST.COM", old_);
    dos_->PutFile("TEST.ORG", "another file");
    dos_->PushKeys("Y");
    const Outcome outcome = Extract('X');
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.old_fname, "TEST.COM");
    EXPECT_EQ(dos_->CallsOf(CallKind::kPublish).size(), 1u);       // Only the final move.
    EXPECT_TRUE(dos_->CallsOf(CallKind::kPublish)[0].value == 1);  // Over the old version.
    ExpectNewFileRebuilt("TEST.COM");
    EXPECT_EQ(dos_->GetFileText("TEST.ORG"), "another file");
    ExpectNoReplacementLeft();
  }
}

TEST_F(ExtractTest, NamesFromTheCommandLineWithADirectory) {
  PutVtx();
  // The stored name TEST.ORG has no directory, but the old version is renamed within the new
  // file's directory, so it ends up in SUB.
  dos_->PutFile("SUB/NEW.COM", old_);
  dos_->PushKeys("Y");
  const Outcome outcome = Extract('X', "TEST.VTX", "SUB/NEW.COM", "SUB/NEW.COM");
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(dos_->GetFile("/work/SUB/TEST.ORG"), old_);
  ExpectNewFileRebuilt("/work/SUB/NEW.COM");
  EXPECT_NE(dos_->stdout_output().find(Congratulation("/work/SUB/NEW.COM")), std::string::npos);
}

// A directory part longer than a DOS path keeps the rename and the
// replacement in that directory.
TEST_F(ExtractTest, RenameStaysInALongDirectory) {
  const std::string dir = "D123456789/D123456789/D123456789/D123456789/D123456789/D123456789/D12/";
  // The directory is 70 characters long. The check keeps the test meaningful if the string is ever
  // shortened.
  ASSERT_GT(dir.size(), 67u);
  PutVtx();
  dos_->PutFile(dir + "NEW.COM", old_);
  dos_->PushKeys("Y");
  const Outcome outcome = Extract('X', "TEST.VTX", "", dir + "NEW.COM");
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(dos_->GetFile(dir + "TEST.ORG"), old_);
  ExpectNewFileRebuilt(dir + "NEW.COM");
  EXPECT_EQ(dos_->ListFiles().size(), 3u);

  // Now TEST.ORG is there: the replacement file too stays in the directory.
  Reset();
  PutVtx();
  dos_->PutFile(dir + "NEW.COM", "an older new file");
  dos_->PutFile(dir + "TEST.ORG", old_);
  dos_->PushKeys("Y");
  // The old name is given with its directory, because a stored TEST.ORG would be looked up only in
  // the current directory.
  EXPECT_EQ(Extract('X', "TEST.VTX", dir + "TEST.ORG", dir + "NEW.COM").exit_code, 0);
  ExpectNewFileRebuilt(dir + "NEW.COM");
  EXPECT_EQ(dos_->ListFiles().size(), 3u);
}

TEST_F(ExtractTest, ResultLineInTheRootDirectoryHasOneSeparator) {
  // The root path already ends in a separator, so joining it with another would give "//TEST.COM".
  ASSERT_TRUE(dos_->ChangeDirectory("/"));
  PutVtx();
  dos_->PutFile("TEST.ORG", old_);
  const Outcome outcome = Extract('X');
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_NE(dos_->stdout_output().find(Congratulation("/TEST.COM")), std::string::npos);
}

TEST_F(ExtractTest, LargeLayoutAndALeadBlock) {
  old_ = RandomBytes(200000, 9);
  new_ = old_;
  // Changes seven bytes, at 0, 30000 and so on up to 180000. The long equal stretches between them
  // exercise copies under the large layout.
  for (std::size_t i = 0; i < new_.size(); i += 30000) new_[i] ^= 1;
  // The fixture built its fields from the small files, so they must be made again; the check below
  // confirms that 200000 bytes did select the large layout.
  fields_ = FieldsFor(old_, new_);
  ASSERT_EQ(fields_.position_bits, 18);
  // These bytes stand before the header, so probing at the start of the file finds none and
  // ReadVtxHeader has to go through SkipLeadBlock.
  Bytes vtx = {0x1A, 0x03, 0x00, 'a', 'b', 'c'};
  const Bytes body = Vtx(fields_);
  vtx.insert(vtx.end(), body.begin(), body.end());
  dos_->PutFile("TEST.VTX", vtx);
  dos_->PutFile("TEST.ORG", old_);
  const Outcome outcome = Extract('X');
  EXPECT_EQ(outcome.exit_code, 0);
  ExpectNewFileRebuilt("TEST.COM");
}

}  // namespace
}  // namespace verto::extract
