// Events end to end: the real server over a history file seeded before its
// start; a workstation reads the open events over "EventSource",
// acknowledges one and reads the stored events over "History". A server
// killed just after an acknowledgement was confirmed, or just after a new
// event, has both in its history after a restart. An acknowledgement that a
// full disk holds back leaves the event open for every workstation.
#include <signal.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/base/message_loop.h"
#include "common/base/status.h"
#include "common/model/event_source_wire.h"
#include "common/model/history_wire.h"
#include "common/model/metrix_data_wire.h"
#include "gtest/gtest.h"
#include "server/history/history_storage.h"
#include "server/history/sqlite_history_storage.h"
#include "testing/small_disk.h"
#include "testing/test_client.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace server::test {
namespace {

constexpr base::FileTime kDay = 864000000000ull;
constexpr base::FileTime kTime = 133500000000000000ull;
// A channel of the default configuration that takes manual values.
constexpr int32_t kManualTit = 3;
constexpr double kManualValue = 42.5;
// How long after what it was doing the server is killed.
constexpr auto kKilledAfter = std::chrono::milliseconds(500);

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
    Seed(folder_);
  }

  // The history of the data folder: one event acknowledged, two open (4, 7).
  static void Seed(const std::string& folder) {
    // The common store of a data folder without "history-type".
    history::SqliteHistoryStorage store;
    store.Open(folder);
    model::EventRecord done = Event(0, u"Квитировано", kTime);
    done.acked = true;
    done.ack_time = kTime + 1;
    done.ack_user_id = 3;
    store.WriteEvent(done);
    store.WriteEvent(Event(4, u"Авария 4", kTime + kDay));
    store.WriteEvent(Event(7, u"Авария 7", kTime + 2 * kDay));
  }

  // How a run of the server ends.
  enum class End { kStop, kKill };
  // Starts the server, logs "root" in with an "EventSource" connection and
  // runs `use`; then stops the server, or kills it (kill -9) kKilledAfter
  // after `use` returned.
  void RunServer(End end,
                 const std::function<void(TestClient*, const TestClient::Endpoint& source)>& use) {
    ServerProcess server(SERVER_BINARY, folder_);
    ASSERT_TRUE(server.ready()) << server.Output();
    TestClient client(server.port());
    ASSERT_EQ(client.Login("root", ""), base::net::OK);
    TestClient::Endpoint source = client.Connect("EventSource");
    ASSERT_TRUE(source.ok());
    ASSERT_NO_FATAL_FAILURE(use(&client, source)) << server.Output();
    if (end == End::kStop) {
      EXPECT_EQ(server.Stop(), 0) << server.Output();
      return;
    }
    std::this_thread::sleep_for(kKilledAfter);
    ASSERT_EQ(kill(server.process().pid(), SIGKILL), 0);
    ASSERT_NE(server.process().WaitForExit(), -1);
  }

  // The events of a "History" read with the filter.
  std::vector<model::EventRecord> ReadEvents(TestClient* client,
                                             const TestClient::Endpoint& endpoint, int32_t request,
                                             int32_t filter) {
    std::vector<model::EventRecord> events;
    EXPECT_TRUE(client->Send(endpoint.remote_id, model::kHistoryReadEvents, request, uint64_t{0},
                             uint64_t{0}, filter));
    std::optional<ClientMessage> answer = client->Next(endpoint.local_id);
    int32_t answered = 0;
    if (!answer || !ParseEventsRead(*answer, &answered, &events) || answered != request)
      ADD_FAILURE() << "no answer to request " << request;
    return events;
  }
  // The same, by message.
  std::vector<std::u16string> ReadHistory(TestClient* client, const TestClient::Endpoint& endpoint,
                                          int32_t request, int32_t filter) {
    std::vector<std::u16string> messages;
    for (const model::EventRecord& event : ReadEvents(client, endpoint, request, filter))
      messages.push_back(event.message);
    return messages;
  }

  // The events that an "EventSource" connection lists as open; what the
  // connection had received before goes.
  std::vector<model::EventRecord> OpenEvents(TestClient* client,
                                             const TestClient::Endpoint& source) {
    while (client->Next(source.local_id, 0)) {
    }
    std::vector<model::EventRecord> events;
    EXPECT_TRUE(client->Send(source.remote_id, model::kEventSendOpen));
    // The list ends where a History read sent after it is answered.
    TestClient::Endpoint history = client->Connect("History");
    EXPECT_TRUE(history.ok());
    ReadHistory(client, history, 99, 0);
    while (std::optional<ClientMessage> message = client->Next(source.local_id, 0)) {
      model::EventRecord event;
      if (message->type == model::kEventRecordMessage && message->Read(&event))
        events.push_back(event);
    }
    return events;
  }
  // The same, by id.
  std::vector<int32_t> OpenIds(TestClient* client, const TestClient::Endpoint& source) {
    std::vector<int32_t> ids;
    for (const model::EventRecord& event : OpenEvents(client, source)) ids.push_back(event.ack_id);
    return ids;
  }

  base::MessagePumpLoop loop_;
  test_support::ScopedTempDir temp_dir_{"events_e2e"};
  const std::string folder_ = temp_dir_.path();
};

