// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The documentation against the program: the manual page renders without a
// warning, every message text, exit code and banner that the manual page
// and the README quote is the one the program prints, and the thresholds
// table of docs/search.md gives every constant of the search's tuning
// header with its value.

#include <gtest/gtest.h>

#include <cstdio>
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
#include "search/tuning.h"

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

std::string Message(int number) { return shell::GetMessage(static_cast<std::uint8_t>(number)); }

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
  std::set<int> codes = {0, shell::kExitDeclinedCreate, shell::kExitDeclinedExtract,
                         shell::kExitInternalFault, shell::kExitBreak};
  for (int n = static_cast<int>(shell::Msg::kBadVtxFName); n < shell::kMessageCount; ++n) {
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
    EXPECT_EQ(line, Message(static_cast<int>(shell::Msg::kBanner)));
    return "banner";
  }
  if (std::regex_match(line, error, kErrorLine)) {
    EXPECT_TRUE(error[1].str().ends_with(Message(std::stoi(error[2].str()))));
    return "error";
  }
  if (line.ends_with("[Y/N]")) {
    EXPECT_TRUE(line.ends_with(" " + Message(static_cast<int>(shell::Msg::kOverWrite)) + " [Y/N]"));
    return "prompt";
  }
  if (line.starts_with("Old File")) {
    EXPECT_TRUE(line.starts_with(Message(static_cast<int>(shell::Msg::kOldFileOpen))) &&
                line.ends_with(Message(static_cast<int>(shell::Msg::kGoodSizeCrc))));
    return "old file";
  }
  if (line.starts_with("CONGRATULATION")) {
    EXPECT_TRUE(line.starts_with(Message(static_cast<int>(shell::Msg::kCongratulation)) + " "));
    return "result";
  }
  return "";
}

// The quoted text of an exit-status entry: the message of an error stop,
// the bare code of an internal fault, nothing for the other codes.
void CheckExitEntry(int code, const std::string& text) {
  SCOPED_TRACE("exit status " + std::to_string(code));
  if (code == shell::kExitInternalFault) {
    EXPECT_EQ("\r\n" + text, shell::ErrorText(static_cast<std::uint8_t>(code), ""));
  } else if (code >= static_cast<int>(shell::Msg::kBadVtxFName) && code < shell::kMessageCount) {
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
  EXPECT_NE(Message(static_cast<int>(shell::Msg::kBanner)).find(" " + version + " "),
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

// ---- The search's thresholds.

std::string ValueText(std::uint32_t value) { return std::to_string(value); }
std::string ValueText(create::search::Fraction share) {
  return std::to_string(share.num) + "/" + std::to_string(share.den);
}

// Every parameter of the search, by name, with its default value as the
// table of docs/search.md writes it.
std::map<std::string, std::string> Thresholds() {
  constexpr create::search::SearchParams kDefaults = create::search::kDefaultSearchParams;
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
  EXPECT_EQ(defined.size(), 30u);
  EXPECT_EQ(defined, checked);
}

}  // namespace
}  // namespace verto
