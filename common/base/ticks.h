// A reading of the monotonic clock, for intervals. Changing the system time
// never moves it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace base {

struct Ticks {
  int64_t nanoseconds = 0;

  static Ticks Now() {
    auto source = source_for_testing.load(std::memory_order_relaxed);
    return Ticks{source ? source() : platform::MonotonicNanoseconds()};
  }
  // This reading minus an earlier one, in whole milliseconds.
  int64_t DeltaMilliseconds(Ticks earlier) const {
    return (nanoseconds - earlier.nanoseconds) / 1'000'000;
  }

  // Tests replace the clock with one they move by hand; null restores it.
  static inline std::atomic<int64_t (*)()> source_for_testing{nullptr};
};

}  // namespace base
