#include "platform/signal_watcher.h"

#include <signal.h>
#include <unistd.h>

#include <future>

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

}  // namespace
}  // namespace platform
