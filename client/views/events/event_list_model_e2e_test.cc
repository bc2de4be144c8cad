// The event list against the real server: an event the server raises is
// listed in the day's list, outlives a reconnection of the list's manager
// (which drops its events under the rows), and is acknowledged from the
// list, where it stays, acknowledged by root, and comes back from the
// history in the day's query.
#include <memory>
#include <string>

#include "client/app/live_server_test_fixture.h"
#include "client/app/local_event_log.h"
#include "client/link/client_connection.h"
#include "client/link/event_source.h"
#include "client/link/history_proxy.h"
#include "client/link/live_proxy_test_support.h"
#include "client/link/metrix_data_proxy.h"
#include "client/views/events/event_list_model.h"
#include "common/base/message_loop.h"
#include "common/model/event_manager.h"
#include "gtest/gtest.h"
#include "testing/run_until.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace views {
namespace {

constexpr int kListWaitMs = 15000;
constexpr int32_t kListRootId = 11;

TEST(EventListModelE2eTest, AServerEventListedAcrossAReconnectionAndAcknowledged) {
  base::MessagePumpLoop loop;
  auto run_until = [&](const std::function<bool()>& done) {
    return test_support::RunUntil(loop, done, kListWaitMs);
  };
  test_support::ScopedTempDir folder("event_list_e2e");
  app::test::LiveServerLink link(folder.path());
  ASSERT_TRUE(link.LogIn(loop));
  server::test::ServerProcess* server = &link.server();
  client::ClientConnection& connection = link.connection();
  client::MetrixDataProxy& metrix = link.metrix();
  client::HistoryProxy history(&connection);
  model::EventManager manager(std::make_unique<client::EventSource>(&connection, ""), nullptr);
  manager.set_user_id(connection.user_id());
  app::LocalEventLog local_log;
  EventListModel list(nullptr, &manager, HistoryReader(&history), &local_log);
  list.SetMode(kModeDay);
  ASSERT_TRUE(run_until([&] { return !list.IsQueryPending(); })) << server->Output();

  // A manual value on TIT.3 raises an event.
  const model::RowRef tit3{model::TABLE_TIT, 3};
  ASSERT_TRUE(run_until([&] { return metrix.IsConnected(); }));
  client::test::RecordingSubscriber subscriber;
  metrix.Control(&subscriber, model::TABLE_TIT, 3, 41.5, 0, 0x2);
  // The row of the event (of TIT.3, any id while `id` is 0) listed active.
  auto listed_active = [&](int32_t id) {
    for (int32_t row = 0; row < list.row_count(); ++row) {
      const model::EventRecord& record = list.RowRecord(row);
      if (list.RowSource(row) == EventSource::kActive && record.item == tit3 &&
          (id == 0 || record.ack_id == id))
        return row;
    }
    return -1;
  };
  ASSERT_TRUE(run_until([&] { return listed_active(0) >= 0; })) << server->Output();
  const int32_t event_id = list.RowRecord(listed_active(0)).ack_id;

  // The server goes and comes back: the session cannot be restored, the
  // manager drops its events under the rows and the open event comes again.
  const uint16_t port = server->port();
  ASSERT_EQ(server->Stop(), 0);
  server::test::ServerProcess restarted(SERVER_BINARY, folder.path(), std::vector<std::string>{},
                                        server::test::DescriptorLimits{}, port);
  server = &restarted;
  ASSERT_TRUE(server->ready()) << server->Output();
  ASSERT_TRUE(run_until([&] { return listed_active(0) < 0; })) << server->Output();
  ASSERT_TRUE(run_until([&] { return listed_active(event_id) >= 0; })) << server->Output();
  for (int32_t row = 0; row < list.row_count(); ++row) list.GetCellText(row, 4);

  // Acknowledged from the list: it stays, acknowledged by root.
  const EventKey event[] = {{EventSource::kActive, event_id}};
  list.Acknowledge(event);
  auto listed_acked = [&] {
    for (int32_t row = 0; row < list.row_count(); ++row) {
      const model::EventRecord& record = list.RowRecord(row);
      if (record.ack_id == event_id && record.acked && record.ack_user_id == kListRootId) return true;
    }
    return false;
  };
  ASSERT_TRUE(run_until(listed_acked)) << server->Output();
  EXPECT_LT(listed_active(event_id), 0);

  const model::EventRecord acknowledged = list.RowRecord([&] {
    for (int32_t row = 0;; ++row) {
      if (list.RowRecord(row).ack_id == event_id) return row;
    }
  }());
  const std::u16string message = acknowledged.message;
  const base::FileTime time = acknowledged.time;

  // Back to the current events: the acknowledged one is gone. The day's
  // query finds it stored (the history keeps no id of an acknowledged
  // event), once the history has written it.
  list.SetMode(kModeCurrent);
  EXPECT_FALSE(listed_acked());
  list.SetMode(kModeDay);
  auto stored = [&] {
    for (int32_t row = 0; row < list.row_count(); ++row) {
      const model::EventRecord& record = list.RowRecord(row);
      if (list.RowSource(row) == EventSource::kHistory && record.item == tit3 &&
          record.time == time && record.message == message && record.acked &&
          record.ack_user_id == kListRootId)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(run_until([&] {
    if (list.IsQueryPending()) return false;
    if (stored()) return true;
    list.Query();
    return false;
  })) << server->Output();
}

}  // namespace
}  // namespace views
