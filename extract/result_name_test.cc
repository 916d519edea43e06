// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "extract/result_name.h"

#include <gtest/gtest.h>

#include <string>

#include "files/fake_dos.h"

namespace verto::extract {
namespace {

TEST(ResultNameTest, DirectoryAsOnTheHostAndAbsoluteNamesAlone) {
  files::FakeDos dos;
  ASSERT_TRUE(dos.MakeDirectory("/work/bin"));
  ASSERT_TRUE(dos.MakeDirectory("/Other/Dir"));
  struct Case {
    std::string open_dir;
    char separator;
    std::string new_fname;
    std::string shown;
  };
  const Case cases[] = {
      // A plain name: the directory of the open, a separator, the name.
      {"/work", '/', "TEST.COM", "/work/TEST.COM"},
      {"/", '/', "TEST.COM", "/TEST.COM"},
      {"C:\\WORK", '\\', "TEST.COM", "C:\\WORK\\TEST.COM"},
      // A relative directory part as the host spells it.
      {"/work", '/', "BIN/VERTO-1.1", "/work/bin/VERTO-1.1"},
      {"/work", '/', "BIN\\VERTO-1.1", "/work/bin/VERTO-1.1"},
      {"/work", '/', "NEW/X.COM", "/work/NEW/X.COM"},  // Names nothing: as given.
      // An absolute name stands alone.
      {"/work", '/', "/OTHER/DIR/NEW.COM", "/Other/Dir/NEW.COM"},
      {"/work", '/', "\\OTHER\\DIR\\NEW.COM", "/Other/Dir/NEW.COM"},
      {"/work", '/', "/NEW.COM", "/NEW.COM"},
  };
  for (const Case& c : cases) {
    files::FileRecord record;
    record.open_dir = c.open_dir;
    EXPECT_EQ(ResultName(dos, record, c.new_fname, c.separator), c.shown) << c.new_fname;
  }
  // Only the 79 characters of the name as opened count.
  files::FileRecord record;
  record.open_dir = "/work";
  const std::string long_name = "BIN/" + std::string(80, 'A');
  EXPECT_EQ(ResultName(dos, record, long_name, '/'), "/work/bin/" + std::string(75, 'A'));
}

TEST(ResultNameTest, TheDirectoryIsLookedUpInTheRecordsDirectory) {
  files::FakeDos dos;
  ASSERT_TRUE(dos.MakeDirectory("/work/Sub"));
  ASSERT_TRUE(dos.MakeDirectory("/elsewhere/sub"));
  files::FileRecord record;
  record.open_dir = "/work";
  record.open_dir_token = dos.CaptureDirectory();
  ASSERT_TRUE(dos.ChangeDirectory("/elsewhere"));
  EXPECT_EQ(ResultName(dos, record, "SUB/NEW.COM", '/'), "/work/Sub/NEW.COM");
  dos.ReleaseDirectory(record.open_dir_token);
}

}  // namespace
}  // namespace verto::extract
