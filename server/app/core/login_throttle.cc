/*
 * Counts failed logins per address and turns the count into a delay that doubles up to a cap.
 * Failed adds to the count and returns the delay, Succeeded drops the address, and an entry whose
 * last failure is kForgetAfterMs old counts as none. Nothing here waits.
 */
#include "server/app/core/login_throttle.h"

#include <algorithm>

namespace server {

int64_t LoginThrottle::DelayFor(uint32_t failures) {
  if (failures == 0) return 0;
  int64_t delay = kFirstDelayMs;
  // Three failures give four times kFirstDelayMs, if the cap allows. Stopping at the cap keeps a
  // huge count from overflowing the delay.
  for (uint32_t n = 1; n < failures && delay < kMaxDelayMs; ++n) delay *= 2;
  return std::min(delay, kMaxDelayMs);
}

bool LoginThrottle::Expired(const Entry& entry, base::Ticks now) {
  return now.DeltaMilliseconds(entry.last) >= kForgetAfterMs;
}

int64_t LoginThrottle::Failed(const std::string& address, base::Ticks now, uint32_t* failures) {
  DCHECK_ON_LOOP_THREAD(loop_);
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    if (entries_.size() >= kMaxAddresses) MakeRoom(now);
    it = entries_.emplace(address, Entry{}).first;
  } else if (Expired(it->second, now)) {
    it->second.failures = 0;
  }
  Entry& entry = it->second;
  // Wrapping to 0 would take the delay away.
  if (entry.failures < UINT32_MAX) ++entry.failures;
  entry.last = now;
  *failures = entry.failures;
  return DelayFor(entry.failures);
}

void LoginThrottle::Succeeded(const std::string& address) {
  DCHECK_ON_LOOP_THREAD(loop_);
  entries_.erase(address);
}

uint32_t LoginThrottle::failures(const std::string& address, base::Ticks now) const {
  DCHECK_ON_LOOP_THREAD(loop_);
  auto it = entries_.find(address);
  if (it == entries_.end() || Expired(it->second, now)) return 0;
  return it->second.failures;
}

void LoginThrottle::MakeRoom(base::Ticks now) {
  // An address still remembered is dropped only when no expired entry frees a place.
  std::erase_if(entries_, [now](const auto& item) { return Expired(item.second, now); });
  if (entries_.size() < kMaxAddresses) return;
  auto earlier = [](const auto& a, const auto& b) {
    return a.second.last.nanoseconds < b.second.last.nanoseconds;
  };
  auto oldest = std::min_element(entries_.begin(), entries_.end(), earlier);
  entries_.erase(oldest);
}

}  // namespace server
