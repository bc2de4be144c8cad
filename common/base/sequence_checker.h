// Debug-build checks of the thread contract a class states in its header
// ("created, used and destroyed on Main", "the store's thread"): the class
// holds a checker, bound to the thread that builds it, and checks it at the
// top of each public entry. A call from another thread aborts at once with
// the entry that broke the contract, instead of corrupting state that has
// no lock; the sanitizer suite runs with these checks on. Release builds
// (NDEBUG) compile the member and the checks to nothing.
//
//   class Store {
//    public:
//     void Write(...) {
//       DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
//       ...
//     }
//    private:
//     SEQUENCE_CHECKER(sequence_checker_);
//   };
//
// A class built on one thread and used on another from then on (made on
// "Main", handed to its worker) detaches in its constructor, or where it is
// handed over: the next checked call binds it to its caller's thread.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace base {

// The thread an object belongs to. Checks from the owner are lock-free.
class SequenceChecker {
 public:
  SequenceChecker() : owner_(std::this_thread::get_id()) {}
  SequenceChecker(const SequenceChecker&) = delete;
  SequenceChecker& operator=(const SequenceChecker&) = delete;

  // True on the owner's thread; a detached checker takes the caller's
  // thread as its owner and answers true.
  bool CalledOnValidSequence() const {
    const std::thread::id current = std::this_thread::get_id();
    std::thread::id owner = owner_.load(std::memory_order_acquire);
    if (owner == current) return true;
    if (owner != std::thread::id()) return false;
    // Detached: the first caller binds it; a racing second caller sees the
    // first one's thread.
    return owner_.compare_exchange_strong(owner, current, std::memory_order_acq_rel) ||
           owner == current;
  }

  // The next checked call binds the checker to its caller's thread.
  void DetachFromSequence() { owner_.store(std::thread::id(), std::memory_order_release); }

 private:
  mutable std::atomic<std::thread::id> owner_;
};

namespace internal {

[[noreturn]] inline void SequenceCheckFailed(const char* entry, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: thread check failed: %s is called off its owner's thread\n", file,
               line, entry);
  std::fflush(stderr);
  std::abort();
}

inline void CheckSequence(const SequenceChecker& checker, const char* entry, const char* file,
                          int line) {
  if (!checker.CalledOnValidSequence()) SequenceCheckFailed(entry, file, line);
}

}  // namespace internal
}  // namespace base

#ifdef NDEBUG
// A member declaration that declares nothing, so the macro may stand where a
// member does.
#define SEQUENCE_CHECKER(name) static_assert(true, "")
#define DCHECK_CALLED_ON_VALID_SEQUENCE(name) static_cast<void>(0)
#define DETACH_FROM_SEQUENCE(name) static_cast<void>(0)
#else
#define SEQUENCE_CHECKER(name) ::base::SequenceChecker name
#define DCHECK_CALLED_ON_VALID_SEQUENCE(name) \
  ::base::internal::CheckSequence((name), __PRETTY_FUNCTION__, __FILE__, __LINE__)
#define DETACH_FROM_SEQUENCE(name) (name).DetachFromSequence()
#endif
