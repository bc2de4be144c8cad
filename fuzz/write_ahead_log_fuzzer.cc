// A write-ahead log beside the configuration file (bytes from the data
// folder, read at every start): any file is read without a crash and
// without reading past it, and what is taken of it fits in it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/write_ahead_log.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("log", MFD_CLOEXEC);
  Check(fd >= 0);
  Check(ftruncate(fd, 0) == 0);
  Check(size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  platform::LogContents contents;
  Check(platform::ReadLog("/proc/self/fd/" + std::to_string(fd), &contents) == 0);
  const size_t smallest_frame = 24 + 512;
  Check(contents.committed_frames >= 0);
  Check(contents.committed_frames == 0 ||
        32 + static_cast<size_t>(contents.committed_frames) * smallest_frame <= size);
  Check(contents.first_pages.size() <= static_cast<size_t>(contents.committed_frames));
  // The first page-1 frame's page is kept whole, and only with its header.
  Check(contents.first_page.empty() == contents.first_pages.empty());
  Check(contents.first_page.empty() || contents.first_page.size() >= smallest_frame - 24);
  Check(!contents.first_page_alone || !contents.first_page.empty());
  return 0;
}
