// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "files/host_memory.h"

#include <sys/mman.h>

namespace verto::files {

void* MapZeroedPages(std::size_t length) {
  void* start = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return start == MAP_FAILED ? nullptr : start;
}

void UnmapPages(void* start, std::size_t length) { munmap(start, length); }

// Either hint may be missing from the host's headers; then there is nothing
// to ask, and a refusal changes nothing either.
void AdviseLargePages([[maybe_unused]] void* start, [[maybe_unused]] std::size_t length,
                      bool large) {
  if (large) {
#ifdef MADV_HUGEPAGE
    madvise(start, length, MADV_HUGEPAGE);
#endif
  } else {
#ifdef MADV_NOHUGEPAGE
    madvise(start, length, MADV_NOHUGEPAGE);
#endif
  }
}

}  // namespace verto::files
