// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Benchmarks of Create and Extract on the pairs of testing/pairs.cc.
//
//   verto_bench [--rounds N] [--literal-limit S] [--dir DIR]
//       Create with the indexed and with the literal search, Extract, and
//       the peak resident memory of each, every run in a fresh process.
//   verto_bench --compare VERTO [--rounds N] [--dir DIR]
//       Whole-process runs of `VERTO c` against zstd --patch-from, xdelta3,
//       bsdiff and the floor `cat OLD NEW`, taken in turn round after round,
//       with their patch sizes; then the decoders the same way.
//   verto_bench --corners [VERTO]
//       Files that are hard on a match search (runs, short periods, a
//       Fibonacci string, four letters): the index and every query, in
//       memory; with VERTO, also a whole `VERTO c` run on each, its wall
//       time and peak resident memory.
//   verto_bench --write DIR
//       Only writes the pairs, DIR/<pair>/OLD.BIN and NEW.BIN.
//
// With --pairs DIR the pairs that bench/real_pairs.sh wrote into DIR (real
// programs and libraries) follow the generated ones; with --long, the long
// pair (a 120 MiB new file and its first 256 KiB), run --long-rounds times
// (5 unless told) and left out of the sums.
//
// Times are medians over the rounds (the literal search runs once, and is
// stopped after S seconds, 60 unless told).

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "create/create_command.h"
#include "files/file_services.h"
#include "files/posix_dos.h"
#include "search/match_finder.h"
#include "shell/console.h"
#include "shell/end_sequence.h"
#include "shell/program.h"
#include "testing/pairs.h"

namespace verto::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test_support::Bytes;
using test_support::MakeLongPair;
using test_support::MakePairs;
using test_support::Pair;
using test_support::ReadPairs;

constexpr char kOld[] = "OLD.BIN";
constexpr char kNew[] = "NEW.BIN";
constexpr char kVtx[] = "NEW.VTX";
constexpr int kResultFd = 3;  // where a child reports its own timing

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t Le32(const Bytes& b, std::size_t at) {
  return b.size() < at + 4
             ? 0
             : b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// ---------------------------------------------------------------------------
// Child processes.

struct RunResult {
  bool ok = false;         // exited with 0
  bool timed_out = false;  // stopped by the time limit
  double wall_ms = 0;      // fork to wait, as the parent saw it
  double inner_ms = -1;    // what the child reported on kResultFd, if anything
  long peak_kib = 0;       // ru_maxrss of the child
};

// Runs argv in dir with standard input, output and error on /dev/null.
RunResult SpawnHere(const std::vector<std::string>& argv, const fs::path& dir, int limit_s) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(2);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    dup2(pipe_fds[1], kResultFd);
    if (limit_s > 0) alarm(static_cast<unsigned>(limit_s));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  char text[64] = {};
  std::size_t got = 0;
  ssize_t n;
  while (got + 1 < sizeof(text) &&
         (n = read(pipe_fds[0], text + got, sizeof(text) - 1 - got)) > 0) {
    got += static_cast<std::size_t>(n);
  }
  close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  RunResult r;
  r.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.timed_out = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
  r.peak_kib = usage.ru_maxrss;
  if (got > 0) r.inner_ms = std::atof(text);
  return r;
}

// The peak resident memory of a child counts the memory of the process it
// was forked from (Linux records it when the child's program starts), so
// this program, which holds its pairs in memory, starts every child from a
// launcher: a process forked at the start, while this one is still small,
// which runs the children on request and passes their results back.
class Launcher {
 public:
  void Start() {
    int requests[2];
    int results[2];
    if (pipe(requests) != 0 || pipe(results) != 0) std::exit(2);
    pid_ = fork();
    if (pid_ < 0) std::exit(2);
    if (pid_ == 0) {
      close(requests[1]);
      close(results[0]);
      Serve(requests[0], results[1]);
      _exit(0);
    }
    close(requests[0]);
    close(results[1]);
    to_ = requests[1];
    from_ = results[0];
  }

  bool started() const { return pid_ > 0; }

  RunResult Run(const std::vector<std::string>& argv, const fs::path& dir, int limit_s) {
    std::string request = std::to_string(limit_s) + '\0' + dir.string() + '\0';
    for (const auto& a : argv) request += a + '\0';
    const std::uint32_t length = static_cast<std::uint32_t>(request.size());
    if (!WriteAll(to_, &length, sizeof length) || !WriteAll(to_, request.data(), length)) {
      std::exit(2);
    }
    RunResult r;
    if (!ReadAll(from_, &r, sizeof r)) std::exit(2);
    return r;
  }

