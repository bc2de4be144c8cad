// The event server over a history service in memory: the reload of the open
// events at start and its time limit, numbering, storing, acknowledging and
// the feeds.
#include "server/app/events/event_server.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "common/base/file_time.h"
#include "common/base/message_loop.h"
#include "common/base/stop_request.h"
#include "gtest/gtest.h"
#include "server/app/events/fake_history.h"
#include "server/history/history_storage.h"
#include "testing/log_recorder.h"
#include "testing/loop_guard.h"
#include "testing/run_until.h"

namespace server {
namespace {

using test::FakeHistory;
using test::OpenEvent;

class RecordingSink : public model::EventSink {
 public:
  void OnEvent(const model::EventRecord& record) override {
    events.push_back(record);
    if (on_event) on_event();
  }
  std::vector<int32_t> ids() const {
    std::vector<int32_t> out;
    for (const model::EventRecord& event : events) out.push_back(event.ack_id);
    return out;
  }
  std::vector<model::EventRecord> events;
  std::function<void()> on_event;
};

// A feed of the server with a sink that records.
struct Reader {
  explicit Reader(EventServerImpl* server) : feed(server->CreateFeed()) { feed->set_sink(&sink); }
  RecordingSink sink;
  std::unique_ptr<model::EventFeed> feed;
};

class EventServerTest : public ::testing::Test {
 protected:
  // Starts the server over history holding open events with these ids.
  void Start(std::vector<int32_t> open_ids) {
    for (int32_t id : open_ids) history_.stored.push_back(OpenEvent(id));
    server_.Start(&history_, &log_);
  }
  // After a start that gave up its wait: the history's late answer changes
  // nothing, and leaves the loop's runs alone.
  void ExpectALateAnswerChangesNothing() {
    history_.AnswerHeld();
    bool ran = false;
    loop_.PostTask([&] {
      ran = true;
      loop_.Quit();
    });
    loop_.Run();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(server_.open_events().empty());
  }

  base::MessagePumpLoop loop_;
  // Start and the tests run the loop: a run that never ends fails here.
  test_support::LoopGuard guard_{&loop_, 5000};
  test_support::LogRecorder log_;
  FakeHistory history_;
  EventServerImpl server_;
};

TEST_F(EventServerTest, NewEventsSkipTheIdsOfReloadedOpenEvents) {
  Start({4, 7});
  ASSERT_EQ(history_.reads.size(), 1u);
  EXPECT_EQ(history_.reads[0].from, 0u);
  EXPECT_EQ(history_.reads[0].to, 0u);
  EXPECT_EQ(history_.reads[0].filter, history::kEventsUnacknowledged);
  EXPECT_NE(server_.event_manager(), nullptr);

  Reader reader(&server_);
  for (int i = 0; i < 6; ++i) server_.OnEvent(OpenEvent(0));
  const std::vector<int32_t> kNew = {1, 2, 3, 5, 6, 8};
  EXPECT_EQ(reader.sink.ids(), kNew);
  ASSERT_EQ(history_.written.size(), kNew.size());
  for (size_t i = 0; i < kNew.size(); ++i) {
    EXPECT_EQ(history_.written[i].ack_id, kNew[i]);
    EXPECT_FALSE(history_.written[i].acked);
  }
  // The event manager hears of the new events only; a reader asking for
  // the open events gets all of them, in ascending id.
  EXPECT_EQ(server_.event_manager()->active_events().size(), kNew.size());
  reader.sink.events.clear();
  reader.feed->Start();
  EXPECT_EQ(reader.sink.ids(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(test::SameEvent(reader.sink.events[3], history_.stored[0]));
}

TEST_F(EventServerTest, AnAcknowledgedEventIsStoredAndSentButNotKept) {
  Start({});
  Reader reader(&server_);
  model::EventRecord event = OpenEvent(42);
  event.acked = true;
  server_.OnEvent(event);
  ASSERT_EQ(history_.written.size(), 1u);
  EXPECT_TRUE(test::SameEvent(history_.written[0], event));
  ASSERT_EQ(reader.sink.events.size(), 1u);
  EXPECT_TRUE(test::SameEvent(reader.sink.events[0], event));
  EXPECT_TRUE(server_.open_events().empty());
  reader.sink.events.clear();
  reader.feed->Start();
  EXPECT_TRUE(reader.sink.events.empty());
  // No id was taken: the next new event gets the first.
  server_.OnEvent(OpenEvent(0));
  EXPECT_EQ(history_.written.back().ack_id, 1);
}

TEST_F(EventServerTest, AcknowledgingTakesOnlyOpenEventsAndTellsEveryFeed) {
  Start({3});
  Reader first(&server_), second(&server_);
  const base::FileTime before = base::FileTimeNow();
  const int32_t ids[] = {3, 99};
  first.feed->Acknowledge(ids, 11);
  const base::FileTime after = base::FileTimeNow();
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !second.sink.events.empty(); }));

