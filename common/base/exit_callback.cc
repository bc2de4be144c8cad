#include "common/base/exit_callback.h"

#include <utility>

namespace base {
namespace {

ExitCallbackStack* g_innermost = nullptr;

}  // namespace

ExitCallbackStack::ExitCallbackStack() : previous_(g_innermost) { g_innermost = this; }

ExitCallbackStack::~ExitCallbackStack() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  RunCallbacks();
  // Stacks end in reverse order of making; one that ends out of turn is
  // unlinked where it sits.
  if (g_innermost == this) {
    g_innermost = previous_;
    return;
  }
  for (ExitCallbackStack* s = g_innermost; s != nullptr; s = s->previous_) {
    if (s->previous_ == this) {
      s->previous_ = previous_;
      break;
    }
  }
}

void ExitCallbackStack::Register(std::function<void()> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  callbacks_.push_back(std::move(callback));
}

void ExitCallbackStack::RunCallbacks() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Taken off the stack before it runs: a callback may register more.
  while (!callbacks_.empty()) {
    std::function<void()> callback = std::move(callbacks_.back());
    callbacks_.pop_back();
    callback();
  }
}

bool RegisterExitCallback(std::function<void()> callback) {
  if (g_innermost == nullptr) return false;
  g_innermost->Register(std::move(callback));
  return true;
}

}  // namespace base
