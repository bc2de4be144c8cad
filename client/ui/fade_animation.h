// A 150 ms progress animation: every 50 ms the target hears how far it got
// (percent), and once the time is up it hears that it finished. It starts
// when it is made, on the current thread's loop; destroying it stops it.
//
// Thread contract: the thread whose loop it runs on; the target outlives
// the animation.
#pragma once

#include <cstdint>

#include "common/base/message_loop.h"
#include "common/base/ticks.h"

namespace ui {

class FadeAnimationTarget {
 public:
  virtual ~FadeAnimationTarget() = default;
  virtual void OnProgress(int32_t percent) = 0;
  virtual void OnFinished() = 0;
};

class FadeAnimation {
 public:
  static constexpr int64_t kDurationMs = 150;
  static constexpr uint32_t kPeriodMs = 50;

  explicit FadeAnimation(FadeAnimationTarget* target);

  bool finished() const { return !timer_.IsRunning(); }

 private:
  void OnTick();

  FadeAnimationTarget* target_;
  base::Ticks start_;
  base::MethodTimer<FadeAnimation> timer_{this, &FadeAnimation::OnTick};
};

}  // namespace ui
