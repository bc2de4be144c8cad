#include "common/model/event_manager.h"

#include <memory>
#include <string>
#include <vector>

#include "common/base/message_loop.h"
#include "common/model/formula_item.h"
#include "gtest/gtest.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"

namespace model {
namespace {

using Ids = std::vector<int32_t>;
using Log = std::vector<std::string>;

// An event source that keeps what it is asked to send.
class FakeFeed : public EventFeed {
 public:
  void Acknowledge(std::span<const int32_t> ids, int32_t user_id) override {
    batches.emplace_back(ids.begin(), ids.end());
    last_user = user_id;
  }
  // Reports the event back as acknowledged, as the real sources do.
  void Report(int32_t id) {
    EventRecord record;
    record.ack_id = id;
    record.acked = true;
    record.ack_user_id = last_user;
    sink()->OnEvent(record);
  }

  std::vector<Ids> batches;
  int32_t last_user = -1;
  int starts = 0;

 protected:
  void DoStart() override { ++starts; }
};

class EventLog : public EventObserver {
 public:
  explicit EventLog(std::string name) : name_(std::move(name)) {}
  void OnEventAdded(const EventRecord& record) override {
    Add("added " + std::to_string(record.ack_id));
  }
  void OnEventAcknowledged(const EventRecord& record) override {
    Add("acked " + std::to_string(record.ack_id));
  }
  void OnEventStateChanged(EventState* state, RowRef item) override {
    Add("state " + std::to_string(item.id) + ":" + std::to_string(state->events().size()));
  }

  Log log;
  std::function<void()> hook;

 private:
  void Add(const std::string& line) {
    log.push_back(name_ + " " + line);
    if (hook) hook();
  }
  std::string name_;
};

EventRecord Event(int32_t id, RowRef item = {TABLE_TS, 1}) {
  EventRecord record;
  record.ack_id = id;
  record.item = item;
  record.message = u"Сработал";
  return record;
}

class EventManagerTest : public ::testing::Test {
 protected:
  EventManagerTest() {
    auto feed = std::make_unique<FakeFeed>();
    feed_ = feed.get();
    manager_ = std::make_unique<EventManager>(std::move(feed), &logger_);
    manager_->set_user_id(9);
  }
  // The sender and due timers run on the next turn of the loop.
  void Turn() { loop_.DoWork(); }
  void Pass(int64_t ms) {
    clock_.Advance(ms);
    Turn();
  }
  std::vector<Ids> TakeBatches() { return std::exchange(feed_->batches, {}); }

