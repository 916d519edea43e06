// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "fuzz/targets.h"

namespace verto::fuzz {

// A fuzzer program aborts, so that libFuzzer keeps the input; the
// regression test gets an exception it reports with the input's name.
void Check(bool ok, std::string_view what) {
  if (ok) return;
#ifdef VERTO_FUZZ_ENTRY_POINT
  std::fprintf(stderr, "check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
#else
  throw std::logic_error("check failed: " + std::string(what));
#endif
}

}  // namespace verto::fuzz