  ASSERT_EQ(history_.acks.size(), 1u);
  EXPECT_EQ(history_.acks[0].ack_id, 3);
  EXPECT_EQ(history_.acks[0].user_id, 11);
  EXPECT_GE(history_.acks[0].time, before);
  EXPECT_LE(history_.acks[0].time, after);
  for (Reader* reader : {&first, &second}) {
    ASSERT_EQ(reader->sink.events.size(), 1u);
    const model::EventRecord& acked = reader->sink.events[0];
    EXPECT_EQ(acked.ack_id, 3);
    EXPECT_TRUE(acked.acked);
    EXPECT_EQ(acked.ack_time, history_.acks[0].time);
    EXPECT_EQ(acked.ack_user_id, 11);
    EXPECT_EQ(acked.message, history_.stored[0].message);
  }
  EXPECT_TRUE(server_.open_events().empty());

  // Once taken, the id is not acknowledged again.
  first.feed->Acknowledge(ids, 11);
  test_support::RunTurns(loop_, 5);
  EXPECT_EQ(history_.acks.size(), 1u);
  EXPECT_EQ(first.sink.events.size(), 1u);
}

// What a workstation is told acknowledged is in the file: the feeds hear of
// it only with history's answer. Meanwhile the event stays open and
// unacknowledged for every feed, a repeated acknowledgement changes
// nothing, and its id is not handed out again; an acknowledgement history
// could not store leaves the event open.
TEST_F(EventServerTest, AnAcknowledgementIsConfirmedOnlyOnceHistoryHasStoredIt) {
  for (const bool committed : {true, false}) {
    SCOPED_TRACE(committed);
    FakeHistory history;
    EventServerImpl server;
    history.stored.push_back(OpenEvent(1));
    server.Start(&history, &log_);
    Reader reader(&server);
    history.hold_acks = true;
    const int32_t ids[] = {1};
    reader.feed->Acknowledge(ids, 11);
    test_support::RunTurns(loop_, 5);
    EXPECT_TRUE(reader.sink.events.empty());
    ASSERT_EQ(server.open_events().count(1), 1u);
    EXPECT_FALSE(server.open_events().at(1).acked);
    // A workstation that connects now lists it as awaiting acknowledgement.
    Reader late(&server);
    late.feed->Start();
    ASSERT_EQ(late.sink.ids(), std::vector<int32_t>{1});
    EXPECT_FALSE(late.sink.events[0].acked);
    // Acknowledged again, from either workstation: nothing more is asked of
    // history, and nobody is told anything.
    late.feed->Acknowledge(ids, 12);
    reader.feed->Acknowledge(ids, 11);
    test_support::RunTurns(loop_, 5);
    EXPECT_EQ(history.acks.size(), 1u);
    EXPECT_TRUE(reader.sink.events.empty());
    EXPECT_EQ(late.sink.events.size(), 1u);
    server.OnEvent(OpenEvent(0));
    EXPECT_EQ(history.written.back().ack_id, 2);
    reader.sink.events.clear();
    late.sink.events.clear();

    history.AnswerHeld(committed);
    test_support::RunTurns(loop_, 5);
    if (committed) {
      for (Reader* feed : {&reader, &late}) {
        ASSERT_EQ(feed->sink.ids(), std::vector<int32_t>{1});
        EXPECT_TRUE(feed->sink.events[0].acked);
        EXPECT_EQ(feed->sink.events[0].ack_user_id, 11);
      }
      EXPECT_EQ(server.open_events().count(1), 0u);
    } else {
      EXPECT_TRUE(reader.sink.events.empty());
      EXPECT_TRUE(late.sink.events.empty());
      ASSERT_EQ(server.open_events().count(1), 1u);
      EXPECT_FALSE(server.open_events().at(1).acked);
      EXPECT_EQ(log_.Count("The acknowledgement of event 1 could not be stored"), 1);
      // It can be acknowledged again.
      history.hold_acks = false;
      reader.feed->Acknowledge(ids, 11);
      ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !reader.sink.events.empty(); }));
      EXPECT_TRUE(reader.sink.events[0].acked);
      EXPECT_EQ(history.acks.size(), 2u);
    }
  }
}

