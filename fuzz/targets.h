// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The fuzz targets as plain functions, so that the libFuzzer programs
// (built with VERTO_BUILD_FUZZ) and the regression test (every build) run
// the same checks. Each takes arbitrary bytes, runs one part of the program
// on the in-memory host and aborts with a message on stderr when a check
// fails; any input that returns has passed.
//
// Input layouts:
//   FuzzHeader:      the bytes of a difference file.
//   FuzzDecoder:     byte 0 bit 0 chooses the layout (0 small, 1 large), bit 1
//                    takes bytes 1-4 as the packed size instead of the stream's
//                    length; bytes 5-7 the image length (cut to the image's
//                    capacity and to what is there); then the image, then the
//                    stream.
//   FuzzExtract:     byte 0 options (see kExtract* in extract_fuzzer.cc),
//                    byte 1 a break at that host call (0: none), bytes 2-4
//                    the old file's length, the old file, then the
//                    difference file.
//   FuzzCommandLine: the command tail.
//   FuzzRoundTrip:   byte 0 options (see kRoundTrip* in roundtrip_fuzzer.cc),
//                    bytes 1-2 the old file's length, the old file, then the
//                    new file (cut to 16,384 bytes, or to 1,024 beside an old
//                    file grown to the large layout).
//   FuzzLibrary:     byte 0 options (see kLibrary* in library_fuzzer.cc),
//                    bytes 1-3 the old file's length, the old file, then the
//                    difference file.
//   FuzzSearch:      the indexed match search against the literal one; its
//                    layout is described in search_fuzzer.cc.

#ifndef VERTO_FUZZ_TARGETS_H_
#define VERTO_FUZZ_TARGETS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace verto::fuzz {

void FuzzHeader(std::span<const std::uint8_t> data);
void FuzzDecoder(std::span<const std::uint8_t> data);
void FuzzExtract(std::span<const std::uint8_t> data);
void FuzzCommandLine(std::span<const std::uint8_t> data);
void FuzzRoundTrip(std::span<const std::uint8_t> data);
void FuzzLibrary(std::span<const std::uint8_t> data);

/// Makes the stored old size and CRC-16 those of old, and the header's
/// checksum right, where the header has room for them: so that mutated
/// files get past the header and old-file checks into the decoder.
void MendHeader(std::vector<std::uint8_t>& vtx, std::span<const std::uint8_t> old);
void FuzzSearch(std::span<const std::uint8_t> data);

/// Prints what failed and aborts when ok is false.
void Check(bool ok, std::string_view what);

}  // namespace verto::fuzz

/// Defines the libFuzzer entry point for one target when the file is built
/// as a fuzzer program.
#ifdef VERTO_FUZZ_ENTRY_POINT
#define VERTO_FUZZ_ENTRY(target)                                                      \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
    target(std::span<const std::uint8_t>(data, size));                                \
    return 0;                                                                         \
  }
#else
#define VERTO_FUZZ_ENTRY(target)
#endif

#endif  // VERTO_FUZZ_TARGETS_H_
