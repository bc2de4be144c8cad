// The "EventSource" and "History" services through real sessions, over the
// event server and a history service in memory; and the wire form of an
// event record.
#include "server/app/events/event_session_handlers.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "server/app/core/session_test_fixture.h"
#include "server/app/events/event_server.h"
#include "server/app/events/fake_history.h"

namespace server::test {
namespace {

// Runs each test against one history in memory that both the event server and the History sessions
// use, so a test can compare what a client receives with what history was asked.
class EventServicesTest : public SessionTest {
 protected:
  void AddProviders(StartContext* context) override {
    // Ids 4 and 7 leave 1 to 3 free, so the first new event of a test gets id 1.
    history_.stored = {OpenEvent(4, u"Первое"), OpenEvent(7, u"Второе")};
    context->history = &history_;
    context->events = &events_;
    events_.set_history(&history_);
    // Start throws without a history, so set_history comes first. It loads the open events with a
    // read of its own, so history_.reads already has an entry when a test begins.
    events_.Start();
  }
  // This fixture's members are destroyed before those of its base, so the sessions cannot be left
  // to the base's destruction.
  void TearDown() override {
    // The sessions' feeds and reads go before the event server and history.
    manager_.reset();
  }

  // An endpoint connected to the service, checked.
  TestClient::Endpoint Connect(TestClient* client, const std::string& service,
                               const std::string& argument = "") {
    TestClient::Endpoint endpoint = client->Connect(service, argument);
    // A fatal assertion cannot be used in a function that returns a value, so a failed connection
    // is reported and the test goes on.
    EXPECT_TRUE(endpoint.ok()) << service;
    return endpoint;
  }
  // The event of the next message 51 (an event record) to the endpoint.
  std::optional<model::EventRecord> NextEvent(TestClient* client,
                                              const TestClient::Endpoint& endpoint) {
    // Messages are collected under the client's local id and sent to the remote id. No message,
    // another type and an unreadable record all give nullopt.
    std::optional<ClientMessage> message = client->Next(endpoint.local_id);
    model::EventRecord event;
    if (!message || message->type != model::kEventRecordMessage || !message->Read(&event))
      return std::nullopt;
    return event;
  }

  // Declared before the event server, which keeps a pointer to it, and so destroyed after it.
  FakeHistory history_;
  EventServer events_;
};

TEST_F(EventServicesTest, EventSourceSendsOpenEventsOnRequestAndLiveEvents) {
  auto root = LogIn("root");
  TestClient::Endpoint source = Connect(root.get(), "EventSource");
  // The turns give an unrequested event time to arrive; without them the zero below would prove
  // little.
  RunTurns();
  EXPECT_EQ(root->Waiting(source.local_id), 0u);

  ASSERT_TRUE(root->Send(source.remote_id, model::kEventSendOpen));
  for (const model::EventRecord& stored : history_.stored) {
    std::optional<model::EventRecord> event = NextEvent(root.get(), source);
    ASSERT_TRUE(event);
    EXPECT_TRUE(SameEvent(*event, stored));
  }

  // Id 0 asks for a new number: with 4 and 7 open, the lowest free one is 1.
  events_.impl().OnEvent(OpenEvent(0, u"Новое"));
  std::optional<model::EventRecord> live = NextEvent(root.get(), source);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->ack_id, 1);
  EXPECT_EQ(live->message, u"Новое");
}

TEST_F(EventServicesTest, AcknowledgementsAreTakenOnlyInTheSessionUsersName) {
  auto root = LogIn("root");
  auto operator_client = LogIn("Клиент 1");
  TestClient::Endpoint source = Connect(root.get(), "EventSource");
  TestClient::Endpoint other = Connect(operator_client.get(), "EventSource");
  // Only 7 is open. 99 is there to show that an unknown id is skipped without spoiling the rest of
  // the list.
  const std::vector<int32_t> ids = {7, 99};

  // In another user's name: dropped, and said so.
  ASSERT_TRUE(
      root->Send(source.remote_id, model::kEventAcknowledge, ids, operator_client->user_id()));
  RunTurns();
  EXPECT_TRUE(history_.acks.empty());
  EXPECT_EQ(events_.impl().open_events().size(), 2u);
  EXPECT_EQ(root->Waiting(source.local_id) + operator_client->Waiting(other.local_id), 0u);
  EXPECT_EQ(log_.Count("Acknowledgement in the name of user 1 refused"), 1);

  // In its own: every connection hears of it once.
  ASSERT_TRUE(root->Send(source.remote_id, model::kEventAcknowledge, ids, root->user_id()));
  // The client that sent nothing must hear of it too, with root as the acknowledging user.
  for (auto [client, endpoint] : {std::pair{root.get(), source},
                                  std::pair{operator_client.get(), other}}) {
    std::optional<model::EventRecord> acked = NextEvent(client, endpoint);
    ASSERT_TRUE(acked);
    EXPECT_EQ(acked->ack_id, 7);
    EXPECT_TRUE(acked->acked);
    EXPECT_EQ(acked->ack_user_id, kRootId);
  }
  ASSERT_EQ(history_.acks.size(), 1u);
  EXPECT_EQ(history_.acks[0].ack_id, 7);
  EXPECT_EQ(history_.acks[0].user_id, kRootId);
  // A second message, for 99 or a repeat of 7, would show up after these turns.
  RunTurns();
  EXPECT_EQ(root->Waiting(source.local_id) + operator_client->Waiting(other.local_id), 0u);

  // Unreadable parameters: dropped; the connection stays.
  ASSERT_TRUE(root->Send(source.remote_id, model::kEventAcknowledge, static_cast<uint32_t>(5)));
  // Sent over the same connection, so an answer shows that the session outlived the bad message.
  // It begins with 4, the lowest id still open.
  ASSERT_TRUE(root->Send(source.remote_id, model::kEventSendOpen));
  std::optional<model::EventRecord> open = NextEvent(root.get(), source);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->ack_id, 4);
}

