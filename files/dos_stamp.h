// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The DOS stamp of a host time, as the POSIX host gives it for a file's
// modification time: local time, the date in the high word and the time in
// the low word, seconds in steps of 2 (a leap second counts as 59). Times
// before 1980 get the earliest stamp, 1980-01-01 00:00:00; times after 2107
// the latest, 2107-12-31 23:59:58; a time the host cannot take apart, 0.

#ifndef VERTO_FILES_DOS_STAMP_H_
#define VERTO_FILES_DOS_STAMP_H_

#include <cstdint>
#include <ctime>

namespace verto::files {

[[nodiscard]] std::uint32_t PackStamp(std::time_t when);

}  // namespace verto::files

#endif  // VERTO_FILES_DOS_STAMP_H_
