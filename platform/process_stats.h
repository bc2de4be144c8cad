// The load figures the server publishes about itself: the CPU time its
// process has used and how much of the machine's memory is in use; and
// whether a debugger watches the process.
//
// Thread contract: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// User plus system CPU time of the whole process, in 100 ns units.
uint64_t ProcessCpuTime();

// Physical memory in use as a whole percentage (0..100) of all of it:
// MemTotal less MemAvailable (MemFree on kernels without it) of
// /proc/meminfo. Nothing when the file cannot be read or lacks the figures.
std::optional<uint32_t> MemoryLoadPercent();

// True when a tracer (a debugger) is attached: a TracerPid other than 0 in
// /proc/self/status.
bool IsDebuggerAttached();

}  // namespace platform
