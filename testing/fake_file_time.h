// A wall clock that the test sets by hand, so that staleness, late values
// and time stamps are checked at exact moments. While a FakeFileTime lives,
// base::FileTimeNow reads it.
//
// Thread contract: one FakeFileTime at a time, made and dropped while no
// loop runs; Set and Advance from the test's thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/base/file_time.h"

namespace test_support {

class FakeFileTime {
 public:
  // 2026-01-01 00:00:00 UTC unless told otherwise.
  explicit FakeFileTime(base::FileTime start = 134116992000000000ULL) {
    now_ = start;
    base::file_time_source_for_testing = [] { return now_.load(); };
  }
  ~FakeFileTime() { base::file_time_source_for_testing = nullptr; }
  FakeFileTime(const FakeFileTime&) = delete;
  FakeFileTime& operator=(const FakeFileTime&) = delete;

  static base::FileTime Now() { return now_.load(); }
  static void Set(base::FileTime time) { now_ = time; }
  static void AdvanceMilliseconds(int64_t ms) { now_ += ms * base::kFileTimePerMillisecond; }

 private:
  static inline std::atomic<base::FileTime> now_{0};
};

}  // namespace test_support
