// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#include "shell/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "files/fake_dos.h"
#include "image/crc16.h"
#include "shell/program.h"
#include "shell/screens.h"

namespace verto::shell {
namespace {

using files::FakeDos;

// Puts the program name in front, since TakeOptions starts reading at index 1, and runs the whole
// program on the given host; the result is its exit code. The vector is taken by value, so a table
// row passed in keeps its own arguments. It holds bare pointers, so the texts must outlive the
// call, as string literals do.
int RunWithArguments(std::vector<const char*> arguments, FakeDos& dos) {
  arguments.insert(arguments.begin(), "verto");
  return RunProgram(static_cast<int>(arguments.size()), arguments.data(), dos);
}

// Each row gives an argument list and the whole result expected of it. Matching is exact, so
// "--helpx" and "--HELP" end the options and stay in rest, and so does a "--yes" that follows a
// command letter. In the last row --info takes the next argument whatever it looks like: the first
// "--yes" sets the flag, the second becomes the file name.
TEST(TakeOptionsTest, OnlyWholeOptionsBeforeTheCommandCount) {
  const struct {
    std::vector<const char*> argv;
    Options::Action action;
    bool yes;
    std::string info_fname;
    std::vector<std::string> rest;
  } cases[] = {
      {{"verto", "x", "test"}, Options::Action::kNone, false, "", {"x", "test"}},
      {{"verto", "--yes", "x", "test"}, Options::Action::kNone, true, "", {"x", "test"}},
      {{"verto", "x", "--yes", "test"}, Options::Action::kNone, false, "", {"x", "--yes", "test"}},
      {{"verto", "--helpx"}, Options::Action::kNone, false, "", {"--helpx"}},
      {{"verto", "--HELP"}, Options::Action::kNone, false, "", {"--HELP"}},
      {{"verto", "--help"}, Options::Action::kHelp, false, "", {}},
      {{"verto", "--version", "c"}, Options::Action::kVersion, false, "", {"c"}},
      {{"verto", "--yes", "--info", "--yes"}, Options::Action::kInfo, true, "--yes", {}},
  };
  for (const auto& c : cases) {
    const Options options = TakeOptions(static_cast<int>(c.argv.size()), c.argv.data());
    // Every row has at least one argument after the program name, so argv[1] exists and can label
    // a failure.
    EXPECT_EQ(options.action, c.action) << c.argv[1];
    EXPECT_EQ(options.yes, c.yes) << c.argv[1];
    EXPECT_EQ(options.info_fname, c.info_fname) << c.argv[1];
    EXPECT_EQ(options.rest, c.rest) << c.argv[1];
  }
  // With argc 2 and --info at index 1, the test i + 1 >= argc holds, so no argument is read past
  // the end.
  const char* missing[] = {"verto", "--info"};
  EXPECT_TRUE(TakeOptions(2, missing).info_fname_missing);
}

TEST(OptionsTest, HelpIsTheLongHelpScreenAndVersionTheBannerAndLicence) {
  FakeDos by_letter;
  ASSERT_EQ(RunProgram("h", by_letter), 0);
  FakeDos by_option;
  EXPECT_EQ(RunWithArguments({"--help"}, by_option), 0);
  // The third host gets the screen straight from ShowLongHelp, without the option parsing, as the
  // reference for what --help must print.
  FakeDos screen;
  Console console(screen);
  console.Open();
  ShowLongHelp(console);
  EXPECT_EQ(by_option.stdout_output(), screen.stdout_output());
  // The long screen has to begin with the screen of the letter h and then differ from it, which
  // together means that it goes on where the short one stops.
  EXPECT_TRUE(by_option.stdout_output().starts_with(by_letter.stdout_output()));
  EXPECT_NE(by_option.stdout_output(), by_letter.stdout_output());
  EXPECT_EQ(by_option.console_output(), "");

  FakeDos version;
  EXPECT_EQ(RunWithArguments({"--version"}, version), 0);
  EXPECT_EQ(version.stdout_output(),
            "VERTO version 1.0.0  binary difference file creator and extractor\r\n"
            "VERTO is free software, released under the MIT licence.\r\n");
  EXPECT_EQ(version.console_output(), "");

  // Today's meaning of an argument that is no option stays.
  FakeDos named;
  // The same word goes in once as an argument and once as a command tail, each on its own host, so
  // that exit code and console text can be compared without either run affecting the other.
  FakeDos letter;
  EXPECT_EQ(RunWithArguments({"--helper"}, named), RunProgram("--helper", letter));
  EXPECT_EQ(named.console_output(), letter.console_output());
}

// The sizes matter to the tests below: OLD.ORG has 3000 + 22 = 3022 bytes and NEW.COM 13 + 2000 +
// 22 = 2035. Names, sizes and stamp come back in the --info lines, so a change here has to be
// carried over to the expected texts.
void PutPair(FakeDos& dos) {
  dos.PutFile("OLD.ORG", std::string(3000, 'o') + "the old file's own end");
  // The stamp is a packed DOS date and time. The upper half 0x1ECF holds year 15 after 1980, month
  // 6 and day 15; the lower half 0x6000 holds hour 12, with minutes and seconds zero.
  dos.PutFile("NEW.COM", "the new file " + std::string(2000, 'o') + "the old file's own end",
              0x1ECF6000);
}

// Works out the checksum from the file's bytes, starting at 0, so the expected text doesn't depend
// on what the header says. The optional is dereferenced unchecked: the file must exist. Four hex
// digits match the form --info prints, and with "0x" and the terminator they take 7 of the 8
// bytes.
std::string Crc(const std::optional<std::vector<std::uint8_t>>& bytes) {
  std::uint16_t crc = 0;
  image::CrcUpdate(crc, *bytes);
  char text[8];
  std::snprintf(text, sizeof(text), "0x%04X", crc);
  return text;
}

// Lines as --info ends them: as the host's text lines end.
std::string HostLines(const std::string& text) {
#ifdef _WIN32
  std::string lines;
  for (char c : text) lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return lines;
#else
  return text;
#endif
}

TEST(OptionsTest, InfoShowsTheHeaderAndWritesNothing) {
  FakeDos dos;
  PutPair(dos);
  ASSERT_EQ(RunProgram("c old.org new.com", dos), 0);
  // The same file behind a lead block.
  std::vector<std::uint8_t> led = {0x1A, 2, 0, 'a', 'b'};
  const std::vector<std::uint8_t> vtx = *dos.GetFile("NEW.VTX");
  // Five bytes go ahead of an unchanged copy, so --info must report a lead block of 5 while every
  // other field, the stream size included, stays as for the plain file.
  led.insert(led.end(), vtx.begin(), vtx.end());
  dos.PutFile("LED.VTX", led);
  const std::string fields =
      "new_name: NEW.COM\nnew_size: 2035\nnew_crc: " + Crc(dos.GetFile("NEW.COM")) +
      "\nold_name: OLD.ORG\nold_size: 3022\nold_crc: " + Crc(dos.GetFile("OLD.ORG")) +
      "\nstamp: 0x1ECF6000\ndate: 1995-06-15 12:00:00\n"
      "attributes: 0x20\ntoken_layout: 16/16\n"
      "header_layout: current\n";
  // Header 22 + 7, extension block 12 + 7, attribute block 3; the end mark.
  const std::string stream = "stream_size: " + std::to_string(vtx.size() - 51 - 1) + "\n";
  // Taken after LED.VTX has been put in place, so that only changes made by the --info runs could
  // show up in the comparison at the end.
  const auto before = dos.Snapshot();
  for (const auto& [name, lead] : {std::pair{"new.vtx", "0"}, std::pair{"LED.VTX", "5"}}) {
    // Both runs print to the same host, whose output accumulates; the offset cuts off what came
    // earlier.
    const std::size_t from = dos.stdout_output().size();
    EXPECT_EQ(RunWithArguments({"--info", name}, dos), 0);
    EXPECT_EQ(dos.stdout_output().substr(from),
              HostLines(fields + "lead_block: " + lead + "\n" + stream));
  }
  EXPECT_EQ(dos.Snapshot(), before);
}

TEST(OptionsTest, InfoOnABadFileStopsAsExtractWould) {
  FakeDos dos;
  dos.PutFile("JUNK.VTX", "no header here at all");
  struct {
    std::vector<const char*> argv;
    int code;
    std::string console;
  } cases[] = {
      {{"--info", "JUNK.VTX"}, 41, "\r\nJUNK.VTX is not VTX file ?(ErrCode=41)\x07\r\n"},
      {{"--info", "GONE.VTX"}, 43, "\r\nGONE.VTX dose not exist(ErrCode=43)\x07\r\n"},
  };
  for (const auto& c : cases) {
    // A fresh host for each row lets the outputs be compared whole, with nothing left over from
    // the row before.
    FakeDos run;
    run.PutFile("JUNK.VTX", "no header here at all");
    EXPECT_EQ(RunWithArguments(c.argv, run), c.code);
    EXPECT_EQ(run.console_output(), c.console);
    // ShowInfo opens and inspects the file before it prints its first field, so a refused file
    // leaves standard output empty.
    EXPECT_EQ(run.stdout_output(), "");
  }
  // No file named: as `verto x` with none.
  FakeDos none;
  FakeDos letter;
  EXPECT_EQ(RunWithArguments({"--info"}, none), 40);
  EXPECT_EQ(RunProgram("x", letter), 40);
  EXPECT_EQ(none.console_output(), letter.console_output());
  EXPECT_EQ(none.stdout_output(), letter.stdout_output());
}

// --check: Extract's reading of the names and the header and its check of
// the old file, with Extract's exit codes, and no request that could change
// a file.
TEST(OptionsTest, CheckTellsWhetherTheOldFileFitsAndChangesNothing) {
  const std::string usage_after = "Bad Command Line\r\n";
  const std::string good = " is good SIZE & CRC\r\n";
  struct Case {
    std::string label;
    std::vector<const char*> argv;
    // A plain function pointer is enough because the scenes capture nothing; what they need they
    // take from the host passed in.
    void (*scene)(FakeDos& dos);
    int code;
    std::string out;  // Up to its first usage line when the usage follows.
    std::string console;
  };
  const auto none = [](FakeDos&) {};
  // The rows for a bad old file separate the two checks. NEW.COM has 2035 bytes instead of 3022
  // and stops at the size with 44; the 3022 bytes of 'x' pass the size check and stop at the CRC
  // with 45.
  const Case cases[] = {
      {"stored old name", {"--check", "new.vtx"}, none, 0, "Old File(OLD.ORG)" + good, ""},
      {"name completed", {"--check", "new"}, none, 0, "Old File(OLD.ORG)" + good, ""},
      {"in place",
       {"--check", "new"},
       [](FakeDos& dos) {
         // NEW.COM gets the old file's bytes before OLD.ORG is deleted; the other order would
         // leave nothing to copy. With the stored old name gone, the check has to find the old
         // contents under the new name.
         dos.PutFile("NEW.COM", *dos.GetFile("OLD.ORG"));
         ASSERT_TRUE(dos.Delete(files::kCurrentDirectory, "OLD.ORG") == files::DosError::kNone);
       },
       0,
       "Old File(NEW.COM)" + good,
       ""},
      {"old file named",
       {"--check", "new", "alt.org"},
       [](FakeDos& dos) { dos.PutFile("ALT.ORG", *dos.GetFile("OLD.ORG")); },
       0,
       "Old File(ALT.ORG)" + good,
       ""},
      {"wrong size",
       {"--check", "new", "new.com"},
       none,
       44,
       "",
       "\r\nNEW.COM : Bad size of old file(ErrCode=44)\x07\r\n"},
      {"wrong CRC",
       {"--check", "new", "alt.org"},
       [](FakeDos& dos) { dos.PutFile("ALT.ORG", std::string(3022, 'x')); },
       45,
       "",
       "\r\nALT.ORG : Bad CRC of old file(ErrCode=45)\x07\r\n"},
      {"no old file",
       {"--check", "new", "gone.org"},
       none,
       31,
       "",
       "\r\nGONE.ORG Error in Open(ErrCode=31)\x07\r\n"},
      {"no difference file",
       {"--check", "gone"},
       none,
       43,
       "",
       "\r\nGONE.VTX dose not exist(ErrCode=43)\x07\r\n"},
      {"no difference file in it",
       {"--check", "junk"},
       [](FakeDos& dos) { dos.PutFile("JUNK.VTX", "no header here at all"); },
       41,
       "",
       "\r\nJUNK.VTX is not VTX file ?(ErrCode=41)\x07\r\n"},
      {"other extension",
       {"--check", "new.dat"},
       none,
       29,
       "",
       "\r\nNEW.DAT Bad VtxFName(ErrCode=29)\x07\r\n"},
      {"no name", {"--check"}, none, 40, base::GetMessage(base::Msg::kTitle), usage_after},
      {"three names",
       {"--check", "new", "old.org", "new.com"},
       none,
       40,
       base::GetMessage(base::Msg::kTitle),
       usage_after},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeDos dos;
    PutPair(dos);
    ASSERT_EQ(RunProgram("c old.org new.com", dos), 0);
    // The scene comes after the Create run, because it may delete or replace the very files that
    // run reads, and before the snapshot, so its own changes aren't blamed on --check.
    c.scene(dos);
    const auto before = dos.Snapshot();
    const std::size_t out_from = dos.stdout_output().size();
    const std::size_t console_from = dos.console_output().size();
    // Forgets the calls of the Create run, which wrote a file itself and would fail the checks on
    // calls below.
    dos.ClearCalls();
    EXPECT_EQ(RunWithArguments(c.argv, dos), c.code);
    const std::string out = dos.stdout_output().substr(out_from);
    // With code 40 the usage screen follows the title, so only the beginning is compared; with any
    // other code the whole output must match.
    EXPECT_EQ(out.substr(0, c.code == 40 ? c.out.size() : std::string::npos), c.out);
    EXPECT_EQ(dos.console_output().substr(console_from), c.console);
    EXPECT_EQ(dos.Snapshot(), before);
    // Equal snapshots alone would miss a file made and removed again, or a prompt shown, so the
    // requests themselves are checked as well.
    for (const auto kind :
         {files::CallKind::kCreate, files::CallKind::kCreateNew, files::CallKind::kDelete,
          files::CallKind::kDeleteIfSame, files::CallKind::kPublish, files::CallKind::kSetStamp,
          files::CallKind::kSetAttributes, files::CallKind::kReadConsoleKey,
          files::CallKind::kHoldParent}) {
      EXPECT_TRUE(dos.CallsOf(kind).empty()) << files::CallKindName(kind);
    }
    // Writes as such are allowed, since the answer has to be printed, but only to handles numbered
    // no higher than the console's.
    for (const FakeDos::Call& call : dos.CallsOf(files::CallKind::kWrite)) {
      EXPECT_LE(call.handle, files::kConsoleHandle) << "a write to " << call.name;
    }
  }
}

// --yes answers the overwrite prompt as a typed Y would: the same screens,
// the same files; without it a run with no keyboard declines.
TEST(OptionsTest, YesAnswersEveryOverwritePromptAsTypedY) {
  const struct {
    std::vector<const char*> with_yes;
    std::string tail;
    int declined;
  } cases[] = {
      {{"--yes", "c", "old.org", "new.com"}, "c old.org new.com", 1},
      {{"--yes", "x", "new"}, "x new", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    // Brings each host to the same state, so that the three runs differ only in how the prompt is
    // answered. It prints output of its own, which is why the offsets are taken after it.
    auto prepared = [](FakeDos& dos) {
      PutPair(dos);
      ASSERT_EQ(RunProgram("c old.org new.com", dos), 0);  // NEW.VTX is there.
      dos.PutFile("ORG-OLD.ORG", "");
    };
    FakeDos typed;
    prepared(typed);
    typed.PushKeys("Y");
    const std::size_t typed_from = typed.console_output().size();
    const std::size_t typed_out_from = typed.stdout_output().size();
    ASSERT_EQ(RunProgram(c.tail, typed), 0);
    // The one key pushed must have been read; otherwise the comparison would hold even if no
    // prompt had appeared.
    EXPECT_EQ(typed.keys_left(), 0u);  // There was a prompt.

    FakeDos yes;
    prepared(yes);
    const std::size_t yes_from = yes.console_output().size();
    const std::size_t yes_out_from = yes.stdout_output().size();
    EXPECT_EQ(RunWithArguments(c.with_yes, yes), 0);
    EXPECT_EQ(yes.console_output().substr(yes_from), typed.console_output().substr(typed_from));
    EXPECT_EQ(yes.stdout_output().substr(yes_out_from),
              typed.stdout_output().substr(typed_out_from));
    // Compares the resulting files too, not just the screens.
    EXPECT_EQ(yes.Snapshot(), typed.Snapshot());

    // No key is pushed here, so the prompt gets no Y, and the exit code tells which command was
    // declined: 1 for Create, 2 for Extract.
    FakeDos no_keyboard;
    prepared(no_keyboard);
    EXPECT_EQ(RunProgram(c.tail, no_keyboard), c.declined);
  }
}

}  // namespace
}  // namespace verto::shell
