#include "common/base/message_loop.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "common/base/logging.h"
#include "common/base/string_util.h"

namespace base {
namespace {

thread_local IoMessageLoop* g_current = nullptr;

constexpr int kWaitMilliseconds = 1;

class FunctionTask : public Task {
 public:
  explicit FunctionTask(std::function<void()> function) : function_(std::move(function)) {}
  void Run() override { function_(); }

 private:
  std::function<void()> function_;
};

// Runs one piece of work; what escapes it is logged, not passed on, so one
// failing task or timer never ends the thread's loop.
template <class Fn>
void Guarded(const char* what, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    LogMessage(4).Append(StringPrintf("Exception in %s: %s", what, e.what()));
  } catch (int32_t code) {
    LogMessage(4).Append(StringPrintf("Exception in %s: result 0x%08X", what,
                                      static_cast<uint32_t>(code)));
  } catch (...) {
    LogMessage(4).Append(StringPrintf("Exception in %s: unknown", what));
  }
}

}  // namespace

void QuitLoopTask::Run() {
  if (IoMessageLoop* loop = IoMessageLoop::Current()) loop->Quit();
}

Timer::~Timer() { Stop(); }

void Timer::Start(uint32_t period_ms) {
  start_ = Ticks::Now();
  period_ = period_ms;
  if (loop_) return;
  IoMessageLoop* loop = IoMessageLoop::Current();
  if (!loop) throw std::logic_error("timer started on a thread without a message loop");
  loop->LinkTimer(this);
}

void Timer::Stop() {
  if (loop_) loop_->UnlinkTimer(this);
}

IoMessageLoop::IoMessageLoop() : thread_id_(std::this_thread::get_id()) {
  g_current = this;
}

IoMessageLoop::~IoMessageLoop() {
  while (timers_) UnlinkTimer(timers_);
  working_.clear();
  // A task's destructor may post again; take what it posts too, and never
  // destroy a task while holding the lock.
  for (;;) {
    std::vector<std::unique_ptr<Task>> posted;
    {
      std::lock_guard<std::mutex> hold(lock_);
      posted.swap(posted_);
    }
    if (posted.empty()) break;
  }
  if (g_current == this) g_current = nullptr;
}

IoMessageLoop* IoMessageLoop::Current() { return g_current; }

int IoMessageLoop::Run() { return -1; }

void IoMessageLoop::PostTask(std::unique_ptr<Task> task) {
  bool was_empty;
  {
    std::lock_guard<std::mutex> hold(lock_);
    was_empty = posted_.empty();
    posted_.push_back(std::move(task));
  }
  // One wake per batch: the loop takes the whole queue at once.
  if (was_empty) poller_.Wake();
}

void IoMessageLoop::PostTask(std::function<void()> function) {
  PostTask(std::make_unique<FunctionTask>(std::move(function)));
}

void IoMessageLoop::Quit(int code) {
  quit_code_.store(code);
  quit_requests_.fetch_add(1);
  poller_.Wake();
}

bool IoMessageLoop::TakeQuit(int* code) {
  int requests = quit_requests_.load();
  while (requests > 0) {
    if (quit_requests_.compare_exchange_weak(requests, requests - 1)) {
      *code = quit_code_.load();
      return true;
    }
  }
  return false;
}

void IoMessageLoop::DoWork() {
  RunTimers();
  poller_.Dispatch();
  RunTasks();
}

void IoMessageLoop::Wait(int timeout_ms) {
  if (quit_requests_.load() > 0) return;
  poller_.Wait(timeout_ms);
}

void IoMessageLoop::RunTimers() {
  timer_cursor_ = timers_;
  // The clock is read once per pass and again after every callback, which
  // may have taken time: idle timers cost no clock reading each.
  Ticks now = Ticks::Now();
  while (Timer* timer = timer_cursor_) {
    timer_cursor_ = timer->next_;
    if (now.DeltaMilliseconds(timer->start_) >= int64_t{timer->period_}) {
      timer->start_ = now;
      Guarded("timer", [timer] { timer->OnTimer(); });
      now = Ticks::Now();
    }
  }
}

void IoMessageLoop::RunTasks() {
  if (working_.empty()) {
    std::lock_guard<std::mutex> hold(lock_);
    for (std::unique_ptr<Task>& task : posted_) working_.push_back(std::move(task));
    posted_.clear();
    pending_task_count_.store(static_cast<uint32_t>(working_.size()));
  }
  // A task may run this loop nested; the nested turns go on with this batch.
  while (!working_.empty()) {
    std::unique_ptr<Task> task = std::move(working_.front());
    working_.pop_front();
    pending_task_count_.store(static_cast<uint32_t>(working_.size()));
    Guarded("task", [&task] { task->Run(); });
  }
}

IoMessageLoop::WatchId IoMessageLoop::WatchDescriptor(
    int fd, uint32_t interest, std::function<void(uint32_t events)> callback) {
  return poller_.Add(fd, interest, [callback = std::move(callback)](uint32_t events) {
    Guarded("descriptor callback", [&] { callback(events); });
  });
}

bool IoMessageLoop::ModifyWatch(WatchId id, uint32_t interest) {
  return poller_.Modify(id, interest);
}

void IoMessageLoop::Unwatch(WatchId id) { poller_.Remove(id); }

void IoMessageLoop::LinkTimer(Timer* timer) {
  timer->loop_ = this;
  timer->prev_ = nullptr;
  timer->next_ = timers_;
  if (timers_) timers_->prev_ = timer;
  timers_ = timer;
}

void IoMessageLoop::UnlinkTimer(Timer* timer) {
  if (timer->prev_)
    timer->prev_->next_ = timer->next_;
  else
    timers_ = timer->next_;
  if (timer->next_) timer->next_->prev_ = timer->prev_;
  if (timer_cursor_ == timer) timer_cursor_ = timer->next_;
  timer->loop_ = nullptr;
  timer->prev_ = timer->next_ = nullptr;
}

int MessagePumpLoop::Run() {
  int code = 0;
  for (;;) {
    if (TakeQuit(&code)) return code;
    idle_handlers_.ForEach([](IdleHandler* handler) {
      Guarded("idle handler", [handler] { handler->OnIdle(); });
    });
    DoWork();
    Wait(kWaitMilliseconds);
  }
}

void MessagePumpLoop::AddIdleHandler(IdleHandler* handler) {
  idle_handlers_.AddObserver(handler);
}

void MessagePumpLoop::RemoveIdleHandler(IdleHandler* handler) {
  idle_handlers_.RemoveObserver(handler);
}

}  // namespace base
