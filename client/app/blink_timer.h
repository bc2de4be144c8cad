// The blink of things with unacknowledged events: one process-wide timer
// flips a phase every 300 ms and tells every registered listener, in the
// order of their addresses. A listener leaves the timer when it is
// destroyed, so nothing is told after its end.
//
// The timer is made on first use (Phase, AddListener, RemoveListener) and
// runs until the exit callbacks run; it registers its destruction on the
// innermost exit callback stack.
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

// The blink period.
inline constexpr uint32_t kBlinkIntervalMs = 300;

class BlinkListener {
 public:
  virtual ~BlinkListener();
  virtual void OnBlink(bool phase) = 0;
};

class BlinkTimer {
 public:
  static bool Phase();
  static void AddListener(BlinkListener* listener);
  static void RemoveListener(BlinkListener* listener);

  // The timer when it exists (for tests); null before first use and after
  // the exit callbacks ran.
  static BlinkTimer* existing();
  size_t listener_count() const { return listeners_.size(); }

  ~BlinkTimer();

 private:
  BlinkTimer();
  static BlinkTimer& Instance();
  void OnTick();

  bool phase_ = false;
  std::set<BlinkListener*> listeners_;
  base::MethodTimer<BlinkTimer> timer_{this, &BlinkTimer::OnTick};
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace app
