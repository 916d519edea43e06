// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#include "shell/program.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/messages.h"
#include "files/fake_dos.h"

namespace verto::shell {
namespace {

using files::FakeDos;

const std::string kWorkFile = "LZSS_WRK.)1(";

void PutPair(FakeDos& dos) {
  std::string old_bytes, new_bytes;
  for (int i = 0; i < 3000; ++i) old_bytes += static_cast<char>((i * 7) ^ (i >> 3));
  new_bytes = old_bytes.substr(1000) + "inserted" + old_bytes.substr(0, 1200);
  dos.PutFile("OLD.ORG", old_bytes);
  dos.PutFile("NEW.COM", new_bytes);
}

TEST(RunProgramTest, DosVersionBelow2StopsBeforeTheCommandLine) {
  FakeDos dos;
  dos.set_major_version(1);
  EXPECT_EQ(RunProgram("c old.org new.com", dos), 39);
  EXPECT_EQ(dos.console_output(), "\r\nMS-DOS must be ver2.11,3.XX(ErrCode=39)\x07\r\n");
  EXPECT_EQ(dos.stdout_output(), "");
  dos.set_major_version(2);
  EXPECT_EQ(RunProgram("", dos), 0);
}

// A bad line is a failure a script can see; the screens asked for are not.
TEST(RunProgramTest, ExitCodesOfTheScreensAndOfABadLine) {
  struct Case {
    std::string tail;
    int exit_code;
    std::string console;
  };
  const std::string banner = base::GetMessage(base::Msg::kBanner) + "\r\n";
  const Case cases[] = {
      {"", 0, ""},
      {"h", 0, ""},
      {"H a b c d", 0, ""},
      {"q", 30, "\r\nQ : Bad Command\r\n"},
      {"q a b", 30, "\r\nQ : Bad Command\r\n"},
      {"x", 40, "Bad Command Line\r\n"},
      {"c old new.com", 40, "Bad Command Line\r\n"},
      {"test a b c", 40, "Bad Command Line\r\n"},
  };
  FakeDos usage_only;
  ASSERT_EQ(RunProgram("", usage_only), 0);
  const std::string usage = usage_only.stdout_output();
  ASSERT_FALSE(usage.empty());
  for (const Case& c : cases) {
    FakeDos dos;
    EXPECT_EQ(RunProgram(c.tail, dos), c.exit_code) << c.tail;
    EXPECT_EQ(dos.console_output(), c.console) << c.tail;
    if (c.tail.starts_with("h") || c.tail.starts_with("H")) continue;
    EXPECT_EQ(dos.stdout_output(), usage) << c.tail;  // The usage screen still follows.
  }
}

TEST(RunProgramTest, SwitchCharacterDecidesWhetherSlashSeparates) {
  // With '-' the separator is '/', and the default difference file takes the
  // new file's name alone; with '/' only ':' and '\' separate, so "SUB/NEW"
  // is all name.
  struct Case {
    char switch_char;
    std::string vtx;
  };
  for (const Case& c : {Case{'-', "NEW.VTX"}, Case{'/', "SUB/NEW.VTX"}}) {
    FakeDos dos;
    dos.set_switch_char(c.switch_char);
    dos.PutFile("SUB/OLD.ORG", "old file contents");
    dos.PutFile("SUB/NEW.COM", "new file contents");
    EXPECT_EQ(RunProgram("c sub/old.org sub/new.com", dos), 0);
    EXPECT_TRUE(dos.Exists(c.vtx)) << c.switch_char;
    EXPECT_EQ(dos.stdout_output().rfind("Creating " + c.vtx + " from SUB/NEW.COM", 0), 0u)
        << dos.stdout_output();
  }
}

// A break at any DOS call of a Create run: the program ends with 255 and no
// error text, or, where the break came once the end sequence had begun, with
// the finished result; either way no file stays open and an open work file
// is deleted, also by a break at the very call that deletes the work file
// after the command closed it.
TEST(RunProgramTest, BreakAtAnyCallOfCreate) {
  FakeDos reference;
  PutPair(reference);
  ASSERT_EQ(RunProgram("c old.org new.com", reference), 0);
  const auto finished = reference.GetFile("NEW.VTX");
  ASSERT_TRUE(finished.has_value());
  const int calls = static_cast<int>(reference.calls().size());
  int work_delete = 0;
  for (int i = 0; i < calls; ++i) {
    const FakeDos::Call& call = reference.calls()[static_cast<std::size_t>(i)];
    if (call.kind == files::CallKind::kDeleteIfSame && call.name == kWorkFile) work_delete = i + 1;
  }
  ASSERT_NE(work_delete, 0);

  int breaks = 0;
  for (int n = 1; n <= calls + 1; ++n) {
    SCOPED_TRACE(n);
    FakeDos dos;
    PutPair(dos);
    dos.RequestBreakAtCall(n);
    const int code = RunProgram("c old.org new.com", dos);
    EXPECT_EQ(dos.open_file_count(), 0);
    EXPECT_EQ(dos.held_directory_count(), 0);
    EXPECT_FALSE(dos.Exists(kWorkFile));
    EXPECT_EQ(dos.console_output().find("ErrCode"), std::string::npos);
    // The exit code says whether the difference file is in place.
    if (code == 0) {
      EXPECT_EQ(dos.GetFile("NEW.VTX"), finished);
    } else {
      EXPECT_EQ(code, 255);
      EXPECT_FALSE(dos.Exists("NEW.VTX"));
      ++breaks;
    }
  }
  EXPECT_GT(breaks, calls / 2);
}

// A break at any DOS call of an update of the only copy (the stored old name
// is the new name, so nothing is renamed away): the file under its name holds
// the old or the whole new version, never a part, and a replacement file is
// left only when it holds the whole new version and the name is free.
TEST(RunProgramTest, BreakAtAnyCallOfAnUpdateOfTheOnlyCopy) {
  FakeDos maker;
  PutPair(maker);
  const std::string old_bytes = *maker.GetFileText("OLD.ORG");
  const std::string new_bytes = *maker.GetFileText("NEW.COM");
  maker.MakeDirectory("A");
  maker.MakeDirectory("B");
  maker.PutFile("A/TEST.COM", old_bytes);
  maker.PutFile("B/TEST.COM", new_bytes);
  ASSERT_EQ(RunProgram("c test.vtx a/test.com b/test.com", maker), 0);
  const std::string vtx = *maker.GetFileText("TEST.VTX");

  auto setup = [&](FakeDos& dos) {
    dos.PutFile("TEST.COM", old_bytes);
    dos.PutFile("TEST.VTX", vtx);
    dos.PushKeys("Y");
  };
  FakeDos reference;
  setup(reference);
  ASSERT_EQ(RunProgram("x test", reference), 0);
  ASSERT_EQ(reference.GetFileText("TEST.COM"), new_bytes);
  const int calls = static_cast<int>(reference.calls().size());

  for (int n = 1; n <= calls + 1; ++n) {
    SCOPED_TRACE(n);
    FakeDos dos;
    setup(dos);
    dos.RequestBreakAtCall(n);
    const int code = RunProgram("x test", dos);
    EXPECT_TRUE(code == 0 || code == 255) << code;
    EXPECT_EQ(dos.open_file_count(), 0);
    const std::optional<std::string> target = dos.GetFileText("TEST.COM");
    // 0 exactly when the new version is in place.
    EXPECT_EQ(code == 0, target == new_bytes) << code;
    const std::optional<std::string> replacement = dos.GetFileText("LZSS_NEW.)1(");
    if (target.has_value()) {
      EXPECT_TRUE(*target == old_bytes || *target == new_bytes);
      EXPECT_FALSE(replacement.has_value());
    } else {
      EXPECT_EQ(replacement, new_bytes);
    }
  }
}

TEST(RunProgramTest, ErrorStopWithTheWorkFileOpenDeletesItAndEndsWithTheText) {
  FakeDos dos;
  PutPair(dos);
  dos.AddFault({.kind = files::CallKind::kCreateNew,
                .name = "LZSS_VTX.)1(",
                .error = files::DosError::kAccessDenied});
  EXPECT_EQ(RunProgram("c old.org new.com", dos), 31);
  EXPECT_FALSE(dos.Exists(kWorkFile));
  EXPECT_EQ(dos.open_file_count(), 0);
  const std::string text = "\r\nNEW.VTX Error in Open(ErrCode=31)\x07\r\n";
  const std::string& console = dos.console_output();
  ASSERT_GE(console.size(), text.size());
  EXPECT_EQ(console.substr(console.size() - text.size()), text);
  EXPECT_EQ(dos.WriteRequests(files::kConsoleHandle).back(), text);
}

}  // namespace
}  // namespace verto::shell
