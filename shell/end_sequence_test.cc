// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#include "shell/end_sequence.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error_stop.h"
#include "files/fake_dos.h"
#include "files/file_services.h"

namespace verto::shell {
namespace {

using files::CallKind;
using files::FakeDos;

// Makes record a fresh file beside name, as Create makes its difference
// file and work file.
void MakeBeside(files::FileServices& files, files::FileRecord& record, const std::string& name,
                std::string_view stem) {
  files::Destination destination;
  ASSERT_TRUE(files.FindDestination(name, &destination));
  ASSERT_TRUE(files.CreateBeside(record, destination, stem, name));
}

// The four records open as a Create run has them: new and old read, the
// difference file and the work file written.
class EndSequenceTest : public ::testing::Test {
 protected:
  EndSequenceTest() {
    dos_.PutFile("NEW.COM", "new");
    dos_.PutFile("OLD.ORG", "old");
    console_.Open();
    EXPECT_TRUE(files_.OpenByModes(files_.new_file(), "I", "NEW.COM"));
    EXPECT_TRUE(files_.OpenByModes(files_.old_file(), "I", "OLD.ORG"));
    MakeBeside(files_, files_.vtx_file(), "NEW.VTX", "LZSS_VTX");
    MakeBeside(files_, files_.work_file(), "LZSS_WRK.)1(", "LZSS_WRK");
    dos_.ClearCalls();
  }

  std::vector<std::string> ClosedNames() const {
    std::vector<std::string> names;
    for (const FakeDos::Call& call : dos_.CallsOf(CallKind::kClose)) names.push_back(call.name);
    return names;
  }

  FakeDos dos_;
  Console console_{dos_};
  files::FileServices files_{dos_};
};

TEST_F(EndSequenceTest, ClosesInOrderDeletesWhatItMadeThenPrintsTheText) {
  console_.StdOutWriteLine("a line on standard output");
  RunEndSequence(files_, console_, "\r\nNEW.VTX Error in Writing(ErrCode=33)");

  EXPECT_EQ(ClosedNames(),
            (std::vector<std::string>{"NEW.COM", "OLD.ORG", "LZSS_VTX.)1(", "LZSS_WRK.)1("}));
  EXPECT_EQ(dos_.open_file_count(), 0);
  EXPECT_EQ(dos_.ListFiles(), (std::vector<std::string>{"/work/NEW.COM", "/work/OLD.ORG"}));
  EXPECT_EQ(dos_.console_output(), "\r\nNEW.VTX Error in Writing(ErrCode=33)\x07\r\n");

  // The text goes out after the last file operation, and last of all:
  // standard output was passed on as it was written.
  const auto& calls = dos_.calls();
  std::size_t last_delete = 0, text = 0, stdout_write = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].kind == CallKind::kDeleteIfSame) last_delete = i;
    if (calls[i].kind == CallKind::kWrite && calls[i].handle == files::kConsoleHandle) text = i;
    if (calls[i].kind == CallKind::kWrite && calls[i].handle == files::kStdOutHandle) {
      stdout_write = i;
    }
  }
  EXPECT_LT(last_delete, text);
  EXPECT_LT(stdout_write, last_delete);
  EXPECT_EQ(dos_.stdout_output(), "a line on standard output\r\n");
}

TEST_F(EndSequenceTest, AKeptFileIsNotDeletedAndNoTextMeansNoOutput) {
  files_.KeepRecord(files_.vtx_file());
  files_.KeepRecord(files_.work_file());
  dos_.ClearCalls();
  RunEndSequence(files_, console_, "");
  EXPECT_TRUE(dos_.CallsOf(CallKind::kDeleteIfSame).empty());
  EXPECT_TRUE(dos_.Exists("LZSS_VTX.)1("));
  EXPECT_TRUE(dos_.Exists("LZSS_WRK.)1("));
  EXPECT_EQ(dos_.open_file_count(), 0);
  EXPECT_EQ(dos_.console_output(), "");
}

TEST_F(EndSequenceTest, FailuresAreIgnored) {
  dos_.AddFault(
      {.kind = CallKind::kClose, .every_from_nth = true, .error = files::DosError::kInvalidHandle});
  dos_.AddFault({.kind = CallKind::kDeleteIfSame, .error = files::DosError::kAccessDenied});
  dos_.AddFault(
      {.kind = CallKind::kWrite, .name = "<console>", .error = files::DosError::kWriteFault});
  RunEndSequence(files_, console_, "\r\nAborted(ErrCode=37)");
  EXPECT_EQ(ClosedNames().size(), 4u);
  EXPECT_EQ(dos_.CallsOf(CallKind::kDeleteIfSame).size(), 2u);  // The second still tried.
  EXPECT_FALSE(dos_.Exists("LZSS_WRK.)1("));
  EXPECT_FALSE(files_.work_file().is_open());
  EXPECT_EQ(dos_.console_output(), "");  // The one write of the text failed.
}

