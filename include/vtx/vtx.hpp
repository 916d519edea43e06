// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// libvtx for C++: reads, applies and makes .VTX difference files in
// memory, with the same code and to the same bytes as the verto program.
// The C interface (vtx/vtx.h) is a thin layer over this one.
//
// Every call returns 0 or the program's message number, the exit code
// `verto x` or `verto c` would end with for the same input (see vtx.h for
// the list), or kBadArgument for a null output pointer or an empty sink;
// Message gives the text. On an error the outputs are left empty. The calls keep no state and share
// none, so any number of threads may use them at once; they write nothing to the console or to
// files. Memory that cannot be had is message 38, not an exception. A difference file may be
// damaged or hostile: it is read only within its span.

#ifndef VTX_VERTO_HPP_
#define VTX_VERTO_HPP_

#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vtx {

/// A null pointer where an output belongs, or a sink that is empty.
inline constexpr int kBadArgument = -1;

/// A DOS stamp taken apart; the fields are as stored, not checked.
struct DateTime {
  int year = 1980;  ///< 1980 + the seven bits of the year.
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

/// Time in the low word, date in the high word, seconds in steps of 2.
[[nodiscard]] DateTime SplitStamp(std::uint32_t stamp);

/// The stamp `verto c` stores for a file modified at when, in local time;
/// the earliest stamp before 1980, the latest after 2107, 0 for a time
/// the host cannot take apart.
[[nodiscard]] std::uint32_t StampFromTime(std::time_t when);

/// What a difference file's header says.
struct Info {
  std::string new_name;  ///< Stored names as reduced on reading: name and extension, at most 12.
  std::string old_name;  ///< "" where nothing usable is stored.
  std::uint32_t new_size = 0;
  std::uint32_t old_size = 0;
  std::uint16_t new_crc = 0;
  std::uint16_t old_crc = 0;
  std::uint32_t stamp = 0;          ///< The new file's DOS stamp.
  std::uint16_t attributes = 0;     ///< The new file's DOS attribute word.
  bool large_layout = false;        ///< The 18/14 token layout, else the 16/16 one.
  bool older_header = false;        ///< The older header layout ('l' at offset 3).
  std::uint16_t lead_block = 0;     ///< Bytes before the header (a lead block), 0 for none.
  std::uint64_t stream_offset = 0;  ///< Where the token stream starts in the file.
  std::uint32_t stream_size = 0;    ///< The stream's length as stored.
};

/// Reads the header of a difference file as `verto x` does before it opens
/// the old file. 0, or 41, 42 or 49 to 53; *info is reset on an error.
[[nodiscard]] int Inspect(std::span<const std::uint8_t> vtx, Info* info);

/// Receives the new file in pieces (of at most 32,768 bytes), in order.
/// Returning false stops the apply with 46, as a failed write stops
/// `verto x`. An exception it throws leaves Apply as it came.
using PieceSink = std::function<bool(std::span<const std::uint8_t>)>;

/// Rebuilds the new file from the difference file and the old file, with
/// every check of `verto x` (41 to 53). The result's CRC-16 is known only
/// at the end: on a non-zero return the pieces given are no new file.
[[nodiscard]] int Apply(std::span<const std::uint8_t> vtx, std::span<const std::uint8_t> old_file,
                        const PieceSink& sink);
/// The same into *new_file, which is cleared first and left empty on an error.
[[nodiscard]] int Apply(std::span<const std::uint8_t> vtx, std::span<const std::uint8_t> old_file,
                        std::vector<std::uint8_t>* new_file);

/// What `verto c` takes from the new file besides its bytes, and the names.
struct Stored {
  /// Stored as `verto c` stores files of these names in the current
  /// directory: upper-cased, name and extension only.
  std::string_view new_name;
  std::string_view old_name;
  std::uint32_t stamp = 0;          ///< The new file's DOS stamp.
  std::uint16_t attributes = 0x20;  ///< 0x20 an ordinary file, 0x21 a read-only one.
};

/// The difference file `verto c` writes for these files, into *vtx (cleared
/// first, left empty on an error). 0, 38, or 31 (new file) or 44 (old
/// file) for a file of 2 GiB or more, which `verto c` cannot measure.
[[nodiscard]] int Create(std::span<const std::uint8_t> old_file,
                         std::span<const std::uint8_t> new_file, const Stored& stored,
                         std::vector<std::uint8_t>* vtx);

/// The text of a number the calls return, as the program shows it after a
/// name ("Bad size of old file" for 44); empty for 0 and for every number
/// they never return. NUL-terminated, and alive as long as the program.
[[nodiscard]] std::string_view Message(int number);

/// "1.0.0".
[[nodiscard]] std::string_view Version();

}  // namespace vtx

#endif  // VTX_VERTO_HPP_
