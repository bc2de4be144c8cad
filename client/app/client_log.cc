/*
 * Passes the format and its arguments on unformatted, to the installed writer or else to the main
 * logger; exactly one of them reads the argument list.
 */
#include "client/app/client_log.h"

#include "common/base/logging.h"

namespace app {
namespace {

LogLineWriter g_writer = nullptr;

}  // namespace

void SetLogLineWriter(LogLineWriter writer) { g_writer = writer; }

void LogPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (g_writer != nullptr) {
    g_writer(format, args);
  } else if (base::LogTarget* logger = base::MainLogger()) {
    logger->WriteV(format, args);
  }
  va_end(args);
}

}  // namespace app
