// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The layering check against the ways an upward include could slip past
// it: each case plants one in a scratch copy of the sources and expects a
// finding at the planted file; includes the compiler never reads (in
// comments and literals) must pass, and so must the tree itself.

#include "tests/check_layers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace verto::layering {
namespace {

namespace fs = std::filesystem;

// Set by the build as a string literal. It serves both as the tree that is checked in place and as
// the source of each scratch copy, so tests that plant something must work under root_ and never
// here.
const fs::path kSourceDir = VERTO_SOURCE_DIR;

// One finding per line, so a test can compare the whole result with "" to demand none, and a
// failed comparison prints every finding.
std::string Joined(const std::vector<Finding>& findings) {
  std::string text;
  for (const Finding& finding : findings) text += finding.text + "\n";
  return text;
}

// A copy of the tree's sources in a private scratch folder, removed after.
class ScratchTree : public ::testing::Test {
 protected:
  // Runs before each test, so every test, including each planted case, starts from its own fresh
  // copy and no plant reaches another test.
  void SetUp() override {
    // An unset TMPDIR and an empty one both fall back to /tmp; an empty value taken as it is would
    // put the folder directly under the root directory.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/verto_layers_XXXXXX";
    // mkdtemp overwrites the six X characters in place, which is why pattern is a mutable string
    // and why root_ is taken from it only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The iterator is spelled out because a range-based for would give no access to
    // disable_recursion_pending below.
    for (auto it = fs::recursive_directory_iterator(kSourceDir);
         it != fs::recursive_directory_iterator(); ++it) {
      const fs::path relative = it->path().lexically_relative(kSourceDir);
      // The first component of the relative path: for build/bench/x.cc it is "build". The names
      // compared with top are thus skipped only at the top of the tree, while node_modules is
      // skipped at any depth.
      const std::string top = relative.begin()->string();
      if (it->is_directory()) {
        if (top == ".git" || top.rfind("build", 0) == 0 || top == "out" ||
            it->path().filename() == "node_modules") {
          // Without this the walk would still enter the skipped folder, and copying its files
          // would throw because the folder was not created in the copy.
          it.disable_recursion_pending();
        } else {
          // A folder is visited before its contents, so it exists in the copy by the time its
          // files are copied.
          fs::create_directories(root_ / relative);
        }
      } else if (it->is_regular_file()) {
        fs::copy_file(it->path(), root_ / relative);
      }
    }
  }
  void TearDown() override {
    // The error_code overload does not throw, so a failed removal does not fail the test.
    std::error_code error;
    fs::remove_all(root_, error);
  }

  // Adds to an existing file or makes a new one, with its folder if needed. The leading newline
  // puts the text at the start of a line even if the file does not end with one. The stream closes
  // on return, so a following CheckLayers reads the planted text.
  void Append(const std::string& file, const std::string& text) {
    fs::create_directories((root_ / file).parent_path());
    std::ofstream out(root_ / file, std::ios::app | std::ios::binary);
    out << "\n" << text << "\n";
    ASSERT_TRUE(out.good()) << file;
  }

  fs::path root_;
};

const fs::path kLinks = VERTO_LAYER_LINKS;

// The only test here that reads the real tree, and it checks the build's links along with the
// includes.
TEST(Layering, TheTreeItselfPasses) { EXPECT_EQ(Joined(CheckLayers(kSourceDir, kLinks)), ""); }

// The baseline for the planted cases: with no finding in the untouched copy, a finding after a
// plant comes from the plant.
TEST_F(ScratchTree, TheCopyPassesAsTheTreeDoes) { EXPECT_EQ(Joined(CheckLayers(root_)), ""); }

struct Planted {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores, as GoogleTest requires.
  const char* name;
  const char* file;     // appended to, or made
  const char* text;     // what is planted there
  const char* finding;  // where the finding must point
};

class PlantedDefeat : public ScratchTree, public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedDefeat, IsFound) {
  const Planted& planted = GetParam();
  std::string text = planted.text;
  // An absolute name into the scratch copy.
  if (const auto at = text.find("@ROOT@"); at != std::string::npos) {
    // The 6 is the length of "@ROOT@". The scratch path is known only at run time, so the table
    // holds this mark instead. Only the first one is replaced.
    text.replace(at, 6, root_.string());
  }
  Append(planted.file, text);
  const std::string findings = Joined(CheckLayers(root_));
  // The colon ties the match to a finding reported at that file, as in "files/dos_names.cc:",
  // rather than to a mere mention of its name. Further findings do not fail the case.
  EXPECT_NE(findings.find(std::string(planted.finding) + ":"), std::string::npos)
      << "planted in " << planted.file << ":\n"
      << text << "\nfindings:\n"
      << findings;
}

