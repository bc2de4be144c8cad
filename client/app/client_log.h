// The client's log line: LogPrintf writes one printf-style line through the
// writer the program installs (the application object prefixes the local
// time and the logged-in user and writes to the client log). Without one,
// the line goes to the process's main logger, or nowhere when there is none.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdarg>

namespace app {

using LogLineWriter = void (*)(const char* format, va_list args);

// Null puts the default back.
void SetLogLineWriter(LogLineWriter writer);

void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace app
