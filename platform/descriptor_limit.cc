/*
 * Raises the soft descriptor limit to the hard one and opens placeholder descriptors.
 */
#include "platform/descriptor_limit.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <cerrno>

namespace platform {

DescriptorLimit RaiseDescriptorLimit() {
  DescriptorLimit result;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    result.error = errno;
    return result;
  }
  // Both fields are set before the raise, so a setrlimit that fails reports after equal to before,
  // along with its errno.
  result.before = result.after = limit.rlim_cur;
  if (limit.rlim_cur == limit.rlim_max) return result;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    result.error = errno;
    return result;
  }
  result.after = limit.rlim_cur;
  return result;
}

int OpenSpareDescriptor() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace platform
