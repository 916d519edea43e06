// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The message table: every word VERTO shows comes from these 54 texts,
// numbered from 0. A message number is also the exit code of the error stop
// that uses it, so numbers never appear bare in the code: use Msg.

#ifndef VERTO_BASE_MESSAGES_H_
#define VERTO_BASE_MESSAGES_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace verto::base {

/// Message numbers, pinned to their place in the table.
enum class Msg : std::uint8_t {
  kCopyingFirst = 0,  ///< 0..12: the copying-policy notice of the help screen.
  kCopyingLast = 12,
  kTitle = 13,       ///< Title line of both screens.
  kSeparator = 14,   ///< 75 hyphens.
  kUsageFirst = 15,  ///< 15..19: the usage lines.
  kUsageLast = 19,
  kBanner = 20,
  kOldFileOpen = 21,  ///< "Old File("
  kGoodSizeCrc = 22,  ///< ") is good SIZE & CRC"
  kCreating = 23,
  kFrom = 24,
  kWith = 25,
  kCongratulation = 26,
  kOverWrite = 27,
  kRatio = 28,  ///< "(Vtx/New)="
  kBadVtxFName = 29,
  kBadCommand = 30,
  kErrorInOpen = 31,
  kErrorInReading = 32,
  kErrorInWriting = 33,
  kDiskFull = 34,
  kErrorInCreate = 35,
  kTooManyFiles = 36,
  kAborted = 37,
  kNoMemory = 38,
  kDosVersion = 39,
  kBadCommandLine = 40,
  kNotVtxFile = 41,
  kNewType = 42,
  kNotExist = 43,
  kBadOldSize = 44,
  kBadOldCrc = 45,
  // The texts of 46 and 47 name the two passes the other way round: the
  // decoder's failure says "Packing", the encoder's "UnPacking".
  kDecodeFailed = 46,  ///< "Packing Error : disk full?": Extract's decoder failed.
  kEncodeFailed = 47,  ///< "UnPacking Error : disk full?": Create's encoder failed.
  kCrcError = 48,
  kUnknownArchiver = 49,
  kLharc = 50,
  kTesk = 51,
  kUseVer12 = 52,
  kUseVer2 = 53,
};

inline constexpr int kMessageCount = 54;

/// The longest text the program holds, a message, a console line or a
/// command-line argument: 255 bytes. Longer texts are cut there.
inline constexpr std::size_t kMaxText = 255;

/// Returns the text with that number, or the empty text for a number past the
/// end of the table. Shift-JIS double-byte characters are kept whole.
std::string GetMessage(std::uint8_t number);
inline std::string GetMessage(Msg msg) { return GetMessage(static_cast<std::uint8_t>(msg)); }

/// The same text where the table holds it: NUL-terminated and alive for the
/// whole program; "" for a number past the end of the table.
const char* MessageText(std::uint8_t number);

}  // namespace verto::base

#endif  // VERTO_BASE_MESSAGES_H_
