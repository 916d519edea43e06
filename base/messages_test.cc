// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#include "base/messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/error_stop.h"

namespace verto::base {
namespace {

// An empty text would end the table early: every later number would then fetch the empty text too,
// so one slip fails the lower bound for all numbers after it. The upper bound is the length of the
// separator line.
TEST(MessagesTest, EveryTextIsPlainAsciiOfOneTo75Bytes) {
  for (int n = 0; n < kMessageCount; ++n) {
    const std::string text = GetMessage(static_cast<std::uint8_t>(n));
    EXPECT_GE(text.size(), 1u) << n;
    EXPECT_LE(text.size(), 75u) << n;
    for (char c : text) {
      // Where char is signed, bytes from 0x80 up are negative and fail the first comparison; where
      // it is unsigned, they fail the second. The cast to int prints the byte's value instead of
      // the character.
      EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "message " << n << " byte " << int(c);
    }
  }
}

TEST(MessagesTest, FetchesByNumber) {
  struct Case {
    int number;
    const char* text;
  };
  // The last two rows probe past the end: 54 is the first number without a text and 255 the
  // largest a uint8_t holds.
  const Case cases[] = {
      {14, "---------------------------------------------------------------------------"},
      {15, "[ USAGE ] VERTO  {H|{X}|C}  {VtxFName}  {OldFName}  {NewFName}"},
      {19, "                                         rename old-test.com to test.org"},
      {21, "Old File("},
      {26, "CONGRATULATION!! Name of new file is"},
      {27, "OverWrite ?"},
      {29, "Bad VtxFName"},
      {38, "bytes are free memory. DOS memory is not enough"},
      {43, "dose not exist"},
      {44, ": Bad size of old file"},
      {49, "is compressed by unkown Archiver"},
      {53, "Please use VERTO(MOSKA) Ver2.XX"},
      {54, ""},
      {255, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetMessage(static_cast<std::uint8_t>(c.number)), c.text) << c.number;
  }
}

TEST(MessagesTest, ImplementerTextsNameNoOtherMaker) {
  // With a start position of 0, rfind can match only at the beginning, so a result of 0 means the
  // text has this prefix.
  EXPECT_EQ(GetMessage(Msg::kNewType).rfind("This VTX-file is new type..New VERTO is in ", 0), 0u);
  EXPECT_EQ(GetMessage(Msg::kCrcError).rfind("CRC Error : Fatal Error!! please contact with ", 0),
            0u);
  EXPECT_NE(GetMessage(Msg::kCrcError).find("VERTO authors"), std::string::npos);
  EXPECT_NE(GetMessage(Msg::kBanner).find("VERTO"), std::string::npos);
}

TEST(ErrorTextTest, NameSpaceMessageAndCode) {
  EXPECT_EQ(ErrorText(41, "TEST.VTX"), "\r\nTEST.VTX is not VTX file ?(ErrCode=41)");
  EXPECT_EQ(ErrorText(44, "OLD.COM"), "\r\nOLD.COM : Bad size of old file(ErrCode=44)");
  EXPECT_EQ(ErrorText(37, ""), "\r\nAborted(ErrCode=37)");
  // Number 200 has no message, so the space after the name stands right before the bracket.
  EXPECT_EQ(ErrorText(200, "X"), "\r\nX (ErrCode=200)");
}

TEST(ErrorTextTest, CutTo255Bytes) {
  // Uncut this would be 2 + 300 + 1 + 13 + 12 = 328 bytes; what remains is CR LF and 253 bytes of
  // the name.
  const std::string text = ErrorText(31, std::string(300, 'N'));
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(text.substr(0, 3), "\r\nN");
}

TEST(ErrorStopTest, ThrowsTheCodeAndText) {
  try {
    ErrorStop(Msg::kNotExist, "A.VTX");
    // Reached only if the call returns, since the throw skips it.
    FAIL() << "ErrorStop returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.exit_code(), 43);
    EXPECT_EQ(end.error_text(), "\r\nA.VTX dose not exist(ErrCode=43)");
  }
  try {
    EndProgram(kExitDeclinedExtract);
    FAIL() << "EndProgram returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.exit_code(), 2);
    EXPECT_EQ(end.error_text(), "");
  }
}

}  // namespace
}  // namespace verto::base
