// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// For the tests that run the real program on Windows: one run of verto.exe
// in a directory, standard input from the null device, standard output and
// standard error through pipes, with CreateProcessW. Header only: the test
// that includes it says where the program is (VERTO_BINARY).

#ifndef VERTO_TESTING_RUN_VERTO_WIN32_H_
#define VERTO_TESTING_RUN_VERTO_WIN32_H_

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/bytes.h"
#include "testing/disk_files.h"

namespace verto::test_support {

struct VertoRun {
  int exit_code = -3;  ///< -1: still running after the time limit (then ended); -3: not started.
  std::string out;     ///< Standard output.
  std::string err;     ///< Standard error, the console.
};

namespace internal {

// One argument as the C runtime's parser of the command line reads it back.
inline std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

inline std::wstring Widened(const std::string& bytes) {
  const int length =
      MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
  return wide;
}

// Reads a pipe to its end on a thread of its own.
inline std::thread Drain(HANDLE pipe, std::string* sink) {
  return std::thread([pipe, sink] {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) && got > 0)
      sink->append(buffer, got);
    CloseHandle(pipe);
  });
}

}  // namespace internal

/// Runs the program built by this tree (VERTO_BINARY) in dir with args (in
/// the ANSI code page, as a command line has them) and standard input from
/// the null device; no console at all (DETACHED_PROCESS). Ended after limit.
inline VertoRun RunVerto(const std::filesystem::path& dir, const std::vector<std::string>& args,
                         std::chrono::seconds limit = std::chrono::seconds(60)) {
  VertoRun run;
  std::wstring command = internal::Quoted(std::filesystem::path(VERTO_BINARY).wstring());
  for (const std::string& arg : args) command += L" " + internal::Quoted(internal::Widened(arg));

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  HANDLE err_read = nullptr;
  HANDLE err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return run;
  if (!CreatePipe(&err_read, &err_write, &inherit, 0)) {
    CloseHandle(out_read);
    CloseHandle(out_write);
    return run;
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  const std::wstring cwd = dir.wstring();
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                      DETACHED_PROCESS, nullptr, cwd.c_str(), &startup, &process);
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
  std::thread out = internal::Drain(out_read, &run.out);
  std::thread err = internal::Drain(err_read, &run.err);
  if (started) {
    const DWORD limit_ms =
        static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
    if (WaitForSingleObject(process.hProcess, limit_ms) == WAIT_TIMEOUT) {
      TerminateProcess(process.hProcess, 255);
      WaitForSingleObject(process.hProcess, INFINITE);
      run.exit_code = -1;
    } else {
      DWORD code = 0;
      GetExitCodeProcess(process.hProcess, &code);
      run.exit_code = static_cast<int>(code);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  out.join();
  err.join();
  return run;
}

}  // namespace verto::test_support

#endif  // VERTO_TESTING_RUN_VERTO_WIN32_H_
