// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "create/progress.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace verto::create {
namespace {

constexpr std::size_t kLiteralDigits = 2;
constexpr std::size_t kCopyDigits = 9;

// One byte of two packed decimal digits plus carry_in, decimally adjusted.
std::uint8_t AddDecimal(std::uint8_t byte, unsigned carry_in, unsigned* carry_out) {
  unsigned value = byte + carry_in;
  if ((value & 0x0F) > 9) value += 0x06;
  *carry_out = 0;
  if (value > 0x99) {
    value += 0x60;
    *carry_out = 1;
  }
  return static_cast<std::uint8_t>(value);
}

void PutDigits(std::array<std::uint8_t, kProgressLineSize>& line, std::size_t at,
               std::uint16_t packed) {
  for (int i = 0; i < 4; ++i) {
    line[at + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>('0' + ((packed >> (12 - 4 * i)) & 0x0F));
  }
}

}  // namespace

std::int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::uint16_t DecimalIncrement(std::uint16_t packed) {
  unsigned carry = 0;
  const std::uint8_t low = AddDecimal(static_cast<std::uint8_t>(packed & 0xFF), 1, &carry);
  const std::uint8_t high = AddDecimal(static_cast<std::uint8_t>(packed >> 8), carry, &carry);
  return static_cast<std::uint16_t>((high << 8) | low);  // A carry out of the high byte is lost.
}

Progress::Progress(files::Dos& dos, MillisecondClock clock, std::uint32_t tokens_per_reading)
    : dos_(dos), clock_(std::move(clock)), tokens_per_reading_(std::max(tokens_per_reading, 1u)) {
  ResetProgress();
}

void Progress::ResetProgress() {
  literal_counter_ = 1;
  copy_counter_ = 1;
  line_ = {'\r', '(', '0', '0', '0', '0', ')', '-', '(', '0', '0', '0', '0', ')'};
  shown_ = true;
  ever_written_ = false;
  tokens_since_reading_ = 0;
}

void Progress::ShowProgress(std::uint32_t n) {
  if (n == 1) {
    literal_counter_ = DecimalIncrement(literal_counter_);
    PutDigits(line_, kLiteralDigits, literal_counter_);
  } else {
    copy_counter_ = DecimalIncrement(copy_counter_);
    PutDigits(line_, kCopyDigits, copy_counter_);
  }
  shown_ = false;
  if (ever_written_ && ++tokens_since_reading_ < tokens_per_reading_) return;
  tokens_since_reading_ = 0;
  const std::int64_t now = clock_();
  if (!ever_written_ || now - last_write_ms_ >= kProgressIntervalMs) {
    dos_.PollBreak();
    last_write_ms_ = now;
    WriteLine();
  }
}

void Progress::FinishProgress() {
  if (!shown_) WriteLine();
}

void Progress::WriteLine() {
  std::uint16_t written = 0;
  (void)dos_.Write(files::kConsoleHandle, line_, &written);
  ever_written_ = true;
  shown_ = true;
}

}  // namespace verto::create
