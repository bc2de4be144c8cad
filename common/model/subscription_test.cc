/*
 * Exercises Subscription and SubscriptionRegistry by checking the exact sequence of events they
 * cause. A target shared by the tests logs every notification, and the test callbacks log through
 * it too, so one list shows how the two interleave. Tests empty that list between steps, and run
 * the loop by hand where a dispatch was posted rather than run at once. The last test adds a
 * worker thread that dispatches while the owner thread cancels.
 */
#include "common/model/subscription.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/base/worker_thread.h"
#include "gtest/gtest.h"
#include "testing/run_until.h"

namespace model {
namespace {

using Log = std::vector<std::string>;

class RecordingTarget : public SubscriptionTarget {
 public:
  void OnSubscribed(SubscriptionRegistry*, int32_t id) override { Add("subscribed", id); }
  void OnRemoved(SubscriptionRegistry*, int32_t id) override {
    Add("removed", id);
    // Called after Add has released `lock`: the hook may cause further notifications, which take
    // that non-recursive mutex again.
    if (on_removed) on_removed(id);
  }
  void OnStarting(SubscriptionRegistry*, int32_t id) override { Add("starting", id); }
  void OnCompleted(SubscriptionRegistry*, int32_t id) override { Add("completed", id); }

  void Add(const char* what, int32_t id) {
    std::lock_guard<std::mutex> hold(lock);
    log.push_back(std::string(what) + " " + std::to_string(id));
  }
  Log Take() {
    std::lock_guard<std::mutex> hold(lock);
    // Leaves the log empty, so the next check sees only what happened since this one.
    return std::exchange(log, {});
  }

  std::function<void(int32_t)> on_removed;
  std::mutex lock;
  Log log;
};

class SubscriptionTest : public ::testing::Test {
 protected:
  // The returned reference keeps the subscription readable (id, cancelled flag) after the registry
  // has dropped its entry.
  base::RefPtr<Subscription> Subscribe() {
    auto subscription = base::MakeRefCounted<Subscription>();
    registry_.Subscribe(subscription, &target_);
    return subscription;
  }
  // Logs under id 0, which no subscription has, so "now 0" can't be mistaken for a notification.
  std::function<void()> Callback(const char* name) {
    return [this, name] { target_.Add(name, 0); };
  }

