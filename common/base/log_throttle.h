// A fault that a peer or a line may repeat at any rate, logged at most once
// a period: the first after a quiet period has a line of its own, the rest
// are counted, and the count goes out with the first event a period after
// the last line, and when the owner is done, so that the lines and the
// counts make up every fault however fast they come.
//
// It only decides; the owner writes the lines. Times are milliseconds of the
// owner's monotonic clock. Thread contract: the owner's thread.
#pragma once

#include <cstdint>
#include <optional>

namespace base {

class LogThrottle {
 public:
  explicit LogThrottle(int64_t period_ms) : period_ms_(period_ms) {}

  // `count` faults at `now`, one event: true when it has a line of its own
  // (written by the caller, which tells the count there when it is more
  // than one), false when they are counted.
  bool Note(int64_t now, uint32_t count = 1) {
    if (Counting(now)) {
      unlogged_ += count;
      return false;
    }
    logged_ms_ = now;
    return true;
  }
  // A fault at `now` would be counted, not written.
  bool Counting(int64_t now) const { return logged_ms_ && now - *logged_ms_ < period_ms_; }
  // An event at `now`: the count of the faults not written, taken, once a
  // period has passed since the last line (the count's line becomes the
  // last line); else 0.
  uint32_t TakeDue(int64_t now) {
    if (unlogged_ == 0 || now - *logged_ms_ < period_ms_) return 0;
    return TakeAll(now);
  }
  // The owner is done: the count of the faults not written, taken.
  uint32_t TakeAll(int64_t now) {
    const uint32_t count = unlogged_;
    if (count != 0) logged_ms_ = now;
    unlogged_ = 0;
    return count;
  }
  uint32_t unlogged() const { return unlogged_; }

 private:
  int64_t period_ms_;
  uint32_t unlogged_ = 0;
  std::optional<int64_t> logged_ms_;  // the last line's time; none yet
};

}  // namespace base
