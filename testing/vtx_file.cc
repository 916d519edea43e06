// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "testing/vtx_file.h"

namespace verto::test_support {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Assembles a difference file in memory from its fields: small writers append little-endian
// numbers and length-prefixed names to one vector, and the layout flag picks the field order. The
// header is sealed as soon as its last field is in, before anything that lies outside it is
// appended.
void PutLittle(Bytes& bytes, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutName(Bytes& bytes, const std::string& name) {
  bytes.push_back(static_cast<std::uint8_t>(name.size()));
  bytes.insert(bytes.end(), name.begin(), name.end());
}

}  // namespace

Bytes Vtx(const VtxFields& f) {
  // Places for the size byte and the checksum, which Seal fills in.
  Bytes v = {0, 0};
  v.insert(v.end(), f.method.begin(), f.method.end());
  PutLittle(v, f.packed_size < 0 ? f.stream.size() : static_cast<std::uint64_t>(f.packed_size), 4);
  PutLittle(v, f.new_size, 4);
  PutLittle(v, f.stamp, 4);
  PutLittle(v, f.older_layout ? f.attributes : f.new_crc, 2);
  PutName(v, f.new_name);
  if (f.older_layout) {
    PutLittle(v, f.new_crc, 2);
    PutLittle(v, f.old_crc, 2);
    PutLittle(v, f.old_size, 4);
    PutName(v, f.old_name);
    Seal(v, v.size());
  } else {
    PutLittle(v, f.old_crc, 2);
    PutLittle(v, f.old_size, 4);
    v.push_back(f.tag);
    v.push_back(f.position_bits);
    v.push_back(f.length_bits);
    PutName(v, f.old_name);
    PutLittle(v, f.following_block, 2);
    // Sealed before the attribute block, so neither size nor checksum covers it.
    Seal(v, v.size());
    v.push_back('M');
    PutLittle(v, f.attributes, 2);
  }
  v.insert(v.end(), f.stream.begin(), f.stream.end());
  if (f.end_mark) v.push_back(0);
  return v;
}

void Seal(Bytes& file, std::size_t header_bytes) {
  // Neither leading byte is counted, and the value wraps: 300 header bytes store 298 - 256 = 42.
  file[0] = static_cast<std::uint8_t>(header_bytes - 2);
  unsigned sum = 0;
  for (std::size_t i = 2; i < header_bytes; ++i) sum += file[i];
  file[1] = static_cast<std::uint8_t>(sum);
}

}  // namespace verto::test_support
