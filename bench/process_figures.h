// What the benchmarks that start programs as processes read about them from
// outside: the CPU time of every thread of a process, its resident memory,
// the machine's load,
// and the median of a run's figures.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace bench {

// The CPU time a thread has run, in ns, from its schedstat file; 0 when
// unreadable.
inline uint64_t SchedstatNs(const std::string& path) {
  std::ifstream in(path);
  uint64_t ns = 0;
  return in >> ns ? ns : 0;
}

// The CPU time of every thread of a process so far, in ns.
inline uint64_t ProcessCpuNs(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  uint64_t sum = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') sum += SchedstatNs(dir + "/" + e->d_name + "/schedstat");
    closedir(d);
  }
  return sum;
}

// The resident memory of a process, in MB, from its status file; 0 when
// unreadable.
inline double ResidentMegabytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      double kilobytes = 0;
      in >> kilobytes;
      return kilobytes / 1024;
    }
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

// The 1-minute load average.
inline double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace bench
