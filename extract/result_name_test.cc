// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "extract/result_name.h"

#include <gtest/gtest.h>

#include <string>

#include "files/dos_names.h"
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
    const std::string leaf(files::LastComponent(c.new_fname));
    EXPECT_EQ(ResultName(dos, c.open_dir, c.new_fname, leaf, c.separator), c.shown) << c.new_fname;
  }
  // The file's own name as it stands: a replaced file keeps its spelling.
  EXPECT_EQ(ResultName(dos, "/work", "BIN/TEST.COM", "test.com", '/'), "/work/bin/test.com");
  EXPECT_EQ(ResultName(dos, "/work", "TEST.COM", "test.com", '/'), "/work/test.com");
  // Only the 79 characters of the name as opened count.
  const std::string long_name = "BIN/" + std::string(80, 'A');
  EXPECT_EQ(ResultName(dos, "/work", long_name, std::string(75, 'A'), '/'),
            "/work/bin/" + std::string(75, 'A'));
}

}  // namespace
}  // namespace verto::extract
