// The single-instance guard: an exclusive lock on a file in the data folder
// that holds the running instance's process id. The lock goes with the
// process, so a crashed instance never leaves a stale guard behind.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

class LockFile {
 public:
  enum class Result { kAcquired, kHeldByOther, kError };

  LockFile() = default;
  ~LockFile();  // Release
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Takes the lock and writes this process's id into the file. When another
  // process holds it, holder_pid() is that process's id as written in the
  // file (0 when unreadable). kError leaves errno set.
  Result Acquire(const std::string& path);
  void Release();

  pid_t holder_pid() const { return holder_pid_; }

 private:
  int fd_ = -1;
  pid_t holder_pid_ = 0;
};

}  // namespace platform
