// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#include "shell/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/error_stop.h"
#include "base/messages.h"
#include "files/fake_dos.h"

namespace verto::shell {
namespace {

// Runs raw command tails through ReadCommandLine and checks the mode, the three names, the console
// text and any error stop that come back. Read gives each tail a FakeDos and a CommandLine of its
// own, so no case can affect another, and packs the result into an Outcome that the tables compare
// row by row. Between them the tables fix the order of the checks: bad lines and refused
// difference-file names come before the banner, overlong old and new names after it. CommandTail
// and PathSeparatorFor are called directly.
const std::string kBanner = base::GetMessage(base::Msg::kBanner) + "\r\n";
const std::string kBadLine = "Bad Command Line\r\n";

struct Outcome {
  char mode = 0;
  std::string vtx, old_name, new_name;
  std::string console;
  std::optional<int> stop;  ///< Exit code of an error stop.
  std::string error_text;
};

// An error stop arrives as a ProgramEnd exception. The CommandLine is declared outside the try
// block, so whatever was stored before the stop is still copied out, and an empty stop means that
// ReadCommandLine returned normally.
Outcome Read(const std::string& tail) {
  files::FakeDos dos;
  Console console(dos);
  console.Open();
  CommandLine line;
  Outcome out;
  try {
    ReadCommandLine(tail, console, &line);
  } catch (const base::ProgramEnd& end) {
    out.stop = end.exit_code();
    out.error_text = end.error_text();
  }
  out.mode = line.mode_letter;
  out.vtx = line.vtx_fname;
  out.old_name = line.old_fname;
  out.new_name = line.new_fname;
  out.console = dos.console_output();
  return out;
}

TEST(ReadCommandLineTest, Forms) {
  struct Case {
    std::string tail;
    char mode;
    std::string vtx, old_name, new_name, console;
  };
  // Rows differ mainly in argument count and name cutting. "c old.org new.com" has three
  // arguments, so the difference file takes its name from the new file; NEWVERSION is cut to
  // NEWVERSI there, while the new name itself stays whole. "c old new.com" leaves all names empty
  // because OLD has no extension. In "test a b c" the first word moves to slot 1 and counts as
  // two, which makes five and so a bad line.
  const Case cases[] = {
      {"", 0, "", "", "", ""},
      {"c old.org new.com", 'C', "NEW.VTX", "OLD.ORG", "NEW.COM", kBanner},
      {"C \\dir\\old.org \\dir\\new.com", 'C', "NEW.VTX", "\\DIR\\OLD.ORG", "\\DIR\\NEW.COM",
       kBanner},
      {"c sub/old.org sub/new.com", 'C', "NEW.VTX", "SUB/OLD.ORG", "SUB/NEW.COM", kBanner},
      {"c oldversion.org newversion.com", 'C', "NEWVERSI.VTX", "OLDVERSION.ORG", "NEWVERSION.COM",
       kBanner},
      {"c old.org new", 'C', "NEW.VTX", "OLD.ORG", "NEW", kBanner},
      {"c d:\\x\\diff old.org new.com", 'C', "D:\\X\\DIFF.VTX", "OLD.ORG", "NEW.COM", kBanner},
      {"c diff.vtxz old.org new.com", 'C', "DIFF.VTX", "OLD.ORG", "NEW.COM", kBanner},
      {"c diff.vtx old new", 'C', "DIFF.VTX", "OLD", "NEW", kBanner},
      {"x test", 'X', "TEST.VTX", "", "", kBanner},
      {"test", 'X', "TEST.VTX", "", "", kBanner},
      {"help", 'X', "HELP.VTX", "", "", kBanner},
      {"t test.vtx", 'T', "TEST.VTX", "", "", kBanner},
      {"x test old.org", 'X', "TEST.VTX", "OLD.ORG", "", kBanner},
      {"test old.org new.com", 'X', "TEST.VTX", "OLD.ORG", "NEW.COM", kBanner},
      {" \t x\t\ttest  ", 'X', "TEST.VTX", "", "", kBanner},
      {"x \"my file\"", 'X', "\"MY.VTX", "FILE\"", "", kBanner},  // Quotes mean nothing.
      {"h", 'H', "", "", "", ""},
      {"H a b c d e", 'H', "", "", "", ""},
      // Bad lines: the usage screen follows with exit code 0.
      {"c old new.com", 0, "", "", "", kBadLine},
      {"c", 0, "", "", "", kBadLine},
      {"x", 0, "", "", "", kBadLine},
      {"c a.b", 0, "", "", "", kBadLine},
      {"c a.b c d e", 0, "", "", "", kBadLine},
      {"test a b c", 0, "", "", "", kBadLine},
      {"q", 0, "", "", "", "\r\nQ : Bad Command\r\n"},
      {"z a b", 0, "", "", "", "\r\nZ : Bad Command\r\n"},
      // A Shift-JIS character whose second byte is '\' or a small letter stays whole.
      {"x \x83\x5c"
       "ab",
       'X',
       "\x83\x5c"
       "AB.VTX",
       "", "", kBanner},
      {"x d\\\x82"
       "a.vtx",
       'X',
       "D\\\x82"
       "a.VTX",
       "", "", kBanner},
  };
  for (const Case& c : cases) {
    const Outcome got = Read(c.tail);
    EXPECT_FALSE(got.stop.has_value()) << c.tail;
    EXPECT_EQ(got.mode, c.mode) << c.tail;
    EXPECT_EQ(got.vtx, c.vtx) << c.tail;
    EXPECT_EQ(got.old_name, c.old_name) << c.tail;
    EXPECT_EQ(got.new_name, c.new_name) << c.tail;
    EXPECT_EQ(got.console, c.console) << c.tail;
  }
}

TEST(ReadCommandLineTest, OtherExtensionStopsWith29BeforeTheBanner) {
  struct Case {
    std::string tail, name;
  };
  // "diff." is refused although "diff" is completed: its extension is a lone dot, which is neither
  // empty nor ".VTX".
  const Case cases[] = {
      {"c diff.dat old.org new.com", "DIFF.DAT"},
      {"c diff. old.org new.com", "DIFF."},
      {"x a/b.vt", "A/B.VT"},
      {"test.lzh", "TEST.LZH"},
  };
  for (const Case& c : cases) {
    const Outcome got = Read(c.tail);
    // The assertion has to come before the dereference below, since reading an empty optional is
    // undefined.
    ASSERT_TRUE(got.stop.has_value()) << c.tail;
    EXPECT_EQ(*got.stop, 29) << c.tail;
    EXPECT_EQ(got.error_text, "\r\n" + c.name + " Bad VtxFName(ErrCode=29)") << c.tail;
    // An empty console shows that the extension is checked before the banner is written; the error
    // text travels in the exception instead.
    EXPECT_EQ(got.console, "") << c.tail;
  }
}

TEST(ReadCommandLineTest, TheWholeTailCountsWhateverItsLength) {
  // Past 127 bytes the arguments still count: a fifth one makes the line bad,
  // and names of up to 79 characters each stay whole.
  std::string tail = "test a b";
  // "test a b" has 8 characters, so 119 spaces bring the tail to 127 and the "c" added below is
  // byte 128. Were it dropped, the line would be a valid X with three names.
  tail += std::string(127 - tail.size(), ' ');
  EXPECT_EQ(Read(tail + "c").console, kBadLine);
  const std::string dir(64, 'd');
  // The two directories of 64 and the old name of 79 make this tail 231 bytes long, yet each name
  // stays within the limit of 79.
  const Outcome got =
      Read("x " + dir + "/diff " + std::string(79, 'o') + " " + dir + "/report.txt.new");
  EXPECT_FALSE(got.stop.has_value());
  EXPECT_EQ(got.vtx, std::string(64, 'D') + "/DIFF.VTX");
  EXPECT_EQ(got.old_name, std::string(79, 'O'));
  EXPECT_EQ(got.new_name, std::string(64, 'D') + "/REPORT.TXT.NEW");  // 79 characters.
}

TEST(ReadCommandLineTest, OverlongOldOrNewNameIsRefusedNotCut) {
  // Cut at 79 the name would reach some other file: the file it names is
  // reported as the one that cannot be opened or created, after the banner
  // as every error of the command.
  struct Case {
    std::string tail;
    int stop;
    std::string name;
  };
  // What is reported is the name as ParseArguments keeps it: upper-cased and cut to 79 characters.
  const std::string b79(79, 'B');
  // X creates its new file, hence 35 in the second row, while C stops with 31 for either name. In
  // the third row the difference-file name comes from the overlong new name, but only 8 characters
  // of it are used, so BBBBBBBB.VTX passes and the stop is the new name's.
  const Case cases[] = {
      {"x a " + std::string(80, 'b') + " c", 31, b79},
      {"x a c " + std::string(80, 'b'), 35, b79},
      {"c a.org " + std::string(80, 'b'), 31, b79},
      {"c d a.org " + std::string(80, 'b'), 31, b79},
  };
  for (const Case& c : cases) {
    const Outcome got = Read(c.tail);
    ASSERT_TRUE(got.stop.has_value()) << c.tail;
    EXPECT_EQ(*got.stop, c.stop) << c.tail;
    // The expected exit code is cast to the message number, so this also checks that the two are
    // the same value.
    EXPECT_EQ(got.error_text, "\r\n" + c.name + " " +
                                  base::GetMessage(static_cast<base::Msg>(c.stop)) +
                                  "(ErrCode=" + std::to_string(c.stop) + ")")
        << c.tail;
    EXPECT_EQ(got.console, kBanner) << c.tail;
  }
  // 79 characters are still a name.
  const Outcome kept = Read("x a " + std::string(79, 'b') + " c");
  // The limit is inclusive: a name counts as cut only when its size is greater than 79.
  EXPECT_FALSE(kept.stop.has_value());
  EXPECT_EQ(kept.old_name, b79);
}

TEST(ReadCommandLineTest, LongDirectoryKeptWholeOrRefused) {
  // The directory takes 71 characters with its slash, which leaves 8 for the completed name:
  // exactly "DIFF.VTX".
  const std::string dir = std::string(70, 'd') + "/";
  const std::string whole = std::string(70, 'D') + "/DIFF.VTX";  // 79 characters.
  EXPECT_EQ(Read("x " + dir + "diff").vtx, whole);
  EXPECT_EQ(Read("x " + dir + "diff.vtx").vtx, whole);
  // Completing this one would need 80: refused rather than cut to another name.
  const Outcome refused = Read("x " + dir + "diffe");
  ASSERT_TRUE(refused.stop.has_value());
  EXPECT_EQ(*refused.stop, 29);
  // The name is reported as given, without ".VTX", because the completed form is stored only after
  // it has passed the length check.
  EXPECT_EQ(refused.error_text, "\r\n" + std::string(70, 'D') + "/DIFFE Bad VtxFName(ErrCode=29)");
  // Given longer than 79, its first 79 would pass as "<73 D>/D.VTX".
  const Outcome cut = Read("x " + std::string(73, 'd') + "/d.vtx/x");
  // 73 letters and "/d.vtx" make 79, so the cut falls right behind the extension. The extension
  // and length checks would both accept the result; vtx_fname_cut is what stops it.
  ASSERT_TRUE(cut.stop.has_value());
  EXPECT_EQ(*cut.stop, 29);
  EXPECT_EQ(cut.error_text, "\r\n" + std::string(73, 'D') + "/D.VTX Bad VtxFName(ErrCode=29)");
}

TEST(CommandTailTest, JoinsWithSingleSpacesWhateverTheLength) {
  const char* argv[] = {"verto", "c", "old file.org", "new.com"};
  // The joined tail keeps no trace of argument borders: SplitArguments would read "old file.org"
  // as two arguments.
  EXPECT_EQ(CommandTail(4, argv), "c old file.org new.com");
  // With argc 1 there is only the program name, which the loop skips by starting at 1.
  EXPECT_EQ(CommandTail(1, argv), "");
  const std::string long_arg(200, 'a');
  const char* long_argv[] = {"verto", "x", long_arg.c_str(), "b"};
  EXPECT_EQ(CommandTail(4, long_argv), "x " + long_arg + " b");
}

TEST(PathSeparatorTest, FollowsTheSwitchCharacter) {
  EXPECT_EQ(PathSeparatorFor('/'), '\\');
  EXPECT_EQ(PathSeparatorFor('-'), '/');
}

}  // namespace
}  // namespace verto::shell
