// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// End-to-end tests: the built program run in scratch directories, its
// standard output, standard error (the console) and exit code compared byte
// for byte, and the files it leaves checked. Runs without a terminal are
// made in a new session, so the program has no keyboard; the yes/no prompt
// is answered through a pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/messages.h"
#include "testing/bytes.h"
#include "testing/run_verto.h"

namespace verto {
namespace {

namespace fs = std::filesystem;
using base::GetMessage;
using base::Msg;

constexpr auto kTimeout = std::chrono::seconds(30);

const std::string kBanner = GetMessage(Msg::kBanner) + "\r\n";

std::string UsageBlock() {
  std::string text = GetMessage(Msg::kTitle) + "\r\n" + std::string(75, '-') + "\r\n";
  text +=
      "[ USAGE ] VERTO  {H|{X}|C}  {VtxFName}  {OldFName}  {NewFName}\r\n"
      "                  H: Help  X: Extract new file  C: Create .vtx file\r\n"
      "[EXAMPLE] VERTO c test.org test.com  --> create test.vtx\r\n"
      "          VERTO x test               --> create test.com from old-test.com\r\n"
      "                                         rename old-test.com to test.org\r\n";
  return text;
}

std::string UsageScreen() { return UsageBlock() + std::string(75, '-') + "\r\n"; }

std::string HelpScreen() {
  std::string text;
  for (int n = 0; n <= 12; ++n) text += GetMessage(static_cast<std::uint8_t>(n)) + "\r\n";
  return text + "\r\n" + UsageBlock();
}

// --help: the help screen, then the T command and the options.
std::string LongHelpScreen() {
  return HelpScreen() +
         "                  T: as X, but a new file whose CRC is bad is kept\r\n"
         "[OPTIONS] before the command letter:\r\n"
         "          --yes                        answer Y to every OverWrite ? prompt\r\n"
         "          --info VtxFName              show what the header of VtxFName says\r\n"
         "          --check VtxFName {OldFName}  check the old file as X; writes no file\r\n"
         "          --version                    show the banner and the licence line\r\n"
         "          --help                       show this screen\r\n" +
         std::string(75, '-') + "\r\n";
}

// ---- Scratch directories and files.

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "verto-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(pattern);
  }
  ~ScratchDir() {
    std::error_code ignored;
    // Read-only files are removable; a read-only directory is not made here.
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

  /// Name -> contents of every regular file, for before-and-after checks.
  std::map<std::string, std::string> Files() const;

 private:
  fs::path path_;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::map<std::string, std::string> ScratchDir::Files() const {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(path_)) {
    files[entry.path().filename().string()] = ReadFile(entry.path());
  }
  return files;
}

// A modification time on an even second in local time, as the DOS stamp
// holds it exactly.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

void SetModificationTime(const fs::path& path, std::time_t when) {
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::time_t ModificationTime(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtime;
}

// test_support::RandomBytes as the characters of a string.
std::string RandomChars(std::size_t size, std::uint32_t seed) {
  const test_support::Bytes bytes = test_support::RandomBytes(size, seed);
  return std::string(bytes.begin(), bytes.end());
}

// A new version of old: a block moved to the front, bytes changed, a run
// inserted, the tail cut.
std::string Edited(const std::string& old) {
  const std::size_t n = old.size();
  std::string edited = old.substr(n / 2, n / 4) + old.substr(0, n / 2);
  for (std::size_t i = 100; i < edited.size(); i += 997) edited[i] = static_cast<char>(~edited[i]);
  edited += RandomChars(3000, 99);
  edited += old.substr(3 * n / 4, n / 8);
  return edited;
}

// ---- Running the program.

// Standard output in out, standard error (the console) in err.
using Outcome = test_support::VertoRun;

int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return -1;
}

std::vector<char*> Argv(const std::vector<std::string>& args) {
  static std::string program = VERTO_BINARY;
  std::vector<char*> argv{program.data()};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Reads whatever the descriptors hold until each reports its end; calls
// on_data after each read. Returns false on timeout.
template <typename OnData>
bool Drain(std::vector<int> fds, std::vector<std::string*> sinks, OnData on_data) {
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  std::vector<bool> open(fds.size(), true);
  auto any_open = [&] {
    for (bool o : open) {
      if (o) return true;
    }
    return false;
  };
  while (any_open()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::vector<pollfd> polls;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      polls.push_back({open[i] ? fds[i] : -1, POLLIN, 0});
    }
    const int ready = poll(polls.data(), polls.size(), 50);
    if (ready < 0 && errno != EINTR) return false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!open[i] || polls[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i], buffer, sizeof(buffer));
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        open[i] = false;  // End of a pipe; EIO on a terminal whose other side closed.
      }
    }
    on_data();
  }
  return true;
}

/// Runs the program in dir without any terminal: a new session, standard
/// input from /dev/null, standard output and standard error apart.
Outcome RunWithoutTerminal(const fs::path& dir, const std::vector<std::string>& args) {
  test_support::RunOptions options;
  options.limit = kTimeout;
  options.separate_streams = true;
  options.new_session = true;
  return test_support::RunVerto(dir, args, options);
}

struct PtyOutcome {
  int exit_code = -1;
  std::string out;             // Standard output (a pipe).
  std::string console;         // What the program wrote to the terminal.
  bool mode_restored = false;  // Line mode and echo on again at the end.
};

