#include "client/ui/fade_animation.h"

namespace ui {

FadeAnimation::FadeAnimation(FadeAnimationTarget* target)
    : target_(target), start_(base::Ticks::Now()) {
  timer_.Start(kPeriodMs);
}

void FadeAnimation::OnTick() {
  const int64_t elapsed = base::Ticks::Now().DeltaMilliseconds(start_);
  if (elapsed < kDurationMs) {
    target_->OnProgress(static_cast<int32_t>(elapsed * 100 / kDurationMs));
    return;
  }
  // Stopped first: the target may destroy the animation.
  timer_.Stop();
  target_->OnFinished();
}

}  // namespace ui