// In the spliced cases, \\\n is a backslash followed by a real line break, so the directive spans
// two lines. NoFloor plants only a standard header: the finding must come from the file's folder,
// not from what it includes.
INSTANTIATE_TEST_SUITE_P(
    Layering, PlantedDefeat,
    ::testing::Values(
        Planted{"Quoted", "files/dos_names.cc", "#include \"shell/console.h\"",
                "files/dos_names.cc"},
        Planted{"Angled", "files/dos_names.cc", "#include <shell/console.h>", "files/dos_names.cc"},
        Planted{"DotDotInside", "files/dos_names.cc", "#include \"files/../shell/console.h\"",
                "files/dos_names.cc"},
        Planted{"BesideTheFile", "files/dos_names.cc", "#include \"../shell/console.h\"",
                "files/dos_names.cc"},
        Planted{"AbsoluteName", "files/dos_names.cc", "#include \"@ROOT@/shell/console.h\"",
                "files/dos_names.cc"},
        Planted{"FloorIncludesFiles", "base/messages.cc", "#include \"files/dos_names.h\"",
                "base/messages.cc"},
        Planted{"CppExtension", "files/extra.cpp", "#include \"shell/console.h\"",
                "files/extra.cpp"},
        Planted{"IncExtension", "files/extra.inc", "#include \"shell/console.h\"",
                "files/extra.inc"},
        Planted{"TestLikeName", "files/test_helpers.h", "#include \"shell/console.h\"",
                "files/test_helpers.h"},
        Planted{"FakeLikeName", "format/fake_dos.h", "#include \"shell/console.h\"",
                "format/fake_dos.h"},
        Planted{"ProductIncludesTesting", "format/header.cc", "#include \"testing/bytes.h\"",
                "format/header.cc"},
        Planted{"ProductIncludesFakeHost", "files/posix_dos.cc", "#include \"files/fake_dos.h\"",
                "files/posix_dos.cc"},
        Planted{"ProductIncludesBench", "lib/library.cc", "#include \"bench/search_bench.cc\"",
                "lib/library.cc"},
        Planted{"SearchIncludesCreate", "search/indexed_finder.cc",
                "#include \"create/create_command.h\"", "search/indexed_finder.cc"},
        Planted{"ExtractIncludesSearch", "extract/decoder.cc", "#include \"search/match_finder.h\"",
                "extract/decoder.cc"},
        Planted{"ExtractIncludesCreate", "extract/decoder.cc", "#include \"create/encoder.h\"",
                "extract/decoder.cc"},
        Planted{"ImageIncludesSearch", "image/old_image.cc", "#include \"search/match_finder.h\"",
                "image/old_image.cc"},
        Planted{"LibIncludesShell", "lib/library.cc", "#include \"shell/console.h\"",
                "lib/library.cc"},
        Planted{"EntryIncludesTesting", "main.cpp", "#include \"testing/bytes.h\"", "main.cpp"},
        Planted{"SplicedLine", "files/dos_names.cc", "#include \\\n\"shell/console.h\"",
                "files/dos_names.cc"},
        Planted{"SplicedKeyword", "files/dos_names.cc", "#inc\\\nlude \"shell/console.h\"",
                "files/dos_names.cc"},
        Planted{"CommentInDirective", "files/dos_names.cc", "# /* x */ include \"shell/console.h\"",
                "files/dos_names.cc"},
        Planted{"CommentAcrossLines", "files/dos_names.cc", "#include /*\n*/ \"shell/console.h\"",
                "files/dos_names.cc"},
        Planted{"Digraph", "files/dos_names.cc", "%:include \"shell/console.h\"",
                "files/dos_names.cc"},
        Planted{"IncludeNext", "files/dos_names.cc", "#include_next <shell/console.h>",
                "files/dos_names.cc"},
        Planted{"HeaderUnit", "files/dos_names.cc", "import \"shell/console.h\";",
                "files/dos_names.cc"},
        Planted{"ComputedName", "files/dos_names.cc",
                "#define VERTO_UP \"shell/console.h\"\n#include VERTO_UP", "files/dos_names.cc"},
        Planted{"InsideConditional", "files/dos_names.cc",
                "#if defined(__AVX512F__)\n#include \"shell/console.h\"\n#endif",
                "files/dos_names.cc"},
        Planted{"NoFloor", "tools/helper.cc", "#include <cstdio>", "tools/helper.cc"},
        Planted{"PublicHeaderIncludesProgram", "include/extra.h", "#include \"files/dos.h\"",
                "include/extra.h"}),
    [](const ::testing::TestParamInfo<Planted>& planted) {
      return std::string(planted.param.name);
    });

