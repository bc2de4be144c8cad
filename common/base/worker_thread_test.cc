#include "common/base/worker_thread.h"

#include <atomic>
#include <future>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(WorkerThreadTest, RunsPostedTasksOnItsOwnThreadAndStopsAfterThem) {
  WorkerThread worker("TestWorker");
  ASSERT_TRUE(worker.Start());
  ASSERT_NE(worker.loop(), nullptr);

  // Posted right after Start returns: the loop already exists.
  std::promise<std::thread::id> ran_on;
  worker.loop()->PostTask([&] { ran_on.set_value(std::this_thread::get_id()); });
  EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());

  // Everything posted before Stop runs, in order, before the thread ends.
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) worker.loop()->PostTask([&order, i] { order.push_back(i); });
  worker.Stop();
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_EQ(worker.loop(), nullptr);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);

  worker.Stop();  // a second Stop does nothing
  ASSERT_TRUE(worker.Start());  // and it can run again
  worker.Stop();
}

TEST(WorkerThreadTest, StopsWhenItsLoopWasAlreadyQuitByATask) {
  WorkerThread worker;
  ASSERT_TRUE(worker.Start());
  std::promise<void> quit;
  worker.loop()->PostTask([&] {
    IoMessageLoop::Current()->Quit();
    quit.set_value();
  });
  quit.get_future().wait();
  worker.Stop();
  EXPECT_FALSE(worker.IsRunning());
}

TEST(WorkerThreadTest, TasksPostedAfterTheQuitAreDeletedUnrun) {
  std::atomic<bool> late_ran{false};
  {
    WorkerThread worker;
    ASSERT_TRUE(worker.Start());
    MessagePumpLoop* loop = worker.loop();
    // The loop ends on the quit before it takes the task posted after it.
    loop->PostTask([loop, &late_ran] {
      loop->Quit();
      loop->PostTask([&late_ran] { late_ran = true; });
    });
    worker.Stop();
  }
  EXPECT_FALSE(late_ran);
}

}  // namespace
}  // namespace base
