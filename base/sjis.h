// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The one rule of Shift-JIS every floor needs: which bytes begin a
// two-byte character. The message table steps over texts by it, and the
// DOS name rules (files/dos_names.h) keep pairs whole by it.

#ifndef VERTO_BASE_SJIS_H_
#define VERTO_BASE_SJIS_H_

#include <cstdint>

namespace verto::base {

/// True for 0x81..0x9F and 0xE0..0xFC, the first bytes of Shift-JIS pairs.
constexpr bool IsSjisLead(std::uint8_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

}  // namespace verto::base

#endif  // VERTO_BASE_SJIS_H_
