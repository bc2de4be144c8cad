// CPU time of a process as /proc tells it, independently of the system's own
// figures: tests compare against it or measure another process with it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "testing/test_support.h"

namespace test_support {

// User plus system CPU time in seconds from a stat file of /proc (the
// fields utime and stime, 14th and 15th, in clock ticks): a process's
// (/proc/PID/stat) or one thread's (/proc/PID/task/TID/stat). Negative when
// it cannot be read. The command (field 2) may hold blanks, so counting
// starts after its ')'.
inline double StatCpuSeconds(const std::string& stat_path) {
  const std::string stat = ReadFile(stat_path);
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(stat.c_str() + close + 1,
                  " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                  &stime) != 2)
    return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU time of a whole process, read so.
inline double ProcCpuSeconds(pid_t pid = getpid()) {
  return StatCpuSeconds("/proc/" + std::to_string(pid) + "/stat");
}

}  // namespace test_support
