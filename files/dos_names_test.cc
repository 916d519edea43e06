// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#include "files/dos_names.h"

#include <gtest/gtest.h>

#include <string>

namespace verto::files {
namespace {

TEST(SplitPathTest, Table) {
  struct Case {
    std::string path;
    char separator;
    std::string dir, name, ext;
  };
  const Case cases[] = {
      {"A:FOO.BAR", '/', "A:", "FOO", ".BAR"},
      {"\\DIR.X\\FILE", '/', "\\DIR.X\\", "FILE", ""},
      {"C:\\..", '/', "C:\\", "..", ""},
      {".", '/', "", ".", ""},
      {"VERYLONGNAME.TXT", '/', "", "VERYLONG", ".TXT"},
      {"DIFF.VTXZ", '/', "", "DIFF", ".VTX"},
      {"DIFF.", '/', "", "DIFF", "."},
      {"A.B.C", '/', "", "A.B", ".C"},
      {"SUB/DIR/NEW.COM", '/', "SUB/DIR/", "NEW", ".COM"},
      {"SUB/DIR/NEW.COM", '\\', "", "SUB/DIR/", ".COM"},  // '/' separates only as PathSeparator.
      {"", '/', "", "", ""},
      // 0x83 0x5C is one character: its second byte is no separator.
      {"\x83\x5C"
       "AB.C",
       '/', "",
       "\x83\x5C"
       "AB",
       ".C"},
      // A lead byte followed by a byte that ends no pair stands alone: the
      // '.', '/' or ':' after it counts (UTF-8 letters end in such bytes).
      {"AB\x81.", '/', "", "AB\x81", "."},
      {"\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.ORG", '/', "", "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82", ".ORG"},
      {"../\xD1\x82\xD0\xB5\xD1\x81\xD1\x82/PATCH.VTX", '/', "../\xD1\x82\xD0\xB5\xD1\x81\xD1\x82/",
       "PATCH", ".VTX"},
      {"\x9F:X\xE0\x1F.C", '/', "\x9F:", "X\xE0\x1F", ".C"},

      // A lead byte standing last ends the scan.
      {"X.Y\x81", '/', "", "X", ".Y\x81"},
  };
  for (const Case& c : cases) {
    const SplitName got = SplitPath(c.path, c.separator);
    EXPECT_EQ(got.dir, c.dir) << c.path;
    EXPECT_EQ(got.name, c.name) << c.path;
    EXPECT_EQ(got.ext, c.ext) << c.path;
  }
}

// A lead byte pairs with 0x40..0x7E and 0x80..0xFC only, and never with
// the end of the text.
TEST(SjisCharLengthTest, PairsOnlyWithBytesThatEndOne) {
  for (int lead : {0x81, 0x9F, 0xE0, 0xFC}) {
    for (int second = 0; second < 256; ++second) {
      const std::string text = {static_cast<char>(lead), static_cast<char>(second)};
      const bool ends_pair =
          (second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFC);
      EXPECT_EQ(SjisCharLength(text, 0), ends_pair ? 2u : 1u) << lead << " " << second;
    }
    EXPECT_EQ(SjisCharLength(std::string(1, static_cast<char>(lead)), 0), 1u);
  }
  for (int other : {0x00, 0x40, 0x80, 0xA0, 0xDF, 0xFD, 0xFF}) {
    EXPECT_EQ(SjisCharLength(std::string(2, static_cast<char>(other)), 0), 1u) << other;
  }
}

TEST(SplitPathTest, OnlyThe79FirstCharactersCountAndDirIsCutTo67) {
  const std::string long_dir = std::string(70, 'D') + "\\";
  const SplitName got = SplitPath(long_dir + "NAME.EXT", '/');
  EXPECT_EQ(got.dir, std::string(67, 'D'));
  EXPECT_EQ(got.name, "NAME");  // 71 + "NAME.EXT" = 79.
  EXPECT_EQ(got.ext, ".EXT");
  const SplitName cut = SplitPath(long_dir + "NAME.EXTRA", '/');
  EXPECT_EQ(cut.ext, ".EXT");
  const SplitName past = SplitPath(std::string(79, 'A') + ".TXT", '/');
  EXPECT_EQ(past.name, "AAAAAAAA");
  EXPECT_EQ(past.ext, "");
}

TEST(UpperCaseSjisTest, LettersOnlyAndPairsWhole) {
  EXPECT_EQ(UpperCaseSjis("abc.xyz-09_{}"), "ABC.XYZ-09_{}");
  EXPECT_EQ(UpperCaseSjis("a\x82"
                          "ab"),
            "A\x82"
            "aB");  // 0x82 0x61 stays.
  EXPECT_EQ(UpperCaseSjis("\xE0"
                          "a\xFC"
                          "b c"),
            "\xE0"
            "a\xFC"
            "b C");
  EXPECT_EQ(UpperCaseSjis("\xA0"
                          "a"),
            "\xA0"
            "A");                              // 0xA0 is no lead byte.
  EXPECT_EQ(UpperCaseSjis("z\x9F"), "Z\x9F");  // Lead byte standing last.
}

}  // namespace
}  // namespace verto::files
