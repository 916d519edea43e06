// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "create/encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "format/token_stream.h"
#include "image/crc16.h"
#include "image/old_image.h"

namespace verto::create {
namespace {

using format::TokenLayout;

// One read request that must bring exactly buffer.size() bytes.
bool ReadExactly(files::Dos& dos, files::Handle handle, std::span<std::uint8_t> buffer) {
  std::uint16_t count = 0;
  const files::DosError error = dos.Read(handle, buffer, &count);
  return error == files::DosError::kNone && count == buffer.size();
}

// The marks of the finder (MarkCopyStarts) for a stretch of positions of
// the new file's bytes in memory, worked out a stretch ahead of the encoder
// in one call: the positions that certainly start no copy need no search.
class CopyStartMarks {
 public:
  explicit CopyStartMarks(search::MatchFinder& finder) : finder_(finder) {}

  // How many positions of data from at on, at most max, certainly start no
  // copy: the answer of CountCertainLiterals for data.subspan(at). Marks
  // worked out earlier stay valid while data keeps its bytes in place (it
  // may grow at its end). REQUIRES: at <= data.size(), max <= data.size() - at.
  std::uint32_t CertainLiterals(std::span<const std::uint8_t> data, std::uint32_t at,
                                std::uint32_t max) {
    const auto size = static_cast<std::uint32_t>(data.size());
    const std::uint32_t rest = size - at;
    const std::uint32_t checked = std::min(max, rest < 4 ? 0 : rest - 3);
    std::uint32_t i = 0;
    while (i < checked) {
      const std::uint32_t p = at + i;
      if (p < from_ || p >= to_) {
        // One word of marks after a copy that went past them, as copies
        // often follow; while a run of literals goes on, each stretch is
        // twice the one before, up to kMarks positions.
        const std::uint32_t stretch = i == 0 ? 64 : std::clamp(2 * (to_ - from_), 64u, kMarks);
        from_ = p;
        to_ = p + std::min(stretch, size - 3 - p);
        finder_.MarkCopyStarts(data.subspan(p), to_ - from_, marks_);
      }
      const std::uint32_t k = p - from_;
      const std::uint64_t word = marks_[k / 64] >> (k % 64);
      if (word != 0) {
        i += static_cast<std::uint32_t>(std::countr_zero(word));
        return i < checked ? i : max;
      }
      i = std::min(p + 64 - k % 64, to_) - at;
    }
    return max;
  }

  // The bytes were moved: no mark is valid any more.
  void Forget() { from_ = to_ = 0; }