  // The order of these members matters. The registry is destroyed first and tells the target of
  // each entry still held, so the target must outlive it; the loop must outlive the subscriptions
  // made on it.
  base::MessagePumpLoop loop_;
  RecordingTarget target_;
  SubscriptionRegistry registry_;
};

TEST_F(SubscriptionTest, IdsCountUpAndAreNotReused) {
  auto a = Subscribe();
  auto b = Subscribe();
  registry_.Cancel(b->id());
  auto c = Subscribe();
  EXPECT_EQ(a->id(), 1);
  EXPECT_EQ(b->id(), 2);
  EXPECT_EQ(c->id(), 3);
  EXPECT_TRUE(b->cancelled());
  EXPECT_EQ(target_.Take(), (Log{"subscribed 1", "subscribed 2", "removed 2", "subscribed 3"}));
  registry_.Cancel(2);  // gone already: nothing
  registry_.Remove(17);
  EXPECT_TRUE(target_.Take().empty());
}

TEST_F(SubscriptionTest, RunsOnceOnTheOwnerLoop) {
  auto now = Subscribe();
  auto later = Subscribe();
  target_.Take();

  now->Dispatch(Callback("now"), /*force=*/false);  // on the owner thread: at once
  EXPECT_EQ(target_.Take(), (Log{"starting 1", "now 0", "removed 1", "completed 1"}));
  EXPECT_FALSE(registry_.Contains(1));
  now->Dispatch(Callback("again"), false);
  EXPECT_TRUE(target_.Take().empty());

  // Forced, it waits for the loop, and twice runs once.
  later->Dispatch(Callback("later"), /*force=*/true);
  later->Dispatch(Callback("twice"), true);
  EXPECT_TRUE(target_.Take().empty());
  loop_.DoWork();
  EXPECT_EQ(target_.Take(), (Log{"starting 2", "later 0", "removed 2", "completed 2"}));
}

TEST_F(SubscriptionTest, CancelledAfterPostingRunsNothing) {
  auto subscription = Subscribe();
  subscription->Dispatch(Callback("callback"), true);
  registry_.Cancel(subscription->id());
  subscription.reset();  // the posted call keeps it alive
  loop_.DoWork();
  EXPECT_EQ(target_.Take(), (Log{"subscribed 1", "removed 1"}));
}

TEST_F(SubscriptionTest, ACallbackThatCancelsItsOwnSubscriptionIsNotCompleted) {
  auto subscription = Subscribe();
  target_.Take();
  // OnRemoved comes from Cancel, inside the callback. Run then finds the subscription cancelled
  // and skips OnCompleted.
  subscription->Dispatch([&] { registry_.Cancel(subscription->id()); }, false);
  EXPECT_EQ(target_.Take(), (Log{"starting 1", "removed 1"}));
}

TEST_F(SubscriptionTest, AThrowingCallbackStillEndsTheSubscription) {
  auto subscription = Subscribe();
  target_.Take();
  // Run is called directly, so the exception reaches the test without passing through a loop.
  EXPECT_THROW(subscription->Run([] { throw std::runtime_error("broken"); }), std::runtime_error);
  EXPECT_EQ(target_.Take(), (Log{"starting 1", "removed 1"}));
  EXPECT_FALSE(registry_.Contains(1));
}

TEST_F(SubscriptionTest, TargetsMayCallBackIntoTheRegistry) {
  // The target cancels the second entry when told of the first one's end,
  // and subscribes anew, from inside OnRemoved.
  auto first = Subscribe();
  auto second = Subscribe();
  bool resubscribed = false;
  // Cancelling 1 logs "removed 1" and enters the hook, which cancels 2. That enters the hook
  // again, nested, and this inner call subscribes 3. Back in the outer call the flag is already
  // set, so no fourth entry is made.
  target_.on_removed = [&](int32_t id) {
    if (id == first->id()) registry_.Cancel(second->id());
    if (!resubscribed) {
      resubscribed = true;
      registry_.Subscribe(base::MakeRefCounted<Subscription>(), &target_);
    }
  };
  registry_.Cancel(first->id());
  EXPECT_FALSE(registry_.Contains(2));
  EXPECT_TRUE(registry_.Contains(3));
  EXPECT_EQ(target_.Take(), (Log{"subscribed 1", "subscribed 2", "removed 1", "removed 2",
                                 "subscribed 3"}));
  // Entry 3 is still held and is cancelled when the fixture goes, after the locals the hook refers
  // to.
  target_.on_removed = nullptr;
}

TEST_F(SubscriptionTest, DestroyingTheRegistryCancelsWhatIsLeft) {
  auto subscription = base::MakeRefCounted<Subscription>();
  {
    SubscriptionRegistry registry;
    registry.Subscribe(base::MakeRefCounted<Subscription>(), &target_);
    registry.Subscribe(subscription, &target_);
    registry.Subscribe(base::MakeRefCounted<Subscription>(), &target_);
    // Entry 1 is gone before the registry is, so its destructor reports only 2 and 3.
    registry.Remove(1);
    target_.Take();
  }
  EXPECT_EQ(target_.Take(), (Log{"removed 2", "removed 3"}));
  EXPECT_TRUE(subscription->cancelled());
  // The subscription outlives its registry here; the cancelled flag keeps the late callback from
  // running.
  subscription->Dispatch(Callback("late"), false);
  EXPECT_TRUE(target_.Take().empty());
}

TEST_F(SubscriptionTest, WorkerDispatchesRunOnTheOwnerThread) {
  constexpr int kCount = 200;
  std::vector<base::RefPtr<Subscription>> subscriptions;
  // Index i holds id i + 1, so the even indices cancelled below are the odd ids.
  for (int i = 0; i < kCount; ++i) subscriptions.push_back(Subscribe());
  target_.Take();

  std::atomic<int> ran{0};
  std::atomic<bool> wrong_thread{false};
  const std::thread::id owner = std::this_thread::get_id();
  base::WorkerThread worker("Answers");
  ASSERT_TRUE(worker.Start());
  for (const auto& subscription : subscriptions) {
    // Each answer is dispatched twice from the worker, as a racing reply
    // might be; the callback still runs once.
    worker.loop()->PostTask([&, subscription] {
      for (int n = 0; n < 2; ++n)
        subscription->Dispatch([&] {
          if (std::this_thread::get_id() != owner) wrong_thread = true;
          ++ran;
        }, false);
    });
  }
  // Half are cancelled here while the answers come in (before this thread
  // runs any of them).
  for (int i = 0; i < kCount; i += 2) registry_.Cancel(subscriptions[i]->id());
  // Every remaining entry ends by running or was cancelled.
  EXPECT_TRUE(test_support::RunUntil(
      loop_,
      [&] {
        // Only the odd indices, 100 of the 200, are left to end by running.
        for (int i = 1; i < kCount; i += 2)
          if (registry_.Contains(subscriptions[i]->id())) return false;
        return true;
      },
      10000));
  // An entry ends with its first run, so its second dispatch may still be on the way when the wait
  // is over. The worker is stopped before the loop's last turn, as the callbacks refer to locals
  // of this test.
  worker.Stop();
  loop_.DoWork();  // calls posted after the last check
  EXPECT_FALSE(wrong_thread);
  EXPECT_EQ(ran.load(), kCount / 2);

  int completed = 0;
  // rfind from position 0 matches only at the start of the line. Cancelled entries log no
  // "completed", so the count must equal the callbacks run.
  for (const std::string& line : target_.Take()) completed += line.rfind("completed", 0) == 0;
  EXPECT_EQ(completed, ran.load());
}

}  // namespace
}  // namespace model
