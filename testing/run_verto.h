// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// For the tests that run the real program: files on the disk, one run of the
// program in a directory without a terminal, runs on a pseudo-terminal of
// their own that answer the prompt or send signals, and a copy of the
// program for runs as another user. Header only: the test that includes it
// says where the program is (VERTO_BINARY).

#ifndef VERTO_TESTING_RUN_VERTO_H_
#define VERTO_TESTING_RUN_VERTO_H_

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "testing/bytes.h"
#include "testing/disk_files.h"

namespace verto::test_support {

struct VertoRun {
  int exit_code =
      -3;  ///< -1: still running after the time limit (then killed); -2: ended by a signal.
  std::string output;  ///< Standard output and the console together, as written.
  std::string out;     ///< With separate_streams: standard output.
  std::string err;     ///< With separate_streams: standard error, the console.
};

struct RunOptions {
  std::chrono::seconds limit = std::chrono::seconds(60);
  /// Bytes of address space, the host's limit for the run (ulimit -v); 0: none.
  std::uint64_t address_space = 0;
  /// The largest file the run may write, in bytes (ulimit -f); 0: no limit.
  std::uint64_t file_size = 0;
  /// Standard output to out and standard error to err, each apart; else both
  /// to output.
  bool separate_streams = false;
  /// The program in a session of its own, so that it has no terminal to reach.
  bool new_session = false;
  /// Descriptors the run may hold (ulimit -n); 0: the test's own limit.
  unsigned open_files = 0;
  /// Runs in the child just before the program starts (to set its
  /// environment, say).
  std::function<void()> in_child;
};

/// Runs the program built by this tree (VERTO_BINARY) in dir with standard
/// input from /dev/null.
inline VertoRun RunVerto(const std::filesystem::path& dir, std::vector<std::string> args,
                         const RunOptions& options) {
  VertoRun run;
  args.insert(args.begin(), VERTO_BINARY);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2];
  int err[2] = {-1, -1};
  if (pipe(out) != 0) return run;
  if (options.separate_streams && pipe(err) != 0) {
    close(out[0]);
    close(out[1]);
    return run;
  }
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    if (options.new_session) setsid();
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || chdir(dir.c_str()) != 0) _exit(127);
    if (options.address_space != 0) {
      struct rlimit space {};
      space.rlim_cur = options.address_space;
      space.rlim_max = options.address_space;
      if (setrlimit(RLIMIT_AS, &space) != 0) _exit(127);
    }
    if (options.file_size != 0) {
      struct rlimit size {};
      size.rlim_cur = options.file_size;
      size.rlim_max = options.file_size;
      if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(127);
    }
    if (options.in_child) options.in_child();
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(options.separate_streams ? err[1] : out[1], 2);
    close(out[0]);
    close(out[1]);
    if (options.separate_streams) {
      close(err[0]);
      close(err[1]);
    }
    close(in);
    if (options.open_files != 0) {
      struct rlimit files {};
      files.rlim_cur = options.open_files;
      files.rlim_max = options.open_files;
      if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  if (options.separate_streams) close(err[1]);
  struct Stream {
    int fd;
    std::string* sink;
    bool open;
  };
  std::vector<Stream> streams = {{out[0], options.separate_streams ? &run.out : &run.output, true}};
  if (options.separate_streams) streams.push_back({err[0], &run.err, true});
  const auto any_open = [&] {
    for (const Stream& stream : streams) {
      if (stream.open) return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  while (any_open() && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> polls;
    for (const Stream& stream : streams) polls.push_back({stream.open ? stream.fd : -1, POLLIN, 0});
    if (poll(polls.data(), polls.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (!streams[i].open || polls[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(streams[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        streams[i].sink->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        streams[i].open = false;
      }
    }
  }
  const bool timed_out = any_open();
  for (const Stream& stream : streams) close(stream.fd);
  int status = 0;
  if (timed_out) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    run.exit_code = -1;
    return run;
  }
  waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  return run;
}

/// The same with standard output and standard error together, within limit
/// and, when address_space is not 0, under that limit.
inline VertoRun RunVerto(const std::filesystem::path& dir, std::vector<std::string> args,
                         std::chrono::seconds limit = std::chrono::seconds(60),
                         std::uint64_t address_space = 0) {
  RunOptions options;
  options.limit = limit;
  options.address_space = address_space;
  return RunVerto(dir, std::move(args), options);
}

/// One step of a run on a terminal: when wait_for has appeared on the
/// terminal, keys are typed (once the program reads keys one by one, in raw
/// mode), or, when keys is empty, signal is sent.
struct TerminalStep {
  std::string wait_for;
  std::string keys;
  int signal = 0;
};

struct TerminalResult {
  int exit_code =
      -1;  ///< -2: still running after the time limit (then killed); -3: ended by a signal.
  int end_signal = 0;          ///< The signal that ended it, for -3.
  std::string console;         ///< All the program wrote to the terminal.
  bool mode_restored = false;  ///< The terminal's mode at the end as at the start.
  bool all_steps_done = false;
};

/// The program run in dir with a new pseudo-terminal as its controlling
/// terminal, standard input, output and error. in_child, if given, runs in
/// the child just before the program starts (to change user, say). Several
/// may run at once: Pump each in turn, or poll master() with other
/// descriptors and Pump(0) when it is ready.
class TerminalProcess {
 public:
  /// program: the program to run, the one this tree built unless given.
  TerminalProcess(const std::filesystem::path& dir, std::vector<std::string> args,
                  std::vector<TerminalStep> steps, const std::function<void()>& in_child = {},
                  const std::string& program = VERTO_BINARY)
      : steps_(std::move(steps)) {
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The mode is taken before the program starts: taken after the fork, it
    // could already be the program's raw mode of the prompt.
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) {
      ended_ = true;
      return;
    }
    tcgetattr(master_, &before_);
    pid_ = fork();
    if (pid_ < 0) {
      close(slave);
      ended_ = true;
      return;
    }
    if (pid_ == 0) {
      close(master_);
      if (login_tty(slave) != 0) _exit(127);
      if (chdir(dir.c_str()) != 0) _exit(127);
      if (in_child) in_child();
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(slave);
  }
  ~TerminalProcess() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (master_ >= 0) close(master_);
  }
  TerminalProcess(const TerminalProcess&) = delete;
  TerminalProcess& operator=(const TerminalProcess&) = delete;

  pid_t pid() const { return pid_; }
  int master() const { return master_; }
  bool ended() const { return ended_; }
  const std::string& console() const { return console_; }

  /// Takes what the terminal holds, waiting up to timeout_ms for it, and
  /// carries out the steps that are due.
  void Pump(int timeout_ms) {
    if (ended_) return;
    pollfd fd = {master_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) > 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof(buffer));
      if (n > 0) {
        console_.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ended_ = true;  // EIO once the terminal's last user is gone.
      }
    }
    while (step_ < steps_.size() && console_.find(steps_[step_].wait_for) != std::string::npos) {
      const TerminalStep& step = steps_[step_];
      if (!step.keys.empty()) {
        termios mode{};
        if (tcgetattr(master_, &mode) != 0 || (mode.c_lflag & ICANON) != 0) break;
        if (write(master_, step.keys.data(), step.keys.size()) < 0) break;
      } else {
        kill(pid_, step.signal);
      }
      ++step_;
    }
  }

  /// Pumps until the program has ended or limit has passed (then kills it),
  /// and reaps it.
  TerminalResult Wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended_ && std::chrono::steady_clock::now() < deadline) Pump(100);
    TerminalResult result;
    result.all_steps_done = step_ == steps_.size();
    if (pid_ > 0 && !reaped_) {
      int status = 0;
      if (!ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        result.exit_code = -2;
      } else {
        waitpid(pid_, &status, 0);
        if (WIFEXITED(status)) {
          result.exit_code = WEXITSTATUS(status);
        } else {
          result.exit_code = -3;
          result.end_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
      }
      reaped_ = true;
    }
    termios after{};
    result.mode_restored = tcgetattr(master_, &after) == 0 && SameMode(before_, after);
    result.console = console_;
    return result;
  }

 private:
  static bool SameMode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof(a.c_cc)) == 0;
  }

  std::vector<TerminalStep> steps_;
  std::size_t step_ = 0;
  pid_t pid_ = -1;
  int master_ = -1;
  termios before_{};
  bool ended_ = false;
  bool reaped_ = false;
  std::string console_;
};