/// Runs the program with a pseudo-terminal as its controlling terminal and
/// standard error, standard output to a pipe, and standard input on the
/// terminal or redirected from /dev/null. When the prompt " [Y/N]" is shown
/// and the terminal is in raw mode, sends keys; or, when keys is empty,
/// sends the signal instead.
PtyOutcome RunOnTerminal(const fs::path& dir, const std::vector<std::string>& args,
                         const std::string& keys, bool stdin_redirected = false, int signal = 0,
                         bool stdout_on_terminal = false) {
  int out_pipe[2];
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> argv = Argv(args);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    // Output passes unchanged, so the bytes can be compared.
    struct termios mode {};
    tcgetattr(0, &mode);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(0, TCSANOW, &mode);
    if (stdin_redirected) {
      const int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
    }
    if (!stdout_on_terminal) dup2(out_pipe[1], 1);
    close(out_pipe[1]);
    close(out_pipe[0]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  PtyOutcome run;
  bool answered = false;
  auto answer = [&] {
    if (answered || run.console.find(" [Y/N]") == std::string::npos) return;
    struct termios mode {};
    if (tcgetattr(master, &mode) != 0 || (mode.c_lflag & ICANON) != 0) return;
    answered = true;
    if (keys.empty()) {
      if (signal != 0) kill(pid, signal);
    } else if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      ADD_FAILURE() << "could not type the keys";
    }
  };
  const bool finished = Drain({out_pipe[0], master}, {&run.out, &run.console}, answer);
  if (!finished) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  struct termios mode {};
  run.mode_restored =
      tcgetattr(master, &mode) == 0 && (mode.c_lflag & ICANON) != 0 && (mode.c_lflag & ECHO) != 0;
  close(master);
  close(out_pipe[0]);
  run.exit_code = finished ? ExitCode(status) : -2;
  return run;
}

std::string Erased(const std::string& prompt) {
  const std::size_t n = prompt.size();
  return prompt + std::string(n, '\b') + std::string(n, ' ') + std::string(n, '\b');
}

// ---- Screens, complaints and error stops of the command line.

TEST(CommandLineRun, ScreensComplaintsAndStops) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
  };
  const std::string bad_line = "Bad Command Line\r\n";
  const Case cases[] = {
      {{}, 0, UsageScreen(), ""},
      {{"h"}, 0, HelpScreen(), ""},
      {{"H", "old.org", "new.com"}, 0, HelpScreen(), ""},
      {{"--help"}, 0, LongHelpScreen(), ""},
      {{"--help", "h"}, 0, LongHelpScreen(), ""},
      {{"q"}, 30, UsageScreen(), "\r\nQ : Bad Command\r\n"},
      {{"c", "old", "new.com"}, 40, UsageScreen(), bad_line},
      {{"test", "a", "b", "c"}, 40, UsageScreen(), bad_line},
      {{"x"}, 40, UsageScreen(), bad_line},
      {{"c"}, 40, UsageScreen(), bad_line},
      {{"c", "diff.dat", "old.org", "new.com"},
       29,
       "",
       "\r\nDIFF.DAT Bad VtxFName(ErrCode=29)\x07\r\n"},
      {{"c", "diff.", "old.org", "new.com"}, 29, "", "\r\nDIFF. Bad VtxFName(ErrCode=29)\x07\r\n"},
      {{"x", "archive.lzh"}, 29, "", "\r\nARCHIVE.LZH Bad VtxFName(ErrCode=29)\x07\r\n"},
      // Longer than one character: a difference-file name, so Extract.
      {{"help"}, 43, "", kBanner + "\r\nHELP.VTX dose not exist(ErrCode=43)\x07\r\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "old.org", "old contents");
    WriteFile(dir / "new.com", "new contents");
    const auto before = dir.Files();
    const Outcome run = RunWithoutTerminal(dir.path(), c.args);
    const std::string line = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(run.exit_code, c.exit_code) << line;
    EXPECT_EQ(run.out, c.out) << line;
    EXPECT_EQ(run.err, c.err) << line;
    EXPECT_EQ(dir.Files(), before) << line;
  }
}

// ---- Create and Extract.

const std::time_t kStamp = LocalTime(2021, 3, 14, 15, 9, 26);

// old.org and new.com in dir, new.com stamped kStamp; returns new.com's bytes.
std::string MakePair(const ScratchDir& dir, std::size_t old_size,
                     const std::string& old_name = "old.org",
                     const std::string& new_name = "new.com") {
  const std::string old = RandomChars(old_size, static_cast<std::uint32_t>(old_size));
  const std::string edited = Edited(old);
  WriteFile(dir / old_name, old);
  WriteFile(dir / new_name, edited);
  SetModificationTime(dir / new_name, kStamp);
  return edited;
}

bool MatchesRatioLine(const std::string& out, const std::string& creating) {
  if (out.rfind(creating, 0) != 0) return false;
  const std::string rest = out.substr(creating.size());
  // "  (Vtx/New)=(" six characters "%)" CR LF.
  const std::string head = "  (Vtx/New)=(";
  if (rest.size() != head.size() + 6 + 4 || rest.rfind(head, 0) != 0) return false;
  const std::string ratio = rest.substr(head.size(), 6);
  if (ratio[3] != '.' || rest.substr(head.size() + 6) != "%)\r\n") return false;
  return ratio.find_first_not_of(" 0123456789.") == std::string::npos;
}

