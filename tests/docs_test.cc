// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The documentation against the program: the manual page renders without a
// warning, every message text, exit code and banner that the manual page
// and the README quote is the one the program prints, the thresholds
// table of docs/search.md gives every constant of the search's tuning
// header with its value, and the source paths, build directories, packages,
// exit codes, dates, options and figures that the documents name are
// those of the tree, the build and the program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error_stop.h"
#include "base/messages.h"
#include "files/fake_dos.h"
#include "search/tuning.h"
#include "shell/console.h"
#include "shell/program.h"
#include "testing/run_verto.h"

namespace verto {
namespace {

const std::string kManPage = std::string(VERTO_SOURCE_DIR) + "/docs/verto.1";
const std::string kReadMe = std::string(VERTO_SOURCE_DIR) + "/README.md";
const std::string kSearchDesign = std::string(VERTO_SOURCE_DIR) + "/docs/search.md";
const std::string kTuningHeader = std::string(VERTO_SOURCE_DIR) + "/search/tuning.h";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The plain text of the roff escapes the page uses inside quoted texts.
std::string Unroff(std::string_view roff) {
  static const std::pair<std::string_view, std::string_view> kEscapes[] = {
      {"\\-", "-"}, {"\\&", ""}, {"\\e", "\\"}, {"\\(aq", "'"}, {"\\ ", " "}};
  std::string text;
  for (std::size_t i = 0; i < roff.size();) {
    bool replaced = false;
    for (const auto& [escape, plain] : kEscapes) {
      if (roff.substr(i, escape.size()) == escape) {
        text += plain;
        i += escape.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) text += roff[i++];
  }
  return text;
}

std::string Message(int number) { return base::GetMessage(static_cast<std::uint8_t>(number)); }

// The EXIT STATUS section as code -> the quoted text under it (empty when
// the entry quotes none). Each entry is ".TP", ".B <code>", then optionally
// '.B "<text>"'.
std::map<int, std::string> ExitStatusEntries(const std::string& page) {
  std::map<int, std::string> entries;
  const std::size_t start = page.find("\n.SH EXIT STATUS\n");
  if (start == std::string::npos) return entries;
  const std::size_t end = page.find("\n.SH ", start + 1);
  const std::vector<std::string> lines = Lines(page.substr(start, end - start));
  static const std::regex kCode(R"(\.B (\d+))");
  static const std::regex kQuoted(R"re(\.B "(.*)")re");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::smatch code;
    if (lines[i] != ".TP" || !std::regex_match(lines[i + 1], code, kCode)) continue;
    std::string text;
    std::smatch quoted;
    if (i + 2 < lines.size() && std::regex_match(lines[i + 2], quoted, kQuoted)) {
      text = Unroff(quoted[1].str());
    }
    entries[std::stoi(code[1].str())] = text;
  }
  return entries;
}

// The lines of the page's example blocks (.EX to .EE), unescaped.
std::vector<std::string> ExampleLines(const std::string& page) {
  std::vector<std::string> examples;
  bool inside = false;
  for (const std::string& line : Lines(page)) {
    if (line == ".EX") {
      inside = true;
    } else if (line == ".EE") {
      inside = false;
    } else if (inside) {
      examples.push_back(Unroff(line));
    }
  }
  return examples;
}

// Every exit code the program can end with: every message from 29 to 53
// (the error stops, and the three shown without a stop: a bad command, a bad
// command line, a CRC error), the declined overwrites, an internal fault, a
// break, and the normal end.
std::set<int> ProgramExitCodes() {
  std::set<int> codes = {0, base::kExitDeclinedCreate, base::kExitDeclinedExtract,
                         base::kExitInternalFault, base::kExitBreak};
  for (int n = static_cast<int>(base::Msg::kBadVtxFName); n < base::kMessageCount; ++n) {
    codes.insert(n);
  }
  return codes;
}

// Checks a line of example output that shows one of the program's fixed
// texts, and returns which kind it is ("" for a line of no such kind).
std::string CheckShownLine(const std::string& line) {
  static const std::regex kErrorLine(R"((.*)\(ErrCode=(\d+)\))");
  SCOPED_TRACE(line);
  std::smatch error;
  if (line.starts_with("VERTO version")) {
    EXPECT_EQ(line, Message(static_cast<int>(base::Msg::kBanner)));
    return "banner";
  }
  if (std::regex_match(line, error, kErrorLine)) {
    EXPECT_TRUE(error[1].str().ends_with(Message(std::stoi(error[2].str()))));
    return "error";
  }
  if (line.ends_with("[Y/N]")) {
    EXPECT_TRUE(line.ends_with(" " + Message(static_cast<int>(base::Msg::kOverWrite)) + " [Y/N]"));
    return "prompt";
  }
  if (line.starts_with("Old File")) {
    EXPECT_TRUE(line.starts_with(Message(static_cast<int>(base::Msg::kOldFileOpen))) &&
                line.ends_with(Message(static_cast<int>(base::Msg::kGoodSizeCrc))));
    return "old file";
  }
  if (line.starts_with("CONGRATULATION")) {
    EXPECT_TRUE(line.starts_with(Message(static_cast<int>(base::Msg::kCongratulation)) + " "));
    return "result";
  }
  return "";
}

// The quoted text of an exit-status entry: the message of an error stop,
// the bare code of an internal fault, nothing for the other codes.
void CheckExitEntry(int code, const std::string& text) {
  SCOPED_TRACE("exit status " + std::to_string(code));
  if (code == base::kExitInternalFault) {
    EXPECT_EQ("\r\n" + text, base::ErrorText(static_cast<std::uint8_t>(code), ""));
  } else if (code >= static_cast<int>(base::Msg::kBadVtxFName) && code < base::kMessageCount) {
    EXPECT_EQ(text, Message(code));
  } else {
    EXPECT_EQ(text, "") << "no text is printed for this code";
  }
}

// A fixture holding one document's text.
class DocumentTest : public ::testing::Test {
 protected:
  explicit DocumentTest(std::string path) : path_(std::move(path)) {}
  void SetUp() override {
    text_ = ReadFile(path_);
    ASSERT_FALSE(text_.empty()) << path_;
  }
  std::string path_;
  std::string text_;
};

class ManPageTest : public DocumentTest {
 protected:
  ManPageTest() : DocumentTest(kManPage) {}
};

class ReadMeTest : public DocumentTest {
 protected:
  ReadMeTest() : DocumentTest(kReadMe) {}
};

TEST_F(ManPageTest, RendersWithoutWarnings) {
  if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff not installed";
  const std::string command = "groff -man -ww -z '" + kManPage + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  EXPECT_EQ(output, "");
  EXPECT_EQ(status, 0);
}

TEST_F(ManPageTest, ExitStatusListsEveryExitCode) {
  std::set<int> documented;
  for (const auto& [code, text] : ExitStatusEntries(text_)) documented.insert(code);
  EXPECT_EQ(documented, ProgramExitCodes());
}

TEST_F(ManPageTest, ExitStatusQuotesTheErrorTextsExactly) {
  for (const auto& [code, text] : ExitStatusEntries(text_)) CheckExitEntry(code, text);
}

// Wherever the prose says "message N" and quotes a text right after it.
TEST_F(ManPageTest, MessagesNamedByNumberAreQuotedExactly) {
  static const std::regex kNamed(R"re(message (\d+),?\n\.BR? "([^"]*)")re");
  int checked = 0;
  for (std::sregex_iterator it(text_.begin(), text_.end(), kNamed), end; it != end; ++it) {
    const int number = std::stoi((*it)[1].str());
    EXPECT_EQ(Unroff((*it)[2].str()), Message(number)) << "message " << number;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST_F(ManPageTest, ExamplesShowTheProgramsTexts) {
  std::set<std::string> kinds;
  for (const std::string& line : ExampleLines(text_)) kinds.insert(CheckShownLine(line));
  kinds.erase("");
  EXPECT_EQ(kinds.size(), 5u) << "an example of each kind of line";
}

TEST_F(ManPageTest, VersionIsTheProgramsVersion) {
  const std::string version = VERTO_VERSION;
  EXPECT_NE(text_.find("\n.TH VERTO 1 "), std::string::npos);
  EXPECT_NE(text_.find("\"VERTO " + version + "\""), std::string::npos);
  EXPECT_NE(Message(static_cast<int>(base::Msg::kBanner)).find(" " + version + " "),
            std::string::npos);
}

// The rows of the exit-code table: "| <code> | `<message>` | <when> |".
TEST_F(ReadMeTest, ExitCodeTableHasEveryCodeWithItsMessage) {
  static const std::regex kRow(R"(\| (\d+) \| (`([^`]*)`)? *\|.*)");
  std::set<int> documented;
  for (const std::string& line : Lines(text_)) {
    std::smatch row;
    if (!std::regex_match(line, row, kRow)) continue;
    const int code = std::stoi(row[1].str());
    EXPECT_TRUE(documented.insert(code).second) << "code " << code << " twice";
    CheckExitEntry(code, row[3].str());
  }
  EXPECT_EQ(documented, ProgramExitCodes());
}

// Example output in code blocks (a trailing "# ..." is a comment) and in
// inline code.
TEST_F(ReadMeTest, ExamplesShowTheProgramsTexts) {
  static const std::regex kComment(R"( +# .*$)");
  static const std::regex kInline("`([^`\n]+)`");
  std::set<std::string> kinds;
  bool fenced = false;
  for (const std::string& line : Lines(text_)) {
    if (line.starts_with("```")) {
      fenced = !fenced;
    } else if (fenced) {
      kinds.insert(CheckShownLine(std::regex_replace(line, kComment, "")));
    }
  }
  for (std::sregex_iterator it(text_.begin(), text_.end(), kInline), end; it != end; ++it) {
    kinds.insert(CheckShownLine((*it)[1].str()));
  }
  kinds.erase("");
  EXPECT_EQ(kinds.size(), 5u) << "an example of each kind of line";
}

// ---- Names, commands and figures the documents hold that drift when the
// tree, the build or the program changes.

const std::string kSourceDir = VERTO_SOURCE_DIR;

// Whitespace runs as one space, so that a statement wrapped over lines reads
// as one.
std::string Flat(std::string_view text) {
  std::string flat;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (!space) {
      flat += c;
    } else if (!flat.empty() && flat.back() != ' ') {
      flat += ' ';
    }
  }
  return flat;
}

// The paragraph (text between empty lines) that holds needle; "" if none.
std::string ParagraphWith(const std::string& text, std::string_view needle) {
  const std::size_t at = text.find(needle);
  if (at == std::string::npos) return "";
  std::size_t begin = text.rfind("\n\n", at);
  begin = begin == std::string::npos ? 0 : begin + 2;
  const std::size_t end = text.find("\n\n", at);
  return Flat(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
}

// Every source path a document names in inline code (`shell/console.h`,
// `tests/`, `image/old_image` for its .h and .cc) is in the tree. The
// README's Installation section names paths under the install prefix
// (`lib/<arch>`), and a placeholder (`<arch>`) names no one path.
TEST(DocsAgreeTest, SourcePathsTheDocumentsNameExist) {
  std::set<std::string> folders;
  for (const auto& entry : std::filesystem::directory_iterator(kSourceDir)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && !name.starts_with(".") && name != "build") folders.insert(name);
  }
  std::vector<std::string> documents = {"README.md", "HACKING.md"};
  for (const auto& entry : std::filesystem::directory_iterator(kSourceDir + "/docs")) {
    if (entry.path().extension() == ".md")
      documents.push_back("docs/" + entry.path().filename().string());
  }
  static const std::regex kInline("`([^`\n ]+)[^`\n]*`");
  int checked = 0;
  for (const std::string& document : documents) {
    std::string text = ReadFile(kSourceDir + "/" + document);
    if (const std::size_t at = text.find("\n## Installation\n"); at != std::string::npos) {
      text.erase(at, text.find("\n## ", at + 1) - at);
    }
    for (std::sregex_iterator it(text.begin(), text.end(), kInline), end; it != end; ++it) {
      std::string path = (*it)[1].str();
      if (path.find('<') != std::string::npos) continue;
      const std::size_t slash = path.find('/');
      if (slash == std::string::npos || folders.count(path.substr(0, slash)) == 0) continue;
      while (!path.empty() && (path.back() == ':' || path.back() == ',')) path.pop_back();
      const std::string full = kSourceDir + "/" + path;
      const bool found = std::filesystem::exists(full) || std::filesystem::exists(full + ".h") ||
                         std::filesystem::exists(full + ".cc");
      EXPECT_TRUE(found) << document << " names " << path;
      ++checked;
    }
  }
  EXPECT_GT(checked, 20);
}

// The build directory of each preset, by preset name, from CMakePresets.json.
std::map<std::string, std::string> PresetDirectories() {
  const std::string presets = ReadFile(kSourceDir + "/CMakePresets.json");
  static const std::regex kPreset(
      R"re("name": "(\w+)",[^}]*?"binaryDir": "\$\{sourceDir\}/([^"]+)")re");
  std::map<std::string, std::string> dirs;
  for (std::sregex_iterator it(presets.begin(), presets.end(), kPreset), end; it != end; ++it) {
    dirs[(*it)[1].str()] = (*it)[2].str();
  }
  return dirs;
}

// Where the documents run the benchmarks from is where the bench preset
// builds them, and compare.sh looks there unless told otherwise.
TEST(DocsAgreeTest, BenchmarksRunFromTheBenchPresetsDirectory) {
  const std::string bench = PresetDirectories()["bench"];
  ASSERT_EQ(bench, "build/bench");
  static const std::regex kRun(R"((?:^|[^$\w./-])([\w./-]+)/bench/(verto_bench|search_bench)\b)");
  static const std::regex kDefault(R"re(build=\$\{1:-\$root/([^}]+)\})re");
  int runs = 0;
  for (const char* document : {"README.md", "HACKING.md", "bench/compare.sh"}) {
    const std::string text = ReadFile(kSourceDir + "/" + document);
    for (std::sregex_iterator it(text.begin(), text.end(), kRun), end; it != end; ++it) {
      EXPECT_EQ((*it)[1].str(), bench) << document << ":" << (*it)[0];
      ++runs;
    }
    EXPECT_EQ(text.find("build-bench"), std::string::npos) << document;
  }
  EXPECT_GT(runs, 3);
  const std::string compare = ReadFile(kSourceDir + "/bench/compare.sh");
  std::smatch default_dir;
  ASSERT_TRUE(std::regex_search(compare, default_dir, kDefault));
  EXPECT_EQ(default_dir[1].str(), bench);
}

// The README's apt-get line for the test command names every package that
// CI installs for it, the clang tools in the version the style check takes.
TEST(DocsAgreeTest, ReadMeInstallsWhatTheTestCommandNeeds) {
  const std::string ci = ReadFile(kSourceDir + "/.ci/run");
  static const std::regex kList(R"(for package in ([^;]*); do)");
  std::smatch list;
  ASSERT_TRUE(std::regex_search(ci, list, kList));
  std::set<std::string> packages;
  std::istringstream words(list[1].str());
  for (std::string word; words >> word;) {
    if (word != "\\") packages.insert(word);
  }
  std::smatch version;
  const std::string style = ReadFile(kSourceDir + "/scripts/check-style.sh");
  ASSERT_TRUE(std::regex_search(style, version, std::regex(R"('version (\d+)\\\.')")));
  for (const std::string tool : {"clang-format-", "clang-tidy-"}) {
    EXPECT_EQ(packages.count(tool + version[1].str()), 1u) << tool << version[1];
  }
  const std::string readme = ReadFile(kReadMe);
  std::string line;
  for (const std::string& candidate : Lines(readme)) {
    if (candidate.find("apt-get install") != std::string::npos &&
        candidate.find("libgtest-dev") != std::string::npos) {
      line = candidate + " ";
      for (char& c : line) {
        if (c == '`' || c == ';') c = ' ';
      }
    }
  }
  ASSERT_FALSE(line.empty()) << "no apt-get line for the test command";
  for (const std::string& package : packages) {
    EXPECT_NE(line.find(" " + package + " "), std::string::npos) << package << " in " << line;
  }
}

// docs/library.md gives the exit code of Extract's CRC error as the program
// ends with it.
TEST(DocsAgreeTest, LibraryDocGivesTheExitCodeOfTheCrcError) {
  const std::string crc = ParagraphWith(ReadFile(kSourceDir + "/docs/library.md"), "CRC-16 error");
  ASSERT_FALSE(crc.empty());
  static const std::regex kCode(R"(exit code (\d+))");
  int codes = 0;
  for (std::sregex_iterator it(crc.begin(), crc.end(), kCode), end; it != end; ++it) {
    EXPECT_EQ(std::stoi((*it)[1].str()), static_cast<int>(base::Msg::kCrcError)) << crc;
    ++codes;
  }
  EXPECT_EQ(codes, 1) << crc;
}

// The codes the README and the manual page give for a name over 79
// characters are those the program ends with, form by form.
TEST(DocsAgreeTest, NamesOverTheLimitEndAsTheDocumentsSay) {
  const std::string long_name(80, 'A');
  const struct {
    std::string tail;
    int code;
  } forms[] = {
      {"c " + long_name + ".ORG NEW.COM", 40},  // The old file's dot lies past 79.
      {"c OLD.ORG " + long_name + ".COM", 31},
      {"c D.VTX " + long_name + ".ORG NEW.COM", 31},
      {"x D.VTX OLD.ORG " + long_name + ".COM", 35},
      {"c " + long_name + ".VTX OLD.ORG NEW.COM", 29},
  };
  for (const auto& form : forms) {
    files::FakeDos dos;
    dos.PutFile("OLD.ORG", "old");
    dos.PutFile("NEW.COM", "new");
    dos.PutFile(long_name + ".ORG", "old");
    dos.PutFile(long_name + ".COM", "new");
    EXPECT_EQ(shell::RunProgram(form.tail, dos), form.code) << form.tail.substr(0, 12);
  }
  const std::string readme = ParagraphWith(ReadFile(kReadMe), "79 characters");
  const std::string page = Unroff(ParagraphWith(ReadFile(kManPage), "79 characters"));
  for (const std::string& text : {readme, page}) {
    SCOPED_TRACE(text);
    for (const char* code : {"31", "35", "29", "40"}) {
      EXPECT_NE(text.find(code), std::string::npos) << code;
    }
  }
}

// The date the difference file gets for a new file of 2044 or later: the
// stamp 0, which this host turns into the time the documents give.
TEST(DocsAgreeTest, TheStampOfALateNewFileIsTheDateTheDocumentsGive) {
  struct ScratchDir {
    std::string path = ::testing::TempDir() + "verto-docs-stamp-" + std::to_string(getpid());
    ScratchDir() { std::filesystem::create_directories(path); }
    ~ScratchDir() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } scratch;
  const std::string& dir = scratch.path;
  std::ofstream(dir + "/old.org") << "the old file's bytes";
  std::ofstream(dir + "/new.com") << "the new file's bytes";
  std::tm late{};
  late.tm_year = 2045 - 1900;
  late.tm_mon = 2;
  late.tm_mday = 1;
  late.tm_hour = 10;
  late.tm_isdst = -1;
  const struct timespec times[2] = {{std::mktime(&late), 0}, {std::mktime(&late), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/new.com").c_str(), times, 0), 0);
  test_support::RunOptions options;
  options.new_session = true;
  ASSERT_EQ(test_support::RunVerto(dir, {"c", "old.org", "new.com"}, options).exit_code, 0);
  struct stat st {};
  ASSERT_EQ(stat((dir + "/NEW.VTX").c_str(), &st), 0);
  std::tm local{};
  ASSERT_NE(localtime_r(&st.st_mtime, &local), nullptr);
  char shown[32];
  std::strftime(shown, sizeof(shown), "%Y-%m-%d %H:%M", &local);
  EXPECT_STREQ(shown, "1979-11-30 00:00");
  const std::string page = Unroff(ParagraphWith(ReadFile(kManPage), "2044 or later"));
  const std::string format = ParagraphWith(ReadFile(kSourceDir + "/docs/format.md"), "2044");
  for (const std::string& text : {page, format}) {
    EXPECT_NE(Flat(text).find("1979-11-30 00:00"), std::string::npos) << text;
  }
}

// The README's peak memory figures are the last ones measured.
TEST(DocsAgreeTest, PeakMemoryIsTheLastMeasured) {
  static const std::regex kRow(
      R"(\| peak memory[^|]*\| Create ([\d.]+) MiB, Extract ([\d.]+) MiB)");
  static const std::regex kResults(R"(Create peaks at ([\d.]+) MiB and Extract at ([\d.]+) MiB)");
  const std::string readme = ReadFile(kReadMe);
  std::smatch shown;
  ASSERT_TRUE(std::regex_search(readme, shown, kRow));
  const std::string results = ReadFile(kSourceDir + "/bench/RESULTS.md");
  std::string create, extract;
  for (std::sregex_iterator it(results.begin(), results.end(), kResults), end; it != end; ++it) {
    create = (*it)[1].str();
    extract = (*it)[2].str();
  }
  EXPECT_EQ(shown[1].str(), create);
  EXPECT_EQ(shown[2].str(), extract);
}

// What --help lists, the README and the manual page describe, and both
// quote the line of a prompt nobody can answer.
TEST(DocsAgreeTest, EveryOptionOfTheHelpScreenIsDocumented) {
  files::FakeDos dos;
  const char* argv[] = {"verto", "--help"};
  ASSERT_EQ(shell::RunProgram(2, argv, dos), 0);
  const std::string help = dos.stdout_output();
  static const std::regex kOption(R"(  (--[a-z]+) )");
  const std::string readme = ReadFile(kReadMe);
  const std::string page = ReadFile(kManPage);
  int options = 0;
  for (std::sregex_iterator it(help.begin(), help.end(), kOption), end; it != end; ++it) {
    const std::string option = (*it)[1].str();
    EXPECT_NE(readme.find("`" + option), std::string::npos) << option;
    const std::string plain = Unroff(page);
    EXPECT_TRUE(plain.find("\n.B " + option) != std::string::npos ||
                plain.find("\n.BI " + option) != std::string::npos)
        << option;
    ++options;
  }
  EXPECT_EQ(options, 5);
  std::string answer(shell::kNoKeyboardAnswer);
  answer.resize(answer.size() - 2);  // Without CR LF.
  EXPECT_NE(Flat(readme).find("OverWrite ? [Y/N]" + answer), std::string::npos) << answer;
  EXPECT_NE(Flat(Unroff(page)).find(answer.substr(1)), std::string::npos) << answer;
}

// ---- The search's thresholds.

std::string ValueText(std::uint32_t value) { return std::to_string(value); }
std::string ValueText(search::Fraction share) {
  return std::to_string(share.num) + "/" + std::to_string(share.den);
}

// Every parameter of the search, by name, with its default value as the
// table of docs/search.md writes it.
std::map<std::string, std::string> Thresholds() {
  constexpr search::SearchParams kDefaults = search::kDefaultSearchParams;
#define VERTO_THRESHOLD(name) \
  { #name, ValueText(kDefaults.name) }
  return {
      VERTO_THRESHOLD(filter_bits_per_position),
      VERTO_THRESHOLD(min_filter_words),
      VERTO_THRESHOLD(max_filter_words),
      VERTO_THRESHOLD(positions_per_bucket),
      VERTO_THRESHOLD(min_buckets),
      VERTO_THRESHOLD(max_buckets),
      VERTO_THRESHOLD(run_bucket_share),
      VERTO_THRESHOLD(four_at_a_time_min_bytes),
      VERTO_THRESHOLD(scan_limit),
      VERTO_THRESHOLD(revisit_scan_limit),
      VERTO_THRESHOLD(scan_visits),
      VERTO_THRESHOLD(sort_work_per_byte),
      VERTO_THRESHOLD(large_scan_budget_share),
      VERTO_THRESHOLD(mid_scan_work_per_position),
      VERTO_THRESHOLD(common_key_samples),
      VERTO_THRESHOLD(common_key_share),
      VERTO_THRESHOLD(group_scan_limit),
      VERTO_THRESHOLD(group_visits),
      VERTO_THRESHOLD(group_try_work_per_position),
      VERTO_THRESHOLD(keyed_sort_limit),
      VERTO_THRESHOLD(radix_depth_limit),
      VERTO_THRESHOLD(comparison_sort_limit),
      VERTO_THRESHOLD(positions_per_radix_work),
      VERTO_THRESHOLD(hardly_split_share),
      VERTO_THRESHOLD(insertion_sort_limit),
      VERTO_THRESHOLD(keyed_merge_limit),
      VERTO_THRESHOLD(split_key_share),
      VERTO_THRESHOLD(stretch_steps_in_turn),
      VERTO_THRESHOLD(sort_all_queries_per_byte),
      VERTO_THRESHOLD(whole_scan_slots),
      VERTO_THRESHOLD(first_step_bits),
      VERTO_THRESHOLD(fifth_scan_slots),
      VERTO_THRESHOLD(range_minimum_block_bits),
      VERTO_THRESHOLD(induce_spare_buckets),
  };
#undef VERTO_THRESHOLD
}

// The rows of the thresholds table: "| `<name>` | <value> | ...".
TEST(SearchDesignTest, ThresholdsTableGivesEveryParameterWithItsValue) {
  const std::string text = ReadFile(kSearchDesign);
  ASSERT_FALSE(text.empty()) << kSearchDesign;
  static const std::regex kRow(R"(\| `([a-z_0-9]+)` \| ([0-9/]+) \|.*)");
  std::map<std::string, std::string> documented;
  for (const std::string& line : Lines(text)) {
    std::smatch row;
    if (!std::regex_match(line, row, kRow)) continue;
    EXPECT_TRUE(documented.emplace(row[1].str(), row[2].str()).second) << row[1] << " twice";
  }
  EXPECT_EQ(documented, Thresholds());
}

// So that a parameter added to the header cannot miss the table: the list
// above names every member of SearchParams.
TEST(SearchDesignTest, EveryParameterOfTheTuningHeaderIsChecked) {
  const std::string header = ReadFile(kTuningHeader);
  ASSERT_FALSE(header.empty()) << kTuningHeader;
  const std::size_t from = header.find("struct SearchParams {");
  ASSERT_NE(from, std::string::npos);
  const std::string members = header.substr(from, header.find("\n};\n", from) - from);
  static const std::regex kMember(R"(\n  (?:std::uint32_t|Fraction) (\w+) = )");
  std::set<std::string> defined;
  for (std::sregex_iterator it(members.begin(), members.end(), kMember), end; it != end; ++it) {
    defined.insert((*it)[1].str());
  }
  std::set<std::string> checked;
  for (const auto& [name, value] : Thresholds()) checked.insert(name);
  EXPECT_EQ(defined.size(), 34u);
  EXPECT_EQ(defined, checked);
}

}  // namespace
}  // namespace verto