  FakeClock clock_;
  base::MessagePumpLoop loop_;
  test_support::LogRecorder logger_;
  FakeFeed* feed_;
  std::unique_ptr<EventManager> manager_;
};

TEST_F(EventManagerTest, StartsItsFeedOnce) {
  EXPECT_EQ(feed_->sink(), manager_.get());
  EXPECT_EQ(feed_->starts, 1);
  EXPECT_EQ(manager_->source(), feed_);
}

TEST_F(EventManagerTest, EventsJoinAndLeaveTheStateOfTheirObject) {
  EventLog all("all"), one("one");
  manager_->AddObserver(&all);
  EventState* state = manager_->AddStateObserver({TABLE_TS, 1}, &one);
  EXPECT_FALSE(manager_->HasUnacknowledged({TABLE_TS, 1}));  // a state without events

  manager_->OnEvent(Event(1));
  manager_->OnEvent(Event(2));
  manager_->OnEvent(Event(3, {}));  // without object: no state
  EXPECT_EQ(all.log, (Log{"all added 1", "all state 1:1", "all added 2", "all state 1:2",
                          "all added 3"}));
  EXPECT_EQ(one.log, (Log{"one state 1:1", "one state 1:2"}));
  EXPECT_EQ(manager_->GetEventState({TABLE_TS, 1}), state);
  EXPECT_TRUE(manager_->HasUnacknowledged({TABLE_TS, 1}));
  EXPECT_FALSE(manager_->HasUnacknowledged({TABLE_TS, 2}));
  EXPECT_EQ(state->events().at(2)->message, u"Сработал");

  // The same id again replaces the record and leaves the state alone.
  EventRecord changed = Event(2);
  changed.value = 5;
  all.log.clear();
  manager_->OnEvent(changed);
  EXPECT_EQ(all.log, (Log{"all added 2"}));
  EXPECT_EQ(manager_->active_events().at(2).value, 5);
  EXPECT_EQ(state->events().size(), 2u);

  // Moved to another object, it moves between the states.
  all.log.clear();
  manager_->OnEvent(Event(2, {TABLE_TIT, 7}));
  EXPECT_EQ(all.log, (Log{"all added 2", "all state 1:1", "all state 7:1"}));

  all.log.clear();
  one.log.clear();
  EventRecord report = Event(1);
  report.acked = true;
  manager_->OnEvent(report);
  feed_->Report(3);
  feed_->Report(99);  // not active: nothing
  EXPECT_EQ(all.log, (Log{"all acked 1", "all state 1:0", "all acked 3"}));
  EXPECT_EQ(one.log, (Log{"one state 1:0"}));
  EXPECT_FALSE(manager_->HasUnacknowledged({TABLE_TS, 1}));
  EXPECT_TRUE(manager_->HasUnacknowledged({TABLE_TIT, 7}));
  EXPECT_EQ(manager_->active_events().size(), 1u);
  EXPECT_TRUE(manager_->has_events());

  // A state lives while it has events or observers.
  EXPECT_EQ(manager_->GetEventState({TABLE_TS, 1}), state);
  manager_->RemoveStateObserver({TABLE_TS, 1}, &one);
  EXPECT_EQ(manager_->GetEventState({TABLE_TS, 1}), nullptr);
  feed_->Report(2);
  EXPECT_EQ(manager_->GetEventState({TABLE_TIT, 7}), nullptr);
  EXPECT_FALSE(manager_->has_events());
  EXPECT_TRUE(logger_.lines().empty());  // nothing was in flight
  manager_->RemoveObserver(&all);
}

TEST_F(EventManagerTest, ObserversMayLeaveWhileTheyAreTold) {
  EventLog first("first"), second("second");
  manager_->AddObserver(&first);
  manager_->AddObserver(&second);
  manager_->AddStateObserver({TABLE_TS, 1}, &first);
  first.hook = [&] {
    manager_->RemoveObserver(&second);
    manager_->RemoveStateObserver({TABLE_TS, 1}, &first);
  };
  manager_->OnEvent(Event(1));
  feed_->Report(1);
  EXPECT_EQ(first.log, (Log{"first added 1", "first state 1:1", "first acked 1",
                            "first state 1:0"}));
  EXPECT_TRUE(second.log.empty());
  EXPECT_EQ(manager_->GetEventState({TABLE_TS, 1}), nullptr);
  first.hook = nullptr;
  manager_->RemoveObserver(&first);
}

TEST_F(EventManagerTest, SendsAtMostFiveAcknowledgementsAtATime) {
  for (int32_t id = 1; id <= 8; ++id) manager_->OnEvent(Event(id));
  manager_->AcknowledgeItem({TABLE_TS, 1});
  manager_->AcknowledgeItem({TABLE_TS, 2});  // no state: nothing
  EXPECT_TRUE(feed_->batches.empty());  // sent from the loop, not from the call
  Turn();
  EXPECT_EQ(TakeBatches(), (std::vector<Ids>{{1, 2, 3, 4, 5}}));
  EXPECT_EQ(feed_->last_user, 9);

  // Asking again for what is queued or in flight changes nothing.
  manager_->QueueAcknowledge(2);
  manager_->QueueAcknowledge(7);
  EXPECT_EQ(manager_->queued_count(), 3u);
  Turn();
  EXPECT_TRUE(TakeBatches().empty());

  // Each answer frees a place.
  feed_->Report(2);
  feed_->Report(4);
  Turn();
  EXPECT_EQ(TakeBatches(), (std::vector<Ids>{{6, 7}}));
  for (int32_t id : {1, 3, 5, 6, 7}) feed_->Report(id);
  Turn();
  EXPECT_EQ(TakeBatches(), (std::vector<Ids>{{8}}));
  feed_->Report(8);
  Turn();
  EXPECT_TRUE(TakeBatches().empty());
  EXPECT_FALSE(manager_->has_events());

  const std::vector<std::string> lines = logger_.lines();
  ASSERT_EQ(lines.size(), 16u);  // a line per sending and per answer
  EXPECT_EQ(lines[0], "[EventManager] Acknowledge event 1");
  EXPECT_EQ(lines[5], "[EventManager] Event 2 acknowledged");
}

TEST_F(EventManagerTest, AcknowledgeAllQueuesEveryActiveEventOnce) {
  manager_->OnEvent(Event(1, {TABLE_TS, 1}));
  manager_->OnEvent(Event(2, {TABLE_TIT, 4}));
  manager_->OnEvent(Event(3, {}));  // an event without an object counts too
  manager_->QueueAcknowledge(2);
  manager_->AcknowledgeAll();
  manager_->AcknowledgeAll();
  EXPECT_EQ(manager_->queued_count(), 3u);
  Turn();
  EXPECT_EQ(TakeBatches(), (std::vector<Ids>{{2, 1, 3}}));
  for (int32_t id : {1, 2, 3}) feed_->Report(id);
  Turn();
  EXPECT_FALSE(manager_->has_events());
  manager_->AcknowledgeAll();  // nothing active: nothing to send
  Turn();
  EXPECT_TRUE(TakeBatches().empty());
}

TEST_F(EventManagerTest, UnansweredAcknowledgementsAreSentAgainAfterThirtySeconds) {
  for (int32_t id = 1; id <= 8; ++id) manager_->OnEvent(Event(id));
  manager_->AcknowledgeItem({TABLE_TS, 1});
  Turn();
  EXPECT_EQ(TakeBatches(), (std::vector<Ids>{{1, 2, 3, 4, 5}}));
  Pass(10'000);
  feed_->Report(1);  // one answer: 6 goes out, its own 30 s start now
  Turn();
  EXPECT_EQ(TakeBatches(), (std::vector<Ids>{{6}}));

  Pass(19'999);
  EXPECT_TRUE(TakeBatches().empty());
  // 2 to 5 waited 30 s: they queue behind 7 and 8, which go first.
  Pass(1);
  Turn();
  EXPECT_EQ(TakeBatches(), (std::vector<Ids>{{7, 8, 2, 3}}));
  Pass(10'000);  // 6 waited 30 s too
  Turn();
  EXPECT_EQ(TakeBatches(), (std::vector<Ids>{{4}}));
  EXPECT_EQ(manager_->queued_count(), 2u);  // 5 and 6

  // Answers end it, whichever sending they answer.
  for (int32_t id : {2, 3, 4, 5, 6, 7, 8}) feed_->Report(id);
  Pass(60'000);
  Turn();
  EXPECT_TRUE(TakeBatches().empty());
  EXPECT_EQ(manager_->in_flight_count(), 0u);
  EXPECT_EQ(manager_->queued_count(), 0u);
}

TEST_F(EventManagerTest, AFeedThatStartsAgainResetsTheEventsAndTheAcknowledgements) {
  EventLog all("all"), one("one");
  manager_->AddObserver(&all);
  manager_->AddStateObserver({TABLE_TS, 1}, &one);
  for (int32_t id = 1; id <= 7; ++id) manager_->OnEvent(Event(id));
  manager_->OnEvent(Event(8, {}));
  manager_->AcknowledgeItem({TABLE_TS, 1});
  Turn();
  EXPECT_EQ(TakeBatches(), (std::vector<Ids>{{1, 2, 3, 4, 5}}));
  all.log.clear();
  one.log.clear();

  // A reconnection: the new server session lists what is still open. Ids
  // queued or sent before are not sent to it.
  feed_->Start();
  EXPECT_EQ(feed_->starts, 2);
  EXPECT_FALSE(manager_->has_events());
  EXPECT_EQ(manager_->in_flight_count(), 0u);
  EXPECT_EQ(manager_->queued_count(), 0u);
  EXPECT_EQ(all.log, (Log{"all state 1:0"}));
  EXPECT_EQ(one.log, (Log{"one state 1:0"}));
  Pass(EventManager::kResendMs);
  EXPECT_TRUE(TakeBatches().empty());

  // An id that is no longer open is never queued; the listed ones are
  // acknowledged as before.
  manager_->QueueAcknowledge(3);
  manager_->OnEvent(Event(6));
  manager_->OnEvent(Event(7));
  manager_->AcknowledgeItem({TABLE_TS, 1});
  Turn();
  EXPECT_EQ(TakeBatches(), (std::vector<Ids>{{6, 7}}));
  feed_->Report(6);
  feed_->Report(7);
  EXPECT_FALSE(manager_->has_events());
  manager_->RemoveStateObserver({TABLE_TS, 1}, &one);
  manager_->RemoveObserver(&all);
}

TEST_F(EventManagerTest, APendingSenderDoesNothingOnceTheManagerIsGone) {
  manager_->OnEvent(Event(1));
  manager_->QueueAcknowledge(1);
  // The sender is posted, not run.
  EXPECT_EQ(manager_->queued_count(), 1u);
  EXPECT_TRUE(feed_->batches.empty());
  manager_.reset();  // the feed goes with it
  feed_ = nullptr;
  const size_t lines = logger_.lines().size();
  Turn();
  // A sender that ran would have logged through the parent logger, which
  // outlives the manager ("Acknowledge event 1").
  EXPECT_EQ(logger_.lines().size(), lines);
  EXPECT_EQ(logger_.Count("Acknowledge event"), 0);
}

TEST_F(EventManagerTest, ItemsReachTheEventsOfTheirRow) {
  TestMetrixData data({"a", "b"});
  ItemLink link;
  link.Resolve(&data, "a + b");
  TestItem* a = data.Get("a");
  a->row = {TABLE_TS, 1};
  data.Get("b")->row = {TABLE_TIT, 2};
  EXPECT_EQ(a->GetEventState(manager_.get()), nullptr);

  manager_->OnEvent(Event(1, {TABLE_TS, 1}));
  manager_->OnEvent(Event(2, {TABLE_TIT, 2}));
  manager_->OnEvent(Event(3, {TABLE_TIT, 3}));
  EXPECT_EQ(a->GetEventState(manager_.get()), manager_->GetEventState({TABLE_TS, 1}));
  EXPECT_EQ(link.source()->GetEventState(manager_.get()), nullptr);  // a formula has no row

  link.source()->AcknowledgeEvents(manager_.get());  // each source acknowledges its own
  Turn();
  EXPECT_EQ(TakeBatches(), (std::vector<Ids>{{1, 2}}));
}

}  // namespace
}  // namespace model
