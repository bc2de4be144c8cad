#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {

LockFile::~LockFile() { Release(); }

LockFile::Result LockFile::Acquire(const std::string& path) {
  Release();
  holder_pid_ = 0;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Result::kError;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    if (error == EWOULDBLOCK) {
      char text[32] = {};
      ssize_t n = pread(fd, text, sizeof text - 1, 0);
      if (n > 0) holder_pid_ = static_cast<pid_t>(std::strtol(text, nullptr, 10));
      close(fd);
      return Result::kHeldByOther;
    }
    close(fd);
    errno = error;
    return Result::kError;
  }
  char text[32];
  int length = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
  if (ftruncate(fd, 0) != 0 || pwrite(fd, text, length, 0) != length) {
    int error = errno;
    close(fd);
    errno = error;
    return Result::kError;
  }
  fd_ = fd;
  return Result::kAcquired;
}

void LockFile::Release() {
  if (fd_ < 0) return;
  // Emptied rather than removed: removing would race with a new instance
  // that has opened the same name and waits for the lock.
  [[maybe_unused]] int r = ftruncate(fd_, 0);
  close(fd_);
  fd_ = -1;
}

}  // namespace platform
