// The message loop: the only scheduler of a thread. Every thread that does
// work of its own runs one; code finds its thread's loop through
// IoMessageLoop::Current.
//
// One turn of work runs, in this order: the due timers, the callbacks of the
// descriptors that are ready, then the tasks posted from any thread (a whole
// batch, in posting order; tasks posted meanwhile wait for the next turn).
// Between turns the loop waits at most 1 ms, or less when a task is posted or
// a descriptor becomes ready.
//
// Timers count each period from the moment they fired, on the monotonic
// clock, so a stalled turn causes no burst of catch-up firings. An exception
// that escapes a task, a timer or a descriptor callback is logged and the
// loop goes on with the next one.
//
// Runs nest: code waiting for an answer runs the loop again, and each Quit
// ends exactly one run, the innermost.
//
// Thread contract: the loop is built, run and destroyed on its own thread;
// timers and watches belong to that thread. PostTask, PostCallback and Quit
// may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/base/observer_list.h"
#include "common/base/ref_counted.h"
#include "common/base/ticks.h"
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

// Ends the current run of the loop it runs on.
class QuitLoopTask : public Task {
 public:
  void Run() override;
};

// A repeating callback on the loop of the thread that starts it. Destroying a
// timer stops it.
class Timer {
 public:
  Timer() = default;
  virtual ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Starts, or restarts, the period (milliseconds; 0 fires on every turn).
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

  IoMessageLoop* loop_ = nullptr;
  Ticks start_;
  uint32_t period_ = 0;
  Timer* prev_ = nullptr;
  Timer* next_ = nullptr;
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

class IoMessageLoop {
 public:
  using WatchId = platform::Poller::WatchId;

  // Builds the loop on the calling thread and makes it that thread's current
  // loop. Throws std::system_error when the kernel refuses the poller.
  IoMessageLoop();
  // Deletes the queued tasks without running them and stops every timer.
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
  // Ends the innermost run, now or, when none runs, the next one.
  void Quit(int code = 0);

  // One turn of work (timers, ready descriptors, tasks). Loop thread only.
  void DoWork();
  // Waits at most timeout_ms for a descriptor, a posted task or a quit.
  void Wait(int timeout_ms);

  // Descriptor watches on this loop; the callback runs on a later turn.
  WatchId WatchDescriptor(int fd, uint32_t interest,
                          std::function<void(uint32_t events)> callback);
  bool ModifyWatch(WatchId id, uint32_t interest);
  void Unwatch(WatchId id);

  std::thread::id thread_id() const { return thread_id_; }
  // Tasks of the current batch not yet run (readable from any thread).
  uint32_t pending_task_count() const { return pending_task_count_.load(); }

 protected:
  // True, and the code, when a quit is waiting; consumes it.
  bool TakeQuit(int* code);

 private:
  friend class Timer;

  void RunTimers();
  void RunTasks();
  void LinkTimer(Timer* timer);
  void UnlinkTimer(Timer* timer);

  std::thread::id thread_id_;
  platform::Poller poller_;

  std::mutex lock_;
  std::vector<std::unique_ptr<Task>> posted_;  // guarded by lock_
  std::deque<std::unique_ptr<Task>> working_;  // loop thread only
  std::atomic<uint32_t> pending_task_count_{0};

  std::atomic<int> quit_requests_{0};
  std::atomic<int> quit_code_{0};

  Timer* timers_ = nullptr;        // newest first
  Timer* timer_cursor_ = nullptr;  // next timer of the running pass
};

// Asked once per turn, before the work, while the loop runs.
class IdleHandler {
 public:
  virtual ~IdleHandler() = default;
  virtual void OnIdle() = 0;
};

// The loop that runs: turns of work and short waits until Quit.
class MessagePumpLoop : public IoMessageLoop {
 public:
  int Run() override;

  // Not owned; must be removed before it is destroyed.
  void AddIdleHandler(IdleHandler* handler);
  void RemoveIdleHandler(IdleHandler* handler);

 private:
  ObserverList<IdleHandler> idle_handlers_;
};

}  // namespace base
