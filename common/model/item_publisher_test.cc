/*
 * Drives publishers and subscription sets against each other and compares a shared log of what was
 * called, in order. RecordingSet writes a line for each callback and RecordingPublisher one for
 * each OnRemoving, so the log shows the hook and the callbacks in one sequence. The tests go from
 * numbering and plain endings to objects that are destroyed or withdraw while calls are under way.
 */
#include "common/model/item_publisher.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace model {
namespace {

using Log = std::vector<std::string>;

// Logs each call under its own name, then runs on_call if a test has set one. The log line is
// written first because on_call may destroy this object.
class RecordingSet : public ItemSubscriptionSet {
 public:
  RecordingSet(std::string name, Log* log) : name_(std::move(name)), log_(log) {}
  void OnCompleted(ItemPublisher*, uint32_t id, base::StatusCode status) override {
    log_->push_back(name_ + " completed " + std::to_string(id) + " " +
                    std::to_string(static_cast<uint32_t>(status)));
    if (on_call) on_call();
  }
  void OnRemoved(ItemPublisher*, uint32_t id) override {
    log_->push_back(name_ + " removed " + std::to_string(id));
    if (on_call) on_call();
  }
  void OnNotify(ItemPublisher*, uint32_t id, int32_t) override {
    log_->push_back(name_ + " notified " + std::to_string(id));
    if (on_call) on_call();
  }
  // Runs in all three callbacks, so an action set for OnNotify runs again in the OnRemoved that it
  // causes.
  std::function<void()> on_call;

 private:
  std::string name_;
  Log* log_;
};

// Logs the hook alone; the ending of operations is left to ItemPublisher.
class RecordingPublisher : public ItemPublisher {
 public:
  explicit RecordingPublisher(Log* log) : log_(log) {}

 protected:
  void OnRemoving(uint32_t id) override { log_->push_back("removing " + std::to_string(id)); }

 private:
  Log* log_;
};

TEST(ItemPublisherTest, IdsAreTheLowestFreeAtOrAboveTheCounter) {
  Log log;
  RecordingPublisher publisher(&log);
  EXPECT_EQ(publisher.AddSubscription().id, 1u);
  EXPECT_EQ(publisher.AddSubscription().id, 2u);
  EXPECT_EQ(publisher.AddSubscription().id, 3u);
  publisher.RemoveSubscription(2);
  EXPECT_EQ(publisher.AddSubscription().id, 4u);  // 2 is free, but behind the counter
  EXPECT_EQ(publisher.subscription_count(), 3u);
}

TEST(ItemPublisherTest, OperationsNotifyCompleteAndAreWithdrawn) {
  Log log;
  RecordingPublisher publisher(&log);
  RecordingSet set("set", &log);
  // The first id is 1, which the log lines below rely on; the second operation gets 2.
  const auto key = publisher.AddSubscription(&set);
  EXPECT_EQ(key.publisher, &publisher);
  EXPECT_EQ(set.keys().count(key), 1u);

  publisher.NotifySubscribers(key.id);
  publisher.NotifySubscribers(key.id);
  EXPECT_EQ(set.keys().count(key), 1u);
  // 0x00280002 is 2621442, the number the log line shows.
  publisher.CompleteSubscription(key.id, 0x00280002);
  EXPECT_TRUE(set.keys().empty());
  EXPECT_FALSE(publisher.HasSubscription(key.id));
  // Neither this call nor the next finds the operation, so they add nothing to the log.
  publisher.CompleteSubscription(key.id, 0);  // ended already
  publisher.NotifySubscribers(key.id);

  const auto second = publisher.AddSubscription(&set);
  publisher.RemoveSubscription(second.id);
  publisher.RemoveSubscription(99);  // the hook still runs
  EXPECT_EQ(log, (Log{"set notified 1", "set notified 1", "set completed 1 2621442",
                      "removing 2", "set removed 2", "removing 99"}));
  EXPECT_TRUE(set.keys().empty());
}

TEST(ItemPublisherTest, ASecondSubscriberJoinsAnOpenOperationOnly) {
  Log log;
  RecordingPublisher publisher(&log);
  RecordingSet first("first", &log), second("second", &log);
  const auto key = publisher.AddSubscription(&first);
  EXPECT_TRUE(publisher.AddSubscriber(key.id, &second));
  EXPECT_EQ(second.keys().count(key), 1u);
  EXPECT_FALSE(publisher.AddSubscriber(key.id + 1, &second));  // no such operation
  EXPECT_EQ(second.keys().size(), 1u);

  // Both hear the end; the first to leave withdraws it for both.
  publisher.CompleteSubscription(key.id, 0);
  EXPECT_TRUE(first.keys().empty());
  EXPECT_TRUE(second.keys().empty());
  const auto next = publisher.AddSubscription(&first);
  ASSERT_TRUE(publisher.AddSubscriber(next.id, &second));
  // One call ends operation 2 for both sets, so the hook is logged once and OnRemoved twice.
  first.UnsubscribeAll();
  EXPECT_TRUE(second.keys().empty());
  // Subscribers are told in the order of their addresses, which the test cannot know, so the log
  // is sorted before it is compared.
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (Log{"first completed 1 0", "first removed 2", "removing 2",
                      "second completed 1 0", "second removed 2"}));
}

