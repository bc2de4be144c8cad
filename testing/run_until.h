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

#include <chrono>
#include <functional>

#include "common/base/message_loop.h"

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

// Runs a fixed number of turns, each followed by a wait of at most 1 ms.
inline void RunTurns(base::IoMessageLoop& loop, int turns) {
  for (int i = 0; i < turns; ++i) {
    loop.DoWork();
    loop.Wait(1);
  }
}

}  // namespace test_support