TEST(CommandLineRun, ALongCommandLineKeepsEveryNameWhole) {
  // 2 + 55 + 1 + 54 + 1 bytes come before the new-file name: cut at 127
  // characters, "sub/report.txt.new" would read "sub/report.txt", the name
  // of another file.
  ScratchDir dir;
  fs::create_directory(dir / "sub");
  const std::string old_name = "sub/" + std::string(46, 'o') + ".org";
  const std::string new_name = "sub/report.txt.new";
  const std::string expected = MakePair(dir, 6000, old_name, new_name);
  WriteFile(dir / "sub/report.txt", "another file");
  ASSERT_EQ(RunWithoutTerminal(dir.path(), {"c", "sub/vvvvvvvv.vtx", old_name, new_name}).exit_code,
            0);
  fs::remove(dir / new_name);

  const std::string vtx_name = "sub/" + std::string(47, 'v') + ".vtx";
  const Outcome run = RunWithoutTerminal(dir.path(), {"x", vtx_name, old_name, new_name});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, kBanner);
  EXPECT_EQ(ReadFile(dir / "sub/REPORT.TXT.NEW"), expected);
  EXPECT_EQ(ReadFile(dir / "sub/report.txt"), "another file");
}

TEST(RoundTrip, CreateThenExtractRebuildsTheNewFile) {
  // Below 64 KiB both: the small layout; a larger old file: the large one.
  for (const std::size_t old_size : {std::size_t{20000}, std::size_t{150000}}) {
    SCOPED_TRACE(old_size);
    ScratchDir dir;
    const std::string expected = MakePair(dir, old_size);

    const Outcome create = RunWithoutTerminal(dir.path(), {"c", "old.org", "new.com"});
    EXPECT_EQ(create.exit_code, 0) << create.err;
    EXPECT_EQ(create.err.rfind(kBanner, 0), 0u) << create.err;
    EXPECT_TRUE(MatchesRatioLine(create.out, "Creating NEW.VTX from NEW.COM with OLD.ORG\r\n"))
        << create.out;
    auto files = dir.Files();
    ASSERT_EQ(files.size(), 3u);  // No work file left.
    ASSERT_TRUE(files.count("NEW.VTX"));
    EXPECT_LT(files["NEW.VTX"].size(), expected.size() / 2);
    EXPECT_EQ(files["NEW.VTX"].back(), '\0');
    EXPECT_EQ(ModificationTime(dir / "NEW.VTX"), kStamp);

    fs::remove(dir / "new.com");
    const Outcome extract = RunWithoutTerminal(dir.path(), {"x", "new"});
    EXPECT_EQ(extract.exit_code, 0) << extract.err;
    EXPECT_EQ(extract.err, kBanner);
    EXPECT_EQ(extract.out,
              "Old File(OLD.ORG) is good SIZE & CRC\r\n"
              "Creating NEW.COM from OLD.ORG with NEW.VTX\r\n\r\n"
              "CONGRATULATION!! Name of new file is " +
                  (dir / "NEW.COM").string() + "\r\n");
    EXPECT_EQ(ReadFile(dir / "NEW.COM"), expected);
    EXPECT_EQ(ModificationTime(dir / "NEW.COM"), kStamp);
    EXPECT_EQ(dir.Files().size(), 3u);
  }
}

TEST(RoundTrip, ErrorStopDeletesTheWorkFileAndPrintsTheTextLast) {
  ScratchDir dir;
  MakePair(dir, 5000);
  const auto before = dir.Files();
  // The difference file cannot be made in a directory that does not exist;
  // by then the work file holds the whole stream.
  const Outcome run = RunWithoutTerminal(dir.path(), {"c", "nodir/diff", "old.org", "new.com"});
  EXPECT_EQ(run.exit_code, 31);
  const std::string text = "\r\nNODIR/DIFF.VTX Error in Open(ErrCode=31)\x07\r\n";
  ASSERT_GE(run.err.size(), text.size());
  EXPECT_EQ(run.err.substr(run.err.size() - text.size()), text);
  EXPECT_EQ(dir.Files(), before);
}

// A result whose CRC-16 is wrong is a failure: message 48 on the console
// and exit code 48, after X deleted the result and T kept it.
TEST(RoundTrip, WrongResultEndsWith48) {
  for (const std::string mode : {"x", "t"}) {
    SCOPED_TRACE(mode);
    ScratchDir dir;
    const std::string expected = MakePair(dir, 8000);
    ASSERT_EQ(RunWithoutTerminal(dir.path(), {"c", "old.org", "new.com"}).exit_code, 0);
    fs::remove(dir / "new.com");
    std::string vtx = ReadFile(dir / "NEW.VTX");
    vtx[19] = static_cast<char>(vtx[19] ^ 1);  // The new file's CRC-16; the checksum mended.
    unsigned sum = 0;
    for (std::size_t i = 2; i < 2u + static_cast<unsigned char>(vtx[0]); ++i) {
      sum += static_cast<unsigned char>(vtx[i]);
    }
    vtx[1] = static_cast<char>(sum);
    WriteFile(dir / "NEW.VTX", vtx);

    const Outcome run = RunWithoutTerminal(dir.path(), {mode, "new"});
    EXPECT_EQ(run.exit_code, 48);
    EXPECT_EQ(run.err, kBanner + GetMessage(Msg::kCrcError) + "\r\n");
    EXPECT_EQ(run.out,
              "Old File(OLD.ORG) is good SIZE & CRC\r\n"
              "Creating NEW.COM from OLD.ORG with NEW.VTX\r\n\r\n");
    EXPECT_EQ(fs::exists(dir / "NEW.COM"), mode == "t");
    if (mode == "t") {
      EXPECT_EQ(ReadFile(dir / "NEW.COM"), expected);
      EXPECT_EQ(ModificationTime(dir / "NEW.COM"), kStamp);
    }
  }
}

