// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#include "shell/screens.h"

#include <gtest/gtest.h>

#include <string>

#include "base/messages.h"
#include "files/fake_dos.h"

namespace verto::shell {
namespace {

const std::string kHyphens(75, '-');

// The usage block as the user sees it, from the title line on.
std::string UsageLines() {
  return base::GetMessage(base::Msg::kTitle) + "\r\n" + kHyphens + "\r\n" +
         "[ USAGE ] VERTO  {H|{X}|C}  {VtxFName}  {OldFName}  {NewFName}\r\n"
         "                  H: Help  X: Extract new file  C: Create .vtx file\r\n"
         "[EXAMPLE] VERTO c test.org test.com  --> create test.vtx\r\n"
         "          VERTO x test               --> create test.com from old-test.com\r\n"
         "                                         rename old-test.com to test.org\r\n";
}

class ScreensTest : public ::testing::Test {
 protected:
  ScreensTest() { console_.Open(); }
  std::string Output() {
    console_.CloseAll();
    EXPECT_EQ(dos_.console_output(), "");  // No banner, nothing on the console.
    return dos_.stdout_output();
  }

  files::FakeDos dos_;
  Console console_{dos_};
};

TEST_F(ScreensTest, UsageIsEightLines) {
  ShowUsage(console_);
  EXPECT_EQ(Output(), UsageLines() + kHyphens + "\r\n");
}

TEST_F(ScreensTest, HelpIsTheNoticeAnEmptyLineAndTheUsageBlock) {
  ShowHelp(console_);
  std::string notice;
  for (int n = 0; n <= 12; ++n) notice += base::GetMessage(static_cast<std::uint8_t>(n)) + "\r\n";
  EXPECT_EQ(Output(), notice + "\r\n" + UsageLines());
}

// --help: below the help screen, what the DOS screens never named, in lines
// that fit the screen.
TEST_F(ScreensTest, LongHelpIsTheHelpScreenThenTheCommandTAndTheOptions) {
  ShowLongHelp(console_);
  const std::string out = Output();
  files::FakeDos dos;
  Console console(dos);
  console.Open();
  ShowHelp(console);
  const std::string help = dos.stdout_output();
  ASSERT_TRUE(out.starts_with(help));
  const std::string more = out.substr(help.size());
  for (const char* named : {"T: ", "--yes ", "--info VtxFName ", "--check VtxFName {OldFName} ",
                            "--version ", "--help "}) {
    EXPECT_NE(more.find(named), std::string::npos) << named;
  }
  EXPECT_TRUE(more.ends_with("\r\n" + kHyphens + "\r\n"));
  std::size_t lines = 0;
  for (std::size_t at = 0; at < more.size(); ++lines) {
    const std::size_t end = more.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - at, 79u) << more.substr(at, end - at);
    at = end + 2;
  }
  EXPECT_EQ(lines, 8u);
}

}  // namespace
}  // namespace verto::shell
