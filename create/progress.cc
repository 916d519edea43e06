// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "create/progress.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace verto::create {
namespace {

// Counts the tokens of an encoder pass and writes their figures to the console at a limited rate.
// Tokens change the counters and mark the text as not shown; every so many tokens the clock is
// read, and if enough time has passed since the last write, a pending break is polled and the line
// written. The first token after a reset is written at once. A final FinishProgress writes
// whatever the pacing held back.
constexpr std::size_t kLiteralDigits = 2;
constexpr std::size_t kCopyDigits = 9;

// Fills the four places from the last to the first, so 37 becomes "0037".
void PutDigits(std::array<std::uint8_t, kProgressLineSize>& line, std::size_t at,
               std::uint16_t counter) {
  for (std::size_t i = 4; i-- > 0;) {
    line[at + i] = static_cast<std::uint8_t>('0' + counter % 10);
    counter /= 10;
  }
}

}  // namespace

std::int64_t SteadyMilliseconds() {
#ifdef CLOCK_MONOTONIC_COARSE
  // The coarse clock ticks every few milliseconds, plenty for a display
  // paced at 50 ms, and reads several times faster.
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0) {
    // Whole milliseconds, the rest cut off. If the call fails, the standard steady clock below
    // answers instead.
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
  }
#endif
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// At least 1: with 0, ShowLiterals would take no tokens per turn and never finish.
Progress::Progress(files::Dos& dos, MillisecondClock clock, std::uint32_t tokens_per_reading)
    : dos_(dos), clock_(std::move(clock)), tokens_per_reading_(std::max(tokens_per_reading, 1u)) {
  ResetProgress();
}

// Clearing ever_written_ makes the next token write whatever the clock says, so last_write_ms_ can
// keep its old value. With shown_ true, FinishProgress writes nothing until a token comes.
void Progress::ResetProgress() {
  literal_counter_ = 1;
  copy_counter_ = 1;
  literal_shown_ = 0;
  copy_shown_ = 0;
  shown_ = true;
  ever_written_ = false;
  tokens_since_reading_ = 0;
}

void Progress::ShowLiteralsUpToReadings(std::uint32_t count) {
  while (count > 0) {
    if (!ever_written_) {
      ShowProgress(1);
      --count;
      continue;
    }
    // Up to the token that takes the next clock reading.
    const std::uint32_t to_reading = tokens_per_reading_ - tokens_since_reading_;
    const std::uint32_t take = std::min(count, to_reading);
    literal_counter_ = Next(literal_counter_, take);
    literal_shown_ = literal_counter_;
    shown_ = false;
    count -= take;
    if (take == to_reading) {
      ReadClock();
    } else {
      tokens_since_reading_ += take;
    }
  }
}

void Progress::ReadClock() {
  tokens_since_reading_ = 0;
  const std::int64_t now = clock_();
  if (!ever_written_ || now - last_write_ms_ >= kProgressIntervalMs) {
    // Polled before the write: a break that ends the program here leaves the new text unwritten.
    dos_.PollBreak();
    last_write_ms_ = now;
    WriteLine();
  }
}

// Goes past the clock and the break poll; a second call finds shown_ set and writes nothing.
void Progress::FinishProgress() {
  if (!shown_) WriteLine();
}

std::uint16_t Progress::Packed(std::uint16_t counter) {
  std::uint16_t packed = 0;
  // One decimal digit per four bits, lowest first: 1234 gives 0x1234.
  for (unsigned shift = 0; shift < 16; shift += 4) {
    packed = static_cast<std::uint16_t>(packed | (counter % 10) << shift);
    counter /= 10;
  }
  return packed;
}

std::array<std::uint8_t, kProgressLineSize> Progress::progress_line() const {
  std::array<std::uint8_t, kProgressLineSize> line = {'\r', '(', '0', '0', '0', '0', ')',
                                                      '-',  '(', '0', '0', '0', '0', ')'};
  // Uses the shown figures, not the counters, which already stand at 1 before the first token.
  PutDigits(line, kLiteralDigits, literal_shown_);
  PutDigits(line, kCopyDigits, copy_shown_);
  return line;
}

void Progress::WriteLine() {
  std::uint16_t written = 0;
  (void)dos_.Write(files::kConsoleHandle, progress_line(), &written);
  // Set even when the write failed, so a lost text is not tried again.
  ever_written_ = true;
  shown_ = true;
}

}  // namespace verto::create