// Under T a wrong result never takes an existing file's place: it stays
// beside it under a name of its own, which the line under the CRC error
// gives as the result line would.
TEST(RoundTrip, TNamesTheFileAWrongResultIsKeptIn) {
  ScratchDir dir;
  fs::create_directory(dir / "sub");
  const std::string expected = MakePair(dir, 8000, "old.org", "sub/app.bin");
  ASSERT_EQ(RunWithoutTerminal(dir.path(), {"c", "sub/v", "old.org", "sub/app.bin"}).exit_code, 0);
  std::string vtx = ReadFile(dir / "sub/V.VTX");
  vtx[19] = static_cast<char>(vtx[19] ^ 1);  // The new file's CRC-16; the checksum mended.
  unsigned sum = 0;
  for (std::size_t i = 2; i < 2u + static_cast<unsigned char>(vtx[0]); ++i) {
    sum += static_cast<unsigned char>(vtx[i]);
  }
  vtx[1] = static_cast<char>(sum);
  WriteFile(dir / "sub/V.VTX", vtx);
  WriteFile(dir / "sub/app.bin", "an earlier new file");

  const Outcome run =
      RunWithoutTerminal(dir.path(), {"--yes", "t", "sub/v", "old.org", "sub/app.bin"});
  EXPECT_EQ(run.exit_code, 48);
  const fs::path kept = dir / "sub" / "LZSS_NEW.)1(";
  EXPECT_EQ(run.err, kBanner + Erased("SUB/APP.BIN OverWrite ? [Y/N]") +
                         GetMessage(Msg::kCrcError) + "\r\nThe result is kept as " + kept.string() +
                         "\r\n");
  EXPECT_EQ(run.out,
            "Old File(OLD.ORG) is good SIZE & CRC\r\n"
            "Creating SUB/APP.BIN from OLD.ORG with SUB/V.VTX\r\n\r\n");
  EXPECT_EQ(ReadFile(dir / "sub/app.bin"), "an earlier new file");
  EXPECT_EQ(ReadFile(kept), expected);
}

TEST(RoundTrip, ExtractRefusesAWrongOldFileAndChangesNothing) {
  ScratchDir dir;
  const std::string expected = MakePair(dir, 8000);
  ASSERT_EQ(RunWithoutTerminal(dir.path(), {"c", "old.org", "new.com"}).exit_code, 0);
  fs::remove(dir / "new.com");
  std::string old = ReadFile(dir / "old.org");

  struct Case {
    std::string label, old_contents;
    int exit_code;
    std::string text;
  };
  std::string changed = old;
  changed[4321] = static_cast<char>(changed[4321] ^ 0x40);
  const Case cases[] = {
      {"longer", old + "x", 44, "\r\nOLD.ORG : Bad size of old file(ErrCode=44)\x07\r\n"},
      {"changed", changed, 45, "\r\nOLD.ORG : Bad CRC of old file(ErrCode=45)\x07\r\n"},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "old.org", c.old_contents);
    const auto before = dir.Files();
    const Outcome run = RunWithoutTerminal(dir.path(), {"x", "new"});
    EXPECT_EQ(run.exit_code, c.exit_code) << c.label;
    EXPECT_EQ(run.err, kBanner + c.text) << c.label;
    EXPECT_EQ(run.out, "") << c.label;
    EXPECT_EQ(dir.Files(), before) << c.label;
  }
}