 private:
  static bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = write(fd, p, size);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  static bool ReadAll(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
      const ssize_t n = read(fd, p, size);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // Until the request pipe closes: reads a request (time limit, directory,
  // arguments, NUL-separated), runs it, writes the result.
  static void Serve(int from, int to) {
    std::uint32_t length = 0;
    while (ReadAll(from, &length, sizeof length)) {
      std::string request(length, '\0');
      if (!ReadAll(from, request.data(), length)) break;
      std::vector<std::string> fields;
      for (std::size_t at = 0; at < request.size();) {
        const std::size_t end = request.find('\0', at);
        fields.push_back(request.substr(at, end - at));
        at = end + 1;
      }
      if (fields.size() < 3) break;
      const int limit_s = std::atoi(fields[0].c_str());
      const fs::path dir = fields[1];
      const std::vector<std::string> argv(fields.begin() + 2, fields.end());
      const RunResult r = SpawnHere(argv, dir, limit_s);
      if (!WriteAll(to, &r, sizeof r)) break;
    }
  }

  pid_t pid_ = 0;
  int to_ = -1;
  int from_ = -1;
};

Launcher& TheLauncher() {
  static Launcher launcher;
  return launcher;
}

RunResult Spawn(const std::vector<std::string>& argv, const fs::path& dir, int limit_s = 0) {
  return TheLauncher().started() ? TheLauncher().Run(argv, dir, limit_s)
                                 : SpawnHere(argv, dir, limit_s);
}

void Report(double ms) {
  char text[64];
  const int n = std::snprintf(text, sizeof(text), "%.4f", ms);
  if (write(kResultFd, text, static_cast<std::size_t>(n)) < 0) _exit(3);
}

// In the current directory: Create NEW.VTX from OLD.BIN and NEW.BIN with
// the chosen search, as the program does it, timed from loading the old
// file to the written difference file.
int ChildCreate(create::SearchKind search) {
  files::PosixDos dos;
  files::FileServices files(dos);
  shell::Console console(dos);
  console.Open();
  image::OldImage image;
  std::uint16_t running_crc = 0;
  const std::string vtx = kVtx;
  const std::string old_name = kOld;
  const std::string new_name = kNew;
  create::CreateContext context{.files = files,
                                .console = console,
                                .vtx_fname = vtx,
                                .old_fname = old_name,
                                .new_fname = new_name,
                                .path_separator = '/',
                                .image = image,
                                .running_crc = running_crc,
                                .search = search};
  const auto start = Clock::now();
  const int exit_code =
      shell::RunToEnd(files, console, [&] { create::CreateCommand(context); }).exit_code;
  Report(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  return exit_code;
}

// In the current directory: Extract NEW.VTX, as `verto x NEW.VTX` does.
int ChildExtract() {
  files::PosixDos dos;
  const char* const argv[] = {"verto", "x", kVtx};
  const auto start = Clock::now();
  const int exit_code = shell::RunProgram(3, argv, dos);
  Report(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  return exit_code;
}

// ---------------------------------------------------------------------------

struct Options {
  int rounds = 11;
  int literal_limit_s = 60;
  fs::path dir;
  std::string verto;       // --compare
  std::string pairs_dir;   // --pairs: pairs written by bench/real_pairs.sh
  bool long_pair = false;  // --long
  int long_rounds = 5;     // rounds of the long pair
};

// The generated pairs, then those of --pairs, then with --long the long one.
std::vector<Pair> AllPairs(const Options& opt) {
  std::vector<Pair> pairs = MakePairs();
  if (!opt.pairs_dir.empty()) {
    std::vector<Pair> real = ReadPairs(opt.pairs_dir);
    if (real.empty()) {
      std::fprintf(stderr, "no pairs in %s (bench/real_pairs.sh writes them)\n",
                   opt.pairs_dir.c_str());
      std::exit(2);
    }
    for (Pair& pair : real) pairs.push_back(std::move(pair));
  }
  if (opt.long_pair) pairs.push_back(MakeLongPair());
  return pairs;
}

// The long pair takes seconds a run: fewer rounds.
int RoundsFor(const Options& opt, const Pair& pair) {
  return pair.new_file.size() > (std::size_t{16} << 20) ? std::min(opt.rounds, opt.long_rounds)
                                                        : opt.rounds;
}

fs::path WritePairs(const fs::path& dir, const std::vector<Pair>& pairs) {
  fs::create_directories(dir);
  for (const Pair& pair : pairs) {
    const fs::path sub = dir / pair.name;
    fs::create_directories(sub);
    WriteFile(sub / kOld, pair.old_file);
    WriteFile(sub / kNew, pair.new_file);
  }
  return dir;
}

fs::path DefaultDir() {
  char pattern[] = "/tmp/verto-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) std::exit(2);
  return made;
}

std::string Self() { return fs::read_symlink("/proc/self/exe").string(); }

// Create and Extract in this program's own code, indexed against literal.
int RunCreateBench(const Options& opt) {
  const std::vector<Pair> pairs = AllPairs(opt);
  const fs::path dir = WritePairs(opt.dir, pairs);
  const std::string self = Self();
  std::printf("pairs in %s; medians of %d runs, each in a fresh process\n\n", dir.c_str(),
              opt.rounds);
  std::printf("%-9s %8s %8s | %10s %10s %9s | %8s %8s | %9s %9s | %8s\n", "pair", "old", "new",
              "indexed", "literal", "speed-up", "stream", "ratio", "peak idx", "peak lit",
              "extract");
  std::printf("%-9s %8s %8s | %10s %10s %9s | %8s %8s | %9s %9s | %8s\n", "", "bytes", "bytes",
              "ms", "ms", "", "bytes", "", "KiB", "KiB", "ms");
  double sum_indexed = 0;
  double sum_literal = 0;
  bool literal_complete = true;
  for (const Pair& pair : pairs) {
    const fs::path sub = dir / pair.name;
    std::vector<double> indexed_ms;
    long indexed_peak = 0;
    Bytes indexed_vtx;
    const int rounds = RoundsFor(opt, pair);
    for (int r = 0; r < rounds; ++r) {
      fs::remove(sub / kVtx);
      const RunResult run = Spawn({self, "--child", "create", "indexed"}, sub);
      if (!run.ok) {
        std::fprintf(stderr, "%s: indexed Create failed\n", pair.name.c_str());
        return 1;
      }
      indexed_ms.push_back(run.inner_ms);
      indexed_peak = std::max(indexed_peak, run.peak_kib);
    }
    indexed_vtx = ReadFile(sub / kVtx);

    // Extract into a directory of its own that holds only the old file.
    const fs::path x = sub / "x";
    fs::create_directories(x);
    fs::copy_file(sub / kOld, x / kOld, fs::copy_options::overwrite_existing);
    fs::copy_file(sub / kVtx, x / kVtx, fs::copy_options::overwrite_existing);
    std::vector<double> extract_ms;
    for (int r = 0; r < rounds; ++r) {
      fs::remove(x / kNew);
      const RunResult run = Spawn({self, "--child", "extract"}, x);
      if (!run.ok || ReadFile(x / kNew) != pair.new_file) {
        std::fprintf(stderr, "%s: Extract failed or rebuilt other bytes\n", pair.name.c_str());
        return 1;
      }
      extract_ms.push_back(run.inner_ms);
    }

    // The literal search would take hours on the long pair.
    const bool literal_runs = rounds == opt.rounds;
    fs::remove(sub / kVtx);
    RunResult literal;
    if (literal_runs) {
      literal = Spawn({self, "--child", "create", "literal"}, sub, opt.literal_limit_s);
    }
    char literal_text[32];
    char speedup_text[32];
    char literal_peak[32];
    const double indexed_median = Median(indexed_ms);
    if (literal.ok) {
      if (ReadFile(sub / kVtx) != indexed_vtx) {
        std::fprintf(stderr, "%s: the two searches wrote different files\n", pair.name.c_str());
        return 1;
      }
      std::snprintf(literal_text, sizeof(literal_text), "%10.1f", literal.inner_ms);
      std::snprintf(speedup_text, sizeof(speedup_text), "%8.0fx",
                    literal.inner_ms / indexed_median);
      std::snprintf(literal_peak, sizeof(literal_peak), "%9ld", literal.peak_kib);
      sum_literal += literal.inner_ms;
    } else {
      literal_complete = false;
      if (!literal_runs) {
        std::snprintf(literal_text, sizeof(literal_text), "%10s", "not run");
      } else if (literal.timed_out) {
        std::snprintf(literal_text, sizeof(literal_text), ">%7d s", opt.literal_limit_s);
      } else {
        std::snprintf(literal_text, sizeof(literal_text), "%10s", "failed");
      }
      std::snprintf(speedup_text, sizeof(speedup_text), "%9s", "-");
      std::snprintf(literal_peak, sizeof(literal_peak), "%9s", "-");
    }
    sum_indexed += indexed_median;
    const std::uint32_t stream = Le32(indexed_vtx, 7);
    std::printf(
        "%-9s %8zu %8zu | %10.2f %s %s | %8u %7.1f%% | %9ld %s | %8.2f\n", pair.name.c_str(),
        pair.old_file.size(), pair.new_file.size(), indexed_median, literal_text, speedup_text,
        stream,
        pair.new_file.empty() ? 0.0 : 100.0 * stream / static_cast<double>(pair.new_file.size()),
        indexed_peak, literal_peak, Median(extract_ms));
  }
  std::printf("%-9s %8s %8s | %10.2f %10.1f%s\n", "sum", "", "", sum_indexed, sum_literal,
              literal_complete ? "" : " (without the runs stopped)");
  std::printf("\n");
  for (const Pair& pair : pairs) std::printf("%-9s %s\n", pair.name.c_str(), pair.what.c_str());
  return 0;
}

// ---------------------------------------------------------------------------
// Whole processes against the general delta tools.

struct Tool {
  std::string name;
  std::vector<std::string> argv;
  std::string output;  // the file it writes, removed before each run
  bool sized = true;   // its output's size goes into the table
  bool available = true;
  bool floor = false;    // a copy that shows the cost of the bytes alone, not a decoder
  bool long_too = true;  // also run on the long pair (bsdiff would take minutes and GiBs)
};

bool OnPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "";
  std::size_t start = 0;
  while (start <= all.size()) {
    const std::size_t end = std::min(all.find(':', start), all.size());
    const std::string candidate = all.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

struct Measured {
  std::vector<double> ms;
  long peak_kib = 0;
  std::uintmax_t size = 0;
  bool failed = false;
};

// Runs every tool once per round, in turn, and keeps the median time.
std::vector<Measured> RunInTurn(std::vector<Tool>& tools, const fs::path& dir, int rounds,
                                bool is_long) {
  std::vector<Measured> measured(tools.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t t = 0; t < tools.size(); ++t) {
      if (!tools[t].available || (is_long && !tools[t].long_too)) continue;
      if (!tools[t].output.empty()) fs::remove(dir / tools[t].output);
      const RunResult run = Spawn(tools[t].argv, dir);
      if (!run.ok) measured[t].failed = true;
      measured[t].ms.push_back(run.wall_ms);
      measured[t].peak_kib = std::max(measured[t].peak_kib, run.peak_kib);
      if (!tools[t].output.empty() && fs::exists(dir / tools[t].output)) {
        measured[t].size = fs::file_size(dir / tools[t].output);
      }
    }
  }
  return measured;
}

// The sum row leaves out the pairs not in_sum (the long one).
void PrintTable(const char* title, const std::vector<std::string>& pair_names,
                const std::vector<bool>& in_sum, const std::vector<Tool>& tools,
                const std::vector<std::vector<Measured>>& rows, bool sizes) {
  std::printf("%s\n%-9s", title, "pair");
  for (const Tool& tool : tools) std::printf(" | %18s", tool.name.c_str());
  std::printf("\n%-9s", "");
  for (std::size_t t = 0; t < tools.size(); ++t) {
    std::printf(" | %18s", sizes ? "ms  KiB  bytes" : "ms  KiB");
  }
  std::printf("\n");
  std::vector<double> sums(tools.size(), 0);
  for (std::size_t p = 0; p < rows.size(); ++p) {
    std::printf("%-9s", pair_names[p].c_str());
    for (std::size_t t = 0; t < tools.size(); ++t) {
      const Measured& m = rows[p][t];
      if (!tools[t].available) {
        std::printf(" | %18s", "not installed");
        continue;
      }
      if (m.ms.empty()) {
        std::printf(" | %18s", "not run");
        continue;
      }
      const double ms = Median(m.ms);
      if (in_sum[p]) sums[t] += ms;
      char cell[64];
      if (sizes && tools[t].sized) {
        std::snprintf(cell, sizeof(cell), "%s%.1f %5ld %6ju", m.failed ? "!" : "", ms, m.peak_kib,
                      m.size);
      } else if (sizes) {
        std::snprintf(cell, sizeof(cell), "%s%.1f %5ld %6s", m.failed ? "!" : "", ms, m.peak_kib,
                      "-");
      } else {
        std::snprintf(cell, sizeof(cell), "%s%.1f %5ld", m.failed ? "!" : "", ms, m.peak_kib);
      }
      std::printf(" | %18s", cell);
    }
    std::printf("\n");
  }
  std::printf("%-9s", "sum");
  for (std::size_t t = 0; t < tools.size(); ++t) std::printf(" | %15.1f ms", sums[t]);
  std::printf("\n\n");
}

// The medians of tool a over those of tool b, pair by pair and over the
// pairs in_sum.
void PrintRatios(const char* title, const std::vector<std::string>& pair_names,
                 const std::vector<bool>& in_sum, const std::vector<std::vector<Measured>>& rows,
                 std::size_t a, std::size_t b) {
  std::printf("%s:", title);
  double sum_a = 0;
  double sum_b = 0;
  for (std::size_t p = 0; p < rows.size(); ++p) {
    if (rows[p][a].ms.empty() || rows[p][b].ms.empty()) continue;
    const double ma = Median(rows[p][a].ms);
    const double mb = Median(rows[p][b].ms);
    std::printf(" %s %.2f", pair_names[p].c_str(), ma / mb);
    if (in_sum[p]) {
      sum_a += ma;
      sum_b += mb;
    }
  }
  if (sum_b > 0) std::printf("; summed %.2f", sum_a / sum_b);
  std::printf("\n");
}

int RunCompare(const Options& opt) {
  const std::vector<Pair> pairs = AllPairs(opt);
  const fs::path dir = WritePairs(opt.dir, pairs);
  const std::string verto = fs::absolute(opt.verto).string();
  std::vector<Tool> encoders = {
      {"verto c", {verto, "c", kOld, kNew}, kVtx},
      {"zstd -3",
       {"zstd", "-q", "-f", "--patch-from=OLD.BIN", "-3", kNew, "-o", "NEW.zst"},
       "NEW.zst"},
      {"xdelta3", {"xdelta3", "-f", "-e", "-s", kOld, kNew, "NEW.xd3"}, "NEW.xd3"},
      {"bsdiff", {"bsdiff", kOld, kNew, "NEW.bsd"}, "NEW.bsd", true, true, false, false},
      {"cat", {"cat", kOld, kNew}, "", false, true, true},
  };
  // Each decoder rebuilds NEW.BIN; the floors copy the old file to it, and
  // the difference file's bytes elsewhere (reading and writing as much as
  // Extract does).
  std::vector<Tool> decoders = {
      {"verto x", {verto, "x", kVtx}, kNew},
      {"zstd -d", {"zstd", "-q", "-d", "-f", "--patch-from=OLD.BIN", "NEW.zst", "-o", kNew}, kNew},
      {"xdelta3 -d", {"xdelta3", "-f", "-d", "-s", kOld, "NEW.xd3", kNew}, kNew},
      {"bspatch", {"bspatch", kOld, kNew, "NEW.bsd"}, kNew, true, true, false, false},
      {"cp", {"cp", kOld, kNew}, kNew, true, true, true},
      {"dd of .VTX",
       {"dd", "if=NEW.VTX", "of=COPY.VTX", "bs=1M", "status=none"},
       "COPY.VTX",
       true,
       true,
       true},
      // verto x makes its result durable (fsync) before it publishes it.
      {"dd, fsync",
       {"dd", "if=NEW.VTX", "of=COPY.VTX", "bs=1M", "conv=fsync", "status=none"},
       "COPY.VTX",
       true,
       true,
       true},
  };
  for (auto* list : {&encoders, &decoders}) {
    for (Tool& tool : *list) tool.available = OnPath(tool.argv[0]);
  }
  std::printf("pairs in %s; medians of %d rounds, the tools in turn in each round\n\n", dir.c_str(),
              opt.rounds);
  std::vector<std::string> names;
  std::vector<bool> in_sum;
  std::vector<std::vector<Measured>> encoded;
  std::vector<std::vector<Measured>> decoded;
  for (const Pair& pair : pairs) {
    const fs::path sub = dir / pair.name;
    const int rounds = RoundsFor(opt, pair);
    const bool is_long = rounds != opt.rounds;
    names.push_back(pair.name);
    in_sum.push_back(!is_long);
    encoded.push_back(RunInTurn(encoders, sub, rounds, is_long));
    // The decoders work next to a copy of the old file and the patches.
    const fs::path x = sub / "x";
    fs::create_directories(x);
    for (const char* f : {kOld, kVtx, "NEW.zst", "NEW.xd3", "NEW.bsd"}) {
      if (fs::exists(sub / f)) fs::copy_file(sub / f, x / f, fs::copy_options::overwrite_existing);
    }
    decoded.push_back(RunInTurn(decoders, x, rounds, is_long));
    for (std::size_t t = 0; t < decoders.size(); ++t) {  // every decoder's result
      if (!decoders[t].available || decoders[t].floor || decoded.back()[t].ms.empty()) continue;
      fs::remove(x / kNew);
      Spawn(decoders[t].argv, x);
      if (ReadFile(x / kNew) != pair.new_file) decoded.back()[t].failed = true;
    }
  }
  PrintTable("Create: wall time (median), peak resident memory, patch size", names, in_sum,
             encoders, encoded, true);
  PrintTable("Extract: wall time (median), peak resident memory", names, in_sum, decoders, decoded,
             false);
  std::printf("\"!\" marks a tool that failed on the pair; the sums leave out the long pair.\n\n");
  PrintRatios("verto c / zstd -3", names, in_sum, encoded, 0, 1);
  PrintRatios("verto x / zstd -d", names, in_sum, decoded, 0, 1);
  PrintRatios("verto x / dd of .VTX", names, in_sum, decoded, 0, 5);
  PrintRatios("verto x / dd of .VTX with fsync", names, in_sum, decoded, 0, 6);
  return 0;
}

// ---------------------------------------------------------------------------
// Files that are hard on a match search: the index build and the encoder's
// queries, timed in memory with the large layout.

struct Corner {
  const char* name;
  Bytes old_file;
  Bytes new_file;
};

std::vector<Corner> MakeCorners() {
  constexpr std::size_t kSize = 256 * 1024;
  auto repeat = [&](const std::string& unit) {
    Bytes out(kSize);
    for (std::size_t i = 0; i < kSize; ++i)
      out[i] = static_cast<std::uint8_t>(unit[i % unit.size()]);
    return out;
  };
  auto fibonacci = [&] {
    std::string a = "a";
    std::string b = "ab";
    while (b.size() < kSize) {
      std::string next = b + a;
      a = std::move(b);
      b = std::move(next);
    }
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(kSize));
  };
  auto edited = [](Bytes b, std::uint32_t seed) {
    std::uint32_t x = seed;
    for (int e = 0; e < 300; ++e) {
      x = x * 1103515245u + 12345u;
      b[(x >> 8) % b.size()] ^= static_cast<std::uint8_t>(1 + (x & 0x3F));
    }
    return b;
  };
  auto small_alphabet = [&] {
    Bytes out(kSize);
    std::uint32_t x = 7;
    for (auto& byte : out) {
      x = x * 1103515245u + 12345u;
      byte = static_cast<std::uint8_t>('a' + ((x >> 16) & 3));
    }
    return out;
  };
  auto short_runs = [&] {  // zero runs of 4 to 40 bytes between single bytes
    Bytes out;
    std::uint32_t x = 11;
    while (out.size() < kSize) {
      x = x * 1103515245u + 12345u;
      out.insert(out.end(), 4 + (x >> 16) % 37, 0);
      out.push_back(static_cast<std::uint8_t>(1 + (x >> 8) % 3));
    }
    out.resize(kSize);
    return out;
  };
  std::vector<Corner> corners;
  corners.push_back({"all zeros", Bytes(kSize, 0), edited(Bytes(kSize, 0), 1)});
  corners.push_back({"period 2", repeat("ab"), edited(repeat("ab"), 2)});
  corners.push_back({"period 7", repeat("abcdefg"), edited(repeat("abcdefg"), 3)});
  {
    std::string unit(1000, ' ');
    std::uint32_t x = 9;
    for (char& ch : unit) {
      x = x * 1103515245u + 12345u;
      ch = static_cast<char>(x >> 16);
    }
    corners.push_back({"period 1000", repeat(unit), edited(repeat(unit), 4)});
  }
  corners.push_back({"fibonacci", fibonacci(), edited(fibonacci(), 6)});
  corners.push_back({"4 letters", small_alphabet(), edited(small_alphabet(), 7)});
  corners.push_back({"short zero runs", short_runs(), edited(short_runs(), 8)});
  return corners;
}

int RunCorners(const std::string& verto) {
  std::printf("corner cases, 256 KiB old and new file: index build and every query of Create\n");
  if (!verto.empty()) std::printf("in memory; then a whole `verto c` run\n");
  std::printf("\n%-16s | %10s %10s | %8s", "pair", "ms", "tokens", "copies");
  if (!verto.empty()) std::printf(" | %10s %9s", "verto c ms", "peak KiB");
  std::printf("\n");
  const fs::path dir = verto.empty() ? fs::path() : DefaultDir();
  const std::string program = verto.empty() ? std::string() : fs::absolute(verto).string();
  for (const Corner& corner : MakeCorners()) {
    const auto start = Clock::now();
    const auto finder = search::MakeIndexedFinder(corner.old_file);
    const std::uint32_t size = static_cast<std::uint32_t>(corner.new_file.size());
    const std::uint32_t full_blocks = static_cast<std::uint32_t>(corner.old_file.size() / 32768);
    const std::uint32_t last = static_cast<std::uint32_t>(corner.old_file.size() % 32768);
    std::uint32_t limit = std::min<std::uint32_t>(16387, size);
    search::Match match;
    std::size_t tokens = 0;
    std::size_t copies = 0;
    for (std::uint32_t pos = 0; pos < size; pos += match.length) {
      limit = std::min(limit, size - pos);
      finder->SearchLarge(std::span<const std::uint8_t>(corner.new_file).subspan(pos), limit,
                          full_blocks, last, match);
      ++tokens;
      copies += match.length > 1 ? 1 : 0;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("%-16s | %10.2f %10zu | %8zu", corner.name, ms, tokens, copies);
    if (!verto.empty()) {
      WriteFile(dir / kOld, corner.old_file);
      WriteFile(dir / kNew, corner.new_file);
      fs::remove(dir / kVtx);
      const RunResult run = Spawn({program, "c", kOld, kNew}, dir);
      if (run.ok) {
        std::printf(" | %10.1f %9ld", run.wall_ms, run.peak_kib);
      } else {
        std::printf(" | %10s %9s", "failed", "-");
      }
    }
    std::printf("\n");
  }
  if (!verto.empty()) fs::remove_all(dir);
  return 0;
}

int Main(int argc, char** argv) {
  Options opt;
  std::optional<fs::path> write_only;
  const bool child = argc > 1 && std::strcmp(argv[1], "--child") == 0;
  if (!child) TheLauncher().Start();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--child" && i + 1 < argc) {
      const std::string what = argv[++i];
      if (what == "extract") return ChildExtract();
      const std::string kind = i + 1 < argc ? argv[++i] : "indexed";
      return ChildCreate(kind == "literal" ? create::SearchKind::kLiteral
                                           : create::SearchKind::kIndexed);
    } else if (arg == "--rounds") {
      opt.rounds = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--literal-limit") {
      opt.literal_limit_s = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--pairs") {
      opt.pairs_dir = value();
    } else if (arg == "--long") {
      opt.long_pair = true;
    } else if (arg == "--long-rounds") {
      opt.long_rounds = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--dir") {
      opt.dir = value();
    } else if (arg == "--compare") {
      opt.verto = value();
    } else if (arg == "--write") {
      write_only = value();
    } else if (arg == "--corners") {
      return RunCorners(i + 1 < argc ? argv[++i] : "");
    } else {
      std::fprintf(stderr,
                   "usage: %s [--rounds N] [--literal-limit S] [--dir DIR] [PAIRS]\n"
                   "       %s --compare VERTO [--rounds N] [--dir DIR] [PAIRS]\n"
                   "       %s --write DIR [PAIRS]\n"
                   "       %s --corners [VERTO]\n"
                   "PAIRS: [--pairs DIR] [--long [--long-rounds N]]\n",
                   argv[0], argv[0], argv[0], argv[0]);
      return 2;
    }
  }
  if (write_only) {
    WritePairs(*write_only, AllPairs(opt));
    return 0;
  }
  if (opt.dir.empty()) opt.dir = DefaultDir();
  return opt.verto.empty() ? RunCreateBench(opt) : RunCompare(opt);
}

}  // namespace
}  // namespace verto::bench

int main(int argc, char** argv) { return verto::bench::Main(argc, argv); }
