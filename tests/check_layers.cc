// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "tests/check_layers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

namespace verto::layering {

namespace fs = std::filesystem;

namespace {

// Walks a source tree, pulls the include directives out of each source's text, resolves them to
// files of the tree and compares the folders at both ends with a table of what each folder may
// use. A queue carries the work: the tree walk fills it, and scanning a file adds the files it
// includes. Scanning also records which folders each folder uses, and the optional check of
// library links reads that record, so it has to run after the queue is empty. Breaches are
// gathered as text findings and do not stop the run.
constexpr std::string_view kTestFileList[] = {
    "base/messages_test.cc",
    "create/create_command_test.cc",
    "create/encoder_test.cc",
    "create/progress_test.cc",
    "create/token_writer_test.cc",
    "extract/decoder_test.cc",
    "extract/extract_command_test.cc",
    "extract/result_name_test.cc",
    "files/dos_contract_test.cc",
    "files/dos_names_test.cc",
    "files/fake_dos.cc",
    "files/fake_dos.h",
    "files/fake_dos_test.cc",
    "files/file_services_test.cc",
    "files/posix_dos_test.cc",
    "format/header_test.cc",
    "format/token_stream_test.cc",
    "image/crc16_test.cc",
    "image/old_image_test.cc",
    "image/zeroed_block_test.cc",
    "lib/library_test.cc",
    "search/indexed_finder_test.cc",
    "search/literal_finder_test.cc",
    "search/memory_test.cc",
    "search/range_minimum_test.cc",
    "search/suffix_array_test.cc",
    "shell/command_line_test.cc",
    "shell/console_test.cc",
    "shell/end_sequence_test.cc",
    "shell/options_test.cc",
    "shell/program_test.cc",
    "shell/screens_test.cc",
};

// The folders the floors' rules name, and what each may use. The program's
// own entry (main.cpp) lies in the root, above everything.
struct Floor {
  // The first path component as FolderOf gives it; "" stands for files directly in the root.
  std::string_view folder;
  // A folder has to be listed even to use its own headers, since Scan makes no exception. The
  // entries for the root, web and examples do not list themselves, so an include from one of their
  // files to another is reported.
  std::vector<std::string_view> may_use;
};

const std::vector<Floor>& Floors() {
  // Built once and never changed, so the pointers FloorOf returns into it stay valid between
  // calls.
  static const std::vector<Floor> kFloors = {
      {"base", {"base"}},
      {"files", {"base", "files"}},
      {"format", {"base", "files", "format"}},
      {"image", {"base", "files", "format", "image"}},
      {"search", {"base", "files", "format", "image", "search"}},
      {"create", {"base", "files", "format", "image", "search", "create"}},
      {"extract", {"base", "files", "format", "image", "extract"}},
      {"include", {"include"}},
      {"lib",
       {"base", "files", "format", "image", "search", "create", "extract", "include", "lib"}},
      {"shell",
       {"base", "files", "format", "image", "search", "create", "extract", "include", "lib",
        "shell"}},
      {"",
       {"base", "files", "format", "image", "search", "create", "extract", "include", "lib",
        "shell"}},
      // Programs on the library's public interface only; the page also
      // shows the program's own message texts, as its screens have them.
      {"web", {"base", "include"}},
      {"examples", {"include"}},
  };
  return kFloors;
}

// Folders of test code, free in what they include and included by no
// product file.
constexpr std::array<std::string_view, 4> kTestFolders = {"testing", "tests", "fuzz", "bench"};

// The include path every target of the build has.
constexpr std::array<std::string_view, 2> kIncludePath = {"", "include"};

// Matched with case, which is why .C and .H stand beside .c and .h.
constexpr std::array<std::string_view, 21> kSourceExtensions = {
    ".c",   ".cc", ".cpp", ".cxx", ".c++", ".cp",  ".C",   ".h",   ".hh",   ".hpp", ".hxx",
    ".h++", ".H",  ".inc", ".inl", ".ipp", ".tpp", ".tcc", ".ixx", ".cppm", ".def"};

bool IsSourceName(const fs::path& path) {
  const std::string ext = path.extension().string();
  return std::find(kSourceExtensions.begin(), kSourceExtensions.end(), ext) !=
         kSourceExtensions.end();
}

// Folders of the tree that hold no sources of it: builds, the repository,
// the web test's packages.
bool IsSkippedFolder(const fs::path& path, bool at_top) {
  const std::string name = path.filename().string();
  if (name == ".git" || name == "node_modules") return true;
  // The build names count only directly under the root, and "build" is a prefix there: build-debug
  // is skipped, while lib/build is still walked unless the next test finds a CMake cache in it.
  if (at_top && (name.rfind("build", 0) == 0 || name == "out")) return true;
  std::error_code error;
  // A failed lookup yields false, so the folder is walked rather than silently left out.
  return fs::exists(path / "CMakeCache.txt", error);
}

// The first folder of a path relative to the root, "" for a file in it.
std::string FolderOf(const fs::path& relative) {
  auto it = relative.begin();
  if (it == relative.end()) return "";
  const std::string first = it->string();
  // A lone component is the file's own name: main.cpp gives "", lib/a/b.h gives "lib".
  return std::next(it) == relative.end() ? std::string() : first;
}

// True when the quote at spliced[at] opens a raw string: the identifier
// before it is R, LR, uR, UR or u8R.
bool IsRawStringPrefix(const std::string& text, std::size_t at) {
  // Goes back over the whole identifier, not just one letter, so that a macro name ending in R, as
  // in FOOR"x", is not taken for a raw string prefix.
  std::size_t start = at;
  while (start > 0 &&
         (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '_')) {
    --start;
  }
  const std::string prefix = text.substr(start, at - start);
  return prefix == "R" || prefix == "LR" || prefix == "uR" || prefix == "UR" || prefix == "u8R";
}

struct Include {
  int line = 0;
  enum class Form { kQuoted, kAngled, kComputed } form = Form::kQuoted;
  // The text between the delimiters, or for a computed include the rest of the logical line.
  std::string name;
};

// The text after translation phases 2 and 3 as far as directives need them:
// spliced lines joined, comments replaced by one space, string and
// character literals kept whole (a raw string with its line breaks, so
// that no line inside it is taken for a directive). Each logical line
// comes with the number of the physical line it starts on.
std::vector<std::pair<int, std::string>> LogicalLines(const std::string& text) {
  std::string spliced;
  // Runs parallel to spliced: line_of[k] is the physical line of spliced[k]. Both must grow
  // together, or findings would name wrong lines.
  std::vector<int> line_of;
  spliced.reserve(text.size());
  line_of.reserve(text.size());
  int line = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      std::size_t next = i + 1;
      if (next < text.size() && text[next] == '\r') ++next;
      if (next < text.size() && text[next] == '\n') {
        i = next;
        ++line;
        continue;
      }
    }
    spliced += text[i];
    line_of.push_back(line);
    // Counted after the push, so a line break belongs to the line it ends.
    if (text[i] == '\n') ++line;
  }

