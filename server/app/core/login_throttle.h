// Slower answers to repeated failed logins from one peer address, so that
// guessing passwords costs time while no user is ever locked out: the n-th
// failure in a row from an address is answered after 250 ms x 2^(n-1), at
// most 8 s; a success from the address starts it over, and the right
// password is always answered at once. The connection waits for the answer;
// nothing sleeps.
//
// The table is bounded: an address is forgotten 15 minutes after its last
// failure, and past 4096 addresses the expired ones go, then the one whose
// last failure is oldest.
//
// Thread contract: the owner's thread; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "common/base/message_loop.h"
#include "common/base/ticks.h"

namespace server {

class LoginThrottle {
 public:
  static constexpr int64_t kFirstDelayMs = 250;
  static constexpr int64_t kMaxDelayMs = 8000;
  static constexpr int64_t kForgetAfterMs = 15 * 60 * 1000;
  static constexpr size_t kMaxAddresses = 4096;

  // How long the answer to the failures-th failure in a row waits.
  static int64_t DelayFor(uint32_t failures);

  // A failed login from `address` at `now`: its place in the row, out, and
  // how long its answer waits (ms).
  int64_t Failed(const std::string& address, base::Ticks now, uint32_t* failures);
  // A successful login from `address`: it starts over.
  void Succeeded(const std::string& address);

  // The failures in a row counted for the address at `now`.
  uint32_t failures(const std::string& address, base::Ticks now) const;
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint32_t failures = 0;
    base::Ticks last;
  };

  static bool Expired(const Entry& entry, base::Ticks now);
  // Makes room for one more address.
  void MakeRoom(base::Ticks now);

  std::unordered_map<std::string, Entry> entries_;
  // The loop of the owner's thread (debug builds check it).
  base::IoMessageLoop* const loop_ = base::IoMessageLoop::Current();
};

}  // namespace server
