#include "common/base/message_loop.h"

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/base/logging.h"
#include "gtest/gtest.h"
#include "testing/fake_ticks.h"

namespace base {
namespace {

using test_support::FakeTicks;

class CallbackTimer : public Timer {
 public:
  explicit CallbackTimer(std::function<void()> fn) : fn_(std::move(fn)) {}
  int fired = 0;

 protected:
  void OnTimer() override {
    ++fired;
    if (fn_) fn_();
  }

 private:
  std::function<void()> fn_;
};

// Collects the lines written to it; installed as the main logger.
class RecordingLogger : public LogTarget {
 public:
  RecordingLogger() { SetMainLogger(this); }
  ~RecordingLogger() override { SetMainLogger(nullptr); }
  void Write(const char* text) override {
    std::lock_guard<std::mutex> hold(lock);
    lines.push_back(text);
  }
  void WriteV(const char* format, va_list args) override {
    char buffer[512];
    vsnprintf(buffer, sizeof buffer, format, args);
    Write(buffer);
  }
  std::mutex lock;
  std::vector<std::string> lines;
};

TEST(TimerTest, PeriodCountsFromTheFiringAndAStallCausesNoCatchUp) {
  FakeTicks clock;
  MessagePumpLoop loop;
  std::vector<int64_t> fired_at;
  int64_t now = 0;
  // The callback takes 30 ms of the 50 ms period.
  CallbackTimer timer([&] {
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
  for (int i = 0; i < 5; ++i) loop.DoWork();
  EXPECT_EQ(every_turn.fired, 5);

  FakeTicks::Advance(90);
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
      Stop();
      ++fired;
    }
    int fired = 0;
  };
  // Timers are visited newest first: self_stopping, third, second, first.
  CallbackTimer first(nullptr);
  CallbackTimer second(nullptr);
  CallbackTimer third([&] { second.Stop(); });
  SelfStopping self_stopping;
  first.Start(0);
  second.Start(0);
  third.Start(0);
  self_stopping.Start(0);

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
  auto loop = std::make_unique<MessagePumpLoop>();
  CallbackTimer outliving(nullptr);
  outliving.Start(0);
  {
    CallbackTimer short_lived(nullptr);
    short_lived.Start(0);
  }
  loop->DoWork();
  EXPECT_EQ(outliving.fired, 1);
  loop.reset();
  EXPECT_FALSE(outliving.IsRunning());
}

TEST(TimerTest, StartWithoutALoopThrows) {
  std::thread([] {
    CallbackTimer timer(nullptr);
    EXPECT_THROW(timer.Start(10), std::logic_error);
  }).join();
}

TEST(MessageLoopTest, TasksFromAnotherThreadRunInPostingOrderOnTheLoopThread) {
  MessagePumpLoop loop;
  constexpr int kCount = 1000;
  std::vector<int> order;
  std::atomic<bool> wrong_thread{false};
  std::thread poster([&] {
    for (int i = 0; i < kCount; ++i) {
      loop.PostTask([&, i] {
        if (std::this_thread::get_id() != loop.thread_id()) wrong_thread = true;
        order.push_back(i);
        if (i == kCount - 1) loop.Quit(7);
      });
    }
  });
  EXPECT_EQ(loop.Run(), 7);
  poster.join();
  EXPECT_FALSE(wrong_thread);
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
  EXPECT_EQ(loop.pending_task_count(), 0u);
  loop.DoWork();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(MessageLoopTest, AQuitEndsOnlyTheInnermostRun) {
  MessagePumpLoop loop;
  std::vector<std::string> events;
  loop.PostTask([&] {
    events.push_back("outer task");
    loop.PostTask([&] {
      events.push_back("inner task");
      loop.Quit(1);
    });
    int nested = loop.Run();
    events.push_back("nested returned " + std::to_string(nested));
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
  MessagePumpLoop loop;
  bool ran = false;
  loop.Quit(3);
  loop.PostTask([&] { ran = true; });
  EXPECT_EQ(loop.Run(), 3);
  EXPECT_FALSE(ran);
  EXPECT_EQ(IoMessageLoop().Run(), -1);  // the base loop has no pump
}

TEST(MessageLoopTest, TasksLeftAtDestructionAreDeletedUnrun) {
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
  RecordingLogger log;
  MessagePumpLoop loop;
  CallbackTimer failing_timer([] { throw std::runtime_error("timer broke"); });
  failing_timer.Start(0);
  bool later_task_ran = false;
  loop.PostTask([] { throw std::runtime_error("task broke"); });
  loop.PostTask([] { throw int32_t{-2147467259}; });
  loop.PostTask([&] {
    later_task_ran = true;
    loop.Quit();
  });
  loop.Run();
  EXPECT_TRUE(later_task_ran);
  EXPECT_GE(failing_timer.fired, 1);
  EXPECT_TRUE(failing_timer.IsRunning());
  std::lock_guard<std::mutex> hold(log.lock);
  auto has = [&](const std::string& text) {
    for (const std::string& line : log.lines)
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
  {
    RefPtr<Target> target = MakeRefCounted<Target>(&destroyed);
    std::thread([&loop, target] {
      loop.PostCallback<Target>(target, [](Target* t) { ++t->calls; });
    }).join();
    loop.PostTask([&] { loop.Quit(); });
    loop.Run();
    EXPECT_EQ(target->calls, 1);
    EXPECT_TRUE(target->HasOneRef());
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(MessageLoopTest, DescriptorWatchesReportReadinessAndIdsAreNotReused) {
  MessagePumpLoop loop;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string received;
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
  std::thread writer([&] { ASSERT_EQ(write(fds[1], "ping", 4), 4); });
  loop.Run();
  writer.join();
  EXPECT_EQ(received, "ping");

  // A new watch on a descriptor of the same number gets a new id, and an
  // event for the removed watch reaches nobody.
  close(fds[0]);
  close(fds[1]);
  ASSERT_EQ(pipe(fds), 0);
  bool called = false;
  IoMessageLoop::WatchId second =
      loop.WatchDescriptor(fds[0], platform::Poller::kReadable, [&](uint32_t) { called = true; });
  EXPECT_GT(second, id);
  loop.DoWork();
  EXPECT_FALSE(called);
  loop.Unwatch(second);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace base
