// CPU time of a process as /proc tells it, independently of the system's own
// figures: tests compare against it or measure another process with it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "testing/test_support.h"

namespace test_support {

// User plus system CPU time of the process in seconds, from /proc/PID/stat
// (the fields utime and stime, 14th and 15th, in clock ticks); negative when
// /proc cannot tell. The command (field 2) may hold blanks, so counting
// starts after its ')'.
inline double ProcCpuSeconds(pid_t pid = getpid()) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(stat.c_str() + close + 1,
                  " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                  &stime) != 2)
    return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace test_support
