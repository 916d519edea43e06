// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#include "shell/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_stop.h"
#include "files/fake_dos.h"

namespace verto::shell {
namespace {

using files::FakeDos;
using files::kConsoleHandle;
using files::kStdOutHandle;
using Writes = std::vector<std::string>;

// Drives a Console over a FakeDos and compares the exact DOS writes, the text on each handle and
// the keys left unread. The fixture supplies one fresh pair per test, and keys are pushed before
// AskYesNo is called because it reads them during the call. Erase builds the bytes expected when a
// prompt of n characters is removed: back over it, blanks, and back again.
std::string Erase(std::size_t n) {
  return std::string(n, '\b') + std::string(n, ' ') + std::string(n, '\b');
}

class ConsoleTest : public ::testing::Test {
 protected:
  void OpenConsole() { console_.Open(); }

  // Must stay declared before console_, which is constructed from it and keeps a reference to it.
  FakeDos dos_;
  Console console_{dos_};
};

TEST_F(ConsoleTest, EachConsoleWriteIsOneDosWriteOfAtMost128Bytes) {
  OpenConsole();
  const std::string long_text(300, 'x');
  console_.ConsoleWrite("abc");
  console_.ConsoleWriteLine("de");
  console_.ConsoleWrite(long_text);  // Cut to 255, passed on in pieces.
  // The 255 characters left of 300 fill the buffer once, giving a write of 128; the flush at the
  // end of the call passes on the other 127.
  EXPECT_EQ(dos_.WriteRequests(kConsoleHandle),
            (Writes{"abc", "de\r\n", std::string(128, 'x'), std::string(127, 'x')}));
  EXPECT_TRUE(dos_.WriteRequests(kStdOutHandle).empty());
}

TEST_F(ConsoleTest, ConsoleWriteLineCutsTheJoinedTextTo255) {
  OpenConsole();
  console_.ConsoleWriteLine(std::string(254, 'y'));
  // The cut comes after CR LF is added: 254 + 2 is 256, one too many, so the LF is lost.
  EXPECT_EQ(dos_.console_output(), std::string(254, 'y') + "\r");
}

// Standard output passes each write on at once, terminal or not (the host
// is not even asked), so that in a log its lines stand whole, in the order
// written, among the console's.
TEST_F(ConsoleTest, StdOutPassesEachWriteOnAtOnce) {
  OpenConsole();
  const std::string long_line(200, 'z');
  console_.StdOutWriteLine("one");
  console_.ConsoleWriteLine("console");
  console_.StdOutWrite("two");
  console_.ResultWriteLine(long_line);
  console_.StdOutWriteLine("three");
  // The result line is not cut to 255 and has 202 bytes with its CR LF, so it leaves as 128 and
  // 74. It keeps its place between "two" and "three", though it uses another buffer, because both
  // outputs flush at the end of each write.
  EXPECT_EQ(dos_.WriteRequests(kStdOutHandle),
            (Writes{"one\r\n", "two", long_line.substr(0, 128), long_line.substr(128) + "\r\n",
                    "three\r\n"}));
  EXPECT_EQ(dos_.stdout_output(), "one\r\ntwo" + long_line + "\r\nthree\r\n");
  console_.CloseAll();
  EXPECT_EQ(dos_.WriteRequests(kStdOutHandle).size(), 5u);  // Nothing was left waiting.
}

TEST_F(ConsoleTest, AskYesNoKeys) {
  struct Case {
    std::string keys;
    bool yes;
    std::size_t keys_left;
  };
  // Other keys are skipped until one decides, and nothing is read after it: "aq1\r Yn" skips five
  // keys, takes Y and leaves n.
  const Case cases[] = {
      {"Y", true, 0},        {"y", true, 0},   {"N", false, 0}, {"n", false, 0}, {"\x1b", false, 0},
      {"aq1\r Yn", true, 1}, {"xyz", true, 1}, {"", false, 0},  // No keyboard: no.
  };
  for (const Case& c : cases) {
    // A new FakeDos for each row, since a key left over from one would answer the next prompt.
    FakeDos dos;
    Console console(dos);
    console.Open();
    dos.PushKeys(c.keys);
    EXPECT_EQ(console.AskYesNo("TEST.VTX OverWrite ?"), c.yes) << c.keys;
    EXPECT_EQ(dos.keys_left(), c.keys_left) << c.keys;
  }
}

TEST_F(ConsoleTest, AskYesNoErasesThePrompt) {
  OpenConsole();
  dos_.PushKeys("Y");
  ASSERT_TRUE(console_.AskYesNo("0123456789"));
  // 10 characters of text and 6 of " [Y/N]" give 16 to erase.
  EXPECT_EQ(dos_.console_output(), "0123456789 [Y/N]" + Erase(16));
}

TEST_F(ConsoleTest, WithoutAKeyboardThePromptStaysAndItsLineSaysWhy) {
  OpenConsole();
  dos_.PushKeys("q");  // Ignored; then the keyboard is gone.
  ASSERT_FALSE(console_.AskYesNo("A.COM OverWrite ?"));
  EXPECT_EQ(dos_.console_output(),
            "A.COM OverWrite ? [Y/N] no terminal to answer: N (--yes answers Y)\r\n");
}

TEST_F(ConsoleTest, AskYesNoCutsTheLongPromptButErasesAllOfIt) {
  OpenConsole();
  dos_.PushKeys("n");
  ASSERT_FALSE(console_.AskYesNo(std::string(260, 'p')));
  // The text alone exceeds 255, so " [Y/N]" is cut off entirely. The erase is 765 bytes and goes
  // straight to the output, past the cut in ConsoleWrite.
  EXPECT_EQ(dos_.console_output(), std::string(255, 'p') + Erase(255));
}

TEST_F(ConsoleTest, CtrlCAtThePromptErasesItThenStopsWith37) {
  OpenConsole();
  dos_.PushKeys("q\x03Y");
  try {
    (void)console_.AskYesNo("A.COM OverWrite ?");
    // Reached only if Ctrl-C raised no error stop.
    FAIL() << "AskYesNo returned";
  } catch (const base::ProgramEnd& end) {
    EXPECT_EQ(end.exit_code(), 37);
    EXPECT_EQ(end.error_text(), "\r\nAborted(ErrCode=37)");
  }
  // The erase is already on the console when the stop is raised, so the error text does not follow
  // a leftover prompt.
  EXPECT_EQ(dos_.console_output(), "A.COM OverWrite ? [Y/N]" + Erase(23));
  EXPECT_EQ(dos_.keys_left(), 1u);
}

TEST(RepeatCharTest, CharsAndBackspaces) {
  EXPECT_EQ(RepeatChar(0, 'x'), "");
  EXPECT_EQ(RepeatChar(3, '-'), "---");
  // Two blanks, then two backspaces: the cursor ends where it began.
  EXPECT_EQ(CharsAndBackspaces(2, ' '), "  \b\b");
}

}  // namespace
}  // namespace verto::shell
