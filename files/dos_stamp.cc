// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "files/dos_stamp.h"

#include <algorithm>

namespace verto::files {

// Breaks the time down into local calendar fields and shifts them into one 32-bit word, settling
// years outside the range before any field is packed.
std::uint32_t PackStamp(std::time_t when) {
  std::tm local{};
#ifdef _WIN32
  if (localtime_s(&local, &when) != 0) return 0;
#else
  if (localtime_r(&when, &local) == nullptr) return 0;
#endif
  int year = local.tm_year + 1900;
  if (year < 1980) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
  if (year > 2107) return 0xFF9FBF7Du;           // 2107-12-31 23:59:58
  // The year has 7 bits, 0 to 127, hence the two checks above. 2024-03-05 packs as 44 << 9 | 3 <<
  // 5 | 5 = 0x5865.
  const std::uint32_t date = static_cast<std::uint32_t>(year - 1980) << 9 |
                             static_cast<std::uint32_t>(local.tm_mon + 1) << 5 |
                             static_cast<std::uint32_t>(local.tm_mday);
  const std::uint32_t time = static_cast<std::uint32_t>(local.tm_hour) << 11 |
                             static_cast<std::uint32_t>(local.tm_min) << 5 |
                             static_cast<std::uint32_t>(std::min(local.tm_sec, 59) / 2);
  return date << 16 | time;
}

}  // namespace verto::files