 private:
  static constexpr std::uint32_t kMarks = 512;
  search::MatchFinder& finder_;
  std::array<std::uint64_t, kMarks / 64> marks_{};
  std::uint32_t from_ = 0;  // The marks are those of the positions from_ to to_ - 1.
  std::uint32_t to_ = 0;
};

// Counts the token on the progress display and hands it to the writer;
// false when the output buffer could not be written.
bool AppendToken(Progress& progress, TokenWriter& writer, const search::Match& match,
                 std::uint8_t byte) {
  progress.ShowProgress(match.length);
  const bool ok =
      match.length == 1 ? writer.PutLiteral(byte) : writer.PutCopy(match.position, match.length);
  if (!ok) progress.FinishProgress();
  return ok;
}

// Counts and writes count literal tokens, the bytes of current.
bool AppendLiterals(Progress& progress, TokenWriter& writer, std::span<const std::uint8_t> current,
                    std::uint32_t count) {
  // Most runs go into the output buffer without a write, and cannot fail:
  // they are counted and put in at once.
  if (writer.TakesWithoutWrite(count)) {
    progress.ShowLiterals(count);
    writer.PutLiteralRun(current, count);
    return true;
  }
  // A group at a time: the writer can fail only at a group's last item,
  // which is then the last one counted, as token by token.
  while (count > 0) {
    // Whole groups that go into the output buffer without a write cannot
    // fail: they are counted and put in at once.
    const std::uint32_t free = std::min(count / 8, writer.FreeLiteralGroups()) * 8;
    if (free > 0) {
      progress.ShowLiterals(free);
      writer.PutLiteralGroups(current.first(free));
      current = current.subspan(free);
      count -= free;
      continue;
    }
    const std::uint32_t take = std::min(count, writer.ItemsToGroupEnd());
    progress.ShowLiterals(take);
    if (!writer.PutLiterals(current.first(take))) {
      progress.FinishProgress();
      return false;
    }
    current = current.subspan(take);
    count -= take;
  }
  return true;
}

// The finishing step of both passes.
bool Finish(TokenWriter& writer, Progress& progress) {
  progress.FinishProgress();
  return writer.Finish();
}

}  // namespace

bool EncodeSmall(EncoderEnv& env, files::Handle new_file, files::Handle work_file,
                 std::int32_t old_size, std::int32_t new_size) {
  Progress progress(env.dos, env.clock);
  progress.ResetProgress();

  const auto size = static_cast<std::uint32_t>(new_size);
  const std::span<std::uint8_t> data = env.new_file_buffer.first(size);
  if (!ReadExactly(env.dos, new_file, data)) return false;
  image::CrcUpdate(env.running_crc, data);

  std::uint32_t limit = std::min(static_cast<std::uint32_t>(old_size), size);
  TokenWriter writer(env.dos, work_file, TokenLayout::kSmall);
  search::Match match;
  CopyStartMarks marks(env.finder);
  std::uint32_t position = 0;
  while (position < size) {
    const std::span<const std::uint8_t> current = data.subspan(position);
    // Positions the finder can tell at once start no copy are literals
    // whatever their limit: they need no search.
    const std::uint32_t literals =
        limit > 3 ? marks.CertainLiterals(data, position, size - position) : 0;
    if (literals > 0) {
      if (!AppendLiterals(progress, writer, current, literals)) return false;
      position += literals;
    } else {
      env.finder.SearchSmall(current, limit, match);
      if (!AppendToken(progress, writer, match, current[0])) return false;
      position += match.length;
    }
    limit = std::min(limit, size - position);
  }
  return Finish(writer, progress);
}

bool EncodeLarge(EncoderEnv& env, files::Handle new_file, files::Handle work_file,
                 std::int32_t old_size, std::int32_t new_size) {
  Progress progress(env.dos, env.clock);
  progress.ResetProgress();

  const auto old_bytes = static_cast<std::uint32_t>(old_size);
  std::uint32_t limit = std::min(old_bytes, format::kMaxLargeRun);
  // The blocks the search walks. An old file longer than the image is
  // searched in the 262,144 bytes loaded, as if it ended there.
  const std::uint32_t searchable = std::min(old_bytes, image::kImageCapacity);
  const std::uint32_t full_blocks = searchable / image::kBlockSize;
  const std::uint32_t last_block = searchable % image::kBlockSize;

  const auto window = std::make_unique<std::uint8_t[]>(kNewWindowSize);
  std::uint32_t bytes_to_read = static_cast<std::uint32_t>(new_size);
  bool input_ended = false;
  std::uint32_t first = static_cast<std::uint32_t>(kNewWindowSize);
  if (bytes_to_read < kNewWindowSize) {
    first = bytes_to_read;
    input_ended = true;
  }
  if (!ReadExactly(env.dos, new_file, {window.get(), first})) return false;
  bytes_to_read -= first;
  image::CrcUpdate(env.running_crc, {window.get(), first});
  std::uint32_t avail = first;
  limit = std::min(limit, avail);

  TokenWriter writer(env.dos, work_file, TokenLayout::kLarge);
  search::Match match;
  CopyStartMarks marks(env.finder);
  std::uint32_t position = 0;  // In the window.
  while (avail > 0) {
    const std::span<const std::uint8_t> current(window.get() + position, avail);
    // Literals the finder can tell at once, as many as can be taken before
    // the window would want a refill (while input remains, avail >= limit).
    const std::uint32_t literals =
        limit > 3 ? marks.CertainLiterals({window.get(), position + avail}, position,
                                          input_ended ? avail : avail - limit + 1)
                  : 0;
    if (literals > 0) {
      if (!AppendLiterals(progress, writer, current, literals)) return false;
      position += literals;
      avail -= literals;
    } else {
      env.finder.SearchLarge(current, limit, full_blocks, last_block, match);
      if (!AppendToken(progress, writer, match, current[0])) return false;
      position += match.length;
      avail -= match.length;
    }
    if (avail >= limit && avail != 0) continue;
    if (input_ended) {
      limit = avail;
      continue;
    }
    // Refill: while input remains the window is full, so the bytes ahead
    // run to its end; they move to the front and the rest is read after them.
    std::memmove(window.get(), window.get() + position, avail);
    position = 0;
    marks.Forget();
    const std::uint32_t room = static_cast<std::uint32_t>(kNewWindowSize) - avail;
    std::uint32_t count = room;
    if (bytes_to_read < room) {
      count = bytes_to_read;
      input_ended = true;
    }
    const std::span<std::uint8_t> piece(window.get() + avail, count);
    if (!ReadExactly(env.dos, new_file, piece)) {
      progress.FinishProgress();
      return false;
    }
    image::CrcUpdate(env.running_crc, piece);
    bytes_to_read -= count;
    avail += count;
    limit = std::min(limit, avail);
  }
  return Finish(writer, progress);
}

}  // namespace verto::create