/// One run on a terminal from start to end.
inline TerminalResult RunOnTerminal(const std::filesystem::path& dir, std::vector<std::string> args,
                                    std::vector<TerminalStep> steps,
                                    const std::function<void()>& in_child = {},
                                    std::chrono::seconds limit = std::chrono::seconds(120),
                                    const std::string& program = VERTO_BINARY) {
  TerminalProcess process(dir, std::move(args), std::move(steps), in_child, program);
  return process.Wait(limit);
}

/// Why another user could not reach path: the first directory on the way
/// (path itself included) that others may not enter, or "" when they can.
inline std::string UnreachableByOthers(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path at = std::filesystem::absolute(path, error);
  if (error) return path.string() + ": " + error.message();
  for (;;) {
    struct stat st {};
    if (stat(at.c_str(), &st) != 0) return at.string() + ": " + std::strerror(errno);
    if ((st.st_mode & S_IXOTH) == 0) return at.string() + " cannot be entered by other users";
    if (at == at.root_path()) return "";
    at = at.parent_path();
  }
}

/// A copy of the program this tree built, in a fresh directory of its own
/// under the temporary directory, both open to every user: a test that
/// runs the program as another user runs the copy, for the build tree may
/// lie where that user cannot go (root's home, a private folder). Removed
/// with this object. path() is "" when no such copy can be had; why_not()
/// then says why, for the test to skip with.
class ProgramCopy {
 public:
  ProgramCopy() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "verto-program-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      why_not_ = "no directory for a copy of the program: " + std::string(std::strerror(errno));
      return;
    }
    dir_ = pattern;
    const std::filesystem::path copy = dir_ / "verto";
    std::error_code error;
    std::filesystem::copy_file(VERTO_BINARY, copy, error);
    if (error || chmod(dir_.c_str(), 0755) != 0 || chmod(copy.c_str(), 0755) != 0) {
      why_not_ = "the program could not be copied to " + copy.string();
      return;
    }
    why_not_ = UnreachableByOthers(copy);
    if (why_not_.empty()) path_ = copy.string();
  }
  ~ProgramCopy() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;

  const std::string& path() const { return path_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
  std::string why_not_;
};

}  // namespace verto::test_support

#endif  // VERTO_TESTING_RUN_VERTO_H_
