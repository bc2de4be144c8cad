/*
 * Reads a file through one descriptor, so the type and size checks and the bytes concern the same
 * file even when the path is replaced meanwhile. The two text functions only word a message;
 * DanglingLinkText looks at the path afresh.
 */
#include "platform/read_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace platform {

int ReadRegularFile(const std::string& path, size_t max_size, std::string* bytes) {
  bytes->clear();
  // O_NOCTTY keeps a terminal found at this path from becoming the controlling terminal of the
  // process.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info;
  int error = 0;
  if (fstat(fd, &info) != 0)
    error = errno;
  else if (!S_ISREG(info.st_mode))
    error = kNotRegularFile;
  else if (static_cast<uint64_t>(info.st_size) > max_size)
    error = kFileTooLarge;
  if (error == 0) {
    // Room for the size the file has now and one byte more, so that the
    // usual read needs no second buffer; a file that grows gets more room
    // up to one byte past the bound.
    bytes->resize(static_cast<size_t>(info.st_size) + 1);
    size_t filled = 0;
    for (;;) {
      // A full buffer means there may be more. With max_size 100, a file of 40 bytes that keeps
      // growing gets buffers of 41, 82 and 101 bytes; filling the last one is kFileTooLarge.
      if (filled == bytes->size()) {
        if (filled > max_size) {
          error = kFileTooLarge;
          break;
        }
        bytes->resize(std::min(max_size + 1, filled * 2));
      }
      const ssize_t n = read(fd, bytes->data() + filled, bytes->size() - filled);
      if (n > 0) {
        filled += static_cast<size_t>(n);
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        error = errno;
        break;
      }
    }
    // Cuts off the spare byte, and more when the file shrank after fstat.
    bytes->resize(filled);
  }
  close(fd);
  if (error != 0) bytes->clear();
  return error;
}

std::string ReadFileErrorText(int error, size_t max_size) {
  switch (error) {
    case 0:
      return "was read";
    case kNotRegularFile:
      return "is not a regular file";
    case kFileTooLarge:
      return "is larger than " + std::to_string(max_size) + " bytes";
    default:
      return std::string("cannot be read: ") + strerror(error);
  }
}

std::string DanglingLinkText(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return {};
  // Errors such as EACCES do not prove that the target is missing, so they give no text.
  if (stat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR)) return {};
  char target[PATH_MAX] = {};
  // readlink adds no terminating zero; its result is the length.
  const ssize_t size = readlink(path.c_str(), target, sizeof target - 1);
  return "is a link to " + (size > 0 ? std::string(target, static_cast<size_t>(size)) : "?") +
         ", which does not exist";
}

}  // namespace platform
