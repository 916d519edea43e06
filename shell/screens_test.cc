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
  return GetMessage(Msg::kTitle) + "\r\n" + kHyphens + "\r\n" +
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
  for (int n = 0; n <= 12; ++n) notice += GetMessage(static_cast<std::uint8_t>(n)) + "\r\n";
  EXPECT_EQ(Output(), notice + "\r\n" + UsageLines());
}

}  // namespace
}  // namespace verto::shell
