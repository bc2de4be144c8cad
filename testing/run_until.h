// Waiting on a message loop in a test: RunUntil turns the loop until a
// condition holds, with a time limit on the wall clock, never a fixed sleep;
// RunTurns turns it a fixed number of times, for checking that nothing (more)
// happens.
//
// The limit is measured on std::chrono::steady_clock, not on the loop's own
// clock, so the wait ends even while a test's FakeTicks stands still.
//
// Thread contract: on the loop's own thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include "common/base/message_loop.h"
#include "testing/fake_ticks.h"

namespace test_support {

// How long RunUntil waits unless told otherwise.
inline constexpr int kRunUntilLimitMs = 5000;

// Turns the loop until done() holds or limit_ms of wall-clock time have
// passed; false when the limit came first. A false result means the test
// waited for something that never came: callers ASSERT or EXPECT it.
// done() is asked before the first turn and after each; once it has held it
// is not asked again, so it may take what it was waiting for.
[[nodiscard]] inline bool RunUntil(base::IoMessageLoop& loop, const std::function<bool()>& done,
                                   int limit_ms = kRunUntilLimitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  if (done()) return true;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    loop.DoWork();
    if (done()) return true;
    loop.Wait(1);
  }
}

// How far ahead of the fake clock the loop's next timer lies, once the loop
// has nothing else to do: 0 while work waits (it reads as due at or before
// now), none while nothing is armed.
inline std::optional<int64_t> NanosecondsToNextTimer(const base::IoMessageLoop& loop) {
  const std::optional<base::Ticks> due = loop.NextDueTime();
  if (!due) return std::nullopt;
  return std::max<int64_t>(0, due->nanoseconds - base::Ticks::Now().nanoseconds);
}

// RunUntil on a fake clock (a FakeTicks must live) beside real sockets or
// peers: the clock moves only while the loop has nothing to do, and then
// jumps to the next timer when that is due within horizon_ms. Real I/O
// takes the real time it needs, and no time limit longer than the horizon
// runs out meanwhile however slow the machine is; the test moves the clock
// past those itself (FakeTicks::Advance).
[[nodiscard]] inline bool RunUntilWithFakeClock(base::IoMessageLoop& loop,
                                                const std::function<bool()>& done,
                                                int64_t horizon_ms,
                                                int limit_ms = kRunUntilLimitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  if (done()) return true;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    loop.DoWork();
    if (done()) return true;
    loop.Wait(1);
    const std::optional<int64_t> ahead = NanosecondsToNextTimer(loop);
    if (ahead && *ahead > 0 && *ahead <= horizon_ms * 1'000'000)
      FakeTicks::AdvanceNanoseconds(*ahead);
  }
}

// Moves a fake clock (a FakeTicks must live) by ms as the loop would live
// through it: the loop runs until it has nothing to do but timers, then the
// clock jumps to the next timer due before the end (or to the end), and so
// on. False when limit_ms of wall-clock time pass first.
inline bool RunForWithFakeClock(base::IoMessageLoop& loop, int64_t ms,
                                int limit_ms = kRunUntilLimitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  const int64_t end = base::Ticks::Now().nanoseconds + ms * 1'000'000;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    loop.DoWork();
    loop.Wait(1);
    const std::optional<int64_t> ahead = NanosecondsToNextTimer(loop);
    if (ahead && *ahead == 0) continue;  // work waiting
    const int64_t left = end - base::Ticks::Now().nanoseconds;
    if (left <= 0) return true;
    FakeTicks::AdvanceNanoseconds(ahead ? std::min(*ahead, left) : left);
  }
}

// Runs a fixed number of turns, each followed by a wait of at most 1 ms.
inline void RunTurns(base::IoMessageLoop& loop, int turns) {
  for (int i = 0; i < turns; ++i) {
    loop.DoWork();
    loop.Wait(1);
  }
}

}  // namespace test_support
