// Debug-build checks of a thread contract: objects that belong to a message
// loop (the loop, its timers and watches, the sessions on it) are used only
// on that loop's thread. A use from another thread aborts at once with the
// place that broke the contract, instead of corrupting state that has no
// lock. Release builds (NDEBUG) compile the checks to nothing.
//
//   DCHECK_ON_LOOP_THREAD(loop_);  // loop_ may be null: nothing to check
#pragma once

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace base::internal {

[[noreturn]] inline void ThreadCheckFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: thread check failed: %s is used off its loop's thread\n", file,
               line, what);
  std::fflush(stderr);
  std::abort();
}

// Loop is the message loop type; a template so that this header needs none.
template <class Loop>
inline void CheckOnLoopThread(const Loop* loop, const char* what, const char* file, int line) {
  if (loop != nullptr && loop->thread_id() != std::this_thread::get_id())
    ThreadCheckFailed(what, file, line);
}

}  // namespace base::internal

#ifdef NDEBUG
// Unevaluated: the loop member stays referenced, so a member kept only for
// the check draws no unused-field warning.
#define DCHECK_ON_LOOP_THREAD(loop) static_cast<void>(sizeof(loop))
#else
#define DCHECK_ON_LOOP_THREAD(loop) \
  ::base::internal::CheckOnLoopThread((loop), #loop, __FILE__, __LINE__)
#endif
