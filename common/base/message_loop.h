// The message loop: the only scheduler of a thread. Every thread that does
// work of its own runs one, and only one; code finds its thread's loop
// through IoMessageLoop::Current.
//
// One pass of work runs, in this order: the due timers, the callbacks of the
// descriptors that are ready, then the tasks posted from any thread (a whole
// batch, in posting order; tasks posted meanwhile wait for the next pass),
// then the pass-end handlers that asked during it. Between passes the loop
// sleeps until its next timer is due, a descriptor becomes ready, or a task
// or a quit is posted; an idle thread costs nothing.
//
// Timers count each period from the moment they fired, on the monotonic
// clock, so a stalled pass causes no burst of catch-up firings. They wait in
// a queue ordered by due time, so a pass costs what is due, not how many
// timers exist. A pass fires the timers that were due when it began, earliest
// due first (equal ones in the order they were armed); a timer started,
// restarted or re-armed during a pass waits for the next one, so a period of
// 0 fires once on every pass (and keeps the loop from sleeping). An
// exception that escapes a task, a timer or a descriptor callback is logged
// and the loop goes on with the next one.
//
// Runs nest: code waiting for an answer runs the loop again, and each Quit
// ends exactly one run, the innermost. A timer whose callback runs the loop
// nested is not fired again inside it; the other due timers fire once,
// in the nested passes or, when those did not reach them, in the outer one.
//
// Work that gathers during a pass can be done once at its end: a handler
// asked for with RunAtPassEnd runs after the pass's tasks (a session writes
// the packets it queued in the pass in one go). One asked for between passes
// makes the next pass due at once.
//
// Another loop can drive this one (the client's toolkit loop does): it
// watches descriptor(), which turns readable when a descriptor is ready or a
// task or quit was posted, arms its own timer for NextDueTime(), and calls
// RunOnePass() whenever either fires. RunOnePass never waits.
//
// Thread contract: the loop is built, run and destroyed on its own thread;
// timers and watches belong to that thread (debug builds check it).
// PostTask, PostCallback, Quit and descriptor() may be called from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/base/observer_list.h"
#include "common/base/ref_counted.h"
#include "common/base/thread_check.h"
#include "common/base/ticks.h"
#include "common/base/weak_ptr.h"
#include "platform/poller.h"

namespace base {

class IoMessageLoop;

// One unit of work, run and then deleted by the loop it was posted to.
class Task {
 public:
  virtual ~Task() = default;
  virtual void Run() = 0;
};

// Runs a function on a reference-counted target that it keeps alive.
template <class T>
class CallbackTask : public Task {
 public:
  CallbackTask(RefPtr<T> target, std::function<void(T*)> function)
      : target_(std::move(target)), function_(std::move(function)) {}
  void Run() override {
    if (target_) function_(target_.get());
  }

 private:
  RefPtr<T> target_;
  std::function<void(T*)> function_;
};

// Runs a function unless its object has gone by then: the function is called
// with the object when it takes one, else with nothing.
template <class T, class F>
class WeakTask : public Task {
 public:
  WeakTask(WeakPtr<T> target, F function)
      : target_(std::move(target)), function_(std::move(function)) {}
  void Run() override {
    T* target = target_.get();
    if (target == nullptr) return;
    if constexpr (std::is_invocable_v<F&, T*>)
      function_(target);
    else
      function_();
  }

 private:
  WeakPtr<T> target_;
  F function_;
};

// Ends the current run of the loop it runs on.
class QuitLoopTask : public Task {
 public:
  void Run() override;
};

// A repeating callback on the loop of the thread that starts it. Destroying a
// timer stops it; OnTimer may stop, restart or destroy its own timer or any
// other.
class Timer {
 public:
  Timer() = default;
  virtual ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Starts, or restarts, the period (milliseconds; 0 fires on every pass).
  // Joins the calling thread's loop; throws std::logic_error when the thread
  // has none.
  void Start(uint32_t period_ms);
  void Stop();
  bool IsRunning() const { return loop_ != nullptr; }
  uint32_t period() const { return period_; }

 protected:
  virtual void OnTimer() = 0;

 private:
  friend class IoMessageLoop;
  struct Firing;

  static constexpr size_t kNotQueued = static_cast<size_t>(-1);

