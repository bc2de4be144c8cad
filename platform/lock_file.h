// The single-instance guard: an exclusive lock on a file in the data folder
// that holds the running instance's process id. The lock goes with the
// process, so a crashed instance never leaves a stale guard behind.
//
// The lock is a POSIX record lock, so that the system itself names the
// process that holds it: the id written in the file is for people, and may
// be stale or edited; holder_pid() never reads it. Such a lock belongs to
// the process: one LockFile per path in a process, and nothing else of the
// process may open and close the file (closing any descriptor of it
// releases the lock). A child of fork does not hold it.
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

  // Takes the lock and writes this process's id into the file (when it
  // cannot, on a full disk, the file stays empty). When another
  // process holds it, holder_pid() is that process's id as the system tells
  // it (0 when it cannot: the holder is in another pid namespace, or let
  // go meanwhile). kError leaves errno set.
  Result Acquire(const std::string& path);
  void Release();

  pid_t holder_pid() const { return holder_pid_; }

 private:
  int fd_ = -1;
  pid_t holder_pid_ = 0;
};

}  // namespace platform
