/*
 * Reads the system clocks; the file-time functions turn seconds and nanoseconds into 100 ns units
 * and add the epoch offset, so 1.5 s after 1970 gives kUnixEpochFileTime plus 15,000,000.
 */
#include "platform/clock.h"

#include <time.h>

namespace platform {

int64_t MonotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

uint64_t RealtimeFileTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return kUnixEpochFileTime + uint64_t(ts.tv_sec) * 10'000'000ULL +
         uint64_t(ts.tv_nsec) / 100;
}

uint64_t CoarseRealtimeFileTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return kUnixEpochFileTime + uint64_t(ts.tv_sec) * 10'000'000ULL +
         uint64_t(ts.tv_nsec) / 100;
}

}  // namespace platform
