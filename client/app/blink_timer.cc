#include "client/app/blink_timer.h"

#include <memory>
#include <vector>

#include "common/base/exit_callback.h"

namespace app {
namespace {

std::unique_ptr<BlinkTimer>& TimerSlot() {
  static std::unique_ptr<BlinkTimer> timer;
  return timer;
}

}  // namespace

BlinkListener::~BlinkListener() {
  // Only when the timer exists: a listener's end never makes it.
  if (BlinkTimer* timer = BlinkTimer::existing()) timer->RemoveListener(this);
}

BlinkTimer::BlinkTimer() { timer_.Start(kBlinkIntervalMs); }

BlinkTimer::~BlinkTimer() = default;

BlinkTimer& BlinkTimer::Instance() {
  std::unique_ptr<BlinkTimer>& slot = TimerSlot();
  if (!slot) {
    slot.reset(new BlinkTimer());
    base::RegisterExitCallback([] { TimerSlot().reset(); });
  }
  return *slot;
}

BlinkTimer* BlinkTimer::existing() { return TimerSlot().get(); }

bool BlinkTimer::Phase() { return Instance().phase_; }

void BlinkTimer::AddListener(BlinkListener* listener) { Instance().listeners_.insert(listener); }

void BlinkTimer::RemoveListener(BlinkListener* listener) { Instance().listeners_.erase(listener); }

void BlinkTimer::OnTick() {
  phase_ = !phase_;
  // A listener may leave (or others) while it is told: walk a copy and skip
  // those no longer registered.
  const std::vector<BlinkListener*> listeners(listeners_.begin(), listeners_.end());
  for (BlinkListener* listener : listeners) {
    if (listeners_.count(listener)) listener->OnBlink(phase_);
  }
}

}  // namespace app
