// Clean-up at the end of a program's life, newest first: lazily created
// singletons register their own destruction here when they are first made,
// so they go in the reverse order of their making, at a moment the program
// chooses (the client's, before its connection and its toolkit go).
//
// Constructing an ExitCallbackStack makes it the innermost stack of the
// process; destroying it runs its callbacks, the most recently registered
// first (a callback may register another, which runs too), and makes the
// previous stack innermost again. Tests make a stack of their own to get a
// clean slate.
//
// Thread contract: stacks are made and destroyed on one thread; register
// from that thread.
#pragma once

#include <functional>
#include <vector>

#include "common/base/sequence_checker.h"

namespace base {

class ExitCallbackStack {
 public:
  ExitCallbackStack();
  ~ExitCallbackStack();
  ExitCallbackStack(const ExitCallbackStack&) = delete;
  ExitCallbackStack& operator=(const ExitCallbackStack&) = delete;

  void Register(std::function<void()> callback);
  // Runs the callbacks now, newest first, and forgets them.
  void RunCallbacks();

 private:
  ExitCallbackStack* previous_;
  std::vector<std::function<void()>> callbacks_;

  SEQUENCE_CHECKER(sequence_checker_);
};

// Pushes a callback on the innermost stack. Returns false, keeping nothing,
// when no stack exists: the caller then cleans up for itself.
bool RegisterExitCallback(std::function<void()> callback);

}  // namespace base
