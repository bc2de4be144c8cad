// The password digests of logins, off "Main": a small pool of threads
// ("Login") computes them. A digest costs milliseconds, and a flood of
// wrong passwords brings one per connection; the checks queued are taken in
// turns by peer address (one of each address in the order the addresses
// came, then the next of each), so that an address that floods delays the
// check of another by at most one of its own per turn.
//
// Thread contract: Start, Post and destruction on the owner's thread; the
// checks run on the pool's threads and must post what they find back to the
// owner themselves.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/base/sequence_checker.h"

namespace server {

class PasswordCheckQueue {
 public:
  // Two threads: logins are few, and the checks of a flood must not take
  // every core from the live work.
  static constexpr size_t kThreads = 2;

  explicit PasswordCheckQueue(size_t threads = kThreads);
  // The checks still queued are dropped unrun; those running finish first.
  ~PasswordCheckQueue();
  PasswordCheckQueue(const PasswordCheckQueue&) = delete;
  PasswordCheckQueue& operator=(const PasswordCheckQueue&) = delete;

  // Starts the threads; false when not one could be made.
  bool Start();
  // Queues a check of a login from `address`.
  void Post(const std::string& address, std::function<void()> check);

  size_t threads() const { return threads_.size(); }
  // Checks queued and not yet taken.
  size_t queued() const;

 private:
  void Run();
  // The next check in turn; the lock is held.
  std::function<void()> TakeLocked();

  const size_t wanted_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::unordered_map<std::string, std::deque<std::function<void()>>> by_address_;
  std::deque<std::string> turns_;  // the addresses with checks queued, in turn
  size_t queued_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace server
