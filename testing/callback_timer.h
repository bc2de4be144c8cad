// A timer for loop tests that calls a function and counts its firings.
//
// Thread contract: the loop's thread, as every timer.
#pragma once

#include <functional>
#include <utility>

#include "common/base/message_loop.h"

namespace test_support {

class CallbackTimer : public base::Timer {
 public:
  explicit CallbackTimer(std::function<void()> fn = nullptr) : fn_(std::move(fn)) {}
  int fired = 0;

 protected:
  void OnTimer() override {
    ++fired;
    if (fn_) fn_();
  }

 private:
  std::function<void()> fn_;
};

}  // namespace test_support
