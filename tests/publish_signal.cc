// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Preloaded into the program by break_test (LD_PRELOAD): once a rename or a
// link has given a file the name VERTO_TEST_SIGNAL_AFTER (compared with the
// last component of the new name), the process sends itself the signal
// numbered VERTO_TEST_SIGNAL, as a break that comes the moment the result
// takes its name would. Every call is passed on unchanged.

#include <dlfcn.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool IsWatchedName(const char* path) {
  const char* watched = std::getenv("VERTO_TEST_SIGNAL_AFTER");
  if (watched == nullptr || path == nullptr) return false;
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash == nullptr ? path : slash + 1, watched) == 0;
}

int SignalAfter(int result, const char* new_name) {
  if (result == 0 && IsWatchedName(new_name)) {
    const int saved = errno;
    const char* number = std::getenv("VERTO_TEST_SIGNAL");
    raise(number == nullptr ? SIGINT : std::atoi(number));
    errno = saved;
  }
  return result;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  return SignalAfter(next(from, to), to);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return SignalAfter(next(from_dir, from, to_dir, to), to);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned flags) {
  static const auto next = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return SignalAfter(next(from_dir, from, to_dir, to, flags), to);
}

extern "C" int link(const char* from, const char* to) {
  static const auto next = Next<int (*)(const char*, const char*)>("link");
  return SignalAfter(next(from, to), to);
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return SignalAfter(next(from_dir, from, to_dir, to, flags), to);
}