  std::vector<std::pair<int, std::string>> lines;
  std::string current;
  int current_line = 1;
  bool line_started = false;
  auto put = [&](char c, std::size_t at) {
    // Only the first character sets the number, so a logical line that spans several physical ones
    // keeps the number of its start.
    if (!line_started) {
      current_line = line_of[at];
      line_started = true;
    }
    current += c;
  };
  auto end_line = [&] {
    lines.emplace_back(current_line, std::move(current));
    // A moved-from string has an unspecified value, so it is cleared before the next line is
    // gathered.
    current.clear();
    line_started = false;
  };
  const std::size_t n = spliced.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = spliced[i];
    const char next = i + 1 < n ? spliced[i + 1] : '\0';
    if (c == '\n') {
      end_line();
    } else if (c == '/' && next == '/') {
      while (i + 1 < n && spliced[i + 1] != '\n') ++i;
      // The loop stopped just before the line break, which the next round sees and uses to end the
      // line.
      put(' ', i);
    } else if (c == '/' && next == '*') {
      put(' ', i);
      i += 2;
      while (i + 1 < n && !(spliced[i] == '*' && spliced[i + 1] == '/')) ++i;
      ++i;
    } else if (c == '"' && IsRawStringPrefix(spliced, i)) {
      // R"delimiter( ... )delimiter"
      const std::size_t open = spliced.find('(', i);
      if (open == std::string::npos) {
        put(c, i);
        continue;
      }
      // The delimiter is what stands between the quote and the parenthesis: R"x(a)x" has to be
      // closed by )x", so a plain quote inside does not end it.
      const std::string close = ")" + spliced.substr(i + 1, open - i - 1) + "\"";
      const std::size_t end = spliced.find(close, open);
      // An unclosed raw string takes in the rest of the text.
      const std::size_t stop = end == std::string::npos ? n : end + close.size();
      for (; i < stop; ++i) put(spliced[i], i);
      // The outer loop adds one again, which lands on the first character after the string.
      --i;
    } else if (c == '"' || (c == '\'' &&
                            !(i > 0 && std::isalnum(static_cast<unsigned char>(spliced[i - 1]))))) {
      put(c, i);
      for (++i; i < n && spliced[i] != '\n'; ++i) {
        put(spliced[i], i);
        // An escaped character is copied along with its backslash, so \" does not close the
        // literal.
        if (spliced[i] == '\\' && i + 1 < n && spliced[i + 1] != '\n') {
          ++i;
          put(spliced[i], i);
        } else if (spliced[i] == c) {
          break;
        }
      }
      // An unclosed literal stops at the line break. The line must be ended here, because the
      // outer loop's increment steps over that character.
      if (i < n && spliced[i] == '\n') end_line();
    } else {
      put(c, i);
    }
  }
  // The last line may lack a line break.
  if (line_started) end_line();
  return lines;
}

