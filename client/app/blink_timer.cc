/*
 * Keeps the timer's set and each listener's back pointer in step, so whichever side is destroyed
 * first unhooks itself from the other.
 */
#include "client/app/blink_timer.h"

#include <vector>

namespace app {

BlinkListener::~BlinkListener() {
  if (timer_ != nullptr) timer_->RemoveListener(this);
}

BlinkTimer::~BlinkTimer() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (BlinkListener* listener : listeners_) listener->timer_ = nullptr;
}

void BlinkTimer::AddListener(BlinkListener* listener) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The destructor leaves just one timer, so staying in the old set would leave a dangling pointer
  // there.
  if (listener->timer_ != nullptr && listener->timer_ != this)
    listener->timer_->RemoveListener(listener);
  listener->timer_ = this;
  listeners_.insert(listener);
  if (!timer_.IsRunning()) timer_.Start(kBlinkIntervalMs);
}

void BlinkTimer::RemoveListener(BlinkListener* listener) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A listener of another timer erases nothing here and keeps its link.
  if (listeners_.erase(listener) != 0) listener->timer_ = nullptr;
}

void BlinkTimer::OnTick() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  phase_ = !phase_;
  // A listener may leave (or others) while it is told: walk a copy and skip
  // those no longer registered.
  const std::vector<BlinkListener*> listeners(listeners_.begin(), listeners_.end());
  for (BlinkListener* listener : listeners) {
    // The lookup compares addresses alone, so a listener destroyed earlier in this pass is not
    // dereferenced.
    if (listeners_.count(listener)) listener->OnBlink(phase_);
  }
}

}  // namespace app
