// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Difference files for tests, laid out byte by byte from their fields and
// not by the program's own header code, so that a test of that code has an
// independent writer to compare with. Every field may hold what the program
// would never write: a method of any length, long names, a packed size
// other than the stream's, any bits and tag, any following-block size.

#ifndef VERTO_TESTING_VTX_FILE_H_
#define VERTO_TESTING_VTX_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace verto::test_support {

/// Everything a difference file holds. The defaults are a small-layout file
/// from TEST.ORG to TEST.COM with an empty stream.
struct VtxFields {
  /// The older layout: the attributes in the new-file CRC's place, then after
  /// the new name the new and old CRC-16, the old size and the old name; no
  /// tag, bits, following-block size nor attribute block.
  bool older_layout = false;
  std::string method = "-VT6-";
  std::string new_name = "TEST.COM";
  std::string old_name = "TEST.ORG";
  std::vector<std::uint8_t> stream;
  std::int64_t packed_size = -1;  ///< -1: the stream's length.
  std::uint32_t new_size = 0;
  std::uint32_t stamp = 0x1ECF6000;  ///< 1995-06-15 12:00:00.
  std::uint16_t new_crc = 0;
  std::uint16_t old_crc = 0;
  std::uint32_t old_size = 0;
  std::uint8_t tag = 'N';
  std::uint8_t position_bits = 16;
  std::uint8_t length_bits = 16;
  std::uint16_t following_block = 3;
  std::uint16_t attributes = 0x20;
  bool end_mark = true;  ///< The zero byte after the stream.
};

/// The file: header (sealed: its size byte and checksum right), the
/// attribute block in the current layout, the stream, the end mark.
std::vector<std::uint8_t> Vtx(const VtxFields& fields);

/// Makes the first header_bytes bytes of file a header again after a change:
/// its size byte and checksum.
void Seal(std::vector<std::uint8_t>& file, std::size_t header_bytes);

}  // namespace verto::test_support

#endif  // VERTO_TESTING_VTX_FILE_H_
