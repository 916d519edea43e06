// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "create/encoder.h"

#include <algorithm>
#include <array>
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

// The output buffer. It is written only when it is full and one more byte
// arrives, so the work file receives pieces of exactly kOutBufferSize bytes
// and, from Flush, one last piece of 1 to kOutBufferSize.
class OutBuffer final : public format::GroupSink {
 public:
  OutBuffer(files::Dos& dos, files::Handle handle) : dos_(dos), handle_(handle) {}

  bool PutGroup(std::span<const std::uint8_t> group) override {
    while (!group.empty()) {
      if (fill_ == kOutBufferSize && !WriteOut()) return false;
      const std::size_t take = std::min(group.size(), kOutBufferSize - fill_);
      std::memcpy(bytes_.data() + fill_, group.data(), take);
      fill_ += take;
      group = group.subspan(take);
    }
    return true;
  }

  std::size_t Room() const override { return kOutBufferSize - fill_; }

  [[nodiscard]] bool Flush() { return fill_ == 0 || WriteOut(); }

 private:
  bool WriteOut() {
    std::uint16_t written = 0;
    const files::DosError error =
        dos_.Write(handle_, std::span<const std::uint8_t>(bytes_.data(), fill_), &written);
    if (error != files::DosError::kNone || written != fill_) return false;
    fill_ = 0;
    return true;
  }

  files::Dos& dos_;
  files::Handle handle_;
  std::array<std::uint8_t, kOutBufferSize> bytes_{};
  std::size_t fill_ = 0;
};

// Counts the token on the progress display and hands it to the writer;
// false when the output buffer could not be written.
bool AppendToken(Progress& progress, format::TokenGroupWriter& writer, const search::Match& match,
                 std::uint8_t byte) {
  progress.ShowProgress(match.length);
  const bool ok =
      match.length == 1 ? writer.PutLiteral(byte) : writer.PutCopy(match.position, match.length);
  if (!ok) progress.FinishProgress();
  return ok;
}

// Counts and writes count literal tokens, the bytes of current.
bool AppendLiterals(Progress& progress, format::TokenGroupWriter& writer,
                    std::span<const std::uint8_t> current, std::uint32_t count) {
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
bool Finish(format::TokenGroupWriter& writer, OutBuffer& out, Progress& progress) {
  progress.FinishProgress();
  return writer.FinishGroups() && out.Flush();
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
  OutBuffer out(env.dos, work_file);
  format::TokenGroupWriter writer(out, TokenLayout::kSmall);
  search::Match match;
  std::uint32_t position = 0;
  while (position < size) {
    const std::span<const std::uint8_t> current = data.subspan(position);
    // Positions the finder can tell at once start no copy are literals
    // whatever their limit: they need no search.
    const std::uint32_t literals =
        limit > 3 ? env.finder.CountCertainLiterals(current, size - position) : 0;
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
  return Finish(writer, out, progress);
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

  OutBuffer out(env.dos, work_file);
  format::TokenGroupWriter writer(out, TokenLayout::kLarge);
  search::Match match;
  std::uint32_t position = 0;  // In the window.
  while (avail > 0) {
    const std::span<const std::uint8_t> current(window.get() + position, avail);
    // Literals the finder can tell at once, as many as can be taken before
    // the window would want a refill (while input remains, avail >= limit).
    const std::uint32_t literals = limit > 3 ? env.finder.CountCertainLiterals(
                                                   current, input_ended ? avail : avail - limit + 1)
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
    position = 0;
    limit = std::min(limit, avail);
  }
  return Finish(writer, out, progress);
}

}  // namespace verto::create
