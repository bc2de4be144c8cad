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

// RunUntil on a fake clock (a FakeTicks must live) beside real sockets or
// peers: the clock moves only while the loop has nothing to do, and then
// jumps to the next timer when that is due within horizon_ms. Real I/O
// takes the real time it needs, and no time limit longer than the horizon
// runs out meanwhile however slow the machine is; the test moves the clock
// past those itself (FakeTicks::Advance). *advanced_ms, when given, gains
// the milliseconds the clock moved.
[[nodiscard]] inline bool RunUntilWithFakeClock(base::IoMessageLoop& loop,
                                                const std::function<bool()>& done,
                                                int64_t horizon_ms,
                                                int limit_ms = kRunUntilLimitMs,
                                                int64_t* advanced_ms = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  int64_t advanced_ns = 0;
  auto report = [&](bool result) {
    if (advanced_ms != nullptr) *advanced_ms += advanced_ns / 1'000'000;
    return result;
  };
  if (done()) return report(true);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) return report(false);
    loop.DoWork();
    if (done()) return report(true);
    loop.Wait(1);
    // Work waiting reads as due at or before now; only a timer lies ahead.
    const std::optional<base::Ticks> due = loop.NextDueTime();
    const int64_t now = base::Ticks::Now().nanoseconds;
    if (!due || due->nanoseconds <= now) continue;
    const int64_t ahead = due->nanoseconds - now;
    if (ahead > horizon_ms * 1'000'000) continue;
    FakeTicks::AdvanceNanoseconds(ahead);
    advanced_ns += ahead;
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
    const std::optional<base::Ticks> due = loop.NextDueTime();
    const int64_t now = base::Ticks::Now().nanoseconds;
    if (due && due->nanoseconds <= now) continue;  // work waiting
    if (now >= end) return true;
    const int64_t next = due ? std::min(due->nanoseconds, end) : end;
    FakeTicks::AdvanceNanoseconds(next - now);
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
