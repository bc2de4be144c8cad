// Writes one report when the process crashes (a fault signal, abort, or
// std::terminate) and then lets the process end as the default action would.
//
// The report is a text file "<prefix>_YYYYMMDD_HHMMSS.dmp" (local time) in
// the given folder: the signal and fault address, the thread, a backtrace and
// the memory map. Only the first crash writes; a crash while writing, or a
// second thread crashing, ends the process without a second report.
//
// The handler runs on an alternate stack so that a stack overflow is
// reported too; each thread that wants that calls UseCrashStackOnThisThread.
#pragma once

#include <string>

namespace platform {

// Installs the handlers; call once from main, before other threads start.
// The folder is created at the time of the crash when it is missing.
void InstallCrashReporter(const std::string& folder, const std::string& prefix);

// A function the crash handler calls before it writes the report (log
// sinks write out the lines they still hold). It must do only what is safe
// in a signal handler; null: none. Any thread, any time.
void SetCrashFlushHook(void (*hook)());

// Gives the calling thread an alternate signal stack for the rest of its life.
void UseCrashStackOnThisThread();

// The name of the report that a crash at file time `when` would write
// (exposed for tests).
std::string CrashReportName(const std::string& prefix, long long unix_seconds,
                            long utc_offset_seconds);

}  // namespace platform