  IoMessageLoop* loop_ = nullptr;  // set while running
  Ticks start_;                    // last (re)start or firing
  uint32_t period_ = 0;
  size_t queue_index_ = kNotQueued;  // the place in the loop's queue
  // Set while OnTimer runs; out of the queue meanwhile, so that a nested run
  // does not fire it again.
  Firing* firing_ = nullptr;
};

// A timer that calls a method of its owner, which must outlive it.
template <class Owner>
class MethodTimer : public Timer {
 public:
  using Method = void (Owner::*)();
  MethodTimer(Owner* owner, Method method) : owner_(owner), method_(method) {}

 protected:
  void OnTimer() override { (owner_->*method_)(); }

 private:
  Owner* owner_;
  Method method_;
};

// Work done once at the end of a pass (see IoMessageLoop::RunAtPassEnd).
// Destroying a handler withdraws its request.
class PassEndHandler {
 public:
  PassEndHandler() = default;
  virtual ~PassEndHandler();
  PassEndHandler(const PassEndHandler&) = delete;
  PassEndHandler& operator=(const PassEndHandler&) = delete;

  // A request waits.
  bool IsPassEndPending() const { return loop_ != nullptr; }

 protected:
  virtual void OnPassEnd() = 0;

 private:
  friend class IoMessageLoop;
  IoMessageLoop* loop_ = nullptr;  // set while a request waits
};

class IoMessageLoop {
 public:
  using WatchId = platform::Poller::WatchId;

  // Builds the loop on the calling thread and makes it that thread's current
  // loop. Throws std::logic_error when the thread has a loop already, and
  // std::system_error when the kernel refuses the poller.
  IoMessageLoop();
  // Deletes the queued tasks without running them and stops every timer.
  // Not from inside one of its own timers' callbacks.
  virtual ~IoMessageLoop();
  IoMessageLoop(const IoMessageLoop&) = delete;
  IoMessageLoop& operator=(const IoMessageLoop&) = delete;

  // The calling thread's loop, or null.
  static IoMessageLoop* Current();

  // Runs until Quit; returns the quit code. The base loop has no pump and
  // returns -1 at once.
  virtual int Run();

  // Any thread.
  void PostTask(std::unique_ptr<Task> task);
  void PostTask(std::function<void()> function);
  template <class T>
  void PostCallback(RefPtr<T> target, std::function<void(T*)> function) {
    PostTask(std::make_unique<CallbackTask<T>>(std::move(target), std::move(function)));
  }
  // Work for an object of this loop's thread, dropped when the object has
  // gone (or invalidated its references) by the time the loop runs it.
  template <class T, class F>
  void PostTask(WeakPtr<T> target, F function) {
    PostTask(std::make_unique<WeakTask<T, F>>(std::move(target), std::move(function)));
  }
  // Ends the innermost run, now or, when none runs, the next one.
  void Quit(int code = 0);

  // One pass of work (timers, ready descriptors, tasks, pass-end handlers),
  // without waiting.
  // Loop thread only.
  void DoWork();
  // A pass runs now (on this loop's thread).
  bool in_pass() const { return pass_depth_ > 0; }
  // The passes begun so far, nested ones too (loop thread only).
  uint64_t pass_number() const { return pass_number_; }
  // Waits at most timeout_ms (-1: no limit; 0: not at all) for a descriptor,
  // a posted task or a quit; returns at once when a quit is waiting.
  void Wait(int timeout_ms);

  // For a loop that drives this one (any thread): the epoll descriptor,
  // readable while a watched descriptor is ready or after a post or a quit
  // woke the loop. The next pass takes the wake-up.
  int descriptor() const { return poller_.descriptor(); }
  // When the next pass is due (loop thread): none while nothing is armed;
  // a time at or before now while tasks, collected descriptor events or a
  // due timer (a period of 0 is always due) are waiting.
  std::optional<Ticks> NextDueTime() const;
  // The same as a wait for poll(): -1 for none, 0 for now, else the
  // milliseconds until the next timer is due, rounded up. While a test fakes
  // the clock (which moves by hand, not with time) a timer waits at most
  // 1 ms, so that a loop sleeping on fake time cannot hang the test.
  int MillisecondsUntilDue() const;
  // The same in nanoseconds, not rounded (a fake clock's wait: 1 ms).
  int64_t NanosecondsUntilDue() const;
  // Wait with the limit in nanoseconds (-1: none), kept to the kernel's
  // timer slack instead of whole milliseconds: a timer fires when it is due,
  // not up to a millisecond later each period.
  void WaitNanoseconds(int64_t timeout_ns);

