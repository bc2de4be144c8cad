// The calling thread's CPU time, for benchmarks that count what one thread
// spends.
#pragma once

#include <time.h>

namespace bench {

// In seconds.
inline double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace bench
