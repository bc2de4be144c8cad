// The process's limit on open descriptors (RLIMIT_NOFILE). Every connection
// of a server holds one, and the usual soft limit (1024) is far below what
// the system allows a process; a server raises its soft limit to the hard
// one at start, and may keep a few descriptors in reserve for when the
// limit is reached all the same.
//
// Thread contract: any thread; the limit is the whole process's.
#pragma once

#include <cstdint>

namespace platform {

struct DescriptorLimit {
  uint64_t before = 0;  // the soft limit found
  uint64_t after = 0;   // the soft limit now
  int error = 0;        // errno of a raise that failed (the limit then stays)
};

// Raises the soft limit to the hard one.
DescriptorLimit RaiseDescriptorLimit();

// A descriptor that only holds a place (on /dev/null, close-on-exec), kept in
// reserve and closed to give the place back; -1 when none can be opened.
int OpenSpareDescriptor();

}  // namespace platform
