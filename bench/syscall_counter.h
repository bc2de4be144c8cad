// Counts the system calls of the process, for benchmarks that report them per
// message: a perf counter on the kernel's raw_syscalls:sys_enter tracepoint,
// opened on the calling thread and inherited by every thread it starts
// afterwards (so make it before the benchmark's threads). Every call counts:
// reads, writes, epoll waits, futex wake-ups.
//
// Where the kernel does not let the process count (no tracefs, perf events
// not permitted), ok() is false and Count() answers 0; benchmarks then leave
// the figure out.
//
// Thread contract: made, read and destroyed on one thread.
#pragma once

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace bench {

class SyscallCounter {
 public:
  SyscallCounter() {
    uint64_t id = 0;
    for (const char* path : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                             "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
      if (FILE* file = fopen(path, "r")) {
        unsigned long long value = 0;
        if (fscanf(file, "%llu", &value) == 1) id = value;
        fclose(file);
        if (id != 0) break;
      }
    }
    if (id == 0) return;
    perf_event_attr attr{};
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.size = sizeof attr;
    attr.config = id;
    attr.inherit = 1;
    attr.disabled = 0;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  ~SyscallCounter() {
    if (fd_ >= 0) close(fd_);
  }
  SyscallCounter(const SyscallCounter&) = delete;
  SyscallCounter& operator=(const SyscallCounter&) = delete;

  bool ok() const { return fd_ >= 0; }
  // The calls made since the counter was opened, by this thread and the
  // threads it started since.
  uint64_t Count() const {
    uint64_t value = 0;
    if (fd_ < 0 || read(fd_, &value, sizeof value) != sizeof value) return 0;
    return value;
  }

 private:
  int fd_ = -1;
};

}  // namespace bench
