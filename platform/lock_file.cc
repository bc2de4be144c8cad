#include "platform/lock_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

LockFile::~LockFile() { Release(); }

LockFile::Result LockFile::Acquire(const std::string& path) {
  Release();
  holder_pid_ = 0;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Result::kError;
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  // A holder that lets go between the try and the question is tried again.
  for (int attempt = 0; fcntl(fd, F_SETLK, &whole) != 0; ++attempt) {
    const int error = errno;
    if (error != EACCES && error != EAGAIN) {
      close(fd);
      errno = error;
      return Result::kError;
    }
    struct flock holder = whole;
    if (fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) {
      holder_pid_ = holder.l_pid;
    } else if (attempt < 3) {
      continue;
    }
    close(fd);
    return Result::kHeldByOther;
  }
  // The id is for people: a full disk, where it cannot be written, holds up
  // no start, and the file then stays empty.
  char text[32];
  int length = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
  if (ftruncate(fd, 0) == 0 && pwrite(fd, text, length, 0) != length) {
    [[maybe_unused]] int r = ftruncate(fd, 0);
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
