// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The difference-file container: a level-0 archive header with method
// "-VT6-", the program's extension block inside it, a three-byte attribute
// block after it, the token stream, and one zero byte. docs/format.md gives
// every field.
//
// Writing: BuildHeader prepares the three pieces Create writes before the
// token stream. Reading: ProbeHeader, SkipLeadBlock, ReadHeader and
// InterpretHeader find, check and decode a header, the older layout (a
// lower-case 'l' at offset 3) included. Every reading operation exists twice:
// a pure one over a byte span, which never reads outside the span whatever
// the bytes, and a thin one over a file record that reads the same bytes
// through FileServices and stops the program where Extract must stop.

#ifndef VERTO_FORMAT_HEADER_H_
#define VERTO_FORMAT_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/messages.h"
#include "files/file_services.h"
#include "format/token_stream.h"

namespace verto::format {

inline constexpr char kMethod[] = "-VT6-";  ///< Offsets 2 to 6 of a header Create writes.
inline constexpr std::uint8_t kTagN = 'N';
inline constexpr std::uint8_t kAttributeBlockType = 'M';
inline constexpr std::size_t kAttributeBlockSize = 3;  ///< The only following-block size accepted.
inline constexpr std::uint8_t kEndMark = 0;            ///< The byte after the token stream.
inline constexpr std::uint8_t kLeadBlockMark = 0x1A;
inline constexpr std::uint16_t kMaxLeadBlock = 1048;
inline constexpr std::size_t kMaxStoredName = 12;
inline constexpr int kCurrentMethodVersion = 6;

/// What a header says about one difference file. Create fills every field
/// but the names, the tag and new_crc before BuildHeader; InterpretHeader
/// fills all of them.
struct HeaderInfo {
  std::string new_name;  ///< Name and extension, at most 12 (filled by InterpretHeader).
  std::uint16_t attributes = 0;
  std::uint32_t stamp = 0;  ///< MS-DOS packed time (low word) and date (high word).
  std::int32_t new_size = 0;
  std::int32_t packed_size = 0;  ///< Length of the token stream in bytes.
  std::uint16_t new_crc = 0;
  std::uint16_t old_crc = 0;
  std::int32_t old_size = 0;
  std::string old_name;            ///< At most 12 (filled by InterpretHeader).
  std::uint8_t position_bits = 0;  ///< 16 (small layout) or 18 (large layout).
  std::uint8_t length_bits = 0;    ///< 16 (small layout) or 14 (large layout).
  std::uint8_t tag = 0;            ///< 'N' (filled by InterpretHeader).
};

/// Sets info's position_bits and length_bits to the layout's pair.
inline void SetLayout(HeaderInfo& info, TokenLayout layout) {
  const LayoutBits bits = BitsOf(layout);
  info.position_bits = bits.position;
  info.length_bits = bits.length;
}

/// The pieces Create writes in this order, each in its own request.
struct BuiltHeader {
  std::vector<std::uint8_t> header;      ///< 22 + n bytes: size, checksum, fixed fields, name.
  std::vector<std::uint8_t> extension;   ///< 12 + m bytes, still inside the header.
  std::vector<std::uint8_t> attributes;  ///< 3 bytes: 'M' and the attribute word.
};

/// Builds the header of a difference file. Reads attributes, stamp,
/// new_size, packed_size, old_crc, old_size, position_bits and length_bits
/// of info (its names, new_crc and tag are not used): new_crc is the CRC-16
/// of the new file, and the stored names are the name and extension of
/// new_fname and old_fname split at path_separator, ':' and '\'.
/// Raises *newest_stamp to the stamp written when that is greater, both
/// taken as signed 32-bit numbers (a stamp of 2044 or later never raises it).
BuiltHeader BuildHeader(const HeaderInfo& info, std::uint16_t new_crc, std::string_view new_fname,
                        std::string_view old_fname, char path_separator,
                        std::int32_t* newest_stamp);

/// The version number in the method's characters at offsets 4 to 6; only b
/// and c count: "s-" is 1, one or two digits their value, anything else 0.
int MethodVersion(std::uint8_t a, std::uint8_t b, std::uint8_t c);

/// A name stored in a difference file as the program uses it: the bytes
/// before any NUL, reduced to name and extension (no drive, no directory).
/// Empty when nothing usable is left, that is when those bytes hold a
/// control byte (below 0x20, or 0x7F), or when the result would be empty,
/// "." or "..", or would still hold a '/' or ':'. At most 12 characters.
std::string StoredName(std::string_view stored);

// ---- Reading over memory. `bytes` runs from the place where a header may
// start to the end of the file (or less); nothing outside it is read.

/// True if an accepted level-0 header starts at bytes[0]: a size byte s of
/// at least 2, a checksum byte, s more bytes present, '-' at offset 2, 'V'
/// or 'l' at offset 3, and the sum of offsets 2 to s + 1 modulo 256 equal to
/// the checksum.
bool ProbeHeader(std::span<const std::uint8_t> bytes);

/// The length of the lead block at bytes[0] (1Ah, a 16-bit length L of at
/// most 1048, then L bytes, all present), or 0 when there is none.
std::size_t SkipLeadBlock(std::span<const std::uint8_t> bytes);

/// The offset of the token stream if a whole header starts at bytes[0]: it
/// probes and holds its method (offsets 2 to 6); in the current layout it
/// also covers its name and extension block, gives 3 as the following-block
/// size, and is followed by the 3 bytes of the attribute block. An
/// older-layout header is followed by the stream at once: its other fields
/// are InterpretHeader's to check, after the method letters. nullopt
/// otherwise.
std::optional<std::size_t> ReadHeader(std::span<const std::uint8_t> bytes);

/// The outcome of interpreting a header: error is empty when the header was
/// accepted; then info is complete and stream_offset is where the token
/// stream starts in the bytes given. Otherwise error is the message Extract
/// stops with (41, 42, 49, 50 or 51) and the other fields mean nothing.
struct HeaderVerdict {
  std::optional<base::Msg> error;
  HeaderInfo info;
  std::size_t stream_offset = 0;
  bool older_layout = false;  ///< The header has the older layout.
};

/// Checks and decodes the header at bytes[0] in the reading order: a whole
/// header (41), then the method letter (50, 51, 49), then the version (42),
/// then, in the older layout, the fields after the method (41). Stored names
/// go through StoredName. The layout and tag are decoded, not judged: that
/// is Extract's check.
HeaderVerdict InterpretHeader(std::span<const std::uint8_t> bytes);

/// Extract's check of an interpreted header's token layout and tag: 52 for
/// bits that are neither the small nor the large layout, 53 for a tag other
/// than 'N', in that order; nullopt when both are right.
std::optional<base::Msg> LayoutVerdict(const HeaderInfo& info);

// ---- Reading through a file record. A failed read stops the program with
// message 32 (FileServices::ReadBlock); reaching the end of the file is only
// a failed test.

/// ProbeHeader at the record's current position; the position is restored
/// in every case.
bool ProbeHeader(files::FileServices& files, files::FileRecord& record);

/// Reads a lead block at the current position. True if one was read and
/// skipped; the position is then right after it. The position is not
/// restored on false.
bool SkipLeadBlock(files::FileServices& files, files::FileRecord& record);

/// Reads a whole header as ReadHeader over memory accepts it; *bytes receives
/// the header bytes and, in the current layout, the attribute block. True
/// leaves the position at the first byte of the token stream.
bool ReadHeader(files::FileServices& files, files::FileRecord& record,
                std::vector<std::uint8_t>* bytes);

/// Reads and interprets the header of the difference file open in
/// files.vtx_file() at its current position, and leaves the file at the
/// first byte of the token stream. Never returns on a refused header: it
/// stops with 41, 49, 50 or 51 naming vtx_fname, or with 42 and no name.
HeaderInfo InterpretHeader(files::FileServices& files, std::string_view vtx_fname);

}  // namespace verto::format

#endif  // VERTO_FORMAT_HEADER_H_
