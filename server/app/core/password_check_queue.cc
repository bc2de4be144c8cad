/*
 * Hands checks from the owner's thread to the pool through two structures under one lock: a queue
 * of checks per address, and the addresses in the order of their turns. Posting wakes a thread,
 * which takes the front address's first check and runs it unlocked. Destruction empties both
 * structures, then joins the threads.
 */
#include "server/app/core/password_check_queue.h"

#include <pthread.h>

#include <system_error>

namespace server {

PasswordCheckQueue::PasswordCheckQueue(size_t threads) : wanted_(threads) {}

PasswordCheckQueue::~PasswordCheckQueue() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    // Dropped outside the lock: a check's parts may take time to go.
    for (auto& [address, checks] : by_address_)
      for (auto& check : checks) dropped.push_back(std::move(check));
    by_address_.clear();
    turns_.clear();
    queued_ = 0;
  }
  wake_.notify_all();
  // Joined without the lock, which a waking thread needs in order to see stopping_.
  for (std::thread& thread : threads_) thread.join();
}

bool PasswordCheckQueue::Start() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Counting from the threads already made lets a repeated call add just those still lacking.
  for (size_t i = threads_.size(); i < wanted_; ++i) {
    try {
      threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      break;  // fewer threads than wanted
    }
  }
  return !threads_.empty();
}

void PasswordCheckQueue::Post(const std::string& address, std::function<void()> check) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  {
    std::lock_guard<std::mutex> hold(lock_);
    std::deque<std::function<void()>>& checks = by_address_[address];
    // An address stands in turns_ once, exactly while it has checks queued; a second entry would
    // give it two turns per round.
    if (checks.empty()) turns_.push_back(address);
    checks.push_back(std::move(check));
    ++queued_;
  }
  wake_.notify_one();
}

size_t PasswordCheckQueue::queued() const {
  std::lock_guard<std::mutex> hold(lock_);
  return queued_;
}

// Needs a non-empty turns_. With a1, a2 and b1 queued it takes a1 and puts "a" behind "b", so b1
// comes next.
std::function<void()> PasswordCheckQueue::TakeLocked() {
  const std::string address = std::move(turns_.front());
  turns_.pop_front();
  auto it = by_address_.find(address);
  std::function<void()> check = std::move(it->second.front());
  it->second.pop_front();
  if (it->second.empty())
    by_address_.erase(it);
  else
    turns_.push_back(address);  // its next check waits for the others' turns
  --queued_;
  return check;
}

void PasswordCheckQueue::Run() {
  pthread_setname_np(pthread_self(), "Login");
  for (;;) {
    std::function<void()> check;
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [this] { return stopping_ || !turns_.empty(); });
      if (stopping_) return;
      check = TakeLocked();
    }
    check();
  }
}

}  // namespace server
