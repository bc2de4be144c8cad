#include "server/app/core/password_check_queue.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace server {
namespace {

// A generous bound on waits between the threads: a hang, not a speed.
constexpr auto kHang = std::chrono::seconds(60);

// Checks that record what ran, and a gate that holds a check until opened.
class Recorder {
 public:
  std::function<void()> Record(std::string name) {
    return [this, name] {
      std::lock_guard<std::mutex> hold(lock_);
      ran_.push_back(name);
      changed_.notify_all();
    };
  }
  // A check that, once running, waits until `released` returns true.
  std::function<void()> Hold(std::string name, std::function<bool()> released) {
    return [this, name, released] {
      std::unique_lock<std::mutex> hold(lock_);
      ran_.push_back(name);
      changed_.notify_all();
      changed_.wait_for(hold, kHang, released);
    };
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, kHang, [&] { return ran_.size() >= count; });
  }
  void Open() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    changed_.notify_all();
  }
  bool open() const { return open_; }  // under the lock (a Hold predicate)
  std::vector<std::string> ran() {
    std::lock_guard<std::mutex> hold(lock_);
    return ran_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> ran_;
  bool open_ = false;
};

TEST(PasswordCheckQueueTest, TakesTheChecksInTurnsByAddress) {
  Recorder recorder;
  PasswordCheckQueue queue(1);
  ASSERT_TRUE(queue.Start());
  // The one thread is held while the others queue up.
  queue.Post("x", recorder.Hold("x", [&] { return recorder.open(); }));
  ASSERT_TRUE(recorder.WaitFor(1));
  for (const char* name : {"a1", "a2", "a3", "b1", "c1", "b2"})
    queue.Post(std::string(1, name[0]), recorder.Record(name));
  EXPECT_EQ(queue.queued(), 6u);
  recorder.Open();
  ASSERT_TRUE(recorder.WaitFor(7));
  // A flood from "a" delays "b" and "c" by one of its checks, not three.
  EXPECT_EQ(recorder.ran(), (std::vector<std::string>{"x", "a1", "b1", "c1", "a2", "b2", "a3"}));
  EXPECT_EQ(queue.queued(), 0u);
}

TEST(PasswordCheckQueueTest, RunsTwoChecksAtOnceOnLoginThreads) {
  Recorder recorder;
  PasswordCheckQueue queue;
  ASSERT_TRUE(queue.Start());
  EXPECT_EQ(queue.threads(), PasswordCheckQueue::kThreads);
  std::mutex lock;
  std::vector<std::string> names;
  for (const char* check : {"first", "second"}) {
    queue.Post("a", [&, check] {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      {
        std::lock_guard<std::mutex> hold(lock);
        names.push_back(name);
      }
      recorder.Record(check)();
      // Each waits until both have started: on one thread this never comes.
      EXPECT_TRUE(recorder.WaitFor(2)) << check;
    });
  }
  ASSERT_TRUE(recorder.WaitFor(2));
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(names, (std::vector<std::string>{"Login", "Login"}));
}

}  // namespace
}  // namespace server
