// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "create/progress.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error_stop.h"
#include "files/fake_dos.h"

namespace verto::create {
namespace {

using files::FakeDos;

// Checks the progress counters against a fake host that records each console write, with clocks
// that move only when they are read. Because time advances by a fixed step per reading, the exact
// texts and their number can be worked out from the token count, the tokens per reading and the 50
// ms interval. The tests cover the text itself, the wrap of the counters, the pacing, failed
// writes and breaks, and the equality of literal runs with single tokens.
std::string Text(const std::array<std::uint8_t, kProgressLineSize>& line) {
  return std::string(line.begin(), line.end());
}

// A clock that moves on by step milliseconds at every reading.
MillisecondClock SteppingClock(std::int64_t step) {
  // Starts one step below zero so that the first reading returns 0.
  auto now = std::make_shared<std::int64_t>(-step);
  return [now, step] { return *now += step; };
}

TEST(Progress, EveryTokenShownWhenTheClockAllows) {
  FakeDos dos;
  // One token per reading and a full interval per reading, so each token is written.
  Progress progress(dos, SteppingClock(kProgressIntervalMs), 1);
  // Any length other than 1 counts as one copy: 4, 9 and 65535 move the second figure by one each.
  for (std::uint32_t n : {1u, 1u, 1u, 4u, 9u, 65535u}) progress.ShowProgress(n);
  progress.FinishProgress();  // Everything is on the console already.
  EXPECT_EQ(dos.WriteRequests(files::kConsoleHandle),
            (std::vector<std::string>{"\r(0002)-(0000)", "\r(0003)-(0000)", "\r(0004)-(0000)",
                                      "\r(0004)-(0002)", "\r(0004)-(0003)", "\r(0004)-(0004)"}));
}

TEST(Progress, OneCopyAndNoToken) {
  FakeDos dos;
  // This clock stands still, yet the first token is written, since nothing was written before it.
  Progress progress(dos, SteppingClock(0));
  progress.FinishProgress();
  EXPECT_EQ(dos.console_output(), "");
  progress.ShowProgress(7);
  progress.FinishProgress();
  EXPECT_EQ(dos.WriteRequests(files::kConsoleHandle), std::vector<std::string>{"\r(0000)-(0002)"});
}

TEST(Progress, CountersWrapAfter9999) {
  FakeDos dos;
  Progress progress(dos, SteppingClock(0));
  // The counter starts at 1, so 9999 literals bring it to 10,000, which wraps to 0.
  for (int i = 0; i < 9999; ++i) progress.ShowProgress(1);
  EXPECT_EQ(Text(progress.progress_line()), "\r(0000)-(0000)");
  progress.ShowProgress(1);
  EXPECT_EQ(Text(progress.progress_line()), "\r(0001)-(0000)");
  // From 1, 1233 more literals give 1234.
  progress.ShowLiterals(1233);
  EXPECT_EQ(Text(progress.progress_line()), "\r(1234)-(0000)");
  EXPECT_EQ(progress.literal_counter(), 0x1234);  // four packed decimal digits
  progress.ResetProgress();
  EXPECT_EQ(Text(progress.progress_line()), "\r(0000)-(0000)");
  EXPECT_EQ(progress.literal_counter(), 1);
  EXPECT_EQ(progress.copy_counter(), 1);
}

// At most one write per 50 ms, each after a look for a pending break, and the
// last text always ends up on the console.
TEST(Progress, WritesArePacedAndTheLastTextFollows) {
  FakeDos dos;
  Progress progress(dos, SteppingClock(10), 1);
  for (int i = 0; i < 12; ++i) progress.ShowProgress(1);  // Readings 0, 10, ..., 110 ms.
  // Writes fall due at 0, 50 and 100 ms, which are tokens 1, 6 and 11; each text reads one more
  // than its token number.
  EXPECT_EQ(dos.WriteRequests(files::kConsoleHandle),
            (std::vector<std::string>{"\r(0002)-(0000)", "\r(0007)-(0000)", "\r(0012)-(0000)"}));
  EXPECT_EQ(dos.CallsOf(files::CallKind::kPollBreak).size(), 3u);
  // The twelfth token came at 110 ms, only 10 ms after the last write, so its text waits until
  // here. The second call must add nothing.
  progress.FinishProgress();
  progress.FinishProgress();
  EXPECT_EQ(dos.WriteRequests(files::kConsoleHandle).back(), "\r(0013)-(0000)");
  EXPECT_EQ(dos.WriteRequests(files::kConsoleHandle).size(), 4u);
}

// The clock is read at the first token and then at every 64th only.
TEST(Progress, ClockReadAtEvery64thToken) {
  FakeDos dos;
  int readings = 0;
  std::int64_t now = 0;
  Progress progress(dos, [&] {
    ++readings;
    return now += kProgressIntervalMs;
  });
  for (int i = 0; i < 130; ++i) progress.ShowProgress(1);
  EXPECT_EQ(readings, 3);
  // The readings come at tokens 1, 65 and 129. Each moves the clock by a full interval, so each
  // one writes.
  EXPECT_EQ(dos.WriteRequests(files::kConsoleHandle),
            (std::vector<std::string>{"\r(0002)-(0000)", "\r(0066)-(0000)", "\r(0130)-(0000)"}));
  progress.FinishProgress();
  EXPECT_EQ(dos.WriteRequests(files::kConsoleHandle).back(), "\r(0131)-(0000)");
}

TEST(Progress, FailedConsoleWriteIsIgnoredAndBreakEndsTheProgram) {
  FakeDos dos;
  dos.AddFault({.kind = files::CallKind::kWrite,
                .name = "<console>",
                .every_from_nth = true,
                .error = files::DosError::kWriteFault});
  Progress progress(dos, SteppingClock(kProgressIntervalMs), 1);
  progress.ShowProgress(1);
  progress.ShowProgress(4);
  EXPECT_EQ(dos.CallsOf(files::CallKind::kWrite).size(), 2u);

  dos.RequestBreak();
  try {
    progress.ShowProgress(1);
    FAIL() << "the break did not end the program";
  } catch (const base::ProgramEnd& end) {
    EXPECT_EQ(end.exit_code(), base::kExitBreak);
  }
}

}  // namespace
// Runs of literals counted at once: the same clock readings, texts and
// counters as counting them one by one, wherever the runs fall.
TEST(Progress, RunsOfLiteralsCountAsSingleTokens) {
  // Lengths just below, at and above the 64 tokens of a reading, and one long run that carries the
  // counter past 9,999.
  const std::vector<std::uint32_t> runs = {1, 5, 63, 64, 65, 2, 200, 9990, 1, 129, 7};
  for (std::uint32_t per_reading : {1u, 3u, 64u}) {
    // With steps of 1, 20 and 50 ms a write falls due at every 50th, every third and every
    // reading.
    for (std::int64_t step : {1, 20, 50}) {
      SCOPED_TRACE(testing::Message() << per_reading << " tokens a reading, " << step << " ms");
      FakeDos one_by_one;
      FakeDos in_runs;
      int readings[2] = {0, 0};
      // Each call makes a clock with its own time, so the two sides agree only if they read it
      // equally often.
      auto clock = [step](int* count) {
        auto now = std::make_shared<std::int64_t>(0);
        return [now, step, count] {
          ++*count;
          return *now += step;
        };
      };
      Progress a(one_by_one, clock(&readings[0]), per_reading);
      Progress b(in_runs, clock(&readings[1]), per_reading);
      for (std::size_t i = 0; i < runs.size(); ++i) {
        for (std::uint32_t k = 0; k < runs[i]; ++k) a.ShowProgress(1);
        b.ShowLiterals(runs[i]);
        // A copy moves the point within a stretch at which the next run begins, and checks that
        // both calls share the same token count.
        if (i % 3 == 1) {  // a copy now and then
          a.ShowProgress(9);
          b.ShowProgress(9);
        }
        EXPECT_EQ(b.literal_counter(), a.literal_counter());
        EXPECT_EQ(Text(b.progress_line()), Text(a.progress_line()));
      }
      a.FinishProgress();
      b.FinishProgress();
      // Equal final counters would not reveal a clock read at other tokens; the number of readings
      // and the list of texts do.
      EXPECT_EQ(readings[1], readings[0]);
      EXPECT_EQ(in_runs.WriteRequests(files::kConsoleHandle),
                one_by_one.WriteRequests(files::kConsoleHandle));
    }
  }
}

// A run that ends on the token of a clock reading takes the reading then,
// not at the next token: a copy right after it shows in the next text only.
TEST(Progress, ARunEndingAtAClockReadingReadsTheClock) {
  // 0 a copy, else a run of that many literals; four tokens a reading.
  const std::vector<std::uint32_t> tokens = {1, 4, 0, 2, 2, 0, 3, 1, 0, 0, 4, 4, 0};
  FakeDos one_by_one;
  FakeDos in_runs;
  auto clock = [] {
    auto now = std::make_shared<std::int64_t>(0);
    return [now] { return *now += 50; };  // every reading writes
  };
  Progress a(one_by_one, clock(), 4);
  Progress b(in_runs, clock(), 4);
  for (const std::uint32_t n : tokens) {
    if (n == 0) {
      a.ShowProgress(5);
      b.ShowProgress(5);
      continue;
    }
    for (std::uint32_t k = 0; k < n; ++k) a.ShowProgress(1);
    b.ShowLiterals(n);
  }
  EXPECT_EQ(in_runs.WriteRequests(files::kConsoleHandle),
            one_by_one.WriteRequests(files::kConsoleHandle));
  EXPECT_GT(one_by_one.WriteRequests(files::kConsoleHandle).size(), 4u);
}

}  // namespace verto::create
