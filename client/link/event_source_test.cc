/*
 * Runs the event source under a real EventManager over a fake connection. The fake keeps the sent
 * bytes for comparison and delivers records by hand, while the message loop is pumped explicitly
 * so that queued acknowledgements get their turn to go out.
 */
#include "client/link/event_source.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "client/link/live_proxy_test_support.h"
#include "common/base/message_loop.h"
#include "common/model/event_manager.h"
#include "gtest/gtest.h"

namespace client::test {
namespace {

using Messages = std::vector<std::vector<uint8_t>>;

constexpr char kEventSourceService[] = "EventSource:";

// All events share one item, so acknowledging that item covers whichever of them are active.
model::EventRecord Event(int32_t id, bool acked = false) {
  model::EventRecord record;
  record.ack_id = id;
  record.acked = acked;
  record.item = {model::TABLE_TS, 1};
  record.message = u"Авария";
  return record;
}

class EventSourceTest : public ::testing::Test {
 protected:
  EventSourceTest() {
    // The manager takes the source over; source_ stays valid only as long as manager_ does.
    auto source = std::make_unique<EventSource>(&connection_, "");
    source_ = source.get();
    manager_ = std::make_unique<model::EventManager>(std::move(source), nullptr);
    manager_->set_user_id(3);
  }

  Messages Sent(uint8_t type) { return connection_.SentTo(connection_.HandlerOf(kEventSourceService), type); }
  void Deliver(const model::EventRecord& record) {
    connection_.DeliverTo(kEventSourceService, model::kEventRecordMessage, record);
  }

  // Members are destroyed in reverse order: the manager goes first, together with the source,
  // while the connection the source points to is still alive.
  base::IoMessageLoop loop_;
  FakeConnection connection_;
  EventSource* source_;
  std::unique_ptr<model::EventManager> manager_;
};

TEST_F(EventSourceTest, StartsOnceConnectedAndFeedsTheManager) {
  // Started by the manager while the connection is down: the request goes
  // out once the channel has its handler.
  EXPECT_TRUE(source_->started());
  connection_.Up();
  EXPECT_TRUE(connection_.sent.size() == 1 && connection_.sent[0][4] == 55);
  connection_.AnswerConnects();
  const int32_t handler = connection_.HandlerOf(kEventSourceService);
  EXPECT_EQ(Sent(model::kEventSendOpen), (Messages{MessageBytes(handler, 52)}));

  Deliver(Event(1));
  Deliver(Event(2));
  EXPECT_EQ(manager_->active_events().size(), 2u);
  EXPECT_EQ(manager_->active_events().at(1).message, u"Авария");

  manager_->QueueAcknowledge(2);
  loop_.DoWork();
  // The payload is the id vector {2}, then the user id 3 set by the fixture.
  EXPECT_EQ(Sent(model::kEventAcknowledge),
            (Messages{MessageBytes(handler, 53, std::vector<int32_t>{2}, int32_t{3})}));
  // The same id with acked set takes the event off the active list: two before, one after.
  Deliver(Event(2, true));
  EXPECT_EQ(manager_->active_events().size(), 1u);

  // A record that cannot be read is dropped.
  connection_.DeliverTo(kEventSourceService, model::kEventRecordMessage, int32_t{1});
  EXPECT_EQ(manager_->active_events().size(), 1u);
}

TEST_F(EventSourceTest, EveryReconnectionResetsTheEventsAndAsksAgain) {
  connection_.Connect();
  Deliver(Event(1));
  Deliver(Event(2));
  // The connection drops before the loop runs, so this acknowledgement is still queued at the
  // break.
  manager_->QueueAcknowledge(1);
  connection_.Down();
  // Made during the break: not sent now, and never to the new session.
  loop_.DoWork();
  manager_->QueueAcknowledge(2);
  loop_.DoWork();
  EXPECT_TRUE(Sent(model::kEventAcknowledge).empty());

  connection_.Connect();
  // Looked up again, because the handler belongs to the connection just made.
  const int32_t handler = connection_.HandlerOf(kEventSourceService);
  EXPECT_EQ(Sent(model::kEventSendOpen), (Messages{MessageBytes(handler, 52)}));
  EXPECT_TRUE(manager_->active_events().empty());
  // An acknowledgement that had survived the reset would go out here.
  loop_.DoWork();
  EXPECT_TRUE(Sent(model::kEventAcknowledge).empty());

  // Event 1 was acknowledged elsewhere during the break; 2 and a new 3
  // are listed again.
  Deliver(Event(2));
  Deliver(Event(3));
  EXPECT_EQ(manager_->active_events().size(), 2u);
  EXPECT_FALSE(manager_->active_events().count(1));
  // One call acknowledges both active events, and their ids 2 and 3 travel in a single message.
  manager_->AcknowledgeItem({model::TABLE_TS, 1});
  loop_.DoWork();
  EXPECT_EQ(Sent(model::kEventAcknowledge),
            (Messages{MessageBytes(handler, 53, std::vector<int32_t>{2, 3}, int32_t{3})}));
}

TEST_F(EventSourceTest, AFeedNotStartedAsksForNothing) {
  EventSource idle(&connection_, "IEC_DEV.4");
  connection_.Connect();
  EXPECT_FALSE(idle.started());
  EXPECT_TRUE(connection_.SentTo(connection_.HandlerOf("EventSource:IEC_DEV.4"), 52).empty());
  // The manager's own source did ask once, which shows that the silence of the idle one comes from
  // not being started.
  EXPECT_EQ(connection_.SentTo(connection_.HandlerOf(kEventSourceService), 52).size(), 1u);
}

}  // namespace
}  // namespace client::test
