/*
 * Runs ControlTracker against a real publisher and subscription set, with a fake clock and a sink
 * that keeps what it is handed. A command is issued by opening an operation for the client and
 * letting the tracker join it. The test then ends the operation at the publisher, or destroys the
 * client or the tracker, and checks the events by their place in the sink. Event times are
 * compared exactly, which relies on the fake clock standing still unless it is advanced.
 */
#include "server/app/realtime/control_tracker.h"

#include <memory>
#include <string>
#include <vector>

#include "common/base/status.h"
#include "gtest/gtest.h"
#include "testing/fake_file_time.h"

namespace server {
namespace {

class RecordingSink : public model::EventSink {
 public:
  void OnEvent(const model::EventRecord& record) override { events.push_back(record); }
  std::vector<model::EventRecord> events;
};

// The record the data provider makes for a command.
model::EventRecord Command() {
  model::EventRecord record;
  record.change_mask = 0x80;
  record.severity = 3;
  record.item = {model::TABLE_TS, 17};
  record.user_id = 11;
  record.value = 1;
  record.message = u"Управление";
  return record;
}

class ControlTrackerTest : public ::testing::Test {
 protected:
  // A command accepted by the device: the client's session holds the
  // operation, and the tracker joins it at the moment of issue.
  model::ItemSubscriptionSet::Key Issue() {
    // The client opens the operation first, because Track can only join one that is already open.
    const auto key = device_.AddSubscription(client_.get());
    EXPECT_TRUE(tracker_.Track(Command(), key));
    return key;
  }

  // Checks the event of the hand-over at `time`: the command's record with
  // the outcome behind its message.
  void ExpectEvent(size_t index, base::FileTime time, const std::u16string& message) {
    // Guards the index below; a failed ASSERT leaves this helper only, and the calling test goes
    // on.
    ASSERT_LT(index, sink_.events.size());
    const model::EventRecord& event = sink_.events[index];
    EXPECT_EQ(event.time, time);
    EXPECT_EQ(event.message, message);
    const model::EventRecord command = Command();
    EXPECT_EQ(event.change_mask, command.change_mask);
    EXPECT_EQ(event.severity, command.severity);
    EXPECT_EQ(event.item, command.item);
    EXPECT_EQ(event.user_id, command.user_id);
    EXPECT_EQ(event.value, command.value);
    EXPECT_EQ(event.qualifier, 0u);
    EXPECT_FALSE(event.acked);
  }

  test_support::FakeFileTime clock_;
  model::ItemPublisher device_;
  std::unique_ptr<model::ItemSubscriptionSet> client_ =
      std::make_unique<model::ItemSubscriptionSet>();
  RecordingSink sink_;
  // Declared last, so it is destroyed first, while the sink and the publisher it still refers to
  // exist.
  ControlTracker tracker_{&sink_};
};

TEST_F(ControlTrackerTest, ACommandEndsInTwoEventsWithTheOutcome) {
  struct Case {
    const char* name;
    base::StatusCode status;
    std::u16string outcome;
  };
  // Both sides of the tracker's test for a negative status: 0 and a positive code give the same
  // fixed text, a failure gives its status text.
  const Case kCases[] = {
      {"done", 0, u"Выполнено"},
      {"done with an informational code", base::STATUS_COMMAND_DONE, u"Выполнено"},
      {"device error", base::STATUS_DEVICE_ERROR, u"Ошибка устройства или устройство не найдено"},
      {"timeout", base::STATUS_COMMAND_TIMEOUT, u"Таймаут при выполнении команды"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, and the indexes 0 and 1 below count from an empty sink.
    sink_.events.clear();
    const base::FileTime issued = clock_.Now();
    const auto key = Issue();
    ExpectEvent(0, issued, u"Управление - ");
    EXPECT_EQ(tracker_.tracked_count(), 1u);

    clock_.AdvanceMilliseconds(1500);
    device_.CompleteSubscription(key.id, c.status);
    ASSERT_EQ(sink_.events.size(), 2u);
    ExpectEvent(1, issued + 1500 * base::kFileTimePerMillisecond, u"Управление - " + c.outcome);
    EXPECT_EQ(tracker_.tracked_count(), 0u);
    // The tracker has left the operation as well as dropped its record.
    EXPECT_TRUE(tracker_.keys().empty());
  }
}

TEST_F(ControlTrackerTest, ACommandWhoseSessionGoesFirstIsInterrupted) {
  Issue();
  clock_.AdvanceMilliseconds(20);
  client_.reset();  // the session withdraws its operations
  ASSERT_EQ(sink_.events.size(), 2u);
  ExpectEvent(1, clock_.Now(), u"Управление - Прервано");
  EXPECT_EQ(tracker_.tracked_count(), 0u);
  // The client's withdrawal closes the operation although the tracker was still subscribed to it.
  EXPECT_EQ(device_.subscription_count(), 0u);
}

TEST_F(ControlTrackerTest, OnlyOpenOperationsAreTracked) {
  // Ended already, or never there: nothing kept, nothing emitted.
  const auto key = device_.AddSubscription(client_.get());
  device_.CompleteSubscription(key.id, 0);
  EXPECT_FALSE(tracker_.Track(Command(), key));
  // Track rejects a null publisher before it would call it.
  EXPECT_FALSE(tracker_.Track(Command(), {nullptr, 1}));
  EXPECT_TRUE(sink_.events.empty());
  EXPECT_EQ(tracker_.tracked_count(), 0u);

  // Progress reports leave the command open.
  const auto open = Issue();
  // The tracker handles only completion and removal, so the one event is still that of the issue.
  device_.NotifySubscribers(open.id);
  EXPECT_EQ(sink_.events.size(), 1u);
  EXPECT_EQ(tracker_.tracked_count(), 1u);
}

TEST(ControlTrackerLifetimeTest, ATrackerThatGoesEmitsNothingAndLeavesItsOperations) {
  RecordingSink sink;
  model::ItemPublisher device;
  model::ItemSubscriptionSet client;
  auto tracker = std::make_unique<ControlTracker>(&sink);
  const auto key = device.AddSubscription(&client);
  ASSERT_TRUE(tracker->Track(Command(), key));
  tracker.reset();
  EXPECT_EQ(sink.events.size(), 1u);
  // The leaving tracker withdraws the operation for everyone, so the client loses its key too.
  EXPECT_FALSE(device.HasSubscription(key.id));
  EXPECT_TRUE(client.keys().empty());
}

}  // namespace
}  // namespace server
