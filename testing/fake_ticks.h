// A monotonic clock that the test moves by hand, so that timer behaviour is
// checked without depending on how fast the machine is. While a FakeTicks
// lives, base::Ticks::Now (and with it every timer) reads it.
//
// Thread contract: one FakeTicks at a time, made and dropped while no loop
// runs; Advance from the test's thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/base/ticks.h"

namespace test_support {

class FakeTicks {
 public:
  FakeTicks() {
    now_ = 1'000'000'000'000;
    base::Ticks::source_for_testing = [] { return now_.load(); };
  }
  ~FakeTicks() { base::Ticks::source_for_testing = nullptr; }
  FakeTicks(const FakeTicks&) = delete;
  FakeTicks& operator=(const FakeTicks&) = delete;

  static void Advance(int64_t ms) { now_ += ms * 1'000'000; }
  static void AdvanceNanoseconds(int64_t nanoseconds) { now_ += nanoseconds; }

 private:
  static inline std::atomic<int64_t> now_{0};
};

}  // namespace test_support
