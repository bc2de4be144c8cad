/*
 * Checks timers, task posting, quits, descriptor watches and pass-end work by stepping a real loop
 * and comparing what ran, in which order. Tests about exact due times put a fake clock in place
 * and call DoWork or RunOnePass by hand, so time moves only when the test advances it. Tests about
 * sleeping and waking call Run on the real clock, with a guard meant to end a run that would
 * otherwise hang. Locals are destroyed in reverse order, so the loop is usually declared before
 * the timers, counters and guards that refer to it. Each test must let go of its loop before it
 * ends, because a thread can hold only one.
 */
#include "common/base/message_loop.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/base/logging.h"
#include "common/base/pass_end_hook.h"
#include "gtest/gtest.h"
#include "testing/callback_timer.h"
#include "testing/fake_ticks.h"
#include "testing/log_recorder.h"
#include "testing/loop_guard.h"

namespace base {
namespace {

using test_support::CallbackTimer;
using test_support::FakeTicks;
using test_support::LoopGuard;

// The variable now mirrors the fake clock: each Advance is paired with the same addition, so the
// recorded firings are plain milliseconds from the start.
TEST(TimerTest, PeriodCountsFromTheFiringAndAStallCausesNoCatchUp) {
  FakeTicks clock;
  MessagePumpLoop loop;
  std::vector<int64_t> fired_at;
  int64_t now = 0;
  // The callback takes 30 ms of the 50 ms period.
  CallbackTimer timer([&] {
    // Recorded before the callback spends its 30 ms, so the list holds the moment of firing. The
    // period is counted from that moment: firing at 50 and ending at 80 still makes the next one
    // due at 100, not 130.
    fired_at.push_back(now);
    FakeTicks::Advance(30);
    now += 30;
  });
  timer.Start(50);

  struct Step { int64_t advance_ms; size_t fired_total; };
  const Step kSteps[] = {
      {49, 0},    // t=49: not yet
      {1, 1},     // t=50: fires, callback runs until t=80
      {0, 1},     // t=80: only 30 ms since the firing
      {20, 2},    // t=100: 50 ms since the firing at 50
      {1000, 3},  // t=1130 after a stall: one firing (until t=1160), no burst
      {0, 3},
      {19, 3},    // t=1179
      {1, 4},     // t=1180: 50 ms after the firing at 1130
  };
  // Each total is cumulative. The stall shows why: the third firing comes at 130 + 1000 = 1130,
  // where counting missed periods from 100 (150, 200, 250 and so on) would add about twenty
  // firings to the total.
  for (const Step& step : kSteps) {
    FakeTicks::Advance(step.advance_ms);
    now += step.advance_ms;
    loop.DoWork();
    EXPECT_EQ(fired_at.size(), step.fired_total) << "at t=" << now;
  }
  EXPECT_EQ(fired_at[0], 50);
  EXPECT_EQ(fired_at[1], 100);
  EXPECT_EQ(fired_at[2], 1130);
}

TEST(TimerTest, PeriodZeroFiresOnEveryTurnAndRestartResetsThePeriod) {
  FakeTicks clock;
  MessagePumpLoop loop;
  CallbackTimer every_turn(nullptr);
  every_turn.Start(0);
  CallbackTimer slow(nullptr);
  slow.Start(100);
  // The clock stands still during these five passes, so a period of 0 is shown to need no elapsed
  // time, while the 100 ms timer stays quiet.
  for (int i = 0; i < 5; ++i) loop.DoWork();
  EXPECT_EQ(every_turn.fired, 5);

  FakeTicks::Advance(90);
  // The restart at t=90 moves the due time from 100 to 190. The pass at t=180 would fire a timer
  // that still counted from its first start; the one at t=190 is the first that may.
  slow.Start(100);  // restart: counts again from now
  FakeTicks::Advance(90);
  loop.DoWork();
  EXPECT_EQ(slow.fired, 0);
  FakeTicks::Advance(10);
  loop.DoWork();
  EXPECT_EQ(slow.fired, 1);
}

TEST(TimerTest, StoppedTimersAreNotCalledAndThePassGoesOn) {
  FakeTicks clock;
  MessagePumpLoop loop;
  struct SelfStopping : Timer {
    void OnTimer() override {
      // Stop only disarms the timer and leaves the object alive, so the counter may still be
      // touched afterwards.
      Stop();
      ++fired;
    }
    int fired = 0;
  };
  // Equally due timers fire in the order they were armed: self_stopping,
  // third, second, first.
  CallbackTimer first(nullptr);
  // Declared ahead of third, whose callback captures it by reference.
  CallbackTimer second(nullptr);
  CallbackTimer third([&] { second.Stop(); });
  SelfStopping self_stopping;
  self_stopping.Start(0);
  third.Start(0);
  second.Start(0);
  first.Start(0);

  // The first pass fires self_stopping, third and first; second is disarmed while it is already
  // due and waiting for its turn. The second pass has only third and first left, which gives the
  // totals of 1, 2, 0 and 2 below.
  loop.DoWork();
  loop.DoWork();
  EXPECT_EQ(self_stopping.fired, 1);
  EXPECT_EQ(third.fired, 2);
  EXPECT_EQ(second.fired, 0);  // stopped by third just before its turn
  EXPECT_EQ(first.fired, 2);
  EXPECT_FALSE(self_stopping.IsRunning());
  EXPECT_FALSE(second.IsRunning());
}

TEST(TimerTest, DestroyingATimerOrItsLoopUnlinksIt) {
  FakeTicks clock;
  // Kept on the heap so that the loop can be destroyed while a timer on it is still armed and in
  // scope.
  auto loop = std::make_unique<MessagePumpLoop>();
  CallbackTimer outliving(nullptr);
  outliving.Start(0);
  {
    // Goes out of scope while armed and due. The pass below would reach a dead object if the
    // destructor left the entry in the queue.
    CallbackTimer short_lived(nullptr);
    short_lived.Start(0);
  }
  loop->DoWork();
  EXPECT_EQ(outliving.fired, 1);
  // The loop's destructor has to clear the timer's link to it; otherwise the timer's own
  // destructor, at the end of the test, would try to leave the queue of a loop that is gone.
  loop.reset();
  EXPECT_FALSE(outliving.IsRunning());
}

TEST(TimerTest, StartWithoutALoopThrows) {
  // A new thread starts with no loop, whatever the test's own thread holds.
  std::thread([] {
    CallbackTimer timer(nullptr);
    EXPECT_THROW(timer.Start(10), std::logic_error);
  }).join();
}

TEST(MessageLoopTest, TasksFromAnotherThreadRunInPostingOrderOnTheLoopThread) {
  MessagePumpLoop loop;
  LoopGuard guard(&loop, 5000);
  constexpr int kCount = 1000;
  std::vector<int> order;
  std::atomic<bool> wrong_thread{false};
  std::thread poster([&] {
    for (int i = 0; i < kCount; ++i) {
      loop.PostTask([&, i] {
        if (std::this_thread::get_id() != loop.thread_id()) wrong_thread = true;
        // The list needs no lock: the tasks append to it on the loop's thread, and the test reads
        // it there after Run has returned.
        order.push_back(i);
        // The quit sits in the last task, so the run cannot end before the earlier ones have run,
        // and the code 7 shows which quit ended it.
        if (i == kCount - 1) loop.Quit(7);
      });
    }
  });
  EXPECT_EQ(loop.Run(), 7);
  // The last task can run before the poster's final PostTask call has returned, so the thread is
  // joined before the loop may be destroyed.
  poster.join();
  EXPECT_FALSE(wrong_thread);
  // A fatal assertion, because the loop below indexes up to kCount and would read past the end of
  // a shorter list.
  ASSERT_EQ(order.size(), size_t{kCount});
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(order[i], i);
}

TEST(MessageLoopTest, ATaskPostedByATaskRunsInTheNextTurn) {
  MessagePumpLoop loop;
  std::vector<std::string> ran;
  loop.PostTask([&] {
    ran.push_back("a");
    loop.PostTask([&] { ran.push_back("c"); });
  });
  loop.PostTask([&] { ran.push_back("b"); });
  loop.DoWork();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  // The count covers the batch being run, not what was posted meanwhile, so it is 0 although "c"
  // is waiting.
  EXPECT_EQ(loop.pending_task_count(), 0u);
  loop.DoWork();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(MessageLoopTest, AQuitEndsOnlyTheInnermostRun) {
  MessagePumpLoop loop;
  LoopGuard guard(&loop, 5000);
  std::vector<std::string> events;
  loop.PostTask([&] {
    events.push_back("outer task");
    // Must be posted before the nested Run, which keeps this thread busy until something quits it;
    // this task is what does so.
    loop.PostTask([&] {
      events.push_back("inner task");
      loop.Quit(1);
    });
    int nested = loop.Run();
    events.push_back("nested returned " + std::to_string(nested));
    // Posted once the nested run is over, so the outer run picks it up on a later pass. Had
    // Quit(1) ended both runs, the outer one would have returned 1 and this task would not have
    // run.
    loop.PostTask([&] {
      events.push_back("after nested");
      loop.Quit(2);
    });
  });
  EXPECT_EQ(loop.Run(), 2);
  EXPECT_EQ(events, (std::vector<std::string>{"outer task", "inner task",
                                              "nested returned 1", "after nested"}));
}

TEST(MessageLoopTest, AQuitBeforeRunEndsTheNextRunAtOnce) {
  {
    MessagePumpLoop loop;
    LoopGuard guard(&loop, 5000);
    bool ran = false;
    // The quit waits in the loop until a run takes it. That run returns 3 before doing a pass, so
    // the task posted next stays queued and is deleted with the loop.
    loop.Quit(3);
    loop.PostTask([&] { ran = true; });
    EXPECT_EQ(loop.Run(), 3);
    EXPECT_FALSE(ran);
  }
  // The block above has destroyed its loop by now; with that one still alive this constructor
  // would throw.
  EXPECT_EQ(IoMessageLoop().Run(), -1);  // the base loop has no pump
}

TEST(MessageLoopTest, TasksLeftAtDestructionAreDeletedUnrun) {
  // Its destructor writes through the pointers while the loop is being destroyed, so the flags are
  // declared outside the loop's block.
  struct Probe : Task {
    Probe(bool* ran, bool* deleted) : ran(ran), deleted(deleted) {}
    ~Probe() override { *deleted = true; }
    void Run() override { *ran = true; }
    bool* ran;
    bool* deleted;
  };
  bool ran = false, deleted = false;
  bool ran2 = false, deleted2 = false;
  {
    MessagePumpLoop loop;
    loop.PostTask(std::make_unique<Probe>(&ran, &deleted));
    loop.PostTask(std::make_unique<Probe>(&ran2, &deleted2));
  }
  EXPECT_FALSE(ran);
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(ran2);
  EXPECT_TRUE(deleted2);
  EXPECT_EQ(IoMessageLoop::Current(), nullptr);
}

TEST(MessageLoopTest, AnExceptionInATaskOrTimerIsLoggedAndTheLoopGoesOn) {
  test_support::MainLogRecorder log;
  MessagePumpLoop loop;
  LoopGuard guard(&loop, 5000);
  CallbackTimer failing_timer([] { throw std::runtime_error("timer broke"); });
  failing_timer.Start(0);
  bool later_task_ran = false;
  loop.PostTask([] { throw std::runtime_error("task broke"); });
  // Not a std::exception, so there is no message to log. The number is written as its 32-bit
  // pattern: -2147467259 + 4294967296 = 2147500037, which is 0x80004005.
  loop.PostTask([] { throw int32_t{-2147467259}; });
  loop.PostTask([&] {
    later_task_ran = true;
    loop.Quit();
  });
  loop.Run();
  EXPECT_TRUE(later_task_ran);
  // Timers run before tasks within a pass, so the failing timer has fired by the time the third
  // task quits. It must also still be armed: an exception does not stop its timer.
  EXPECT_GE(failing_timer.fired, 1);
  EXPECT_TRUE(failing_timer.IsRunning());
  const std::vector<std::string> lines = log.lines();
  auto has = [&](const std::string& text) {
    for (const std::string& line : lines)
      if (line == text) return true;
    return false;
  };
  EXPECT_TRUE(has("Exception in task: task broke"));
  EXPECT_TRUE(has("Exception in task: result 0x80004005"));
  EXPECT_TRUE(has("Exception in timer: timer broke"));
}

TEST(MessageLoopTest, PostCallbackKeepsItsTargetAliveAcrossThreads) {
  struct Target : RefCounted {
    explicit Target(std::atomic<int>* destroyed) : destroyed(destroyed) {}
    ~Target() override { ++*destroyed; }
    std::atomic<int>* destroyed;
    int calls = 0;
  };
  std::atomic<int> destroyed{0};
  MessagePumpLoop loop;
  LoopGuard guard(&loop, 5000);
  {
    RefPtr<Target> target = MakeRefCounted<Target>(&destroyed);
    // The thread's lambda holds a reference of its own, which is gone after the join. From then on
    // the queued task is what keeps a second reference to the target.
    std::thread([&loop, target] {
      // The type is named explicitly because it cannot be deduced from a lambda where a
      // std::function parameter is expected.
      loop.PostCallback<Target>(target, [](Target* t) { ++t->calls; });
    }).join();
    // Posted after the join, so it stands behind the callback in the queue and the run cannot end
    // first.
    loop.PostTask([&] { loop.Quit(); });
    loop.Run();
    EXPECT_EQ(target->calls, 1);
    // The loop deletes a task once it has run, which drops the task's reference and leaves the
    // local one; leaving the block then destroys the target.
    EXPECT_TRUE(target->HasOneRef());
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(MessageLoopTest, DescriptorWatchesReportReadinessAndIdsAreNotReused) {
  MessagePumpLoop loop;
  LoopGuard guard(&loop, 5000);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string received;
  // Declared before the watch so that the callback can capture it by reference. The callback runs
  // on a later pass, when the id has been assigned.
  IoMessageLoop::WatchId id = 0;
  id = loop.WatchDescriptor(fds[0], platform::Poller::kReadable, [&](uint32_t events) {
    ASSERT_TRUE(events & platform::Poller::kReadable);
    char buffer[16];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    received.append(buffer, n > 0 ? n : 0);
    loop.Unwatch(id);  // from inside its own callback
    loop.Quit();
  });
  ASSERT_NE(id, 0u);
  // Writes from another thread, so the run may already be asleep when the pipe turns readable.
  std::thread writer([&] { ASSERT_EQ(write(fds[1], "ping", 4), 4); });
  loop.Run();
  writer.join();
  EXPECT_EQ(received, "ping");

  close(fds[0]);
  close(fds[1]);

  // An event collected for a watch that is then removed, its descriptor
  // closed and the number reused for a new, empty pipe, never reaches the
  // new watch.
  ASSERT_EQ(pipe(fds), 0);
  // Written before the watch exists, so the wait below has an event to collect without help from
  // another thread.
  ASSERT_EQ(write(fds[1], "stale", 5), 5);
  bool old_called = false;
  IoMessageLoop::WatchId old_id =
      loop.WatchDescriptor(fds[0], platform::Poller::kReadable, [&](uint32_t) { old_called = true; });
  loop.Wait(5000);  // collects the event; no pass runs it yet
  ASSERT_EQ(loop.MillisecondsUntilDue(), 0);
  const int reused_number = fds[0];
  loop.Unwatch(old_id);
  close(fds[0]);
  close(fds[1]);
  ASSERT_EQ(pipe(fds), 0);
  // Without the same number the rest would prove nothing, since a stale event could not be
  // mistaken for the new pipe's.
  ASSERT_EQ(fds[0], reused_number);  // the lowest free numbers are reused
  bool new_called = false;
  IoMessageLoop::WatchId new_id =
      loop.WatchDescriptor(fds[0], platform::Poller::kReadable, [&](uint32_t) { new_called = true; });
  EXPECT_GT(new_id, old_id);
  // The collected event belongs to the old id and is dropped. The new pipe is empty, so a call of
  // its callback could come only from that stale event.
  loop.DoWork();
  EXPECT_FALSE(old_called);
  EXPECT_FALSE(new_called);
  loop.Unwatch(new_id);
  close(fds[0]);
  close(fds[1]);
}

// Counts the passes of a running loop and can end its run after so many.
class PassCounter : public IdleHandler {
 public:
  // The first comparison already sees 1 pass, so the default of 0 does not match and the counter
  // only counts.
  explicit PassCounter(MessagePumpLoop* loop, int quit_after = 0)
      : loop_(loop), quit_after_(quit_after) {
    loop_->AddIdleHandler(this);
  }
  // The loop does not own its idle handlers, so a counter has to be destroyed before its loop.
  ~PassCounter() override { loop_->RemoveIdleHandler(this); }
  void OnIdle() override {
    // Idle handlers run before a pass's work: with quit_after at 3, the quit is asked at the start
    // of the third pass and the run returns with passes at 3.
    if (++passes == quit_after_) loop_->Quit();
  }
  int passes = 0;

 private:
  MessagePumpLoop* loop_;
  int quit_after_;
};

TEST(TimerTest, APassFiresOnlyTheDueTimersEarliestDueFirst) {
  FakeTicks clock;
  MessagePumpLoop loop;
  std::vector<std::string> fired;
  CallbackTimer t30([&] { fired.push_back("30"); });
  CallbackTimer t10([&] { fired.push_back("10"); });
  CallbackTimer t20([&] { fired.push_back("20"); });
  CallbackTimer t40([&] { fired.push_back("40"); });
  const Ticks start = Ticks::Now();
  // Armed in the order 30, 10, 20, 40, so firing in arming order would fail the checks below.
  t30.Start(30);
  t10.Start(10);
  t20.Start(20);
  t40.Start(40);

  FakeTicks::Advance(25);
  loop.DoWork();
  EXPECT_EQ(fired, (std::vector<std::string>{"10", "20"}));
  ASSERT_TRUE(loop.NextDueTime().has_value());
  // At t=25 the timers 10 and 20 have been re-armed for 35 and 45, so the untouched 30 is next.
  EXPECT_EQ(loop.NextDueTime()->nanoseconds, start.nanoseconds + 30'000'000);
  FakeTicks::Advance(5);
  loop.DoWork();
  EXPECT_EQ(fired, (std::vector<std::string>{"10", "20", "30"}));
  // Re-armed from their firing at t=25: 10 is due at 35, before 40; 20 at 45.
  FakeTicks::Advance(10);
  loop.DoWork();
  EXPECT_EQ(fired, (std::vector<std::string>{"10", "20", "30", "10", "40"}));
}

TEST(TimerTest, ATimerArmedDuringAPassWaitsForTheNextPass) {
  FakeTicks clock;
  MessagePumpLoop loop;
  CallbackTimer started(nullptr);
  CallbackTimer restarted(nullptr);
  bool first = true;
  CallbackTimer arming([&] {
    // This timer fires again in the second pass. Without the flag it would restart the other two
    // there as well, and they would be put off once more instead of firing.
    if (!first) return;
    first = false;
    started.Start(0);
    restarted.Start(0);
  });
  arming.Start(0);
  restarted.Start(0);  // due in this pass until arming restarts it

  loop.DoWork();
  EXPECT_EQ(arming.fired, 1);
  EXPECT_EQ(started.fired, 0);
  EXPECT_EQ(restarted.fired, 0);
  loop.DoWork();
  EXPECT_EQ(arming.fired, 2);
  EXPECT_EQ(started.fired, 1);
  EXPECT_EQ(restarted.fired, 1);
}

TEST(TimerTest, ACallbackMayDestroyOrRestartItsOwnTimer) {
  FakeTicks clock;
  MessagePumpLoop loop;
  struct SelfDestroying : Timer {
    std::unique_ptr<SelfDestroying>* owner = nullptr;
    // Deletes the object whose method is running, so nothing may touch a member after the reset,
    // and the loop must not re-arm the timer when the call returns.
    void OnTimer() override { owner->reset(); }
  };
  auto self_destroying = std::make_unique<SelfDestroying>();
  self_destroying->owner = &self_destroying;
  self_destroying->Start(0);
  struct SelfRestarting : Timer {
    int fired = 0;
    void OnTimer() override {
      ++fired;
      // This start must win over the automatic re-arming: with the old period of 0 kept, the pass
      // at 99 ms would fire the timer again.
      Start(100);  // counts from now, for the next 100 ms
    }
  } self_restarting;
  self_restarting.Start(0);
  CallbackTimer after(nullptr);
  after.Start(0);

  loop.DoWork();
  EXPECT_EQ(self_destroying, nullptr);
  EXPECT_EQ(self_restarting.fired, 1);
  EXPECT_EQ(after.fired, 1);
  FakeTicks::Advance(99);
  loop.DoWork();
  EXPECT_EQ(self_restarting.fired, 1);
  FakeTicks::Advance(1);
  loop.DoWork();
  EXPECT_EQ(self_restarting.fired, 2);
  // Its period is 0, so it fires in each of the three passes, which also shows that the first pass
  // went on after a timer had destroyed itself.
  EXPECT_EQ(after.fired, 3);
}

// A timer's callback runs the loop nested: the timer is not fired again
// inside, and the timers the outer pass had not reached yet fire exactly
// once (in the nested passes, or in the outer pass when none ran).
TEST(TimerTest, ANestedRunNeitherRefiresItsTimerNorSkipsTheOthers) {
  struct Case {
    const char* name;
    std::function<void(MessagePumpLoop&)> nest;
  };
  const Case kCases[] = {
      {"Run for three passes",
       [](MessagePumpLoop& loop) {
         // The counter ends the nested run on its third pass. After the first of them nothing is
         // due until t=200 on a clock that stands still; the 1 ms limit on waits under a fake
         // clock lets the run go on.
         PassCounter counter(&loop, 3);
         EXPECT_EQ(loop.Run(), 0);
         EXPECT_EQ(counter.passes, 3);
       }},
      {"three DoWork calls",
       [](MessagePumpLoop& loop) {
         for (int i = 0; i < 3; ++i) loop.DoWork();
       }},
      {"Run ended before its first pass",
       [](MessagePumpLoop& loop) {
         loop.Quit(5);
         // The waiting quit ends this run before any pass, so B and C are left for the outer pass
         // to fire.
         EXPECT_EQ(loop.Run(), 5);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeTicks clock;
    MessagePumpLoop loop;
    std::vector<std::string> fired;
    CallbackTimer nesting([&] {
      fired.push_back("A");
      c.nest(loop);
    });
    CallbackTimer b([&] { fired.push_back("B"); });
    CallbackTimer d([&] { fired.push_back("C"); });
    nesting.Start(0);  // due on every pass, and the first one due
    b.Start(100);
    d.Start(100);
    FakeTicks::Advance(100);
    // In the first two cases B and C fire in the first nested pass and are re-armed for t=200, so
    // the outer pass finds them no longer due. All three cases therefore log A, B, C once each.
    loop.DoWork();
    EXPECT_EQ(fired, (std::vector<std::string>{"A", "B", "C"}));
    fired.clear();
    loop.DoWork();  // B and C are re-armed for t=200
    EXPECT_EQ(fired, std::vector<std::string>{"A"});
  }
}

TEST(MessageLoopTest, AnIdleLoopSleepsUntilItsNextTimer) {
  MessagePumpLoop loop;
  LoopGuard guard(&loop, 10000);
  PassCounter counter(&loop);
  CallbackTimer every_200ms(nullptr);
  every_200ms.Start(200);
  CallbackTimer stop([&] { loop.Quit(); });
  stop.Start(1000);
  loop.Run();
  // About one pass per firing; a loop polling every millisecond makes
  // hundreds.
  EXPECT_GE(every_200ms.fired, 1);
  // Timers at 200 and 1000 ms ask for about five passes. The bound of 30 leaves room for stray
  // wake-ups, and the lower bound of one firing leaves room for a slow machine.
  EXPECT_LE(counter.passes, 30);
}

TEST(MessageLoopTest, APeriodZeroTimerKeepsTheLoopFromSleeping) {
  MessagePumpLoop loop;
  LoopGuard guard(&loop, 10000);
  CallbackTimer every_pass([&] {});
  CallbackTimer counting([&] {
    // The timer every_pass was started first and so fires first in each pass; the count seen here
    // includes the current pass, and the run ends at exactly 100.
    if (every_pass.fired == 100) loop.Quit();
  });
  every_pass.Start(0);
  counting.Start(0);
  loop.Run();
  EXPECT_FALSE(guard.fired());
  EXPECT_EQ(every_pass.fired, 100);
}

TEST(MessageLoopTest, APostOrAQuitFromAnotherThreadWakesASleepingLoop) {
  MessagePumpLoop loop;
  LoopGuard guard(&loop, 10000);
  std::thread other;
  bool ran = false;
  // Started from a task, so the loop is running (and then sleeps, nothing
  // being armed but the guard) when the other thread acts.
  loop.PostTask([&] {
    // The quit may be taken before the posted task has had a pass, so Run can return 9 with ran
    // still false. That is why the test joins the thread and then makes one more pass.
    other = std::thread([&] {
      loop.PostTask([&] { ran = true; });
      loop.Quit(9);
    });
  });
  EXPECT_EQ(loop.Run(), 9);
  other.join();
  loop.DoWork();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(guard.fired());
}

// A timeout of 0 asks without waiting. Both a timeout (0) and a failed poll (-1) count as not
// readable.
bool Readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

TEST(DrivenLoopTest, TheDescriptorTurnsReadableOnAPostAndOnePassTakesTheWork) {
  MessagePumpLoop loop;
  PassCounter counter(&loop);
  EXPECT_FALSE(Readable(loop.descriptor(), 0));
  EXPECT_EQ(loop.MillisecondsUntilDue(), -1);

  bool ran = false;
  // Joined at once, so the post is complete before the descriptor is examined.
  std::thread([&] { loop.PostTask([&] { ran = true; }); }).join();
  EXPECT_TRUE(Readable(loop.descriptor(), 5000));
  EXPECT_EQ(loop.MillisecondsUntilDue(), 0);
  loop.RunOnePass();
  EXPECT_TRUE(ran);
  EXPECT_EQ(counter.passes, 1);
  EXPECT_FALSE(Readable(loop.descriptor(), 0));  // the pass took the wake
  EXPECT_EQ(loop.MillisecondsUntilDue(), -1);

  std::thread([&] { loop.Quit(4); }).join();
  EXPECT_TRUE(Readable(loop.descriptor(), 5000));
  // The pass clears the wake-up but does not consume the quit. The code 4 stays for the Run below,
  // which would otherwise wait until the guard ended it.
  loop.RunOnePass();
  EXPECT_FALSE(Readable(loop.descriptor(), 0));
  {
    LoopGuard guard(&loop, 5000);
    EXPECT_EQ(loop.Run(), 4);  // a pass leaves the quit to the run it ends
  }

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  uint32_t seen = 0;
  IoMessageLoop::WatchId id = loop.WatchDescriptor(
      fds[0], platform::Poller::kReadable, [&](uint32_t events) { seen = events; });
  // Adding a watch on an empty pipe must not wake a driving loop; only the byte written next does.
  EXPECT_FALSE(Readable(loop.descriptor(), 0));
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_TRUE(Readable(loop.descriptor(), 5000));
  loop.RunOnePass();
  EXPECT_TRUE(seen & platform::Poller::kReadable);
  loop.Unwatch(id);
  close(fds[0]);
  close(fds[1]);
}

TEST(DrivenLoopTest, TheNextDueTimeFollowsTimersAndWaitingWork) {
  FakeTicks clock;
  MessagePumpLoop loop;
  EXPECT_FALSE(loop.NextDueTime().has_value());

  const Ticks start = Ticks::Now();
  CallbackTimer slow(nullptr);
  CallbackTimer fast(nullptr);
  slow.Start(500);
  fast.Start(200);
  ASSERT_TRUE(loop.NextDueTime().has_value());
  EXPECT_EQ(loop.NextDueTime()->nanoseconds, start.nanoseconds + 200'000'000);
  // The timer is 200 ms away, but a fake clock does not advance while the loop sleeps, so the wait
  // is cut to 1 ms. NextDueTime still gives the true time.
  EXPECT_EQ(loop.MillisecondsUntilDue(), 1);  // fake time: at most 1 ms
  EXPECT_EQ(loop.NanosecondsUntilDue(), 1'000'000);
  fast.Stop();
  EXPECT_EQ(loop.NextDueTime()->nanoseconds, start.nanoseconds + 500'000'000);

  loop.PostTask([] {});
  // Waiting work is reported as a time at or before now, not as one exact value.
  EXPECT_LE(loop.NextDueTime()->nanoseconds, Ticks::Now().nanoseconds);
  EXPECT_EQ(loop.MillisecondsUntilDue(), 0);
  EXPECT_EQ(loop.NanosecondsUntilDue(), 0);
  loop.RunOnePass();
  // No fake time has passed, so once the task has run the answer is the slow timer's original due
  // time again.
  EXPECT_EQ(loop.NextDueTime()->nanoseconds, start.nanoseconds + 500'000'000);

  CallbackTimer every_pass(nullptr);
  every_pass.Start(0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(loop.MillisecondsUntilDue(), 0);
    loop.RunOnePass();
  }
  EXPECT_EQ(every_pass.fired, 3);
  every_pass.Stop();
  slow.Stop();
  EXPECT_FALSE(loop.NextDueTime().has_value());
}

// Writes down its runs under its name; may act from inside OnPassEnd.
class RecordingPassEnd : public PassEndHandler {
 public:
  RecordingPassEnd(std::vector<std::string>* log, std::string name)
      : log_(log), name_(std::move(name)) {}
  std::function<void()> on_end;

 protected:
  void OnPassEnd() override {
    log_->push_back(name_);
    // The run is logged first, so it is recorded even when the action destroys or asks for other
    // handlers. The check is needed because calling an empty std::function throws.
    if (on_end) on_end();
  }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

TEST(MessageLoopTest, PassEndHandlersRunOnceAfterThePassesTasks) {
  MessagePumpLoop loop;
  std::vector<std::string> log;
  RecordingPassEnd first(&log, "first");
  RecordingPassEnd second(&log, "second");
  CallbackTimer timer([&] { log.push_back("timer"); });
  timer.Start(0);
  // Asked more than once, in the order of the first asking.
  loop.PostTask([&] {
    log.push_back("task 1");
    // Asked first, so it runs first, although it was built second; asking again below neither
    // moves it nor makes it run twice.
    loop.RunAtPassEnd(&second);
    loop.RunAtPassEnd(&first);
    loop.RunAtPassEnd(&second);
    EXPECT_TRUE(first.IsPassEndPending());
  });
  loop.PostTask([&] { log.push_back("task 2"); });
  loop.DoWork();
  EXPECT_EQ(log, (std::vector<std::string>{"timer", "task 1", "task 2", "second", "first"}));
  EXPECT_FALSE(first.IsPassEndPending());
  // Left armed, its period of 0 would keep the wait at 0 and add "timer" to the log, which would
  // break the checks that follow.
  timer.Stop();

  // Asking again from inside OnPassEnd waits for the next pass, which is
  // then due at once.
  log.clear();
  int again = 1;
  first.on_end = [&] {
    // The first run finds 1 and asks again; the second finds 0 and does not, so the loop ends with
    // nothing due.
    if (again-- > 0) loop.RunAtPassEnd(&first);
  };
  loop.PostTask([&] { loop.RunAtPassEnd(&first); });
  loop.DoWork();
  EXPECT_EQ(log, std::vector<std::string>{"first"});
  EXPECT_EQ(loop.MillisecondsUntilDue(), 0);
  loop.DoWork();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "first"}));
  EXPECT_EQ(loop.MillisecondsUntilDue(), -1);
}

// The hook captures nothing and reaches the test's log through this pointer. It must be set before
// a hook is installed and cleared only after the old hook is back, since the hooks use it without
// a check.
std::vector<std::string>* g_hook_log = nullptr;
std::optional<Ticks> RecordPassEndHook(bool) {
  g_hook_log->push_back("hook");
  // Reports that no work is held.
  return std::nullopt;
}

TEST(MessageLoopTest, ThePassEndHookRunsAfterThePassEndHandlersOfEveryPass) {
  MessagePumpLoop loop;
  std::vector<std::string> log;
  g_hook_log = &log;
  const PassEndHook previous = SetPassEndHook(RecordPassEndHook);
  RecordingPassEnd handler(&log, "handler");
  loop.PostTask([&] {
    log.push_back("task");
    loop.RunAtPassEnd(&handler);
  });
  loop.DoWork();
  EXPECT_EQ(log, (std::vector<std::string>{"task", "handler", "hook"}));
  // A pass with nothing to do ends with it too.
  loop.DoWork();
  EXPECT_EQ(log, (std::vector<std::string>{"task", "handler", "hook", "hook"}));
  // Puts the old hook back and also checks that the one being replaced is the test's own.
  EXPECT_EQ(SetPassEndHook(previous), &RecordPassEndHook);
  g_hook_log = nullptr;
}

// Holds its work whenever a wait follows, since the pass end that first
// held it.
std::optional<Ticks> g_hook_held_since;
// The first end that holds sets the time and later ones keep it, so the hold is measured from its
// beginning. Calls with true, true, false return the same time twice and then nothing.
std::optional<Ticks> HoldingPassEndHook(bool wait_follows) {
  g_hook_log->push_back(wait_follows ? "end, a wait follows" : "release");
  if (!wait_follows) {
    g_hook_held_since.reset();
  } else if (!g_hook_held_since) {
    g_hook_held_since = Ticks::Now();
  }
  return g_hook_held_since;
}

TEST(MessageLoopTest, ARunLetsThePassEndHookHoldItsWorkUntilAWaitWouldSleep) {
  MessagePumpLoop loop;
  LoopGuard guard(&loop, 5000);
  std::vector<std::string> log;
  g_hook_log = &log;
  const PassEndHook previous = SetPassEndHook(HoldingPassEndHook);

  // A pass that no run of this loop waits after is never told of a wait.
  loop.PostTask([&] { log.push_back("driven"); });
  // Called directly, not from a run, so no wait of the loop's own follows and the hook must
  // release at once.
  loop.DoWork();
  EXPECT_EQ(log, (std::vector<std::string>{"driven", "release"}));
  log.clear();

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  CallbackTimer quit([&] {
    log.push_back("timer");
    loop.Quit();
  });
  IoMessageLoop::WatchId id = 0;
  id = loop.WatchDescriptor(fds[0], platform::Poller::kReadable, [&](uint32_t) {
    char byte;
    EXPECT_EQ(read(fds[0], &byte, 1), 1);
    log.push_back("readable");
    loop.Unwatch(id);
    // Armed only now, so that the wait after this pass is the first with nothing ready and a timer
    // still ahead.
    quit.Start(1);
  });
  loop.PostTask([&] {
    log.push_back("task");
    loop.PostTask([&] {
      log.push_back("posted");
      // Tasks run after the ready descriptors, so the byte is noticed by the wait that follows and
      // its callback comes in the next pass.
      EXPECT_EQ(write(fds[1], "x", 1), 1);
    });
  });
  loop.Run();
  EXPECT_EQ(log, (std::vector<std::string>{
                     "task", "end, a wait follows",      // a task is due at once
                     "posted", "end, a wait follows",    // the wait finds the pipe ready
                     "readable", "end, a wait follows",  // the wait for the timer sleeps:
                     "release",                          // released before it
                     "timer", "end, a wait follows",     // the run ends:
                     "release"}));
  EXPECT_EQ(SetPassEndHook(previous), &HoldingPassEndHook);
  g_hook_log = nullptr;
  close(fds[0]);
  close(fds[1]);
}

TEST(DrivenLoopTest, APassEndAskedBetweenPassesMakesAPassDue) {
  MessagePumpLoop loop;
  std::vector<std::string> log;
  RecordingPassEnd handler(&log, "end");
  EXPECT_FALSE(Readable(loop.descriptor(), 0));
  // Asked on the loop's own thread with no pass running, so no pass end is coming by itself;
  // without the wake-up a driving loop would sleep on.
  loop.RunAtPassEnd(&handler);
  // A loop that drives this one learns of it.
  EXPECT_TRUE(Readable(loop.descriptor(), 0));
  EXPECT_EQ(loop.MillisecondsUntilDue(), 0);
  loop.RunOnePass();
  EXPECT_EQ(log, std::vector<std::string>{"end"});
  EXPECT_EQ(loop.MillisecondsUntilDue(), -1);
}

TEST(MessageLoopTest, AWithdrawnOrDestroyedPassEndHandlerIsNotRun) {
  MessagePumpLoop loop;
  std::vector<std::string> log;
  RecordingPassEnd withdrawn(&log, "withdrawn");
  auto destroyed = std::make_unique<RecordingPassEnd>(&log, "destroyed");
  auto destroyed_by_another = std::make_unique<RecordingPassEnd>(&log, "destroyed by another");
  RecordingPassEnd destroyer(&log, "destroyer");
  // Destroys a handler that is next in line in the same round, so the round must notice that the
  // entry has been withdrawn before it gets there.
  destroyer.on_end = [&] { destroyed_by_another.reset(); };
  loop.RunAtPassEnd(&withdrawn);
  loop.RunAtPassEnd(destroyed.get());
  loop.RunAtPassEnd(&destroyer);
  loop.RunAtPassEnd(destroyed_by_another.get());
  loop.CancelPassEnd(&withdrawn);
  EXPECT_FALSE(withdrawn.IsPassEndPending());
  destroyed.reset();
  loop.DoWork();
  EXPECT_EQ(log, std::vector<std::string>{"destroyer"});

  // A handler that outlives its loop.
  std::thread([] {
    std::vector<std::string> lines;
    RecordingPassEnd survivor(&lines, "survivor");
    {
      // Needs a thread of its own: on the test's thread the first loop is still alive and this
      // constructor would throw.
      MessagePumpLoop short_lived;
      short_lived.RunAtPassEnd(&survivor);
    }
    // The destroyed loop must have cleared the link, since the handler's destructor would
    // otherwise withdraw from a loop that is gone.
    EXPECT_FALSE(survivor.IsPassEndPending());
  }).join();
}

TEST(DrivenLoopTest, OnTheRealClockTheWaitIsTheTimeToTheNextTimer) {
  MessagePumpLoop loop;
  CallbackTimer timer(nullptr);
  timer.Start(200);
  // Some real time has passed since the start, so the wait may be below 200; rounding up keeps it
  // at 1 or more until the timer is due.
  const int wait = loop.MillisecondsUntilDue();
  EXPECT_GT(wait, 0);
  EXPECT_LE(wait, 200);
}

TEST(MessageLoopTest, ASecondLoopOnAThreadIsRefused) {
  auto first = std::make_unique<MessagePumpLoop>();
  EXPECT_THROW(MessagePumpLoop(), std::logic_error);
  EXPECT_THROW(IoMessageLoop(), std::logic_error);
  // The refused constructors must leave the thread's current loop as it was.
  EXPECT_EQ(IoMessageLoop::Current(), first.get());
  std::thread([] {
    MessagePumpLoop own;  // another thread has its own
    EXPECT_EQ(IoMessageLoop::Current(), &own);
  }).join();
  // Destroying the loop frees the thread for another one.
  first.reset();
  MessagePumpLoop second;
  EXPECT_EQ(IoMessageLoop::Current(), &second);
}

#ifndef NDEBUG
TEST(MessageLoopDeathTest, DebugBuildsAbortOnAUseFromAnotherThread) {
  // In this style the child process runs the test binary afresh instead of going on from a fork,
  // which suits statements that start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void(MessagePumpLoop&, Timer&)> use;
  };
  const Case kCases[] = {
      {"Timer::Start", [](MessagePumpLoop&, Timer& timer) { timer.Start(10); }},
      {"Timer::Stop", [](MessagePumpLoop&, Timer& timer) { timer.Stop(); }},
      {"WatchDescriptor",
       [](MessagePumpLoop& loop, Timer&) {
         loop.WatchDescriptor(0, platform::Poller::kReadable, [](uint32_t) {});
       }},
      {"DoWork", [](MessagePumpLoop& loop, Timer&) { loop.DoWork(); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The loop is built inside the statement, which runs in the child process. The parent
    // therefore has no loop on this thread when it builds its own further down.
    EXPECT_DEATH(
        {
          MessagePumpLoop loop;
          CallbackTimer timer(nullptr);
          timer.Start(1000);
          std::thread([&] { c.use(loop, timer); }).join();
        },
        "thread check failed: .* is used off its loop's thread");
  }
  // Posting and quitting stay open to every thread.
  MessagePumpLoop loop;
  LoopGuard guard(&loop, 5000);
  std::thread([&] {
    loop.PostTask([] {});
    loop.Quit();
  }).join();
  // The join puts the quit in place before the run begins, so Run returns its default code of 0 at
  // once.
  EXPECT_EQ(loop.Run(), 0);
}
#endif

}  // namespace
}  // namespace base