// A file of any name is scanned once a source includes it.
TEST_F(ScratchTree, AnIncludedFileOfAnyNameIsRead) {
  // This include is what leads the check to the .tbl file. The finding is expected at that file,
  // where the upward include stands, not at the source that includes it.
  Append("files/dos_names.cc", "#include \"names.tbl\"");
  Append("files/names.tbl", "#include \"shell/console.h\"");
  EXPECT_NE(Joined(CheckLayers(root_)).find("files/names.tbl:"), std::string::npos);
}

// A link in a low floor to a high floor's header is the header it points to.
TEST_F(ScratchTree, ALinkCountsAsWhatItPointsTo) {
  // A relative target resolves from the link's own folder, so files/../shell/console.h stays
  // inside the scratch copy.
  fs::create_symlink("../shell/console.h", root_ / "files/console_link.h");
  Append("files/dos_names.cc", "#include \"files/console_link.h\"");
  const std::string findings = Joined(CheckLayers(root_));
  EXPECT_NE(findings.find("files/dos_names.cc:"), std::string::npos) << findings;
  // The name in parentheses must be the header the link points to, since the planted text names
  // only files/console_link.h.
  EXPECT_NE(findings.find("(shell/console.h)"), std::string::npos) << findings;
}

// A test file named on the list may include what it tests from any floor,
// and the list names no file that is gone.
TEST_F(ScratchTree, ListedTestFilesAreFreeAndTheListIsCurrent) {
  Append("files/dos_names_test.cc", "#include \"shell/console.h\"\n#include \"testing/bytes.h\"");
  EXPECT_EQ(Joined(CheckLayers(root_)), "");
  // The file goes but its entry stays on the list, so the same check that just passed must now
  // report the entry as out of date.
  fs::remove(root_ / "files/dos_names_test.cc");
  EXPECT_NE(Joined(CheckLayers(root_)).find("files/dos_names_test.cc: listed"), std::string::npos);
}

// The libraries' links as the build has them pass; a link planted upward,
// or to a floor of which the folder includes nothing, is found.
TEST_F(ScratchTree, LinksGoDownAndOnlyToWhatIsIncluded) {
  const fs::path links = root_ / "layer_links.txt";
  // Works on a copy, so planting lines leaves the build's own list untouched.
  fs::copy_file(kLinks, links);
  ASSERT_EQ(Joined(CheckLayers(root_, links)), "");
  // Each line gives a library and its folder, then the library it links and that one's folder. The
  // first three links break the order of the floors; the last is reported because no product file
  // of search/ includes anything from format/.
  const struct {
    const char* line;
    const char* finding;
  } cases[] = {
      {"verto_create create verto_console shell", "a floor create/ may not use"},
      {"verto_extract extract verto_search search", "a floor extract/ may not use"},
      {"verto_base base verto_files files", "a floor base/ may not use"},
      {"verto_search search verto_format format", "no product file of search/ includes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Restores the build's list before each case, so planted lines do not pile up and each finding
    // belongs to its own line. Without overwrite_existing the copy would fail, as the file is
    // already there.
    fs::copy_file(kLinks, links, fs::copy_options::overwrite_existing);
    Append("layer_links.txt", c.line);
    EXPECT_NE(Joined(CheckLayers(root_, links)).find(c.finding), std::string::npos)
        << Joined(CheckLayers(root_, links));
  }
}

TEST_F(ScratchTree, IncludesTheCompilerNeverReadsPass) {
  // The raw string puts an #include at the start of a line, so only tracking the literal tells it
  // from a directive. The digit separators in 1'000'000 must not be taken for the start of a
  // character literal. The closing <vector> is a real include that breaks no layer.
  Append("files/dos_names.cc",
         "// #include \"shell/console.h\"\n"
         "/* #include \"shell/console.h\"\n"
         "   #include <shell/console.h> */\n"
         "[[maybe_unused]] const char* kQuoted = \"#include \\\"shell/console.h\\\"\";\n"
         "[[maybe_unused]] const char* kRaw = R\"x(\n#include \"shell/console.h\"\n)x\";\n"
         "[[maybe_unused]] const int kMillion = 1'000'000;\n"
         "#include <vector>\n");
  EXPECT_EQ(Joined(CheckLayers(root_)), "");
}

}  // namespace
}  // namespace verto::layering
