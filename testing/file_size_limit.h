// A full disk for the files of this process: while a ScopedFileSizeLimit
// lives, no file of the process grows past the size given (RLIMIT_FSIZE).
// A write that would fails with EFBIG after writing what still fits, as a
// write on a full disk does, and SIGXFSZ, which would end the process, is
// ignored meanwhile.
//
// Thread contract: made and dropped on one thread; it holds for every
// thread of the process.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace test_support {

class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(uint64_t bytes) {
    getrlimit(RLIMIT_FSIZE, &before_);
    rlimit limit = before_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    handler_ = signal(SIGXFSZ, SIG_IGN);
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before_);
    signal(SIGXFSZ, handler_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

  bool ok() const { return ok_; }

 private:
  rlimit before_{};
  sighandler_t handler_ = SIG_DFL;
  bool ok_ = false;
};

}  // namespace test_support
