#include "platform/signal_watcher.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <vector>

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(SignalWatcherTest, DeliversStopSignalsAndTheInstanceNote) {
  // Blocked here, in the only thread, before the watcher starts: a signal
  // sent to the process then stays pending until the watcher reads it.
  BlockControlSignals();
  std::promise<int> stop;
  std::promise<void> note;
  SignalWatcher watcher;
  ASSERT_TRUE(watcher.Start({[&](int s) { stop.set_value(s); }, [&] { note.set_value(); }}));

  kill(getpid(), SIGUSR1);
  EXPECT_EQ(note.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  kill(getpid(), SIGTERM);
  auto stopped = stop.get_future();
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(stopped.get(), SIGTERM);

  watcher.Stop();
  watcher.Stop();  // harmless
}

// A parent that starts the process with a control signal ignored (`nohup`
// for SIGHUP, a script's background job for SIGINT) asks it to outlive that
// signal: the watcher never reads it. Each case runs in a process of its
// own, since a disposition and a mask are the process's.
TEST(SignalWatcherTest, ASignalIgnoredAtStartStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int ignored;
    int then;  // watched, sent after it
  };
  const Case kCases[] = {
      {SIGHUP, SIGTERM}, {SIGINT, SIGTERM}, {SIGTERM, SIGHUP}, {SIGUSR1, SIGINT}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(strsignal(c.ignored));
    EXPECT_EXIT(
        {
          signal(c.ignored, SIG_IGN);
          BlockControlSignals();
          std::mutex lock;
          std::vector<int> got;
          std::promise<void> then_came;
          auto take = [&](int s) {
            std::lock_guard<std::mutex> hold(lock);
            got.push_back(s);
            if (s == c.then) then_came.set_value();
          };
          SignalWatcher watcher;
          if (!watcher.Start({take, [&] { take(SIGUSR1); }})) std::_Exit(2);
          kill(getpid(), c.ignored);
          kill(getpid(), c.then);
          // Both would be pending together: the watcher reads all that
          // waits before it waits again, so one read shows in `got` by now.
          if (then_came.get_future().wait_for(std::chrono::seconds(30)) !=
              std::future_status::ready)
            std::_Exit(3);
          watcher.Stop();
          std::_Exit(got == std::vector<int>{c.then} ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace platform
