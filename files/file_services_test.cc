// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "files/file_services.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error_stop.h"
#include "files/fake_dos.h"

namespace verto::files {
namespace {

using Fault = FakeDos::Fault;

// The span points into the caller's text and copies nothing, so the text must outlive the call it
// is passed to. The string literals used below do. The cast is needed because the services take
// bytes, not characters.
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Runs body, which must end the program, and returns how it ended.
base::ProgramEnd ExpectStop(const std::function<void()>& body) {
  // A stop is a thrown base::ProgramEnd, which lets a test catch it, look at its exit code and
  // text, and then examine what the services left behind.
  try {
    body();
  } catch (const base::ProgramEnd& end) {
    return end;
  }
  // A body that returns is recorded as a failure without leaving the test. The caller then gets an
  // end with code 0 and no text, so its own check for, say, code 36 fails as well instead of
  // reading something undefined.
  ADD_FAILURE() << "the program did not stop";
  return base::ProgramEnd(0, "");
}

// Opens record on a fresh file made beside name, as the commands make the
// files they write: it is called name + ".)1(" and shown as name.
void MakeBeside(FileServices& files, FileRecord& record, const std::string& name) {
  // ASSERT_TRUE leaves just the function it stands in, here this helper. After a failure the
  // calling test runs on with a record that was not made, so the first failure reported is the one
  // to look at.
  Destination destination;
  ASSERT_TRUE(files.FindDestination(name, &destination));
  ASSERT_TRUE(files.CreateBeside(record, destination, name, name));
}

// The order of the members matters. The services work on dos_ until they are destroyed, and
// release the directories they hold at that point, so dos_ must be built first and go last.
// record_ is a reference to a record owned by files_, so it must follow files_.
class FileServicesTest : public ::testing::Test {
 protected:
  FakeDos dos_;
  FileServices files_{dos_};
  FileRecord& record_ = files_.new_file();
};

TEST_F(FileServicesTest, OpenByModes) {
  ASSERT_TRUE(dos_.PutFile("OLD.DAT", "contents"));
  struct Case {
    const char* modes;
    const char* name;
    bool opens;
    // Counts the open requests that reached DOS, which separates a refusal by DOS from a mode
    // string with nothing to try. "A:OLD.DAT" is asked for once and refused, while "X" fails with
    // no request at all.
    int open_calls;
  } cases[] = {
      {"I", "OLD.DAT", true, 1},  {"I", "MISSING", false, 1},   {"", "OLD.DAT", false, 0},
      {"XI", "old.dat", true, 1}, {"IO", "NEW.DAT", false, 1},  {"X", "OLD.DAT", false, 0},
      {"O", "OLD.DAT", false, 0}, {"I", "A:OLD.DAT", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.modes) + " " + c.name);
    dos_.ClearCalls();
    // A new record for each case is essential: a failed open leaves the open state as it was, so a
    // shared record could look open because of an earlier case.
    FileRecord record;
    EXPECT_EQ(files_.OpenByModes(record, c.modes, c.name), c.opens);
    EXPECT_EQ(record.is_open(), c.opens);
    EXPECT_EQ(record.file_name, c.name);
    EXPECT_EQ(record.open_dir, "/work");
    EXPECT_EQ(dos_.CallsOf(CallKind::kOpen).size(), static_cast<std::size_t>(c.open_calls));
    if (record.is_open()) files_.CloseRecord(record);
  }
  EXPECT_EQ(dos_.open_file_count(), 0);
  // No letter writes: a file to write is made fresh, never created or
  // truncated by name.
  EXPECT_TRUE(dos_.CallsOf(CallKind::kCreate).empty());
  EXPECT_TRUE(dos_.CallsOf(CallKind::kCreateNew).empty());
  EXPECT_EQ(dos_.GetFileText("OLD.DAT"), "contents");
}

// The name is stored whether or not the open succeeds, but the handle changes only on success.
// After the failed second open the record says "B" while its handle still belongs to "A". Callers
// must therefore go by the return value, not by is_open(), to learn whether the latest open
// worked.
TEST_F(FileServicesTest, FailedOpenLeavesIsOpenAsItWas) {
  ASSERT_TRUE(dos_.PutFile("A", "a"));
  ASSERT_TRUE(files_.OpenByModes(record_, "I", "A"));
  const Handle first = record_.handle;
  EXPECT_FALSE(files_.OpenByModes(record_, "I", "B"));
  EXPECT_TRUE(record_.is_open());
  EXPECT_EQ(record_.file_name, "B");
  EXPECT_EQ(record_.handle, first);
}

// A name holds at most 79 characters. The 83 given here lose "TAIL", and the cut name is both what
// the record keeps and what DOS is asked for, so the two cannot disagree.
TEST_F(FileServicesTest, LongNamesAreCutAndEndAtTheirNul) {
  const std::string name79(79, 'N');
  ASSERT_TRUE(dos_.PutFile(name79, "n"));
  ASSERT_TRUE(files_.OpenByModes(record_, "I", name79 + "TAIL"));
  EXPECT_EQ(record_.file_name, name79);
  EXPECT_EQ(dos_.CallsOf(CallKind::kOpen).back().name, name79);
  files_.CloseRecord(record_);

  // DOS sees a name only up to its first NUL.
  ASSERT_TRUE(dos_.PutFile("X.TXT", "x"));
  // The explicit length of 10 covers five characters, the NUL and ".EXE". Without it the string
  // would already end at the NUL and the test would show nothing.
  ASSERT_TRUE(files_.OpenByModes(record_, "I", std::string("X.TXT\0.EXE", 10)));
  EXPECT_EQ(record_.file_name, "X.TXT");
  EXPECT_EQ(dos_.CallsOf(CallKind::kOpen).back().name, "X.TXT");
}

TEST_F(FileServicesTest, NoHandleLeftStopsWithMessage36) {
  // With no handle to be had, the open ends the program instead of returning false as it does for
  // a missing file. The message number is also the exit code.
  dos_.set_max_open_files(0);
  base::ProgramEnd end = ExpectStop([&] { (void)files_.OpenByModes(record_, "IO", "NEW"); });
  EXPECT_EQ(end.exit_code(), 36);
  EXPECT_EQ(end.error_text(), base::ErrorText(36, ""));
  EXPECT_TRUE(dos_.CallsOf(CallKind::kCreate).empty());  // Later letters are not tried.
}

TEST_F(FileServicesTest, OpenDirIsKeptWhole) {
  // The path has 6 + 70 + 1 + 40 = 117 characters, well past the 79 at which file names are cut,
  // so that limit must not be applied to open_dir. The directory is recorded although the open
  // itself fails.
  const std::string deep = "/work/" + std::string(70, 'd') + "/" + std::string(40, 'e');
  ASSERT_TRUE(dos_.MakeDirectory(deep));
  ASSERT_TRUE(dos_.ChangeDirectory(deep));
  EXPECT_FALSE(files_.OpenByModes(record_, "I", "F"));
  EXPECT_EQ(record_.open_dir, deep);
}

TEST_F(FileServicesTest, ReadBlockReturnsWhatArrived) {
  ASSERT_TRUE(dos_.PutFile("IN", "0123456789"));
  ASSERT_TRUE(files_.OpenByModes(record_, "I", "IN"));
  // Ten bytes read through a buffer of eight arrive as 8, then 2, then 0. Each read fills the
  // buffer from its start, so after the second one '8' and '9' are in front and the rest is left
  // over from the first. Callers must use the returned count, not the buffer's size.
  std::vector<std::uint8_t> buffer(8);
  EXPECT_EQ(files_.ReadBlock(record_, buffer), 8);
  EXPECT_EQ(files_.ReadBlock(record_, buffer), 2);
  EXPECT_EQ(buffer[1], '9');
  EXPECT_EQ(files_.ReadBlock(record_, buffer), 0);  // End of file is no error.

  // The fault hits the next read, although three were made before it was added, and is then used
  // up: the large read further down gets all ten bytes again.
  dos_.AddFault({.kind = CallKind::kRead, .short_count = 3});
  files_.SeekTo(record_, 0);
  EXPECT_EQ(files_.ReadBlock(record_, buffer), 3);  // A short read is the caller's business.

  std::vector<std::uint8_t> big(70000);
  files_.SeekTo(record_, 0);
  EXPECT_EQ(files_.ReadBlock(record_, big), 10);
  // One request asks for at most 65535 bytes, so the 70000 wanted are cut to that. A caller with a
  // larger buffer must be ready for a result smaller than its buffer even in the middle of a file.
  EXPECT_EQ(dos_.CallsOf(CallKind::kRead).back().count, 0xFFFFu);
}

TEST_F(FileServicesTest, ReadErrorStopsWithMessage32NamingTheFile) {
  ASSERT_TRUE(dos_.PutFile("IN.DAT", "0123456789"));
  ASSERT_TRUE(files_.OpenByModes(record_, "I", "in.dat"));
  dos_.AddFault({.kind = CallKind::kRead, .name = "IN.DAT", .error = DosError::kReadFault});
  std::vector<std::uint8_t> buffer(4);
  base::ProgramEnd end = ExpectStop([&] { (void)files_.ReadBlock(record_, buffer); });
  EXPECT_EQ(end.exit_code(), 32);
  // The message shows the name as the caller spelled it, not as the directory has it.
  EXPECT_EQ(end.error_text(), base::ErrorText(32, "in.dat"));
  EXPECT_TRUE(dos_.Exists("IN.DAT"));  // A failed read removes nothing.
}

TEST_F(FileServicesTest, WriteBlockWritesEveryByte) {
  MakeBeside(files_, record_, "OUT");
  files_.WriteBlock(record_, Bytes("abc"));
  // An empty block must neither count as a short write nor disturb the position, so that "de"
  // still lands directly behind "abc".
  files_.WriteBlock(record_, {});  // Zero bytes are a complete write.
  files_.WriteBlock(record_, Bytes("de"));
  EXPECT_EQ(dos_.GetFileText("OUT.)1("), "abcde");
}

// Each way a write can fail: the file is closed and removed before the stop.
TEST_F(FileServicesTest, FailedWriteClosesAndDeletesThenStops) {
  // In each case the first write of three bytes succeeds and the second, of four, fails. An error
  // reported by DOS gives message 33. A write that reports no error but takes fewer bytes than
  // asked gives 34, which is also how a full disk shows itself: KEEP's two bytes and "abc" fill
  // the capacity of five, leaving no room for "defg".
  struct Case {
    const char* what;
    std::function<void(FakeDos&)> arrange;
    int message;
  } cases[] = {
      {"write error",
       [](FakeDos& d) {
         d.AddFault({.kind = CallKind::kWrite, .nth = 2, .error = DosError::kWriteFault});
       },
       33},
      {"short write",
       [](FakeDos& d) { d.AddFault({.kind = CallKind::kWrite, .nth = 2, .short_count = 1}); }, 34},
      {"full disk", [](FakeDos& d) { d.set_disk_capacity(5); }, 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own DOS, since a fault or a disk limit left from one case would change
    // the next.
    FakeDos dos;
    ASSERT_TRUE(dos.PutFile("KEEP", "kk"));
    FileServices files(dos);
    FileRecord& vtx = files.vtx_file();
    MakeBeside(files, vtx, "out.vtx");
    c.arrange(dos);
    files.WriteBlock(vtx, Bytes("abc"));
    base::ProgramEnd end = ExpectStop([&] { files.WriteBlock(vtx, Bytes("defg")); });
    EXPECT_EQ(end.exit_code(), c.message);
    // The user is told the final name, "out.vtx", not the temporary name the bytes were really
    // written under.
    EXPECT_EQ(end.error_text(), base::ErrorText(static_cast<std::uint8_t>(c.message), "out.vtx"));
    EXPECT_FALSE(vtx.is_open());
    EXPECT_EQ(dos.open_file_count(), 0);
    // KEEP alone remains, which shows both that the unfinished output is gone and that the
    // clean-up touches nothing else.
    EXPECT_EQ(dos.ListFiles(), std::vector<std::string>{"/work/KEEP"});
  }
}

// The file is made in /work and the current directory then changes to one holding files of the
// same names. The delete must go through the directory kept from the time the file was made.
// Resolving the name anew would remove a file that belongs to someone else.
TEST_F(FileServicesTest, FailedWriteDeletesInTheDirectoryOfTheOpen) {
  ASSERT_TRUE(dos_.MakeDirectory("/elsewhere"));
  ASSERT_TRUE(dos_.PutFile("/elsewhere/OUT", "not ours"));
  ASSERT_TRUE(dos_.PutFile("/elsewhere/OUT.)1(", "not ours either"));
  MakeBeside(files_, record_, "OUT");
  ASSERT_TRUE(dos_.ChangeDirectory("/elsewhere"));
  dos_.AddFault({.kind = CallKind::kWrite, .error = DosError::kWriteFault});
  (void)ExpectStop([&] { files_.WriteBlock(record_, Bytes("x")); });
  EXPECT_FALSE(dos_.Exists("/work/OUT.)1("));
  EXPECT_EQ(dos_.GetFileText("/elsewhere/OUT"), "not ours");
  EXPECT_EQ(dos_.GetFileText("/elsewhere/OUT.)1("), "not ours either");
  // The delete reaches the other directory without changing into it, so the program's current
  // directory stays as the caller set it.
  EXPECT_EQ(dos_.CurrentDirectory(), "/elsewhere");
}

// Attributes are set and read by name, so they work on a record that is already closed. The name
// is looked up in the directory of the open, which keeps the file of the same name in /other out
// of reach.
TEST_F(FileServicesTest, ByNameOperationsReachTheFileOfTheOpen) {
  ASSERT_TRUE(dos_.PutFile("/work/F.TXT", "ours"));
  ASSERT_TRUE(dos_.PutFile("/other/F.TXT", "theirs"));
  ASSERT_TRUE(files_.OpenByModes(record_, "I", "f.txt"));
  files_.CloseRecord(record_);
  ASSERT_TRUE(dos_.ChangeDirectory("/other"));

  files_.SetAttributes(record_, kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(files_.GetAttributes(record_), kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(dos_.AttributesOf("/other/F.TXT"), kAttrArchive);
  // Taking the read-only attribute off again must work too: being read-only does not block a
  // change of attributes.
  files_.SetAttributes(record_, kAttrArchive);
  EXPECT_EQ(dos_.AttributesOf("/work/F.TXT"), kAttrArchive);
  EXPECT_EQ(dos_.CurrentDirectory(), "/other");
}

// Deleting a record's file removes only a file the program made and has not
// published, and only while the name still holds it.
TEST_F(FileServicesTest, DeleteRemovesOnlyWhatTheProgramMade) {
  ASSERT_TRUE(dos_.PutFile("IN.TXT", "the user's"));
  // A file opened by name was there before the run, so a request to close and delete it only
  // closes it.
  ASSERT_TRUE(files_.OpenByModes(record_, "I", "IN.TXT"));
  files_.CloseAndDeleteRecord(record_);
  EXPECT_EQ(dos_.GetFileText("IN.TXT"), "the user's");

  FileRecord& made = files_.vtx_file();
  MakeBeside(files_, made, "OUT");
  files_.CloseAndDeleteRecord(made);
  EXPECT_FALSE(dos_.Exists("OUT.)1("));

  // Another file has taken the name meanwhile: it stays.
  MakeBeside(files_, made, "OUT");
  files_.CloseRecord(made);
  // The same name now stands for a different file. Holding the right name is not enough for a
  // delete; the file under it must still be the one the record made.
  ASSERT_EQ(dos_.Delete(kCurrentDirectory, "OUT.)1("), DosError::kNone);
  ASSERT_TRUE(dos_.PutFile("OUT.)1(", "someone else's"));
  files_.DeleteRecordFile(made);
  EXPECT_EQ(dos_.GetFileText("OUT.)1("), "someone else's");
}

TEST_F(FileServicesTest, PositionsAndLength) {
  ASSERT_TRUE(dos_.PutFile("IN", "0123456789"));
  ASSERT_TRUE(files_.OpenByModes(record_, "I", "IN"));
  std::vector<std::uint8_t> buffer(3);
  files_.SeekTo(record_, 4);
  EXPECT_EQ(files_.CurrentPosition(record_), 4);
  EXPECT_EQ(files_.FileLength(record_), 10);
  // Asking for the length must put the position back. Otherwise the read that follows would start
  // elsewhere than at '4', and copying code that asks for a length midway would lose its place.
  EXPECT_EQ(files_.CurrentPosition(record_), 4);
  ASSERT_EQ(files_.ReadBlock(record_, buffer), 3);
  EXPECT_EQ(buffer[0], '4');
}

TEST_F(FileServicesTest, Stamps) {
  ASSERT_TRUE(dos_.PutFile("A", "a", 0x11112222));
  ASSERT_TRUE(files_.OpenByModes(record_, "I", "A"));
  EXPECT_EQ(files_.GetStamp(record_), 0x11112222u);
  files_.SetStamp(record_, 0x33334444);
  files_.CloseRecord(record_);
  // The stamp is set through the open handle and must survive the close, hence the check after
  // CloseRecord.
  EXPECT_EQ(dos_.StampOf("A"), 0x33334444u);
}

// Seek, position, size, close, delete, stamps and attributes report
// nothing: a failing request must not stop the program.
TEST_F(FileServicesTest, OtherFailuresAreIgnored) {
  ASSERT_TRUE(dos_.PutFile("F", "12345"));
  ASSERT_TRUE(files_.OpenByModes(record_, "I", "F"));
  for (CallKind kind : {CallKind::kSeek, CallKind::kClose, CallKind::kGetStamp, CallKind::kSetStamp,
                        CallKind::kGetAttributes, CallKind::kSetAttributes}) {
    // These faults stay in force for every later request of their kind, so each call below meets
    // one. The queries then answer 0, which a caller cannot tell from a real position, length,
    // stamp or attribute value of 0.
    dos_.AddFault({.kind = kind, .every_from_nth = true, .error = DosError::kGeneralFailure});
  }
  files_.SeekTo(record_, 3);
  EXPECT_EQ(files_.CurrentPosition(record_), 0);
  EXPECT_EQ(files_.FileLength(record_), 0);
  EXPECT_EQ(files_.GetStamp(record_), 0u);
  files_.SetStamp(record_, 1);
  EXPECT_EQ(files_.GetAttributes(record_), 0);
  files_.SetAttributes(record_, kAttrReadOnly);
  files_.CloseRecord(record_);
  // The record counts as closed even though DOS refused the close, so no later step uses the
  // handle again.
  EXPECT_FALSE(record_.is_open());
  files_.DeleteRecordFile(record_);
  EXPECT_EQ(dos_.GetFileText("F"), "12345");
  // Closing a closed record makes no request: its old handle may be another file's by now.
  const std::size_t closes = dos_.CallsOf(CallKind::kClose).size();
  files_.CloseRecord(record_);
  EXPECT_EQ(dos_.CallsOf(CallKind::kClose).size(), closes);
}

TEST_F(FileServicesTest, CopyBytesInChunksOf8192) {
  std::string source(20000, '\0');
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(dos_.PutFile("SRC", source));
  struct Case {
    std::int32_t count;
    // The sizes asked for, not the sizes received. What is left goes down by the size asked: for
    // 30000 the third read gets just 3616 bytes, yet the fourth asks for 30000 - 3 * 8192 = 5424.
    // A count of 0 still makes one read, of 0 bytes.
    std::vector<std::uint32_t> reads;
    std::size_t copied;
  } cases[] = {
      {0, {0}, 0},
      {8192, {8192}, 8192},
      {8193, {8192, 1}, 8193},
      {30000, {8192, 8192, 8192, 5424}, 20000},  // The source ends early: no error.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    FileRecord& src = files_.old_file();
    FileRecord& dst = files_.work_file();
    ASSERT_TRUE(files_.OpenByModes(src, "I", "SRC"));
    MakeBeside(files_, dst, "DST");
    // Cleared after the set-up, so that the list of reads holds those of CopyBytes alone.
    dos_.ClearCalls();
    files_.CopyBytes(src, dst, c.count);
    std::vector<std::uint32_t> reads;
    for (const FakeDos::Call& call : dos_.CallsOf(CallKind::kRead)) reads.push_back(call.count);
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(dos_.GetFileText("DST.)1("), source.substr(0, c.copied));
    files_.CloseRecord(src);
    files_.CloseAndDeleteRecord(dst);
  }
}

// Where the host moves bytes, CopyBytes leaves the copy to it; what a
// failed move leaves goes on through reads and writes from where it
// stopped, with their messages.
TEST_F(FileServicesTest, CopyBytesLetsTheHostMoveThem) {
  std::string source(20000, '\0');
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(dos_.PutFile("SRC", source));
  dos_.set_moves_bytes(true);
  struct Case {
    const char* what;
    std::int32_t count;
    std::optional<FakeDos::Fault> fault;
    // Shows where the copy resumes. A move that stops after 1000 of 20000 bytes leaves 19000, read
    // as 8192, 8192 and 2616. One that fails at once leaves all 9000, read as 8192 and 808.
    // Reaching the end of the source is no failure, so nothing is read after it.
    std::vector<std::uint32_t> reads;  // after the move
    std::size_t copied;
  } cases[] = {
      {"all moved", 15000, {}, {}, 15000},
      {"the source ends early", 30000, {}, {}, 20000},
      {"the move stops part way",
       20000,
       FakeDos::Fault{.kind = CallKind::kMoveBytes, .short_count = 1000},
       {8192, 8192, 2616},
       20000},
      {"the move fails",
       9000,
       FakeDos::Fault{.kind = CallKind::kMoveBytes, .error = DosError::kAccessDenied},
       {8192, 808},
       9000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos_.ClearFaults();
    if (c.fault) dos_.AddFault(*c.fault);
    FileRecord& src = files_.old_file();
    FileRecord& dst = files_.work_file();
    ASSERT_TRUE(files_.OpenByModes(src, "I", "SRC"));
    MakeBeside(files_, dst, "DST");
    dos_.ClearCalls();
    files_.CopyBytes(src, dst, c.count);
    ASSERT_EQ(dos_.CallsOf(CallKind::kMoveBytes).size(), 1u);
    // The host is asked once for the whole count, not in chunks of 8192, even when that is more
    // than the source holds.
    EXPECT_EQ(dos_.CallsOf(CallKind::kMoveBytes)[0].count, static_cast<std::uint32_t>(c.count));
    std::vector<std::uint32_t> reads;
    for (const FakeDos::Call& call : dos_.CallsOf(CallKind::kRead)) reads.push_back(call.count);
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(dos_.GetFileText("DST.)1("), source.substr(0, c.copied));
    files_.CloseRecord(src);
    files_.CloseAndDeleteRecord(dst);
  }
}

// A full disk in the middle of a move ends as one in a write: the
// destination is closed and deleted, message 34 names it.
TEST_F(FileServicesTest, CopyBytesMovedOntoAFullDisk) {
  ASSERT_TRUE(dos_.PutFile("SRC", std::string(20000, 'x')));
  dos_.set_moves_bytes(true);
  // The source takes 20000 bytes of the disk, so 5000 bytes of the copy fit before it is full.
  dos_.set_disk_capacity(20000 + 5000);
  ASSERT_TRUE(files_.OpenByModes(files_.old_file(), "I", "SRC"));
  MakeBeside(files_, files_.vtx_file(), "DST");
  const base::ProgramEnd end =
      ExpectStop([&] { files_.CopyBytes(files_.old_file(), files_.vtx_file(), 20000); });
  EXPECT_EQ(end.exit_code(), 34);
  EXPECT_EQ(end.error_text(), base::ErrorText(34, "DST"));
  EXPECT_FALSE(dos_.Exists("DST.)1("));
  ASSERT_EQ(dos_.CallsOf(CallKind::kMoveBytes).size(), 1u);
  // The move itself reports a write fault, yet the program ends with 34 and not 33. The failed
  // move does not choose the message; the ordinary write that takes over and finds no room does.
  EXPECT_EQ(dos_.CallsOf(CallKind::kMoveBytes)[0].result, DosError::kWriteFault);
}

TEST_F(FileServicesTest, CopyBytesStartsAtTheCurrentPositions) {
  ASSERT_TRUE(dos_.PutFile("SRC", "abcdef"));
  ASSERT_TRUE(files_.OpenByModes(files_.old_file(), "I", "SRC"));
  MakeBeside(files_, files_.vtx_file(), "DST");
  files_.WriteBlock(files_.vtx_file(), Bytes("HEAD"));
  files_.SeekTo(files_.old_file(), 2);
  files_.CopyBytes(files_.old_file(), files_.vtx_file(), 3);
  // Neither file is rewound: "HEAD" stays in front, and the three bytes come from offset 2 of the
  // source.
  EXPECT_EQ(dos_.GetFileText("DST.)1("), "HEADcde");
}

TEST_F(FileServicesTest, CountMatchingFiles) {
  ASSERT_TRUE(dos_.PutFile("A.VTX", ""));
  ASSERT_TRUE(dos_.PutFile("B.VTX", ""));
  ASSERT_TRUE(dos_.MakeDirectory("DIR"));
  EXPECT_EQ(files_.CountMatchingFiles("MISSING"), 0);
  EXPECT_EQ(files_.CountMatchingFiles("a.vtx"), 1);
  EXPECT_EQ(files_.CountMatchingFiles("*.VTX"), 2);
  // A directory matches as well, so a count above zero does not prove that there is a file of that
  // name.
  EXPECT_GE(files_.CountMatchingFiles("DIR"), 1);
  (void)files_.CountMatchingFiles(std::string(79, 'N') + "*");
  // The 80 characters are cut to 79, which drops the star: the pattern turns into a plain name.
  EXPECT_EQ(dos_.CallsOf(CallKind::kCountMatches).back().name, std::string(79, 'N'));
}

// The end of a file written beside its final name: the requests come in the
// one order both commands rely on, and only the ones the completion asks for.
TEST_F(FileServicesTest, FinishAndPublishCompletesInOrder) {
  struct Case {
    const char* label;
    bool existing;  // A file is under the final name already.
    // Metadata comes from the file under the final name, so with a free name there is nothing to
    // copy and no request is made, even when this is set.
    bool take_metadata;
    // No value and a value of 0 differ: without a value no attribute request is made, while 0 is
    // set like any other.
    std::optional<std::uint16_t> attributes;
    bool replace;
    bool published;
    // The stamp, metadata, attributes, commit and identity all need the open handle, so they come
    // before the close. Explicit attributes follow the copied metadata and so have the last word.
    // The commit precedes the publish, so the data is written out before the final name leads to
    // it. Breaks are held only once a publish has succeeded.
    std::vector<CallKind> calls;
  } cases[] = {
      {"into a free name",
       false,
       true,
       std::nullopt,
       false,
       true,
       {CallKind::kSetStamp, CallKind::kCommit, CallKind::kIdentifyHandle, CallKind::kClose,
        CallKind::kPublish, CallKind::kHoldBreaks}},
      {"over a confirmed file",
       true,
       true,
       std::nullopt,
       true,
       true,
       {CallKind::kSetStamp, CallKind::kCopyMetadata, CallKind::kCommit, CallKind::kIdentifyHandle,
        CallKind::kClose, CallKind::kPublish, CallKind::kHoldBreaks}},
      {"with attributes",
       true,
       true,
       kAttrReadOnly,
       true,
       true,
       {CallKind::kSetStamp, CallKind::kCopyMetadata, CallKind::kSetHandleAttributes,
        CallKind::kCommit, CallKind::kIdentifyHandle, CallKind::kClose, CallKind::kPublish,
        CallKind::kHoldBreaks}},
      {"beside a file it may not replace",
       true,
       false,
       std::uint16_t{0},
       false,
       false,
       {CallKind::kSetStamp, CallKind::kSetHandleAttributes, CallKind::kCommit,
        CallKind::kIdentifyHandle, CallKind::kClose, CallKind::kPublish}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeDos dos;
    FileServices files(dos);
    if (c.existing) {
      ASSERT_TRUE(dos.PutFile("OUT.DAT", "old"));
    }
    Destination destination;
    ASSERT_TRUE(files.FindDestination("OUT.DAT", &destination));
    FileRecord& record = files.new_file();
    ASSERT_TRUE(files.CreateBeside(record, destination, "STEM", "OUT.DAT"));
    files.WriteBlock(record, Bytes("new"));
    // Kept now because a successful publish changes the record's file_name to the final name.
    const std::string temporary = record.file_name;

    Completion completion;
    completion.stamp = 0x12345678;
    completion.take_metadata = c.take_metadata;
    completion.attributes = c.attributes;
    completion.replace = c.replace;
    dos.ClearCalls();
    EXPECT_EQ(files.FinishAndPublish(record, destination, completion), c.published);

    std::vector<CallKind> kinds;
    for (const FakeDos::Call& call : dos.calls()) {
      // Break polls may fall between any two requests and are no part of the promised order.
      if (call.kind == CallKind::kPollBreak) continue;
      kinds.push_back(call.kind);
      if (call.kind == CallKind::kSetStamp) {
        EXPECT_EQ(call.value, 0x12345678);
      }
      if (call.kind == CallKind::kSetHandleAttributes) {
        EXPECT_EQ(call.name, temporary);
        EXPECT_EQ(call.value, c.attributes.value_or(0xFFFF));
      }
    }
    EXPECT_EQ(kinds, c.calls);
    EXPECT_FALSE(record.is_open());
    // When the publish is refused, the record stays temporary, so the end of the program still
    // removes the new file. The old file keeps its contents.
    EXPECT_EQ(record.temporary(), !c.published);
    const std::string where = c.published ? "OUT.DAT" : temporary;
    EXPECT_EQ(record.file_name, where);
    EXPECT_EQ(dos.GetFileText(where), "new");
    EXPECT_EQ(dos.StampOf(where), 0x12345678u);
    EXPECT_EQ(dos.GetFileText("OUT.DAT"), c.published ? "new" : "old");
  }
}

// The state a record is in after each way through FileServices, and what
// that state tells: open, temporary (the end removes it while it is the
// file made), to be deleted (the end deletes it).
TEST(FileRecordStateTest, EachStepLeavesTheRecordInOneState) {
  using State = RecordState;
  enum class Step { kClose, kDelete, kCloseAndDelete, kPublish, kKeep };
  struct Case {
    const char* label;
    bool beside;  // made by CreateBeside, else opened by name
    std::vector<Step> steps;
    State state;
    // file_left is looked up under the name the record has at the end, which after a publish is
    // the final name and not the one the file was made under.
    bool open, temporary, delete_pending, file_left;
  } cases[] = {
      {"opened", false, {}, State::kOpen, true, false, false, true},
      {"opened, closed", false, {Step::kClose}, State::kClosed, false, false, false, true},
      // A file the run did not make stays whatever is asked.
      {"opened, closed, deleted",
       false,
       {Step::kClose, Step::kDelete},
       State::kClosed,
       false,
       false,
       false,
       true},
      {"opened, closed and deleted",
       false,
       {Step::kCloseAndDelete},
       State::kClosed,
       false,
       false,
       false,
       true},
      {"made", true, {}, State::kTemporary, true, true, false, true},
      {"made, closed", true, {Step::kClose}, State::kClosedTemporary, false, true, false, true},
      {"made, closed and deleted",
       true,
       {Step::kCloseAndDelete},
       State::kClosed,
       false,
       false,
       false,
       false},
      {"made, closed, published",
       true,
       {Step::kClose, Step::kPublish},
       State::kClosed,
       false,
       false,
       false,
       true},
      {"made, closed, kept",
       true,
       {Step::kClose, Step::kKeep},
       State::kClosed,
       false,
       false,
       false,
       true},
      {"made, kept while open", true, {Step::kKeep}, State::kOpen, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeDos dos;
    FileServices files(dos);
    ASSERT_TRUE(dos.PutFile("IN.DAT", "in"));
    Destination destination;
    ASSERT_TRUE(files.FindDestination("OUT.DAT", &destination));
    FileRecord& record = files.new_file();
    if (c.beside) {
      ASSERT_TRUE(files.CreateBeside(record, destination, "STEM", ""));
    } else {
      ASSERT_TRUE(files.OpenByModes(record, "I", "IN.DAT"));
    }
    const std::string made = record.file_name;
    for (Step step : c.steps) {
      switch (step) {
        case Step::kClose:
          files.CloseRecord(record);
          break;
        case Step::kDelete:
          files.DeleteRecordFile(record);
          break;
        case Step::kCloseAndDelete:
          files.CloseAndDeleteRecord(record);
          break;
        case Step::kPublish:
          ASSERT_TRUE(files.PublishRecord(record, destination, false));
          break;
        case Step::kKeep:
          files.KeepRecord(record);
          break;
      }
    }
    EXPECT_EQ(record.state, c.state);
    EXPECT_EQ(record.is_open(), c.open);
    EXPECT_EQ(record.temporary(), c.temporary);
    EXPECT_EQ(record.delete_pending(), c.delete_pending);
    EXPECT_EQ(dos.open_file_count(), c.open ? 1 : 0);
    EXPECT_EQ(dos.Exists(record.file_name), c.file_left);
    // Among the files that remain and are no longer temporary, a changed name singles out the
    // published one. A kept file stays under the name it was made with.
    if (c.beside && c.file_left && !c.temporary && record.file_name != made) {
      EXPECT_FALSE(dos.Exists(made));  // published: moved, not copied
    }
  }
}

TEST(FileServicesLifetimeTest, HeldDirectoriesAreReleased) {
  FakeDos dos;
  ASSERT_TRUE(dos.PutFile("A", "a"));
  {
    FileServices files(dos);
    // Declared after the services, so it is destroyed before them at the closing brace.
    FileRecord spare;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(files.OpenByModes(files.new_file(), "I", "A"));
      files.CloseRecord(files.new_file());
    }
    EXPECT_FALSE(files.OpenByModes(spare, "", "X"));
    // Opening again replaces the directory a record holds, so three opens of new_file() count
    // once. The second one belongs to spare, whose open failed without a request but still
    // recorded its directory.
    EXPECT_EQ(dos.held_directory_count(), 2);  // One per record, not one per open.
  }
  EXPECT_EQ(dos.held_directory_count(), 0);
}

TEST(FileServicesBreakTest, BreakDuringAnOperationEndsTheProgram) {
  FakeDos dos;
  ASSERT_TRUE(dos.PutFile("A", "a"));
  FileServices files(dos);
  ASSERT_TRUE(files.OpenByModes(files.old_file(), "I", "A"));
  // The break is merely noted here. It takes effect inside the next operation, the read below,
  // which ends the program with code 255 and no message text.
  dos.RequestBreak();
  std::vector<std::uint8_t> buffer(1);
  base::ProgramEnd end = ExpectStop([&] { (void)files.ReadBlock(files.old_file(), buffer); });
  EXPECT_EQ(end.exit_code(), 255);
  EXPECT_EQ(end.error_text(), "");
}

}  // namespace
}  // namespace verto::files
