// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// For the tests that run the real program: files on the disk, and one run of
// the program in a directory with standard input from /dev/null.

#ifndef VERTO_TESTS_RUN_VERTO_H_
#define VERTO_TESTS_RUN_VERTO_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace verto::testing_support {

using Bytes = std::vector<std::uint8_t>;

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct VertoRun {
  int exit_code = -3;  ///< -1: still running after the time limit (then killed); -2: ended by a signal.
  std::string output;  ///< Standard output and the console together.
};

/// Runs the program built by this tree (VERTO_BINARY) in dir; with an
/// address_space limit (bytes), under that limit of the host (ulimit -v).
inline VertoRun RunVerto(const std::filesystem::path& dir, std::vector<std::string> args,
                         std::chrono::seconds limit = std::chrono::seconds(60),
                         std::uint64_t address_space = 0) {
  VertoRun run;
  args.insert(args.begin(), VERTO_BINARY);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return run;
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || chdir(dir.c_str()) != 0) _exit(127);
    if (address_space != 0) {
      struct rlimit space {};
      space.rlim_cur = address_space;
      space.rlim_max = address_space;
      if (setrlimit(RLIMIT_AS, &space) != 0) _exit(127);
    }
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool open_end = true;
  while (open_end && std::chrono::steady_clock::now() < deadline) {
    pollfd fd = {out[0], POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n > 0) {
      run.output.append(buffer, static_cast<std::size_t>(n));
    } else {
      open_end = false;
    }
  }
  close(out[0]);
  int status = 0;
  if (open_end) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    run.exit_code = -1;
    return run;
  }
  waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  return run;
}

}  // namespace verto::testing_support

#endif  // VERTO_TESTS_RUN_VERTO_H_
