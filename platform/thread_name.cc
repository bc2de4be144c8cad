/*
 * Cuts the name to 15 bytes first, because pthread_setname_np fails with ERANGE on longer ones.
 */
#include "platform/thread_name.h"

#include <pthread.h>

#include <cstring>

namespace platform {

void SetThreadName(const char* name) {
  char buffer[16];
  std::strncpy(buffer, name, sizeof buffer - 1);
  buffer[sizeof buffer - 1] = '\0';
  pthread_setname_np(pthread_self(), buffer);
}

}  // namespace platform
