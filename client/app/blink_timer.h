// The blink of things with unacknowledged events: a timer flips a phase
// every 300 ms and tells every registered listener, in the order of their
// addresses. The program owns one and hands it to the views; a listener
// leaves the timer when it is destroyed, so nothing is told after its end,
// and a timer that ends first forgets its listeners.
//
// The timer starts with its first listener (on the calling thread's loop)
// and runs until it is destroyed.
//
// Thread contract: the user-interface thread, whose message loop runs the
// timer. Listeners may add or remove listeners (themselves too) inside
// OnBlink; one added there waits for the next flip.
#pragma once

#include <cstdint>
#include <set>

#include "common/base/message_loop.h"
#include "common/base/sequence_checker.h"

namespace app {

class BlinkTimer;

// The blink period.
inline constexpr uint32_t kBlinkIntervalMs = 300;

class BlinkListener {
 public:
  virtual ~BlinkListener();
  virtual void OnBlink(bool phase) = 0;

 private:
  friend class BlinkTimer;
  // The timer it is registered with, else null.
  BlinkTimer* timer_ = nullptr;
};

class BlinkTimer {
 public:
  BlinkTimer() = default;
  // Its listeners are told nothing more.
  ~BlinkTimer();
  BlinkTimer(const BlinkTimer&) = delete;
  BlinkTimer& operator=(const BlinkTimer&) = delete;

  // Off until the first flip.
  bool phase() const { return phase_; }
  // Once only per listener; starts the timer on the first. A listener
  // belongs to one timer at a time.
  void AddListener(BlinkListener* listener);
  void RemoveListener(BlinkListener* listener);
  size_t listener_count() const { return listeners_.size(); }

 private:
  void OnTick();

  bool phase_ = false;
  std::set<BlinkListener*> listeners_;
  base::MethodTimer<BlinkTimer> timer_{this, &BlinkTimer::OnTick};
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace app
