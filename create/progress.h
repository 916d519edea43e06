// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The progress counters of an encoder pass: one four-digit counter of
// literals and one of copies, shown together on the console as a 14-byte
// text that starts with a carriage return and has no line end, so each text
// overwrites the one before: CR "(LLLL)-(CCCC)".
//
// The counters are packed decimal words that start at 1 and are incremented
// before they are shown, so after k tokens of one kind its field reads k + 1
// (modulo 10,000), and a kind not seen yet still reads 0000.
//
// The text goes to DOS handle 2 in one unbuffered write request, but at most
// once per 50 ms of wall time: on a modern host one console write per token
// would cost more than the search. Even reading the clock at every token
// shows in the profile, so it is read at every 64th token only. FinishProgress writes the latest
// text if it has not been shown, so the console always ends with the text of the last token, and
// shows nothing at all when there was no token.

#ifndef VERTO_CREATE_PROGRESS_H_
#define VERTO_CREATE_PROGRESS_H_

#include <array>
#include <cstdint>
#include <functional>

#include "files/dos.h"

namespace verto::create {

inline constexpr std::size_t kProgressLineSize = 14;
inline constexpr std::int64_t kProgressIntervalMs = 50;
inline constexpr std::uint32_t kTokensPerClockReading = 64;

/// Milliseconds from any fixed origin, never going backwards.
using MillisecondClock = std::function<std::int64_t()>;
/// The host's steady clock.
std::int64_t SteadyMilliseconds();

class Progress {
 public:
  /// clock must not be empty; it is read at the first token and then at
  /// every tokens_per_reading-th.
  Progress(files::Dos& dos, MillisecondClock clock,
           std::uint32_t tokens_per_reading = kTokensPerClockReading);

  /// Both counters to 1, the text to CR "(0000)-(0000)". Writes nothing.
  void ResetProgress();
  /// Counts one token: n is its MatchLength (1 a literal, else a copy). Shows
  /// the text when, at a clock reading, at least 50 ms passed since the last
  /// write (or none was made yet), looking for a pending break first. Write failures are ignored.
  void ShowProgress(std::uint32_t n) {
    if (n == 1) {
      literal_counter_ = Next(literal_counter_, 1);
      literal_shown_ = literal_counter_;
    } else {
      copy_counter_ = Next(copy_counter_, 1);
      copy_shown_ = copy_counter_;
    }
    shown_ = false;
    if (ever_written_ && ++tokens_since_reading_ < tokens_per_reading_) return;
    ReadClock();
  }
  /// The same as ShowProgress(1) count times.
  void ShowLiterals(std::uint32_t count) {
    // Most runs end before the next clock reading is due.
    if (count == 0) return;
    if (ever_written_ && count < tokens_per_reading_ - tokens_since_reading_) {
      literal_counter_ = Next(literal_counter_, count);
      literal_shown_ = literal_counter_;
      shown_ = false;
      tokens_since_reading_ += count;
      return;
    }
    ShowLiteralsUpToReadings(count);
  }
  /// Shows the text of the last token if it is not on the console yet.
  void FinishProgress();

  /// The counters as four packed decimal digits.
  std::uint16_t literal_counter() const { return Packed(literal_counter_); }
  std::uint16_t copy_counter() const { return Packed(copy_counter_); }
  /// The text as it is now: CR, "(", the literal counter, ")-(", the copy
  /// counter, ")".
  std::array<std::uint8_t, kProgressLineSize> progress_line() const;

 private:
  // The counters run through 0 to 9,999 (four decimal figures) and wrap.
  static std::uint16_t Next(std::uint16_t counter, std::uint32_t n) {
    return static_cast<std::uint16_t>((counter + n) % 10000);
  }
  static std::uint16_t Packed(std::uint16_t counter);
  void ShowLiteralsUpToReadings(std::uint32_t count);
  void ReadClock();
  void WriteLine();

  files::Dos& dos_;
  MillisecondClock clock_;
  std::uint32_t tokens_per_reading_;
  std::uint32_t tokens_since_reading_ = 0;
  std::uint16_t literal_counter_ = 1;
  std::uint16_t copy_counter_ = 1;
  // The figures of the text: 0000 until its counter first moves.
  std::uint16_t literal_shown_ = 0;
  std::uint16_t copy_shown_ = 0;
  bool shown_ = true;  // The console holds the current text (or nothing is due).
  bool ever_written_ = false;
  std::int64_t last_write_ms_ = 0;
};

}  // namespace verto::create

#endif  // VERTO_CREATE_PROGRESS_H_
