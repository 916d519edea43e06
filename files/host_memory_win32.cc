// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Working memory on Windows: VirtualAlloc commits pages that read as zeros
// and cost memory only once touched. Parts of an allocation are given back
// by decommitting them; the address range goes back to the system once
// nothing of it is committed any more. Large pages need a privilege the
// program does not ask for: the hint changes nothing.

#include <windows.h>

#include <cstdint>

#include "files/host_memory.h"

namespace verto::files {

void* MapZeroedPages(std::size_t length) {
  return VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void UnmapPages(void* start, std::size_t length) {
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(start, &region, sizeof(region)) == 0) return;
  void* const base = region.AllocationBase;
  VirtualFree(start, length, MEM_DECOMMIT);
  // Released once every page of the allocation is only reserved.
  auto* at = static_cast<std::uint8_t*>(base);
  for (;;) {
    if (VirtualQuery(at, &region, sizeof(region)) == 0 || region.AllocationBase != base) break;
    if (region.State == MEM_COMMIT) return;
    at += region.RegionSize;
  }
  VirtualFree(base, 0, MEM_RELEASE);
}

void AdviseLargePages(void*, std::size_t, bool) {}

}  // namespace verto::files