  // Descriptor watches on this loop; the callback runs on a later pass.
  WatchId WatchDescriptor(int fd, uint32_t interest,
                          std::function<void(uint32_t events)> callback);
  bool ModifyWatch(WatchId id, uint32_t interest);
  void Unwatch(WatchId id);

  // Runs handler->OnPassEnd once, after the tasks of the pass that runs, or
  // of the next pass when none runs (that pass is then due at once, and a
  // driving loop is woken). Handlers run in the order they asked; asking
  // again before it ran changes nothing; one that asks while the handlers
  // run waits for the next pass. Loop thread only.
  void RunAtPassEnd(PassEndHandler* handler);
  // Withdraws a waiting request. Loop thread only.
  void CancelPassEnd(PassEndHandler* handler);

  std::thread::id thread_id() const { return thread_id_; }
  // Tasks of the current batch not yet run (readable from any thread).
  uint32_t pending_task_count() const { return pending_task_count_.load(); }

 protected:
  // True, and the code, when a quit is waiting; consumes it.
  bool TakeQuit(int* code);
  // Lets the pass-end hook write out what it holds for the wait.
  void ReleaseHeld();

  // Runs of MessagePumpLoop::Run on this loop, nested ones too: their passes
  // are followed by a wait of their own.
  int own_runs_ = 0;

 private:
  friend class Timer;

  void RunTimers();
  void FireTimer(Timer* timer, Ticks now);
  void RunTasks();
  void RunPassEnd();
  // The queue of armed timers: a binary min-heap on (due, sequence). The
  // sequence number of each arming orders equal due times and tells a pass
  // what it may fire. Each timer knows its index, so any timer leaves the
  // queue in O(log n); the entries carry their keys, so looking at the queue
  // touches no timer.
  struct QueuedTimer {
    Ticks due;
    uint64_t sequence;
    Timer* timer;
    bool operator<(const QueuedTimer& other) const {
      return due.nanoseconds != other.due.nanoseconds ? due.nanoseconds < other.due.nanoseconds
                                                      : sequence < other.sequence;
    }
  };
  void QueueTimer(Timer* timer);
  void DequeueTimer(Timer* timer);
  void PlaceTimer(size_t index, const QueuedTimer& entry);
  void SiftUp(size_t index);
  void SiftDown(size_t index);

  std::thread::id thread_id_;
  platform::Poller poller_;

  mutable std::mutex lock_;
  std::vector<std::unique_ptr<Task>> posted_;  // guarded by lock_
  std::deque<std::unique_ptr<Task>> working_;  // loop thread only
  std::atomic<uint32_t> pending_task_count_{0};

  std::atomic<int> quit_requests_{0};
  std::atomic<int> quit_code_{0};

  std::vector<QueuedTimer> timers_;  // the heap; loop thread only
  uint64_t next_timer_sequence_ = 0;

  // Pass-end requests in order; a withdrawn one is null. Loop thread only.
  std::deque<PassEndHandler*> pass_end_;
  int pass_depth_ = 0;  // DoWork calls running
  // While the pass-end hook holds work until a wait runs its time out, the
  // moment it began to (see WaitNanoseconds); nothing while it holds none.
  std::optional<Ticks> held_since_;
  uint64_t pass_number_ = 0;
};

// Asked once per pass, before the work, while the loop runs.
class IdleHandler {
 public:
  virtual ~IdleHandler() = default;
  virtual void OnIdle() = 0;
};

// The loop that runs: passes of work, each followed by a sleep until the
// next is due, until Quit.
class MessagePumpLoop : public IoMessageLoop {
 public:
  int Run() override;

  // One pass: the idle handlers, then DoWork. Never waits; what a driving
  // loop calls when descriptor() turns readable or NextDueTime() comes.
  void RunOnePass();

  // Not owned; must be removed before it is destroyed.
  void AddIdleHandler(IdleHandler* handler);
  void RemoveIdleHandler(IdleHandler* handler);
  bool has_idle_handlers() const { return !idle_handlers_.empty(); }

 private:
  ObserverList<IdleHandler> idle_handlers_;
};

}  // namespace base
