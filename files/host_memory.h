// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Working memory straight from the host, for blocks large enough that the
// way their pages are taken matters: fresh anonymous mappings, which read as
// zeros and cost memory only as their pages are first touched, and hints
// about the size of the pages behind them. The only place outside the POSIX
// host that calls the host's memory services.

#ifndef VERTO_FILES_HOST_MEMORY_H_
#define VERTO_FILES_HOST_MEMORY_H_

#include <cstddef>

namespace verto::files {

/// The host's page size for ordinary mappings.
inline constexpr std::size_t kSmallPageBytes = 4096;

/// Maps length bytes (a multiple of kSmallPageBytes) of fresh memory, all
/// zero, for reading and writing. Returns nullptr when the host refuses.
[[nodiscard]] void* MapZeroedPages(std::size_t length);

/// Gives back length bytes from start, a part (whole small pages) of
/// memory that MapZeroedPages returned.
void UnmapPages(void* start, std::size_t length);

/// Asks the host to back [start, start + length) with large pages (or, with
/// large false, to keep it on small ones). A hint: refused or unsupported,
/// it changes nothing but the speed.
void AdviseLargePages(void* start, std::size_t length, bool large);

}  // namespace verto::files

#endif  // VERTO_FILES_HOST_MEMORY_H_