TEST(ItemPublisherTest, EitherSideMayGoFirst) {
  Log log;
  auto first = std::make_unique<RecordingPublisher>(&log);
  auto second = std::make_unique<RecordingPublisher>(&log);
  auto set = std::make_unique<RecordingSet>("set", &log);
  first->AddSubscription(set.get());
  first->AddSubscription(set.get());
  second->AddSubscription(set.get());
  // Has no subscriber, so destroying the set must leave it open.
  const auto kept = second->AddSubscription();

  // A destroyed set withdraws all three, and only those.
  set.reset();
  EXPECT_EQ(first->subscription_count(), 0u);
  EXPECT_EQ(second->subscription_count(), 1u);
  EXPECT_TRUE(second->HasSubscription(kept.id));

  // A destroyed publisher completes what is left with kResultAbort, and the
  // set no longer knows it.
  RecordingSet survivor("survivor", &log);
  // Gets id 3, as the second publisher has already given out 1 and 2.
  second->AddSubscription(&survivor);
  // Drops the "removing" lines that the destroyed set caused. It logged no "removed" lines,
  // because its RecordingSet part was gone when the base destructor withdrew the operations.
  log.clear();
  second.reset();
  // The kept operation 2 is aborted as well but has nobody to tell. 2147500036 is kResultAbort
  // printed as an unsigned number.
  EXPECT_EQ(log, (Log{"survivor completed 3 2147500036"}));
  EXPECT_TRUE(survivor.keys().empty());
}

TEST(ItemPublisherTest, AbortAllEmptiesThePublisher) {
  Log log;
  RecordingPublisher publisher(&log);
  RecordingSet a("a", &log), b("b", &log);
  publisher.AddSubscription(&a);
  publisher.AddSubscription(&b);
  publisher.AddSubscription();
  publisher.AbortAll();
  EXPECT_EQ(publisher.subscription_count(), 0u);
  // Operations end in the order of their ids, so no sorting is needed here; the third has no
  // subscriber and leaves no line.
  EXPECT_EQ(log, (Log{"a completed 1 2147500036", "b completed 2 2147500036"}));
}

TEST(ItemPublisherTest, SubscribersMayLeaveWhileTheyAreTold) {
  Log log;
  RecordingPublisher publisher(&log);
  RecordingSet a("a", &log);
  auto b = std::make_unique<RecordingSet>("b", &log);
  const auto key = publisher.AddSubscription(&a);
  publisher.AddSubscription(b.get());
  // a withdraws everything it is in while being notified; then b, told of
  // its own operation's end, destroys itself.
  a.on_call = [&] { a.UnsubscribeAll(); };
  // The withdrawal runs inside OnNotify. OnRemoved then calls on_call once more, but the keys are
  // already empty and the second UnsubscribeAll does nothing.
  publisher.NotifySubscribers(key.id);
  EXPECT_FALSE(publisher.HasSubscription(key.id));
  b->on_call = [&] { b.reset(); };
  publisher.CompleteSubscription(2, 0);
  EXPECT_EQ(b, nullptr);
  // There is no "removing 2": the key of b was dropped before OnCompleted, so its destructor found
  // nothing to withdraw.
  EXPECT_EQ(log, (Log{"a notified 1", "removing 1", "a removed 1", "b completed 2 0"}));
  EXPECT_EQ(publisher.subscription_count(), 0u);
}

}  // namespace
}  // namespace model
