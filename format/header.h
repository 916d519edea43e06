// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The difference-file container: a level-0 archive header with method
// "-VT6-", the program's extension block inside it, a three-byte attribute
// block after it, the token stream, and one zero byte. See docs/format.md.

#ifndef VERTO_FORMAT_HEADER_H_
#define VERTO_FORMAT_HEADER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_services.h"

namespace verto::format {

inline constexpr char kMethod[] = "-VT6-";
inline constexpr std::uint8_t kTagN = 'N';
inline constexpr std::uint8_t kAttributeBlockType = 'M';
inline constexpr std::uint8_t kLeadBlockMark = 0x1A;
inline constexpr std::uint16_t kMaxLeadBlock = 1048;
inline constexpr std::size_t kMaxStoredName = 12;

struct HeaderInfo {
  std::string new_name;  ///< Name and extension, at most 12 (filled by InterpretHeader).
  std::uint16_t attributes = 0;
  std::uint32_t stamp = 0;
  std::int32_t new_size = 0;
  std::int32_t packed_size = 0;
  std::uint16_t new_crc = 0;
  std::uint16_t old_crc = 0;
  std::int32_t old_size = 0;
  std::string old_name;  ///< At most 12 (filled by InterpretHeader).
  std::uint8_t position_bits = 0;
  std::uint8_t length_bits = 0;
  std::uint8_t tag = 0;
};

struct BuiltHeader {
  std::vector<std::uint8_t> header;      ///< 22 + n bytes.
  std::vector<std::uint8_t> extension;   ///< 12 + m bytes.
  std::vector<std::uint8_t> attributes;  ///< 3 bytes.
};

/// Builds the three pieces Create writes. new_crc is the running CRC of the
/// new file. Raises *newest_stamp (signed comparison) to the stamp written.
BuiltHeader BuildHeader(const HeaderInfo& info, std::uint16_t new_crc, std::string_view new_fname,
                        std::string_view old_fname, char path_separator,
                        std::int32_t* newest_stamp);

/// True if an accepted level-0 header starts at the current position; the
/// position is restored in every case. A read error stops (message 32).
bool ProbeHeader(files::FileServices& files, files::FileRecord& record);
/// True if a lead block (1Ah, 16-bit length <= 1048, that many bytes) was skipped.
bool SkipLeadBlock(files::FileServices& files, files::FileRecord& record);

/// Reads and checks the header of the difference file open in
/// files.vtx_file(), leaving it at the first byte of the token stream.
/// Stops with 41, 42, 49, 50 or 51 naming vtx_fname (42 without a name).
HeaderInfo InterpretHeader(files::FileServices& files, std::string_view vtx_fname,
                           char path_separator);

/// The version number in the method's characters at offsets 4 to 6 (only b and c count).
int MethodVersion(std::uint8_t a, std::uint8_t b, std::uint8_t c);

}  // namespace verto::format

#endif  // VERTO_FORMAT_HEADER_H_
