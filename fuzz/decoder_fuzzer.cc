// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The token decoder against an arbitrary old-file image and stream, in both
// layouts, with and without a bound on the new file's size, checked against
// a plain decoding over memory: the same result, the same bytes, never more
// than the bound, the CRC-16 of what was written, no read past the stream,
// no byte outside the image (the image is a buffer of exactly its size).

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "extract/decoder.h"
#include "files/fake_dos.h"
#include "format/token_stream.h"
#include "fuzz/targets.h"
#include "image/crc16.h"

namespace verto::fuzz {
namespace {

constexpr std::size_t kPrefix = 11;
constexpr std::uint32_t kImageCapacity = 262144;
constexpr std::size_t kOutputRoom = 1 << 20;  // The disk is full beyond this.

// The plain decoding: the bytes the stream stands for, up to the first run
// that leaves the image (failed), or until more than limit bytes came out.
struct Reference {
  std::vector<std::uint8_t> out;
  bool failed = false;
};

Reference ReferenceDecode(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> image,
                          bool small, std::size_t limit) {
  Reference ref;
  std::vector<std::uint8_t>& out = ref.out;
  std::size_t at = 0;
  while (at < stream.size()) {
    const std::uint8_t flags = stream[at++];
    for (int bit = 0; bit < 8; ++bit) {
      if (flags & (1 << bit)) {
        if (at >= stream.size()) return ref;
        out.push_back(stream[at++]);
      } else {
        if (stream.size() - at < 4) return ref;
        const std::uint8_t* b = stream.data() + at;
        at += 4;
        std::uint32_t position;
        std::uint32_t length;
        if (small) {
          position = b[0] | (b[1] << 8);
          length = (b[2] | (b[3] << 8)) + 4u;
        } else {
          position = b[0] | (b[1] << 8) | ((b[2] >> 6) << 16);
          length = ((b[2] & 0x3Fu) << 8) + b[3] + 4u;
        }
        bool inside = !small || length <= 65535;
        for (std::uint32_t i = 0; inside && i < length; ++i) {
          inside = (small ? (position + i) & 0xFFFF : position + i) < image.size();
        }
        if (!inside) {
          ref.failed = true;
          return ref;
        }
        for (std::uint32_t i = 0; i < length; ++i) {
          out.push_back(image[small ? (position + i) & 0xFFFF : position + i]);
        }
      }
      if (out.size() > limit) return ref;
    }
  }
  return ref;
}

std::uint32_t Get(std::span<const std::uint8_t> bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[at + i];
  return value;
}

}  // namespace

void FuzzDecoder(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> prefix(kPrefix, 0);
  std::copy_n(data.begin(), std::min(data.size(), kPrefix), prefix.begin());
  const std::span<const std::uint8_t> rest = data.subspan(std::min(data.size(), kPrefix));
  const bool small = (prefix[0] & 1) == 0;
  const std::size_t image_size =
      std::min<std::size_t>({Get(prefix, 5, 3), kImageCapacity, rest.size()});
  const std::vector<std::uint8_t> image(rest.begin(), rest.begin() + image_size);
  // The stream as it lies in the difference file, followed by the end mark.
  std::vector<std::uint8_t> file(rest.begin() + image_size, rest.end());
  const std::uint32_t stream_length = static_cast<std::uint32_t>(file.size());
  file.push_back(0);
  // With a bound (below the disk's room) the packed size is the stream's.
  const bool bounded = (prefix[0] & 4) != 0;
  const std::uint32_t most = Get(prefix, 8, 3) % kOutputRoom;
  const std::uint32_t packed = (prefix[0] & 2) != 0 && !bounded ? Get(prefix, 1, 4) : stream_length;

  files::FakeDos dos;
  dos.PutFile("/work/IN.VTX", file);
  dos.set_disk_capacity(file.size() + kOutputRoom);
  files::Handle input = 0;
  files::Handle output = 0;
  Check(dos.Open("IN.VTX", &input) == files::DosError::kNone, "open");
  Check(dos.Create("OUT.BIN", &output) == files::DosError::kNone, "create");

  std::uint16_t crc = 0;
  extract::SizeBound bound;
  bound.most = most;
  const bool ended =
      extract::DecodeTokenStream(dos, input, output, static_cast<std::int32_t>(packed),
                                 small ? format::kSmallPositionBits : format::kLargePositionBits,
                                 image, crc, bounded ? &bound : nullptr);
  std::int32_t read_to = 0;
  Check(dos.Seek(input, 0, files::SeekOrigin::kCurrent, &read_to) == files::DosError::kNone,
        "seek");
  Check(static_cast<std::uint32_t>(read_to) <= packed, "read past the stream");
  const std::vector<std::uint8_t> written = *dos.GetFile("OUT.BIN");

  Reference expected = ReferenceDecode(
      std::span(file).first(std::min<std::size_t>(packed, file.size())), image, small, kOutputRoom);
  std::uint16_t written_crc = 0;
  image::CrcUpdate(written_crc, written);
  if (bounded) {
    // The bytes before a failing token are emitted; one past the bound ends
    // the decoding, a failure after it is never reached.
    const bool exceeded = expected.out.size() > most;
    Check(ended == (exceeded || !expected.failed), "bounded: result differs");
    Check(bound.exceeded == exceeded, "bounded: exceeded differs");
    if (exceeded) expected.out.resize(most);
    Check(written.size() <= most, "bounded: more than the bound written");
    Check(bound.written == written.size(), "bounded: the count is not what was written");
    Check(crc == written_crc, "bounded: running CRC-16 is not that of the bytes written");
    if (ended) Check(written == expected.out, "bounded: wrong bytes written");
    Check(written.size() <= expected.out.size() &&
              std::equal(written.begin(), written.end(), expected.out.begin()),
          "bounded: bytes written are wrong");
    return;
  }
  const bool disk_full = expected.out.size() > kOutputRoom;
  const bool should_succeed = packed <= file.size() && !expected.failed && !disk_full;
  Check(ended == should_succeed, "result differs from the plain decoding");
  if (ended) {
    Check(written == expected.out, "wrong bytes written");
    Check(crc == written_crc, "running CRC-16 is not that of the bytes written");
  } else {
    Check(disk_full || crc == written_crc, "running CRC-16 is not that of the blocks written");
    Check(disk_full || written.size() % extract::kOutputBlockSize == 0,
          "a failure left a partial block");
    Check(written.size() <= expected.out.size() &&
              std::equal(written.begin(), written.end(), expected.out.begin()),
          "bytes written before the failure are wrong");
  }
}

}  // namespace verto::fuzz

VERTO_FUZZ_ENTRY(verto::fuzz::FuzzDecoder)