TEST_F(EventServerTest, AFeedMayCloseWhileAnEventIsHandedOut) {
  Start({});
  Reader first(&server_);
  auto second = std::make_unique<Reader>(&server_);
  Reader third(&server_);
  first.sink.on_event = [&] { second.reset(); };
  server_.OnEvent(OpenEvent(0));
  EXPECT_EQ(first.sink.events.size(), 1u);
  EXPECT_EQ(third.sink.events.size(), 1u);
  first.sink.on_event = nullptr;
  server_.OnEvent(OpenEvent(0));
  EXPECT_EQ(third.sink.events.size(), 2u);
}

TEST_F(EventServerTest, TheStartUpWaitHasATimeLimit) {
  history_.hold = true;
  history_.stored.push_back(OpenEvent(5));
  EXPECT_THROW(server_.Start(&history_, &log_, std::chrono::milliseconds(50)), std::runtime_error);
  EXPECT_TRUE(log_.Has("did not arrive from history within 50 ms"));
  ASSERT_EQ(history_.reads.size(), 1u);
  EXPECT_FALSE(history_.Contains(history_.reads[0].id));

  ExpectALateAnswerChangesNothing();
}

TEST_F(EventServerTest, AStopDuringTheWaitTakesEffectOnceTheOpenEventsAreIn) {
  history_.hold = true;
  history_.stored.push_back(OpenEvent(5));
  loop_.PostTask([&] {
    loop_.Quit(3);
    loop_.PostTask([&] { history_.AnswerHeld(); });
  });
  server_.Start(&history_, &log_);
  EXPECT_EQ(server_.open_events().size(), 1u);
  // The stop reaches the loop's next run.
  EXPECT_EQ(loop_.Run(), 3);
}

// A quit that comes with a stop request (a stop signal during the start)
// ends the wait at once; a late answer then finds nobody waiting.
TEST_F(EventServerTest, AStopRequestDuringTheWaitEndsTheStart) {
  history_.hold = true;
  history_.stored.push_back(OpenEvent(5));
  loop_.PostTask([&] {
    base::RequestStop();
    loop_.Quit();
  });
  EXPECT_THROW(server_.Start(&history_, &log_), base::StopRequested);
  base::ClearStopRequest();
  ASSERT_EQ(history_.reads.size(), 1u);
  EXPECT_FALSE(history_.Contains(history_.reads[0].id));

  ExpectALateAnswerChangesNothing();
}

TEST(EventServerComponentTest, NeedsTheHistoryService) {
  base::MessagePumpLoop loop;
  test_support::LoopGuard guard(&loop, 5000);
  EventServer component;
  EXPECT_EQ(component.short_name(), "events");
  EXPECT_EQ(component.title(), "Event Server");
  EXPECT_THROW(component.Start(), std::runtime_error);

  FakeHistory history;
  history.stored.push_back(OpenEvent(2));
  component.set_history(&history);
  component.Start();
  EXPECT_EQ(component.impl().open_events().size(), 1u);
}

}  // namespace
}  // namespace server
