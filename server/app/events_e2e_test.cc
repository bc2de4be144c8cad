// Events end to end: the real server over a history file seeded before its
// start; a workstation reads the open events over "EventSource",
// acknowledges one and reads the stored events over "History".
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/base/message_loop.h"
#include "common/base/status.h"
#include "common/model/event_source_wire.h"
#include "common/model/history_wire.h"
#include "gtest/gtest.h"
#include "server/history/history_storage.h"
#include "server/history/sqlite_history_storage.h"
#include "testing/test_client.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace server::test {
namespace {

constexpr base::FileTime kDay = 864000000000ull;
constexpr base::FileTime kTime = 133500000000000000ull;

model::EventRecord Event(int32_t ack_id, const std::u16string& message, base::FileTime time) {
  model::EventRecord event;
  event.time = time;
  event.severity = 500;
  event.item = {model::TABLE_TS, 3};
  event.value = 1;
  event.message = message;
  event.ack_id = ack_id;
  return event;
}

class EventsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.empty());
    // The common store of a data folder without "history-type".
    history::SqliteHistoryStorage store;
    store.Open(folder_);
    model::EventRecord done = Event(0, u"Квитировано", kTime);
    done.acked = true;
    done.ack_time = kTime + 1;
    done.ack_user_id = 3;
    store.WriteEvent(done);
    store.WriteEvent(Event(4, u"Авария 4", kTime + kDay));
    store.WriteEvent(Event(7, u"Авария 7", kTime + 2 * kDay));
  }

  // The events of a "History" read with the filter, by message.
  std::vector<std::u16string> ReadHistory(TestClient* client, const TestClient::Endpoint& endpoint,
                                          int32_t request, int32_t filter) {
    std::vector<std::u16string> messages;
    EXPECT_TRUE(client->Send(endpoint.remote_id, model::kHistoryReadEvents, request, uint64_t{0},
                             uint64_t{0}, filter));
    std::optional<ClientMessage> answer = client->Next(endpoint.local_id);
    int32_t answered = 0;
    std::vector<model::EventRecord> events;
    if (!answer || !ParseEventsRead(*answer, &answered, &events) || answered != request) {
      ADD_FAILURE() << "no answer to request " << request;
      return messages;
    }
    for (const model::EventRecord& event : events) messages.push_back(event.message);
    return messages;
  }

  base::MessagePumpLoop loop_;
  test_support::ScopedTempDir temp_dir_{"events_e2e"};
  const std::string folder_ = temp_dir_.path();
};

TEST_F(EventsE2eTest, OpenEventsAreServedAcknowledgedAndKept) {
  {
    ServerProcess server(SERVER_BINARY, folder_);
    ASSERT_TRUE(server.ready()) << server.Output();
    TestClient client(server.port());
    ASSERT_EQ(client.Login("root", ""), base::net::OK);

    TestClient::Endpoint source = client.Connect("EventSource");
    ASSERT_TRUE(source.ok());
    ASSERT_TRUE(client.Send(source.remote_id, model::kEventSendOpen));
    for (int32_t id : {4, 7}) {
      std::optional<ClientMessage> message = client.Next(source.local_id);
      model::EventRecord event;
      ASSERT_TRUE(message && message->type == model::kEventRecordMessage && message->Read(&event));
      EXPECT_EQ(event.ack_id, id);
      EXPECT_FALSE(event.acked);
    }
    // A device's events need the device manager.
    EXPECT_EQ(client.Connect("EventSource", "Устройства/IEC 1").error, base::kResultFail);

    const std::vector<int32_t> ids = {4};
    ASSERT_TRUE(client.Send(source.remote_id, model::kEventAcknowledge, ids, client.user_id()));
    std::optional<ClientMessage> message = client.Next(source.local_id);
    model::EventRecord acked;
    ASSERT_TRUE(message && message->Read(&acked));
    EXPECT_EQ(acked.ack_id, 4);
    EXPECT_TRUE(acked.acked);
    EXPECT_EQ(acked.ack_user_id, client.user_id());

    TestClient::Endpoint history = client.Connect("History");
    ASSERT_TRUE(history.ok());
    struct Case {
      int32_t filter;
      std::vector<std::u16string> messages;
    };
    const Case kCases[] = {
        {history::kEventsUnacknowledged, {u"Авария 7"}},
        {history::kEventsAcknowledged, {u"Квитировано", u"Авария 4"}},
        {history::kEventsAcknowledged | history::kEventsUnacknowledged,
         {u"Квитировано", u"Авария 4", u"Авария 7"}},
        {0, {}},
    };
    int32_t request = 1;
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.filter);
      EXPECT_EQ(ReadHistory(&client, history, request++, c.filter), c.messages);
    }
    EXPECT_EQ(server.Stop(), 0) << server.Output();
  }

  // The acknowledgement is in the file, with its user.
  history::SqliteHistoryStorage store;
  store.Open(folder_);
  std::deque<model::EventRecord> events;
  store.ReadEvents(0, 0, history::kEventsAcknowledged, &events);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].message, u"Авария 4");
  EXPECT_EQ(events[1].ack_user_id, 11);
  EXPECT_NE(events[1].ack_time, 0u);
}

}  // namespace
}  // namespace server::test
