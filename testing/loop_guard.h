// A time limit for a test that runs a message loop: when the limit passes
// before the guard is destroyed, the test fails at the line that armed the
// guard and the loop's innermost run is ended, so a test that waits for
// something that never comes fails there instead of hanging until the CTest
// time-out.
//
// Thread contract: made, fired and destroyed on the loop's thread.
#pragma once

#include <cstdint>

#include "common/base/message_loop.h"
#include "gtest/gtest.h"

namespace test_support {

class LoopGuard : public base::Timer {
 public:
  // Arms the guard on `loop`, which must be the calling thread's loop.
  LoopGuard(base::IoMessageLoop* loop, uint32_t limit_ms,
            const char* file = __builtin_FILE(), int line = __builtin_LINE())
      : loop_(loop), limit_ms_(limit_ms), file_(file), line_(line) {
    Start(limit_ms);
  }

  bool fired() const { return fired_; }

 protected:
  void OnTimer() override {
    Stop();
    fired_ = true;
    ADD_FAILURE_AT(file_, line_) << "the loop ran past the guard's limit of " << limit_ms_
                                 << " ms";
    loop_->Quit();
  }

 private:
  base::IoMessageLoop* loop_;
  uint32_t limit_ms_;
  const char* file_;
  int line_;
  bool fired_ = false;
};

}  // namespace test_support