// The result line names the file where it is: a directory part as it is
// spelled on disk, and an absolute name as it stands, not after the current
// directory.
TEST(RoundTrip, ResultLineNamesTheFileWhereItIs) {
  ScratchDir dir;
  fs::create_directories(dir / "bin/Rel");
  MakePair(dir, 7000, "old.org", "bin/Rel/verto-1.1");
  ASSERT_EQ(
      RunWithoutTerminal(dir.path(), {"c", "v.vtx", "old.org", "bin/Rel/verto-1.1"}).exit_code, 0);
  fs::remove(dir / "bin/Rel/verto-1.1");
  const std::string absolute = (dir / "bin/Rel").string() + "/";
  struct Case {
    std::string new_name;  // As typed.
    std::string shown;     // After "CONGRATULATION!! Name of new file is ".
  };
  const Case cases[] = {
      {"new.com", dir.path().string() + "/NEW.COM"},
      {"bin/rel/verto-1.1", dir.path().string() + "/bin/Rel/VERTO-1.1"},
      {"BIN\\REL\\VERTO-1.1", dir.path().string() + "/bin/Rel/VERTO-1.1"},
      {"./bin/../bin/rel/verto-1.1", dir.path().string() + "/./bin/../bin/Rel/VERTO-1.1"},
      {absolute + "verto-1.1", absolute + "VERTO-1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_name);
    fs::remove(dir / "bin/Rel/VERTO-1.1");
    fs::remove(dir / "NEW.COM");
    const Outcome run = RunWithoutTerminal(dir.path(), {"x", "v", "old.org", c.new_name});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string line = "CONGRATULATION!! Name of new file is " + c.shown + "\r\n";
    ASSERT_GE(run.out.size(), line.size());
    EXPECT_EQ(run.out.substr(run.out.size() - line.size()), line);
    EXPECT_TRUE(fs::exists(c.shown)) << "the result line names no file";
  }
}

// Host names in UTF-8: many letters end in a byte that opens a Shift-JIS
// pair (Cyrillic "тест" ends in 0x82), and the '/' or '.' after one is
// still a separator or a dot.
TEST(RoundTrip, Utf8NamesKeepTheirFoldersAndDots) {
  const std::string kTest = "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82";  // "тест"
  {
    SCOPED_TRACE("x ../тест/PATCH.VTX, another patch at ../тест.VTX");
    ScratchDir dir;
    fs::create_directories(dir / "work");
    fs::create_directories(dir / kTest);
    const std::string expected = MakePair(dir, 6000);
    ASSERT_EQ(RunWithoutTerminal(dir.path(), {"c", "patch.vtx", "old.org", "new.com"}).exit_code,
              0);
    WriteFile(dir / "new.com", RandomChars(5000, 77));
    ASSERT_EQ(RunWithoutTerminal(dir.path(), {"c", "other.vtx", "old.org", "new.com"}).exit_code,
              0);
    fs::rename(dir / "PATCH.VTX", dir / kTest / "PATCH.VTX");
    fs::rename(dir / "OTHER.VTX", dir / (kTest + ".VTX"));
    fs::rename(dir / "old.org", dir / "work/OLD.ORG");
    const Outcome run = RunWithoutTerminal(dir / "work", {"x", "../" + kTest + "/PATCH.VTX"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("with ../" + kTest + "/PATCH.VTX\r\n"), std::string::npos) << run.out;
    EXPECT_TRUE(ReadFile(dir / "work/NEW.COM") == expected) << "rebuilt from another patch";
  }
  {
    SCOPED_TRACE("--yes x TEST тест/TEST.COM тест/TEST.COM, a TEST.ORG of the user's here");
    ScratchDir dir;
    fs::create_directories(dir / kTest);
    const std::string expected = MakePair(dir, 6000, "test.org", "test.com");
    ASSERT_EQ(RunWithoutTerminal(dir.path(), {"c", "test.org", "test.com"}).exit_code, 0);
    const std::string old = ReadFile(dir / "test.org");
    fs::rename(dir / "test.org", dir / kTest / "TEST.COM");
    fs::remove(dir / "test.com");
    WriteFile(dir / "TEST.ORG", "the user's own file");
    const std::string in_folder = kTest + "/TEST.COM";
    const Outcome run =
        RunWithoutTerminal(dir.path(), {"--yes", "x", "TEST", in_folder, in_folder});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(ReadFile(dir / kTest / "TEST.COM") == expected);
    EXPECT_TRUE(ReadFile(dir / kTest / "TEST.ORG") == old) << "the old version not kept beside it";
    EXPECT_EQ(ReadFile(dir / "TEST.ORG"), "the user's own file");
  }
  {
    SCOPED_TRACE("c тест.org тест.com, then x тест");
    ScratchDir dir;
    const std::string expected = MakePair(dir, 6000, kTest + ".org", kTest + ".com");
    const Outcome create = RunWithoutTerminal(dir.path(), {"c", kTest + ".org", kTest + ".com"});
    ASSERT_EQ(create.exit_code, 0) << create.err;
    EXPECT_TRUE(MatchesRatioLine(
        create.out, "Creating " + kTest + ".VTX from " + kTest + ".COM with " + kTest + ".ORG\r\n"))
        << create.out;
    fs::remove(dir / (kTest + ".com"));
    const Outcome extract = RunWithoutTerminal(dir.path(), {"x", kTest});
    EXPECT_EQ(extract.exit_code, 0) << extract.err;
    EXPECT_TRUE(ReadFile(dir / (kTest + ".COM")) == expected);
  }
}

// A stored name may be a temporary's name: the temporary takes another.
TEST(RoundTrip, AStoredNameEqualToATemporarysIsPublished) {
  const std::string kTemporary = "LZSS_NEW.)1(";
  {
    SCOPED_TRACE("the stored new name");
    ScratchDir dir;
    const std::string expected = MakePair(dir, 5000, "old.org", "lzss_new.)1(");
    ASSERT_EQ(RunWithoutTerminal(dir.path(), {"c", "old.org", "lzss_new.)1("}).exit_code, 0);
    fs::remove(dir / "lzss_new.)1(");
    const Outcome run = RunWithoutTerminal(dir.path(), {"x", "lzss_new"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(ReadFile(dir / kTemporary) == expected);
    EXPECT_EQ(dir.Files().size(), 3u);  // OLD.ORG, LZSS_NEW.VTX and the result.
  }
  {
    SCOPED_TRACE("the stored old name, where the old version is kept");
    ScratchDir dir;
    const std::string expected = MakePair(dir, 5000, "lzss_new.)1(", "test.com");
    ASSERT_EQ(RunWithoutTerminal(dir.path(), {"c", "lzss_new.)1(", "test.com"}).exit_code, 0);
    const std::string old = ReadFile(dir / "lzss_new.)1(");
    fs::remove(dir / "lzss_new.)1(");
    WriteFile(dir / "test.com", old);
    const Outcome run = RunWithoutTerminal(dir.path(), {"--yes", "x", "test"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(ReadFile(dir / "test.com") == expected);
    EXPECT_TRUE(ReadFile(dir / kTemporary) == old) << "the old version not kept";
    EXPECT_EQ(dir.Files().size(), 3u);
  }
}

// ---- The yes/no prompt.

// Nobody can answer: the answer is no, with the exit code of a no, and the
// prompt's line says so and names --yes.
TEST(Prompt, WithoutAKeyboardTheAnswerIsNo) {
  const std::string why = " no terminal to answer: N (--yes answers Y)\r\n";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
  };
  const Case cases[] = {
      {{"c", "old.org", "new.com"}, 1, "", kBanner + "NEW.VTX OverWrite ? [Y/N]" + why},
      {{"x", "new.vtx", "old.org"},
       2,
       "Old File(OLD.ORG) is good SIZE & CRC\r\n",
       kBanner + "NEW.COM OverWrite ? [Y/N]" + why},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ScratchDir dir;
    MakePair(dir, 3000);
    ASSERT_EQ(RunWithoutTerminal(dir.path(), {"c", "old.org", "new.com"}).exit_code, 0);
    const auto before = dir.Files();
    const Outcome run = RunWithoutTerminal(dir.path(), c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(dir.Files(), before);
  }
}

TEST(Prompt, CreateOverAnExistingDifferenceFile) {
  const std::string prompt = kBanner + Erased("NEW.VTX OverWrite ? [Y/N]");
  struct Case {
    std::string label, keys;
    bool stdin_redirected;
    int exit_code;
    bool overwritten;
    std::string console_end;  // What follows the erased prompt, for the cases that stop.
  };
  const Case cases[] = {
      {"N", "N", false, 1, false, ""},
      {"n", "n", false, 1, false, ""},
      {"Esc", "\x1b", false, 1, false, ""},
      {"ignored keys, then n",
       "q1 \r\x1a"
       "n",
       false, 1, false, ""},
      {"n, standard input redirected", "n", true, 1, false, ""},
      {"Ctrl-C", "\x03", false, 37, false, "\r\nAborted(ErrCode=37)\x07\r\n"},
      {"ignored keys, then y", "ab\ry", false, 0, true, ""},
      {"Y, standard input redirected", "Y", true, 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    MakePair(dir, 3000);
    WriteFile(dir / "NEW.VTX", "an older difference file");
    const auto before = dir.Files();
    const PtyOutcome run =
        RunOnTerminal(dir.path(), {"c", "old.org", "new.com"}, c.keys, c.stdin_redirected);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.console;
    EXPECT_TRUE(run.mode_restored);
    EXPECT_EQ(run.console.substr(0, prompt.size()), prompt);
    auto after = dir.Files();
    if (c.overwritten) {
      EXPECT_NE(after["NEW.VTX"], before.at("NEW.VTX"));
      EXPECT_EQ(after.size(), before.size());
    } else {
      EXPECT_EQ(run.console, prompt + c.console_end);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(after, before);
    }
  }
}

TEST(Prompt, BreakSignalWhileWaitingEndsWith255) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    ScratchDir dir;
    MakePair(dir, 3000);
    WriteFile(dir / "NEW.VTX", "an older difference file");
    const auto before = dir.Files();
    const PtyOutcome run =
        RunOnTerminal(dir.path(), {"c", "old.org", "new.com"}, "", false, signal);
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_TRUE(run.mode_restored);
    EXPECT_EQ(run.console, kBanner + "NEW.VTX OverWrite ? [Y/N]");  // No error text.
    EXPECT_EQ(dir.Files(), before);
  }
}

TEST(Terminal, StandardOutputOnATerminalIsPassedOnAtOnce) {
  ScratchDir dir;
  MakePair(dir, 4000);
  const PtyOutcome run = RunOnTerminal(dir.path(), {"c", "old.org", "new.com"}, "", false, 0, true);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  // The Creating line shows before the progress text that follows it on
  // the console, and the ratio line comes last.
  const std::string creating = kBanner + "Creating NEW.VTX from NEW.COM with OLD.ORG\r\n\r";
  EXPECT_EQ(run.console.substr(0, creating.size()), creating);
  EXPECT_NE(run.console.find(")  (Vtx/New)=("), std::string::npos) << run.console;
  EXPECT_EQ(run.console.substr(run.console.size() - 4), "%)\r\n");
}

// ---- A log: standard output and the console into one file.

/// Runs the program as `verto ARGS > log 2>&1` would, without a terminal.
std::string RunIntoLog(const fs::path& dir, const std::vector<std::string>& args, int* exit_code) {
  test_support::RunOptions options;
  options.limit = kTimeout;
  options.new_session = true;
  const test_support::VertoRun run = test_support::RunVerto(dir, args, options);
  *exit_code = run.exit_code;
  return run.output;
}

// The difference file of an update in place, in a folder whose path is long
// enough that the result line passes 128 bytes: TEST.VTX and the old version
// under the new name TEST.COM.
struct InPlaceScene {
  ScratchDir dir;
  fs::path work = dir.path() / std::string(90, 'd') / std::string(90, 'e');
  std::string old_bytes = RandomChars(20000, 7);

  InPlaceScene() {
    fs::create_directories(work);
    WriteFile(work / "test.org", old_bytes);
    WriteFile(work / "test.com", Edited(old_bytes));
    int exit_code = -1;
    RunIntoLog(work, {"c", "test.org", "test.com"}, &exit_code);
    EXPECT_EQ(exit_code, 0);
    fs::remove(work / "test.org");
    WriteFile(work / "test.com", old_bytes);
  }
};

// The new file's CRC-16 in the header changed, the header's checksum mended.
void SpoilNewCrc(const fs::path& vtx_path) {
  std::string vtx = ReadFile(vtx_path);
  vtx[19] = static_cast<char>(vtx[19] ^ 1);
  unsigned sum = 0;
  for (std::size_t i = 2; i < 2u + static_cast<unsigned char>(vtx[0]); ++i) {
    sum += static_cast<unsigned char>(vtx[i]);
  }
  vtx[1] = static_cast<char>(sum);
  WriteFile(vtx_path, vtx);
}

// Every line stands whole, in the order the program wrote it, wherever in
// the run it comes and whichever output it went to.
TEST(Log, LinesStandWholeInTheOrderWritten) {
  const std::string good = "Old File(TEST.COM) is good SIZE & CRC\r\n";
  const std::string creating = "Creating TEST.COM from TEST.COM with TEST.VTX\r\n";
  struct Case {
    std::string label;
    void (*spoil)(const fs::path& work);
    std::vector<std::string> args;
    int exit_code;
    std::string after_banner;  // With @ for the folder.
  };
  const Case cases[] = {
      {"result line",
       [](const fs::path&) {},
       {"--yes", "x", "test"},
       0,
       good + Erased("TEST.COM OverWrite ? [Y/N]") + creating +
           "\r\nCONGRATULATION!! Name of new file is @/test.com\r\n"},
      {"CRC error",
       [](const fs::path& work) { SpoilNewCrc(work / "TEST.VTX"); },
       {"x", "test", "test.com", "new.com"},
       48,
       good + "Creating NEW.COM from TEST.COM with TEST.VTX\r\n\r\n" + GetMessage(Msg::kCrcError) +
           "\r\n"},
      {"error stop",
       [](const fs::path& work) {
         fs::resize_file(work / "TEST.VTX", fs::file_size(work / "TEST.VTX") - 40);
       },
       {"x", "test", "test.com", "new.com"},
       46,
       good + "Creating NEW.COM from TEST.COM with TEST.VTX\r\n" +
           "\r\nTEST.VTX Packing Error : disk full?(ErrCode=46)\x07\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    InPlaceScene scene;
    c.spoil(scene.work);
    std::string expected = kBanner + c.after_banner;
    if (const std::size_t at = expected.find('@'); at != std::string::npos) {
      expected.replace(at, 1, scene.work.string());
    }
    int exit_code = -1;
    EXPECT_EQ(RunIntoLog(scene.work, c.args, &exit_code), expected);
    EXPECT_EQ(exit_code, c.exit_code);
  }
}

TEST(Log, CreateShowsItsCountersAfterTheCreatingLine) {
  ScratchDir dir;
  const fs::path work = dir.path() / std::string(150, 'd');
  fs::create_directories(work);
  const std::string old = RandomChars(9000, 3);
  WriteFile(work / "test.org", old);
  WriteFile(work / "test.com", Edited(old));
  int exit_code = -1;
  const std::string log = RunIntoLog(work, {"c", "test.org", "test.com"}, &exit_code);
  EXPECT_EQ(exit_code, 0);
  static const std::regex kLog(
      "VERTO version [^\r\n]*\r\n"
      "Creating TEST\\.VTX from TEST\\.COM with TEST\\.ORG\r\n"
      "(\r\\(\\d{4}\\)-\\(\\d{4}\\))+  \\(Vtx/New\\)=\\( *\\d+\\.\\d\\d%\\)\r\n");
  EXPECT_TRUE(std::regex_match(log, kLog)) << log;
}

// ---- What scripts take from the program.

/// Runs a shell script in dir, with $VERTO the program; its exit code.
int RunScript(const fs::path& dir, const std::string& script) {
  const std::string command =
      "cd '" + dir.string() + "' && VERTO='" + VERTO_BINARY + "' && " + script;
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --info is read by scripts: its lines end in LF alone, so that a value
// taken with sed compares as a number or a word.
TEST(Script, InfoLinesEndInLineFeedAlone) {
  ScratchDir dir;
  MakePair(dir, 8000);
  ASSERT_EQ(RunWithoutTerminal(dir.path(), {"c", "old.org", "new.com"}).exit_code, 0);
  const Outcome run = RunWithoutTerminal(dir.path(), {"--info", "NEW.VTX"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.starts_with("new_name: NEW.COM\nnew_size: "));
  EXPECT_TRUE(run.out.ends_with("\n"));
  const char* const checks[] = {
      R"sh(test "$("$VERTO" --info NEW.VTX | sed -n 's/^old_size: //p')" -eq 8000)sh",
      R"sh(test "$("$VERTO" --info NEW.VTX | sed -n 's/^old_name: //p')" = OLD.ORG)sh",
      R"sh(test "$("$VERTO" --info NEW.VTX | sed -n 's/^token_layout: //p')" = 16/16)sh",
  };
  for (const char* check : checks) EXPECT_EQ(RunScript(dir.path(), check), 0) << check;
}

// The lines of --info are all it gives: where they cannot be written (a full
// disk under the file they go to) it ends with the number of a write that
// failed, never with 0 and an empty answer.
TEST(Script, InfoThatCannotBeWrittenIsNoAnswer) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "SKIPPED: this host has no /dev/full";
  ScratchDir dir;
  MakePair(dir, 8000);
  ASSERT_EQ(RunWithoutTerminal(dir.path(), {"c", "old.org", "new.com"}).exit_code, 0);
  struct Case {
    const char* to;
    int exit_code;
    std::string err;
  };
  const Case cases[] = {
      {"/dev/full", 34, "\r\nError in Writing [disk is full](ErrCode=34)\a\r\n"},
      {"/dev/null", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const std::string script = std::string(R"sh("$VERTO" --info NEW.VTX 2>err > )sh") + c.to;
    EXPECT_EQ(RunScript(dir.path(), script), c.exit_code);
    EXPECT_EQ(ReadFile(dir / "err"), c.err);
  }
}

// Every change made in one directory while it is watched: an entry made,
// removed or renamed, a file written, metadata set. Reading is no change.
class DirectoryWatch {
 public:
  explicit DirectoryWatch(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM |
                                       IN_MOVED_TO | IN_ATTRIB | IN_CLOSE_WRITE;
    watching_ = fd_ >= 0 && inotify_add_watch(fd_, dir.c_str(), kChanges) >= 0;
  }
  ~DirectoryWatch() {
    if (fd_ >= 0) close(fd_);
  }
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  bool watching() const { return watching_; }

  /// The names of the entries changed since the watch began or the last call.
  std::vector<std::string> Changes() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = read(fd_, buffer, sizeof(buffer))) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        names.emplace_back(event->len > 0 ? event->name : "(the directory)");
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int fd_;
  bool watching_ = false;
};

// --check answers whether the old file fits, with Extract's checks and exit
// codes, and no file in the folder is made, written, renamed or removed,
// not even for a moment.
TEST(Script, CheckTellsWhetherTheOldFileFitsAndWritesNothing) {
  ScratchDir dir;
  MakePair(dir, 8000);
  ASSERT_EQ(RunWithoutTerminal(dir.path(), {"c", "old.org", "new.com"}).exit_code, 0);
  std::string changed = ReadFile(dir / "old.org");
  changed[100] = static_cast<char>(changed[100] ^ 1);
  WriteFile(dir / "changed.org", changed);
  WriteFile(dir / "TEST.COM", ReadFile(dir / "old.org"));
  ASSERT_EQ(RunWithoutTerminal(dir.path(), {"c", "old.org", "test.com"}).exit_code, 0);
  fs::remove(dir / "TEST.COM");
  WriteFile(dir / "TEST.COM", ReadFile(dir / "old.org"));  // In place: TEST.ORG is not there.
  fs::rename(dir / "TEST.VTX", dir / "SAME.VTX");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
  };
  const Case cases[] = {
      {{"--check", "new"}, 0, "Old File(OLD.ORG) is good SIZE & CRC\r\n", ""},
      {{"--check", "same", "test.com"}, 0, "Old File(TEST.COM) is good SIZE & CRC\r\n", ""},
      {{"--check", "new.vtx", "new.com"},
       44,
       "",
       "\r\nNEW.COM : Bad size of old file(ErrCode=44)\x07\r\n"},
      {{"--check", "new", "changed.org"},
       45,
       "",
       "\r\nCHANGED.ORG : Bad CRC of old file(ErrCode=45)\x07\r\n"},
      {{"--check", "none"}, 43, "", "\r\nNONE.VTX dose not exist(ErrCode=43)\x07\r\n"},
  };
  const auto before = dir.Files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    DirectoryWatch watch(dir.path());
    ASSERT_TRUE(watch.watching());
    const Outcome run = RunWithoutTerminal(dir.path(), c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(watch.Changes(), std::vector<std::string>{});
  }
  EXPECT_EQ(dir.Files(), before);
}

// X TEST where TEST.COM is the old version: after yes it is kept as TEST.ORG
// and the new version written as TEST.COM; after no nothing changes.
TEST(Prompt, ExtractInPlace) {
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    ScratchDir dir;
    const std::string expected = MakePair(dir, 12000, "TEST.ORG", "TEST.COM");
    ASSERT_EQ(RunWithoutTerminal(dir.path(), {"c", "test.org", "test.com"}).exit_code, 0);
    const std::string old = ReadFile(dir / "TEST.ORG");
    fs::remove(dir / "TEST.ORG");
    WriteFile(dir / "TEST.COM", old);
    const auto before = dir.Files();

    const PtyOutcome run = RunOnTerminal(dir.path(), {"x", "test"}, yes ? "Y" : "N");
    EXPECT_TRUE(run.mode_restored);
    EXPECT_EQ(run.console, kBanner + Erased("TEST.COM OverWrite ? [Y/N]"));
    const std::string good = "Old File(TEST.COM) is good SIZE & CRC\r\n";
    if (yes) {
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.out, good +
                             "Creating TEST.COM from TEST.COM with TEST.VTX\r\n\r\n"
                             "CONGRATULATION!! Name of new file is " +
                             (dir / "TEST.COM").string() + "\r\n");
      const auto after = dir.Files();
      EXPECT_EQ(after.size(), 3u);
      EXPECT_EQ(after.at("TEST.ORG"), old);
      EXPECT_EQ(after.at("TEST.COM"), expected);
      EXPECT_EQ(ModificationTime(dir / "TEST.COM"), kStamp);
    } else {
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(run.out, good);
      EXPECT_EQ(dir.Files(), before);
    }
  }
}

}  // namespace
}  // namespace verto
