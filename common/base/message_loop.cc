#include "common/base/message_loop.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/base/logging.h"
#include "common/base/pass_end_hook.h"
#include "common/base/string_util.h"

namespace base {
namespace {

thread_local IoMessageLoop* g_current = nullptr;
std::atomic<PassEndHook> g_pass_end_hook{nullptr};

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

// Marks a timer whose OnTimer runs; the timer's destructor clears it, so the
// loop knows not to touch a timer that destroyed itself.
struct Timer::Firing {
  Timer* timer;
};

void QuitLoopTask::Run() {
  if (IoMessageLoop* loop = IoMessageLoop::Current()) loop->Quit();
}

Timer::~Timer() {
  Stop();
  if (firing_) firing_->timer = nullptr;
}

void Timer::Start(uint32_t period_ms) {
  DCHECK_ON_LOOP_THREAD(loop_);
  IoMessageLoop* loop = loop_ ? loop_ : IoMessageLoop::Current();
  if (!loop) throw std::logic_error("timer started on a thread without a message loop");
  if (queue_index_ != kNotQueued) loop->DequeueTimer(this);
  loop_ = loop;
  start_ = Ticks::Now();
  period_ = period_ms;
  // A timer restarted from its own callback is queued when that returns.
  if (!firing_) loop->QueueTimer(this);
}

void Timer::Stop() {
  if (!loop_) return;
  DCHECK_ON_LOOP_THREAD(loop_);
  if (queue_index_ != kNotQueued) loop_->DequeueTimer(this);
  loop_ = nullptr;
}

PassEndHandler::~PassEndHandler() {
  if (loop_ != nullptr) loop_->CancelPassEnd(this);
}

IoMessageLoop::IoMessageLoop() : thread_id_(std::this_thread::get_id()) {
  // Two loops on one thread would each wait while the other's work waits.
  if (g_current) throw std::logic_error("a second message loop on one thread");
  g_current = this;
}

IoMessageLoop::~IoMessageLoop() {
  while (!timers_.empty()) timers_.front().timer->Stop();
  for (PassEndHandler* handler : pass_end_)
    if (handler != nullptr) handler->loop_ = nullptr;
  pass_end_.clear();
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

PassEndHook SetPassEndHook(PassEndHook hook) {
  return g_pass_end_hook.exchange(hook, std::memory_order_acq_rel);
}

IoMessageLoop* IoMessageLoop::Current() { return g_current; }

int IoMessageLoop::Run() { return -1; }

void IoMessageLoop::PostTask(std::unique_ptr<Task> task) {
  std::lock_guard<std::mutex> hold(lock_);
  const bool was_empty = posted_.empty();
  posted_.push_back(std::move(task));
  // One wake per batch: the loop takes the whole queue at once, and while
  // the queue is not empty it does not sleep. The wake stays under the lock:
  // the task may run and end the loop at once, and the destructor takes the
  // lock before the poller goes, so it waits for this wake to finish.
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
  DCHECK_ON_LOOP_THREAD(this);
  ++pass_depth_;
  ++pass_number_;
  RunTimers();
  poller_.Dispatch();
  RunTasks();
  RunPassEnd();
  --pass_depth_;
  // Work hooked to the end of every pass (the log files write out the lines
  // held back during it, or, when this loop's run waits next, may hold
  // them until then).
  if (PassEndHook hook = g_pass_end_hook.load(std::memory_order_acquire))
    held_since_ = hook(own_runs_ > 0);
}

void IoMessageLoop::ReleaseHeld() {
  if (!held_since_) return;
  held_since_.reset();
  if (PassEndHook hook = g_pass_end_hook.load(std::memory_order_acquire))
    hook(false);
}

void IoMessageLoop::Wait(int timeout_ms) {
  WaitNanoseconds(timeout_ms < 0 ? -1 : int64_t{timeout_ms} * 1'000'000);
}

void IoMessageLoop::WaitNanoseconds(int64_t timeout_ns) {
  DCHECK_ON_LOOP_THREAD(this);
  // Not waiting at all needs no look: the next pass collects what is ready.
  if (timeout_ns == 0 || quit_requests_.load() > 0) return;
  if (held_since_) {
    // Held work stays held through a wait that something ready ends early
    // (a reply to the request the pass sent, a post): the pass that follows
    // decides at its end, and a line polled as fast as it answers sleeps
    // once a request without writing anything. A wait that runs its time
    // out (a timer is due, or the work has been held kLongestPassEndHoldNs)
    // writes it out before the loop sleeps on, so an idle loop holds
    // nothing for long. A post or a quit whose wake this wait takes is seen
    // in their own state.
    const int64_t hold_left =
        held_since_->nanoseconds + kLongestPassEndHoldNs - Ticks::Now().nanoseconds;
    if (hold_left > 0) {
      const int64_t first = timeout_ns < 0 ? hold_left : std::min(timeout_ns, hold_left);
      poller_.WaitNanoseconds(first);
      if (poller_.has_pending() || quit_requests_.load() > 0) return;
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (!posted_.empty()) return;
      }
      if (timeout_ns >= 0) timeout_ns -= first;
    }
    ReleaseHeld();
    if (timeout_ns == 0) return;
  }
  poller_.WaitNanoseconds(timeout_ns);
}

std::optional<Ticks> IoMessageLoop::NextDueTime() const {
  DCHECK_ON_LOOP_THREAD(this);
  bool tasks_waiting = !working_.empty() || poller_.has_pending() || !pass_end_.empty();
  if (!tasks_waiting) {
    std::lock_guard<std::mutex> hold(lock_);
    tasks_waiting = !posted_.empty();
  }
  if (tasks_waiting) return Ticks{};  // at or before any reading of the clock
  if (timers_.empty()) return std::nullopt;
  return timers_.front().due;
}

int IoMessageLoop::MillisecondsUntilDue() const {
  const int64_t nanoseconds = NanosecondsUntilDue();
  if (nanoseconds <= 0) return static_cast<int>(nanoseconds);
  const int64_t ms = (nanoseconds + 999'999) / 1'000'000;
  return ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                              : static_cast<int>(ms);
}

int64_t IoMessageLoop::NanosecondsUntilDue() const {
  std::optional<Ticks> due = NextDueTime();
  if (!due) return -1;
  const int64_t nanoseconds = due->nanoseconds - Ticks::Now().nanoseconds;
  if (nanoseconds <= 0) return 0;
  if (Ticks::source_for_testing.load(std::memory_order_relaxed)) return 1'000'000;
  return nanoseconds;
}

void IoMessageLoop::RunTimers() {
  // A pass fires what was due when it began and was armed before it: a
  // timer armed during the pass (started, restarted, or re-armed after it
  // fired) sorts after every one that may fire, so the first timer that may
  // not ends the pass. Nested passes take timers from the same queue, so the
  // outer pass needs no place of its own to come back to.
  const Ticks pass_start = Ticks::Now();
  const uint64_t armed_before = next_timer_sequence_;
  // The clock is read again after every callback, which may have taken
  // time: a timer's next period counts from the moment it fired.
  Ticks now = pass_start;
  while (!timers_.empty()) {
    const QueuedTimer& first = timers_.front();
    if (first.due.nanoseconds > pass_start.nanoseconds || first.sequence >= armed_before) break;
    FireTimer(first.timer, now);
    now = Ticks::Now();
  }
}

void IoMessageLoop::FireTimer(Timer* timer, Ticks now) {
  DequeueTimer(timer);
  timer->start_ = now;
  Timer::Firing firing{timer};
  timer->firing_ = &firing;
  Guarded("timer", [timer] { timer->OnTimer(); });
  if (!firing.timer) return;  // destroyed by its own callback
  timer->firing_ = nullptr;
  // Still running (perhaps restarted, or stopped and started again): arm
  // its next period.
  if (timer->loop_ == this) QueueTimer(timer);
}

void IoMessageLoop::RunTasks() {
  if (working_.empty()) {
    std::lock_guard<std::mutex> hold(lock_);
    for (std::unique_ptr<Task>& task : posted_) working_.push_back(std::move(task));
    posted_.clear();
    pending_task_count_.store(static_cast<uint32_t>(working_.size()));
  }
  // A task may run this loop nested; the nested passes go on with this batch.
  while (!working_.empty()) {
    std::unique_ptr<Task> task = std::move(working_.front());
    working_.pop_front();
    pending_task_count_.store(static_cast<uint32_t>(working_.size()));
    Guarded("task", [&task] { task->Run(); });
  }
}

void IoMessageLoop::RunPassEnd() {
  // What was asked before the handlers started; a handler that asks again
  // from inside OnPassEnd waits for the next pass. A nested run inside a
  // handler goes on with the same queue.
  for (size_t left = pass_end_.size(); left > 0 && !pass_end_.empty(); --left) {
    PassEndHandler* handler = pass_end_.front();
    pass_end_.pop_front();
    if (handler == nullptr) continue;  // withdrawn
    handler->loop_ = nullptr;
    Guarded("pass-end handler", [handler] { handler->OnPassEnd(); });
  }
}

void IoMessageLoop::RunAtPassEnd(PassEndHandler* handler) {
  DCHECK_ON_LOOP_THREAD(this);
  if (handler->loop_ != nullptr) return;  // waiting already
  handler->loop_ = this;
  const bool was_empty = pass_end_.empty();
  pass_end_.push_back(handler);
  // Between passes: a loop that drives this one learns that a pass is due.
  if (was_empty && pass_depth_ == 0) poller_.Wake();
}

void IoMessageLoop::CancelPassEnd(PassEndHandler* handler) {
  DCHECK_ON_LOOP_THREAD(this);
  if (handler->loop_ != this) return;
  handler->loop_ = nullptr;
  for (PassEndHandler*& waiting : pass_end_) {
    if (waiting == handler) waiting = nullptr;
  }
}

IoMessageLoop::WatchId IoMessageLoop::WatchDescriptor(
    int fd, uint32_t interest, std::function<void(uint32_t events)> callback) {
  DCHECK_ON_LOOP_THREAD(this);
  return poller_.Add(fd, interest, [callback = std::move(callback)](uint32_t events) {
    Guarded("descriptor callback", [&] { callback(events); });
  });
}

bool IoMessageLoop::ModifyWatch(WatchId id, uint32_t interest) {
  DCHECK_ON_LOOP_THREAD(this);
  return poller_.Modify(id, interest);
}

void IoMessageLoop::Unwatch(WatchId id) {
  DCHECK_ON_LOOP_THREAD(this);
  poller_.Remove(id);
}

void IoMessageLoop::QueueTimer(Timer* timer) {
  const Ticks due{timer->start_.nanoseconds + int64_t{timer->period_} * 1'000'000};
  timers_.push_back(QueuedTimer{due, next_timer_sequence_++, timer});
  timer->queue_index_ = timers_.size() - 1;
  SiftUp(timers_.size() - 1);
}

void IoMessageLoop::DequeueTimer(Timer* timer) {
  const size_t index = timer->queue_index_;
  timer->queue_index_ = Timer::kNotQueued;
  const QueuedTimer last = timers_.back();
  timers_.pop_back();
  if (index == timers_.size()) return;  // it was the last entry
  PlaceTimer(index, last);
  // The moved entry may belong above or below its new place.
  if (index > 0 && last < timers_[(index - 1) / 2])
    SiftUp(index);
  else
    SiftDown(index);
}

void IoMessageLoop::PlaceTimer(size_t index, const QueuedTimer& entry) {
  timers_[index] = entry;
  entry.timer->queue_index_ = index;
}

void IoMessageLoop::SiftUp(size_t index) {
  const QueuedTimer entry = timers_[index];
  while (index > 0) {
    const size_t parent = (index - 1) / 2;
    if (!(entry < timers_[parent])) break;
    PlaceTimer(index, timers_[parent]);
    index = parent;
  }
  PlaceTimer(index, entry);
}

void IoMessageLoop::SiftDown(size_t index) {
  const QueuedTimer entry = timers_[index];
  const size_t size = timers_.size();
  for (;;) {
    size_t child = 2 * index + 1;
    if (child >= size) break;
    if (child + 1 < size && timers_[child + 1] < timers_[child]) ++child;
    if (!(timers_[child] < entry)) break;
    PlaceTimer(index, timers_[child]);
    index = child;
  }
  PlaceTimer(index, entry);
}

int MessagePumpLoop::Run() {
  DCHECK_ON_LOOP_THREAD(this);
  // Its passes are followed by its own waits; what they held goes out when
  // it ends (the run that led here, or a driving loop, may not wait soon).
  struct OwnRun {
    MessagePumpLoop* loop;
    explicit OwnRun(MessagePumpLoop* l) : loop(l) { ++loop->own_runs_; }
    ~OwnRun() {
      --loop->own_runs_;
      loop->ReleaseHeld();
    }
  } own_run(this);
  int code = 0;
  for (;;) {
    if (TakeQuit(&code)) return code;
    RunOnePass();
    WaitNanoseconds(NanosecondsUntilDue());
  }
}

void MessagePumpLoop::RunOnePass() {
  idle_handlers_.ForEach([](IdleHandler* handler) {
    Guarded("idle handler", [handler] { handler->OnIdle(); });
  });
  DoWork();
}

void MessagePumpLoop::AddIdleHandler(IdleHandler* handler) {
  idle_handlers_.AddObserver(handler);
}

void MessagePumpLoop::RemoveIdleHandler(IdleHandler* handler) {
  idle_handlers_.RemoveObserver(handler);
}

}  // namespace base