std::size_t SkipSpace(const std::string& text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\f' ||
                              text[at] == '\v' || text[at] == '\r')) {
    ++at;
  }
  return at;
}

std::size_t WordEnd(const std::string& text, std::size_t at) {
  while (at < text.size() &&
         (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_')) {
    ++at;
  }
  return at;
}

// The header name after a directive's keyword, or a computed include.
Include ReadHeaderName(int line, const std::string& text, std::size_t at) {
  Include include;
  include.line = line;
  at = SkipSpace(text, at);
  const char open = at < text.size() ? text[at] : '\0';
  const char close = open == '"' ? '"' : open == '<' ? '>' : '\0';
  // No opening delimiter and a missing closing one both give npos, so #include MACRO and an
  // unclosed "a.h are alike treated as computed.
  const std::size_t end = close == '\0' ? std::string::npos : text.find(close, at + 1);
  if (end == std::string::npos) {
    include.form = Include::Form::kComputed;
    include.name = text.substr(at);
    return include;
  }
  include.form = open == '"' ? Include::Form::kQuoted : Include::Form::kAngled;
  include.name = text.substr(at + 1, end - at - 1);
  return include;
}

std::vector<Include> IncludesOf(const std::string& text) {
  std::vector<Include> includes;
  // Conditional directives are not evaluated: an include under either branch of an #if is
  // collected.
  for (const auto& [line, logical] : LogicalLines(text)) {
    std::size_t at = SkipSpace(logical, 0);
    // SkipSpace returns at most the line's length, so on a blank line this compares an empty
    // string and does not throw.
    if (logical.compare(at, 1, "#") == 0) {
      at += 1;
    } else if (logical.compare(at, 2, "%:") == 0) {
      at += 2;
    } else {
      // C++20 header units: [export] import "name"; or <name>;
      std::size_t word_end = WordEnd(logical, at);
      if (logical.compare(at, word_end - at, "export") == 0) {
        at = SkipSpace(logical, word_end);
        word_end = WordEnd(logical, at);
      }
      if (logical.compare(at, word_end - at, "import") == 0) {
        const std::size_t name_at = SkipSpace(logical, word_end);
        // Without a quote or angle bracket, as in import std;, the line names a module and not a
        // file, and is passed over.
        if (name_at < logical.size() && (logical[name_at] == '"' || logical[name_at] == '<')) {
          includes.push_back(ReadHeaderName(line, logical, name_at));
        }
      }
      continue;
    }
    // Blanks may stand between the # and its keyword. The keyword ends at the first character that
    // is no letter, digit or underscore, so #include<vector> needs no blank after it.
    at = SkipSpace(logical, at);
    const std::size_t word_end = WordEnd(logical, at);
    const std::string word = logical.substr(at, word_end - at);
    if (word == "include" || word == "include_next" || word == "import") {
      includes.push_back(ReadHeaderName(line, logical, word_end));
    }
  }
  return includes;
}

// Holds the state of one run. Run moves the findings out at its end, so each check takes a fresh
// object.
class Checker {
 public:
  // Resolve compares canonical file paths with this root. Were it left with a symbolic link in it,
  // files of the tree would look as if they lay outside.
  explicit Checker(const fs::path& root) : root_(fs::weakly_canonical(root)) {}

  std::vector<Finding> Run(const fs::path& links) {
    // Reports an entry whose file was renamed or removed, which would otherwise stay in the list
    // unnoticed.
    for (const std::string_view listed : kTestFileList) {
      std::error_code error;
      if (!fs::is_regular_file(root_ / listed, error)) {
        Report(std::string(listed) + ": listed as a test file, but there is no such file");
      }
    }
    CollectSources();
    // Scan adds to the queue while it is being emptied; the loop ends because Enqueue lets each
    // path in only once.
    while (!queue_.empty()) {
      const fs::path relative = queue_.front();
      queue_.pop_front();
      Scan(relative);
    }
    if (!links.empty()) CheckLinks(links);
    return std::move(findings_);
  }

 private:
  void Report(std::string text) { findings_.push_back(Finding{std::move(text)}); }

  void Enqueue(const fs::path& relative) {
    // insert tells whether the name is new, so two headers that include each other are scanned
    // once each.
    if (seen_.insert(relative.generic_string()).second) queue_.push_back(relative);
  }

  void CollectSources() {
    std::error_code error;
    fs::recursive_directory_iterator it(root_, error), end;
    for (; !error && it != end; it.increment(error)) {
      const fs::path& path = it->path();
      if (it->is_directory(error)) {
        // Must come before the next increment, which would otherwise descend into the folder.
        // Depth 0 means an entry directly under the root.
        if (IsSkippedFolder(path, it.depth() == 0)) it.disable_recursion_pending();
        continue;
      }
      if (IsSourceName(path)) Enqueue(path.lexically_relative(root_));
    }
    // A failure to open the root or to advance ends the walk early. It is reported here, and the
    // sources queued by then are still scanned.
    if (error) Report(root_.string() + ": cannot read the tree: " + error.message());
  }

  static bool IsTestFolder(const std::string& folder) {
    return std::find(kTestFolders.begin(), kTestFolders.end(), folder) != kTestFolders.end();
  }

  static bool IsTestFile(const fs::path& relative) {
    // Taken with forward slashes, as the list writes its names.
    const std::string name = relative.generic_string();
    return IsTestFolder(FolderOf(relative)) ||
           std::find(std::begin(kTestFileList), std::end(kTestFileList), name) !=
               std::end(kTestFileList);
  }

  static const Floor* FloorOf(const std::string& folder) {
    for (const Floor& floor : Floors()) {
      if (floor.folder == folder) return &floor;
    }
    return nullptr;
  }

  // The project file the compiler opens for the include, relative to the
  // root and with links resolved; nothing for a file outside the tree (the
  // system's headers) or one that is not there.
  std::optional<fs::path> Resolve(const fs::path& includer, const Include& include) const {
    // Kept in lookup order: the first candidate that is a regular file decides.
    std::vector<fs::path> candidates;
    const fs::path name(include.name);
    if (name.is_absolute()) {
      candidates.push_back(name);
    } else {
      if (include.form == Include::Form::kQuoted) {
        candidates.push_back((root_ / includer).parent_path() / name);
      }
      for (const std::string_view dir : kIncludePath) candidates.push_back(root_ / dir / name);
    }
    for (const fs::path& candidate : candidates) {
      std::error_code error;
      if (!fs::is_regular_file(candidate, error)) continue;
      const fs::path real = fs::weakly_canonical(candidate, error);
      if (error) continue;
      const fs::path relative = real.lexically_relative(root_);
      // A path that climbs out of the root, such as ../usr/x.h, is a file outside the tree. The
      // search ends instead of trying later candidates, since this is the file the lookup found.
      if (relative.empty() || *relative.begin() == "..") return std::nullopt;
      return relative;
    }
    return std::nullopt;
  }

  void Scan(const fs::path& relative) {
    const std::string where = relative.generic_string();
    std::ifstream in(root_ / relative, std::ios::binary);
    if (!in) {
      Report(where + ": cannot be read");
      return;
    }
    std::ostringstream text;
    text << in.rdbuf();

    const std::string folder = FolderOf(relative);
    const bool test = IsTestFile(relative);
    const Floor* floor = FloorOf(folder);
    // A test file may lie in a folder without a floor. For product files this return guarantees
    // that floor is not null in the loop below.
    if (!test && floor == nullptr) {
      Report(where + ": a source in " + folder + "/, which is no floor of the layering");
      return;
    }
    for (const Include& include : IncludesOf(text.str())) {
      const std::string at = where + ":" + std::to_string(include.line) + ": ";
      if (include.form == Include::Form::kComputed) {
        Report(at + "includes \"" + include.name + "\", a computed name this check cannot follow");
        continue;
      }
      const std::optional<fs::path> target = Resolve(relative, include);
      if (!target) continue;
      // Queued before test files are let off, so a file reached only through a test is scanned
      // too.
      Enqueue(*target);
      if (test) continue;
      const std::string target_name = target->generic_string();
      const std::string target_folder = FolderOf(*target);
      const std::string shown = "\"" + include.name + "\" (" + target_name + ")";
      // Recorded before the rules are applied, so a forbidden include still counts as a use when
      // the links are checked.
      uses_[folder].insert(target_folder);
      // The library's public headers are what lib/ implements.
      if (target_folder == "include") uses_[folder].insert("lib");
      // Asked before the floor rule, which would not catch every case: image/ may use files/, yet
      // files/fake_dos.h is a test file and must be refused.
      if (IsTestFile(*target)) {
        Report(at + "includes " + shown + ", a test file, which no product file may use");
      } else if (std::find(floor->may_use.begin(), floor->may_use.end(), target_folder) ==
                 floor->may_use.end()) {
        Report(at + "includes " + shown + ", which " +
               (folder.empty() ? std::string("the program's entry") : folder + "/") +
               " may not use");
      }
    }
  }

  // Each line of links: a library, its folder, a library it links and that
  // one's folder. A link goes to a floor the folder may use, and one whose
  // headers its product files include.
  void CheckLinks(const fs::path& links) {
    std::ifstream in(links);
    if (!in) {
      Report(links.string() + ": cannot be read");
      return;
    }
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string library, folder, linked, linked_folder;
      // A line with fewer than four fields is skipped, and anything after the fourth is ignored.
      if (!(fields >> library >> folder >> linked >> linked_folder)) continue;
      if (folder == linked_folder) continue;
      const std::string link =
          library + " (" + folder + "/) links " + linked + " (" + linked_folder + "/)";
      const Floor* floor = FloorOf(folder);
      // A folder without a floor may link to no other folder. The two tests exclude each other, so
      // a line gives at most one finding, and a forbidden link is not also called unused.
      if (floor == nullptr || std::find(floor->may_use.begin(), floor->may_use.end(),
                                        linked_folder) == floor->may_use.end()) {
        Report(link + ", a floor " + folder + "/ may not use");
      } else if (uses_[folder].count(linked_folder) == 0) {
        Report(link + ", though no product file of " + folder + "/ includes anything of it");
      }
    }
  }

  fs::path root_;
  std::map<std::string, std::set<std::string>> uses_;  // folder: the folders it includes
  // Paths relative to the root that still wait for Scan.
  std::deque<fs::path> queue_;
  // Every path ever queued; nothing is taken out, or include cycles would keep the queue going.
  std::set<std::string> seen_;
  std::vector<Finding> findings_;
};

}  // namespace

// The header's extern declaration gives this const object external linkage. It only views the
// array above, which lives as long as the program.
const std::span<const std::string_view> kTestFiles(kTestFileList);

std::vector<Finding> CheckLayers(const std::filesystem::path& root,
                                 const std::filesystem::path& links) {
  return Checker(root).Run(links);
}

}  // namespace verto::layering