TEST_F(EventsE2eTest, OpenEventsAreServedAcknowledgedAndKept) {
  ASSERT_NO_FATAL_FAILURE(RunServer(End::kStop, [this](TestClient* client,
                                                       const TestClient::Endpoint& source) {
    ASSERT_TRUE(client->Send(source.remote_id, model::kEventSendOpen));
    for (int32_t id : {4, 7}) {
      std::optional<ClientMessage> message = client->Next(source.local_id);
      model::EventRecord event;
      ASSERT_TRUE(message && message->type == model::kEventRecordMessage && message->Read(&event));
      EXPECT_EQ(event.ack_id, id);
      EXPECT_FALSE(event.acked);
    }
    // A device's events need the device manager.
    EXPECT_EQ(client->Connect("EventSource", "Устройства/IEC 1").error, base::kResultFail);

    const std::vector<int32_t> ids = {4};
    ASSERT_TRUE(client->Send(source.remote_id, model::kEventAcknowledge, ids, client->user_id()));
    std::optional<ClientMessage> message = client->Next(source.local_id);
    model::EventRecord acked;
    ASSERT_TRUE(message && message->Read(&acked));
    EXPECT_EQ(acked.ack_id, 4);
    EXPECT_TRUE(acked.acked);
    EXPECT_EQ(acked.ack_user_id, client->user_id());

    TestClient::Endpoint history = client->Connect("History");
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
      EXPECT_EQ(ReadHistory(client, history, request++, c.filter), c.messages);
    }
  }));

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