TEST_F(EventServicesTest, AnEventSourceOfADeviceIsRefusedWithoutTheDeviceManager) {
  struct Case {
    const char* argument;
    const char* line;  // on the user session's logger
  };
  // The first three arguments fail to parse and the last fails at creation. The client sees the
  // same result for all, so only the log line tells them apart.
  const Case kCases[] = {
      {"Устройства/IEC 1", "[root] Can't parse event source Устройства/IEC 1"},
      {"IEC_DEV.", "[root] Can't parse event source IEC_DEV."},
      {"NO_SUCH_KIND.1", "[root] Can't parse event source NO_SUCH_KIND.1"},
      // A row path, but no device has an event source.
      {"IEC_DEV.1", "[root] Can't create event source IEC_DEV.1"},
  };
  auto root = LogIn("root");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.argument);
    // Calls the client directly, because the fixture's Connect expects success.
    TestClient::Endpoint device = root->Connect("EventSource", c.argument);
    EXPECT_FALSE(device.ok());
    EXPECT_EQ(device.error, base::kResultFail);
    // The log gathers lines over the whole loop, but the four texts differ, so each is counted
    // once.
    EXPECT_EQ(log_.Count(c.line), 1);
  }
}

TEST_F(EventServicesTest, HistoryAnswersReadsAndRefusals) {
  auto root = LogIn("root");
  TestClient::Endpoint endpoint = Connect(root.get(), "History");

  // Request 5 from time 100 with no upper bound, for events awaiting acknowledgement. The history
  // in memory ignores range and filter and returns all it has, so these are checked on the
  // recorded read.
  ASSERT_TRUE(
      root->Send(endpoint.remote_id, model::kHistoryReadEvents, 5, uint64_t{100}, uint64_t{0}, 2));
  std::optional<ClientMessage> answer = root->Next(endpoint.local_id);
  ASSERT_TRUE(answer);
  int32_t request = 0;
  std::vector<model::EventRecord> events;
  ASSERT_TRUE(ParseEventsRead(*answer, &request, &events));
  EXPECT_EQ(request, 5);
  ASSERT_EQ(events.size(), history_.stored.size());
  for (size_t i = 0; i < events.size(); ++i) EXPECT_TRUE(SameEvent(events[i], history_.stored[i]));
  const FakeHistory::EventRead& read = history_.reads.back();
  EXPECT_EQ(read.from, 100u);
  EXPECT_EQ(read.to, 0u);
  EXPECT_EQ(read.filter, 2);

  // A short request is dropped; a refused one is answered at once with 4.
  ASSERT_TRUE(root->Send(endpoint.remote_id, model::kHistoryReadEvents, 6, uint64_t{0}));
  history_.refuse = static_cast<base::StatusCode>(0x80070005u);
  ASSERT_TRUE(
      root->Send(endpoint.remote_id, model::kHistoryReadEvents, 7, uint64_t{0}, uint64_t{0}, 3));
  std::optional<ClientMessage> refusal = root->Next(endpoint.local_id);
  ASSERT_TRUE(refusal);
  int32_t result = 0;
  EXPECT_EQ(refusal->type, model::kHistoryReadRefused);
  ASSERT_TRUE(refusal->Read(&request, &result));
  EXPECT_EQ(request, 7);
  // The code crosses the wire as a signed number, 0x80070005 as -2147024891, so the expected value
  // is cast the same way.
  EXPECT_EQ(result, static_cast<int32_t>(0x80070005u));
}

TEST_F(EventServicesTest, AHistoryConnectionReleasedWhileReadingGetsNoAnswer) {
  auto root = LogIn("root");
  TestClient::Endpoint endpoint = Connect(root.get(), "History");
  // Set only now: the event server's own read at start has to be answered, or its start would keep
  // waiting.
  history_.hold = true;
  const size_t reads = history_.reads.size();
  ASSERT_TRUE(
      root->Send(endpoint.remote_id, model::kHistoryReadEvents, 1, uint64_t{0}, uint64_t{0}, 3));
  // Until the read reaches history, the last entry is still the event server's own, and its id
  // would be the wrong one to check.
  ASSERT_TRUE(root->WaitUntil([&] { return history_.reads.size() > reads; }));
  const int32_t subscription = history_.reads.back().id;
  ASSERT_TRUE(root->Send(endpoint.remote_id, base::kReleaseMessageType));
  std::optional<ClientMessage> release = root->Next(endpoint.local_id);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->type, base::kReleaseMessageType);
  // Deleting the session cancelled its subscription, though the history still holds the reply
  // object.
  EXPECT_FALSE(history_.Contains(subscription));

  // Delivers the held reply to the cancelled subscription; the turns then give a stray answer time
  // to show.
  history_.AnswerHeld();
  RunTurns();
  EXPECT_EQ(root->Waiting(endpoint.local_id), 0u);
}

}  // namespace
}  // namespace server::test
