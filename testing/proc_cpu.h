// CPU time and memory of a process as /proc tells it, independently of the
// system's own figures: tests compare against it or measure another process
// with it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

// The resident memory of a process in kB, or -1.
inline long ResidentKb(pid_t pid) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\nVmRSS:");
  if (at == std::string::npos) return -1;
  return std::strtol(status.c_str() + at + 7, nullptr, 10);
}

// A sanitizer's quarantine of freed memory grows a process's resident
// memory by itself: bounds on it hold only without one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kWithoutSanitizers = false;
#else
inline constexpr bool kWithoutSanitizers = true;
#endif

}  // namespace test_support