// The moment of a failure is when the alarms matter most: what the
// workstation was told is kept, and a new event is kept, however soon after
// the server is killed.
TEST_F(EventsE2eTest, AConfirmedAcknowledgementAndANewEventSurviveAKill) {
  struct Case {
    const char* what;
    // Done on the running server; returns once the workstation has seen
    // its outcome.
    std::function<void(TestClient*, const TestClient::Endpoint& source)> act;
    // Looked for after the restart.
    std::function<void(TestClient*, const TestClient::Endpoint& source)> check;
  };
  const Case kCases[] = {
      {"an acknowledgement confirmed to the workstation",
       [](TestClient* client, const TestClient::Endpoint& source) {
         const std::vector<int32_t> ids = {4};
         ASSERT_TRUE(
             client->Send(source.remote_id, model::kEventAcknowledge, ids, client->user_id()));
         std::optional<ClientMessage> confirmed =
             client->TakeIf(source.local_id, [](const ClientMessage& m) {
               model::EventRecord event;
               return m.type == model::kEventRecordMessage && m.Read(&event) && event.ack_id == 4 &&
                      event.acked;
             });
         ASSERT_TRUE(confirmed);
       },
       [this](TestClient* client, const TestClient::Endpoint& source) {
         EXPECT_EQ(OpenIds(client, source), std::vector<int32_t>{7});
         TestClient::Endpoint history = client->Connect("History");
         ASSERT_TRUE(history.ok());
         EXPECT_EQ(ReadHistory(client, history, 1, history::kEventsAcknowledged),
                   (std::vector<std::u16string>{u"Квитировано", u"Авария 4"}));
       }},
      {"a new event",
       [](TestClient* client, const TestClient::Endpoint& source) {
         TestClient::Endpoint metrix = client->Connect("MetrixData");
         ASSERT_TRUE(metrix.ok());
         ASSERT_TRUE(client->Send(
             metrix.remote_id, model::kMetrixControl, int32_t{1},
             uint8_t{model::TABLE_TIT}, kManualTit, kManualValue,
             uint32_t{model::kControlManual | model::kControlLockFirst}));
         std::optional<ClientMessage> seen =
             client->TakeIf(source.local_id, [](const ClientMessage& m) {
               model::EventRecord event;
               return m.type == model::kEventRecordMessage && m.Read(&event) &&
                      event.item == model::RowRef{model::TABLE_TIT, kManualTit};
             });
         ASSERT_TRUE(seen);
       },
       [this](TestClient* client, const TestClient::Endpoint&) {
         TestClient::Endpoint history = client->Connect("History");
         ASSERT_TRUE(history.ok());
         size_t found = 0;
         for (const model::EventRecord& event :
              ReadEvents(client, history, 1,
                         history::kEventsAcknowledged | history::kEventsUnacknowledged))
           found += event.item == model::RowRef{model::TABLE_TIT, kManualTit} &&
                    event.value == kManualValue;
         EXPECT_EQ(found, 1u);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(RunServer(End::kKill, c.act));
    RunServer(End::kStop, c.check);
  }
}

// While a full disk holds an acknowledgement back, the event is open and
// unacknowledged for every workstation, and acknowledging it again, from
// anywhere, changes nothing. Once there is room, the one acknowledgement
// is stored and every workstation is told of it.
TEST_F(EventsE2eTest, AnAcknowledgementHeldByAFullDiskLeavesTheEventOpenForEveryone) {
  test_support::ScopedSmallDisk disk(folder_ + "/small");
  if (!disk.mounted()) GTEST_SKIP() << "no file system can be mounted here: " << disk.error();
  const std::string& data = disk.path();
  Seed(data);

  ServerProcess server(SERVER_BINARY, data);
  ASSERT_TRUE(server.ready()) << server.Output();
  TestClient first(server.port()), second(server.port());
  ASSERT_EQ(first.Login("root", ""), base::net::OK);
  ASSERT_EQ(second.Login("Клиент 1", ""), base::net::OK);
  const TestClient::Endpoint first_source = first.Connect("EventSource");
  const TestClient::Endpoint second_source = second.Connect("EventSource");
  ASSERT_TRUE(first_source.ok() && second_source.ok());
  ASSERT_EQ(OpenIds(&second, second_source), (std::vector<int32_t>{4, 7}));

  ASSERT_TRUE(disk.Fill());
  const std::vector<int32_t> ids = {4};
  ASSERT_TRUE(first.Send(first_source.remote_id, model::kEventAcknowledge, ids, first.user_id()));
  // Answered after the acknowledgement reached history, whose commit then
  // has failed for want of room.
  TestClient::Endpoint first_history = first.Connect("History");
  ASSERT_TRUE(first_history.ok());
  ReadHistory(&first, first_history, 1, 0);
  ASSERT_TRUE(server.process().WaitForOutput("kept to be written again")) << server.Output();

  auto is_acknowledged = [](const ClientMessage& m) {
    model::EventRecord event;
    return m.type == model::kEventRecordMessage && m.Read(&event) && event.ack_id == 4 &&
           event.acked;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::vector<model::EventRecord> open = OpenEvents(&second, second_source);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].ack_id, 4);
    EXPECT_FALSE(open[0].acked);
    EXPECT_EQ(open[1].ack_id, 7);
    EXPECT_FALSE(first.TakeIf(first_source.local_id, is_acknowledged, 0));
    // Acknowledged again, by the other workstation: nothing changes.
    ASSERT_TRUE(
        second.Send(second_source.remote_id, model::kEventAcknowledge, ids, second.user_id()));
  }

  ASSERT_TRUE(disk.Free());
  for (auto [client, source] : {std::pair{&first, &first_source}, {&second, &second_source}}) {
    std::optional<ClientMessage> confirmed = client->TakeIf(source->local_id, is_acknowledged);
    ASSERT_TRUE(confirmed) << server.Output();
    model::EventRecord event;
    ASSERT_TRUE(confirmed->Read(&event));
    EXPECT_EQ(event.ack_user_id, first.user_id());
  }
  EXPECT_EQ(OpenIds(&second, second_source), std::vector<int32_t>{7});
  EXPECT_EQ(server.Stop(), 0) << server.Output();
}

}  // namespace
}  // namespace server::test
