// Clocks of the operating system in the two forms the system uses: a
// monotonic reading for intervals (never disturbed by a change of the system
// time) and the wall clock as a file time (100 ns units since 1601-01-01 UTC).
//
// Thread contract: every function may be called from any thread.
#pragma once

#include <cstdint>

namespace platform {

// Nanoseconds of CLOCK_MONOTONIC.
int64_t MonotonicNanoseconds();

// CLOCK_REALTIME as a file time.
uint64_t RealtimeFileTime();
// CLOCK_REALTIME_COARSE as a file time: the wall clock as of the last tick
// of the kernel's timer (a few ms old at most), much cheaper to read.
uint64_t CoarseRealtimeFileTime();

// File time of the Unix epoch (1970-01-01 UTC).
inline constexpr uint64_t kUnixEpochFileTime = 116444736000000000ULL;

}  // namespace platform
