// A call of a member function posted to a message loop that its owner can
// still take back: a reaction deferred to a later pass (show a dialog after
// a notification, relayout once after many changes) must not run on an
// object that went away, and a newer request replaces an older one.
//
// The owner keeps a PendingCall as a member. Post queues object->method() on
// the loop; posting again cancels the call still waiting; Cancel, or the
// PendingCall's destruction, clears the waiting call's object, and the task
// then does nothing when the loop runs it.
//
// Thread contract: the PendingCall and the object belong to the loop's
// thread; Post is called there.
#pragma once

#include <memory>

#include "common/base/message_loop.h"

namespace base {

template <class T>
class PendingCall {
 public:
  using Method = void (T::*)();

  PendingCall() = default;
  ~PendingCall() { Cancel(); }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  void Post(IoMessageLoop* loop, T* object, Method method) {
    Cancel();
    state_ = std::make_shared<State>(State{object, method});
    loop->PostTask(std::make_unique<CallTask>(state_));
  }

  void Cancel() {
    if (state_) state_->object = nullptr;
    state_.reset();
  }

  // A posted call has not run and is not cancelled.
  bool IsPending() const { return state_ && state_->object != nullptr; }

 private:
  struct State {
    T* object;  // null once cancelled or run
    Method method;
  };

  class CallTask : public Task {
   public:
    explicit CallTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void Run() override {
      T* object = state_->object;
      if (object == nullptr) return;
      state_->object = nullptr;  // ran: no longer pending
      (object->*state_->method)();
    }

   private:
    std::shared_ptr<State> state_;
  };

  std::shared_ptr<State> state_;
};

}  // namespace base