// A break while a file is being closed and deleted (a difference file
// given up, a result known to be wrong) leaves it marked: the end sequence
// still deletes it.
TEST(EndSequenceBreakTest, ABreakInsideCloseAndDeleteStillDeletesTheFile) {
  for (int n = 1; n <= 2; ++n) {  // at the close, at the delete
    SCOPED_TRACE("break at call " + std::to_string(n));
    FakeDos dos;
    Console console(dos);
    files::FileServices files(dos);
    files::FileRecord& vtx = files.vtx_file();
    files::Destination destination;
    ASSERT_TRUE(files.FindDestination("NEW.VTX", &destination));
    ASSERT_TRUE(files.CreateBeside(vtx, destination, "NEW", "NEW.VTX"));
    const std::string name = vtx.file_name;
    dos.RequestBreakAtCall(n);
    EXPECT_THROW(files.CloseAndDeleteRecord(vtx), base::ProgramEnd);
    RunEndSequence(files, console, "");
    EXPECT_EQ(dos.open_file_count(), 0);
    EXPECT_FALSE(dos.Exists(name));
  }
}

// A break may arrive at any call of the end sequence: it is absorbed, every
// step still completes, and the text (longer than one console buffer)
// appears once and whole.
TEST(EndSequenceBreakTest, BreakAtAnyCallStillCompletesEverything) {
  const std::string text = "\r\n" + std::string(150, 'N') + " Error in Open(ErrCode=31)";
  for (int n = 1; n <= 20; ++n) {
    SCOPED_TRACE(n);
    FakeDos dos;
    dos.PutFile("OLD.ORG", "old");
    Console console(dos);
    files::FileServices files(dos);
    console.Open();
    ASSERT_TRUE(files.OpenByModes(files.old_file(), "I", "OLD.ORG"));
    MakeBeside(files, files.work_file(), "LZSS_WRK.)1(", "LZSS_WRK");
    console.StdOutWriteLine("usage");
    dos.RequestBreakAtCall(n);
    RunEndSequence(files, console, text);
    EXPECT_EQ(dos.open_file_count(), 0);
    EXPECT_FALSE(dos.Exists("LZSS_WRK.)1("));
    EXPECT_EQ(dos.console_output(), text + "\x07\r\n");
    EXPECT_EQ(dos.stdout_output(), "usage\r\n");
  }
}

// Every way out of a command ends alike: its exit code, its text last on the
// console, and the end sequence run (files closed, the work file gone).
TEST_F(EndSequenceTest, RunToEndEndsEveryWayOutTheSameWay) {
  struct Case {
    const char* what;
    std::function<void()> body;
    int exit_code;
    std::string error_text;
  };
  const Case cases[] = {
      {"return", [] {}, 0, ""},
      {"error stop", [] { base::ErrorStop(base::Msg::kErrorInOpen, "OLD.ORG"); }, 31,
       "\r\nOLD.ORG Error in Open(ErrCode=31)"},
      {"declined", [] { base::EndProgram(base::kExitDeclinedExtract); }, 2, ""},
      {"memory", [] { throw std::bad_alloc(); }, 38,
       "\r\n  4096 bytes are free memory. DOS memory is not enough(ErrCode=38)"},
      {"fault", [] { throw std::logic_error("fault"); }, base::kExitInternalFault,
       "\r\n(ErrCode=254)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDos dos;
    dos.set_free_memory_bytes(4096);
    Console console(dos);
    files::FileServices files(dos);
    console.Open();
    MakeBeside(files, files.work_file(), "LZSS_WRK.)1(", "LZSS_WRK");
    const RunEnd end = RunToEnd(files, console, c.body);
    EXPECT_EQ(end.exit_code, c.exit_code);
    EXPECT_EQ(end.error_text, c.error_text);
    EXPECT_EQ(dos.console_output(), c.error_text.empty() ? "" : c.error_text + "\x07\r\n");
    EXPECT_EQ(dos.open_file_count(), 0);
    EXPECT_FALSE(dos.Exists("LZSS_WRK.)1("));
  }
}

}  // namespace
}  // namespace verto::shell
