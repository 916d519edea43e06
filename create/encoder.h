// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The encoder passes: turn the new file into the token stream in the work
// file. Each pass reads the new file with its own read requests, feeds every
// byte into the running CRC-16, asks the match finder for a token at each
// position, counts it on the progress display, groups the tokens and writes
// the groups through an output buffer of kOutBufferSize bytes with its own
// write requests.
//
// EncodeSmall holds the whole new file (below 65,536 bytes) in memory and
// writes the small token layout; EncodeLarge reads it through a window of
// 32,771 bytes and writes the large layout. A pass never stops the program:
// it returns false at the first read that fails or brings fewer bytes than
// asked, and at the first write that fails or writes fewer; nothing is
// written after that. The work file then holds the whole buffers written
// before, and the caller reports the failure.

#ifndef VERTO_CREATE_ENCODER_H_
#define VERTO_CREATE_ENCODER_H_

#include <cstdint>
#include <span>

#include "create/progress.h"
#include "create/token_writer.h"
#include "files/dos.h"
#include "search/match_finder.h"

namespace verto::create {

inline constexpr std::size_t kNewWindowSize = 32771;

/// What a pass works with besides the two handles. All references must stay
/// alive for the pass.
struct EncoderEnv {
  files::Dos& dos;
  /// Searches the bytes loaded from the old file.
  search::MatchFinder& finder;
  /// The small pass keeps the new file here: 65,536 bytes that do not
  /// overlap the loaded old file (blocks 3 and 4 of the image). Unused by
  /// the large pass.
  std::span<std::uint8_t> new_file_buffer;
  /// Fed with every byte of the new file; the caller sets it to 0 first.
  std::uint16_t& running_crc;
  MillisecondClock clock = SteadyMilliseconds;
};

/// REQUIRES: 0 <= old_size < 65,536, 0 <= new_size < 65,536;
/// env.new_file_buffer holds at least new_size bytes. new_file is open for
/// reading at position 0, work_file is open for writing.
[[nodiscard]] bool EncodeSmall(EncoderEnv& env, files::Handle new_file, files::Handle work_file,
                               std::int32_t old_size, std::int32_t new_size);

/// REQUIRES: old_size >= 0, new_size >= 0. Copies come from the first
/// 262,144 bytes of the old file at most (all that the image holds).
[[nodiscard]] bool EncodeLarge(EncoderEnv& env, files::Handle new_file, files::Handle work_file,
                               std::int32_t old_size, std::int32_t new_size);

}  // namespace verto::create

#endif  // VERTO_CREATE_ENCODER_H_
