/*
 * Takes the CPU time from getrusage and the other figures from text files under /proc, read line
 * by line with sscanf. Nothing is kept between calls, so each call reads its figures anew. A
 * source that cannot be read gives 0, nothing or false, depending on the function.
 */
#include "platform/process_stats.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// A second is 10,000,000 units and a microsecond is 10, so 1 s and 500 us give 10,005,000.
uint64_t ToFileTimeUnits(const timeval& tv) {
  return uint64_t(tv.tv_sec) * 10'000'000ULL + uint64_t(tv.tv_usec) * 10ULL;
}

}  // namespace

uint64_t ProcessCpuTime() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return ToFileTimeUnits(usage.ru_utime) + ToFileTimeUnits(usage.ru_stime);
}

std::optional<uint32_t> MemoryLoadPercent() {
  FILE* file = std::fopen("/proc/meminfo", "re");
  if (!file) return std::nullopt;
  // Lines "Name:   <number> kB"; the figures are all in the same unit.
  unsigned long long total = 0, available = 0, free = 0;
  bool have_total = false, have_available = false, have_free = false;
  char line[256];
  while (std::fgets(line, sizeof line, file)) {
    unsigned long long value = 0;
    if (std::sscanf(line, "MemTotal: %llu", &value) == 1)
      total = value, have_total = true;
    else if (std::sscanf(line, "MemAvailable: %llu", &value) == 1)
      available = value, have_available = true;
    else if (std::sscanf(line, "MemFree: %llu", &value) == 1)
      free = value, have_free = true;
  }
  std::fclose(file);
  if (!have_available) available = free;
  if (!have_total || total == 0 || !(have_available || have_free)) return std::nullopt;
  // Keeps the unsigned subtraction below from wrapping round to a huge number.
  if (available > total) available = total;
  // The division rounds down: total 8000 and available 3000 give 500000 / 8000 = 62.
  return static_cast<uint32_t>((total - available) * 100 / total);
}

bool IsDebuggerAttached() {
  FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return false;
  char line[256];
  long tracer = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "TracerPid: %ld", &tracer) == 1) break;
  }
  std::fclose(status);
  return tracer != 0;
}

}  // namespace platform
