// The client link against the real server: the server process in a fresh
// data folder, the link in this process, on loopback.
//
// LinkE2eTest is the fixture for every service's cases: StartServer, a
// logged-in ClientConnection from LogIn, and RunUntil on the test's loop.
#include <signal.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/link/client_connection.h"
#include "client/link/configuration_proxy.h"
#include "client/link/event_source.h"
#include "client/link/history_proxy.h"
#include "client/link/live_proxy_test_support.h"
#include "client/link/metrix_data_proxy.h"
#include "client/link/timed_data.h"
#include "common/base/file_time.h"
#include "common/model/event_manager.h"
#include "common/model/item.h"
#include "client/link/link_test_support.h"
#include "client/link/service_channel.h"
#include "common/base/message_loop.h"
#include "common/base/net/net_error.h"
#include "common/model/packed_row.h"
#include "gtest/gtest.h"
#include "testing/run_until.h"
#include "testing/sqlite_tool.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace client::test {
namespace {

using server::test::ServerProcess;

// Rights of the default configuration's users.
constexpr int32_t kRootId = 11;
constexpr uint32_t kRootRights = 3;

class LinkE2eTest : public ::testing::Test {
 protected:
  // How long a wait on the server may take.
  static constexpr int kWaitMs = 15000;

  void SetUp() override { ASSERT_FALSE(folder_.empty()); }

  // Starts the server (the test binary with `binary`), on `port` when not 0:
  // a restart keeps the port its clients know.
  void StartServer(std::vector<std::string> env = {}, uint16_t port = 0,
                   const char* binary = SERVER_BINARY) {
    server_.reset();
    server_ = std::make_unique<ServerProcess>(binary, folder_, std::move(env),
                                              server::test::DescriptorLimits{}, port);
    ASSERT_TRUE(server_->ready()) << server_->Output();
  }
  // Stops the server and starts it again on the same port. While it is away
  // a logged-in connection's session tries to restore itself and stays
  // IsConnected (observers hear OnSessionState with the error); the new
  // server refuses the restore, so the session ends (OnDisconnected, the
  // channels go idle) and a new login follows 2000 ms later (OnConnected,
  // the channels connect again with their local ids).
  void RestartServer(std::vector<std::string> env = {}) {
    const uint16_t port = server_->port();
    server_->Stop();
    StartServer(std::move(env), port);
  }
  // A connection that has begun to log in; its observer is `observer` when
  // given.
  std::unique_ptr<ClientConnection> Connect(const std::string& user, const std::string& password,
                                            bool force = false,
                                            ConnectionObserver* observer = nullptr) {
    auto connection = std::make_unique<ClientConnection>();
    if (observer) connection->AddObserver(observer);
    connection->Connect("127.0.0.1", server_->port(), user, password, force);
    return connection;
  }
  // A connection logged in (a failure is reported).
  std::unique_ptr<ClientConnection> LogIn(const std::string& user = "root",
                                          const std::string& password = "") {
    auto connection = Connect(user, password);
    EXPECT_TRUE(RunUntil([&] { return connection->IsConnected(); }))
        << user << "\n" << server_->Output();
    return connection;
  }
  [[nodiscard]] bool RunUntil(const std::function<bool()>& done, int limit_ms = kWaitMs) {
    return test_support::RunUntil(loop_, done, limit_ms);
  }
  // How often the text occurs in the server's output.
  size_t Count(const std::string& text) { return server_->CountInOutput(text); }

  base::MessagePumpLoop loop_;
  test_support::ScopedTempDir temp_dir_{"client_link_e2e"};
  const std::string folder_ = temp_dir_.path();
  std::unique_ptr<ServerProcess> server_;
};

// An endpoint that only follows its channel.
class ChannelEnd : public base::IpcListener {
 public:
  ChannelEnd(ClientConnection* connection, std::string service, std::string arguments = "")
      : channel(this, std::move(service), std::move(arguments), connection) {}
  bool OnMessageReceived(const base::Pickle&) override { return false; }
  void OnConnected() override { ++connects; }
  void OnDisconnected() override { ++disconnects; }

  ServiceChannel channel;
  int connects = 0;
  int disconnects = 0;
};

TEST_F(LinkE2eTest, LogsInWithTheRightPasswordOnlyAndDoesNotRetryARefusal) {
  const std::string password = "e2e-пароль";
  ASSERT_NO_FATAL_FAILURE(StartServer({"SCADA_INITIAL_PASSWORD=" + password}));

  RecordingObserver refused_observer;
  auto refused = Connect("root", "неверный", false, &refused_observer);
  ASSERT_TRUE(RunUntil([&] { return !refused_observer.events.empty(); }));
  EXPECT_EQ(refused_observer.events,
            std::vector<std::string>{"disconnected " +
                                     std::to_string(base::net::ERR_NETWORK_ACCESS_DENIED)});
  EXPECT_FALSE(refused->IsConnected());
  EXPECT_EQ(refused->user_id(), 0);

  RecordingObserver observer;
  auto connection = Connect("root", password, false, &observer);
  ASSERT_TRUE(RunUntil([&] { return connection->IsConnected(); }));
  EXPECT_EQ(observer.events, std::vector<std::string>{"connected"});
  EXPECT_EQ(connection->user_id(), kRootId);
  EXPECT_EQ(connection->rights(), kRootRights);
  EXPECT_TRUE(connection->HasRight(0));
  EXPECT_TRUE(connection->HasRight(1));
  EXPECT_EQ(connection->GetStatusText(), "Подключен");

  // The refused connection stays quiet for longer than a reconnect delay.
  EXPECT_FALSE(RunUntil([&] { return refused_observer.events.size() > 1; },
                        2 * ClientConnection::kReconnectDelayMs));
  EXPECT_EQ(Count("Login request from TCP 127.0.0.1:"), 2u) << server_->Output();
  EXPECT_EQ(Count("Incorrect password for user root"), 1u);
}

TEST_F(LinkE2eTest, ASecondLoginOfTheUserIsRefusedUntilItTakesTheSessionOver) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  RecordingObserver first_observer;
  auto first = Connect("root", "", false, &first_observer);
  ASSERT_TRUE(RunUntil([&] { return first->IsConnected(); }));
  ChannelEnd first_end(first.get(), "Configuration");
  ASSERT_TRUE(RunUntil([&] { return first_end.channel.IsConnected(); }));

  RecordingObserver second_observer;
  auto second = Connect("root", "", false, &second_observer);
  ASSERT_TRUE(RunUntil([&] { return !second_observer.events.empty(); }));
  // The prompt case: the user has a session already.
  EXPECT_EQ(second_observer.events, std::vector<std::string>{"disconnected -149"});
  EXPECT_TRUE(first->IsConnected());

  second->Connect("127.0.0.1", server_->port(), "root", "", /*force=*/true);
  ASSERT_TRUE(RunUntil([&] { return second->IsConnected(); }));
  EXPECT_EQ(second_observer.events.back(), "connected");
  ASSERT_TRUE(RunUntil([&] { return !first->IsConnected(); }));
  EXPECT_EQ(first_end.disconnects, 1);
  EXPECT_EQ(first_end.channel.state(), ServiceChannel::kIdle);
  EXPECT_EQ(Count("Forced logoff for existing session Session:root"), 1u) << server_->Output();
}

TEST_F(LinkE2eTest, AfterAServerRestartItLogsInAgainAndReconnectsEveryChannel) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  RecordingObserver observer;
  auto connection = Connect("root", "", false, &observer);
  ASSERT_TRUE(RunUntil([&] { return connection->IsConnected(); }));
  ChannelEnd configuration(connection.get(), "Configuration");
  ChannelEnd events(connection.get(), "EventSource");
  ChannelEnd metrix(connection.get(), "MetrixData");
  std::vector<ChannelEnd*> ends = {&configuration, &events, &metrix};
  ASSERT_TRUE(RunUntil([&] { return metrix.channel.IsConnected(); }));
  ASSERT_TRUE(configuration.channel.IsConnected());
  ASSERT_TRUE(events.channel.IsConnected());
  std::vector<int32_t> local_ids;
  for (ChannelEnd* end : ends) local_ids.push_back(end->channel.local_id());

  // While the server is away the session tries to restore itself; the
  // channels stay as they are.
  const uint16_t port = server_->port();
  server_->Stop();
  auto heard = [&observer](const std::string& prefix) {
    for (const std::string& event : observer.events)
      if (event.rfind(prefix, 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(RunUntil([&] { return heard("state -"); }));
  EXPECT_TRUE(connection->IsConnected());
  EXPECT_EQ(connection->GetStatusText(), "Отключен");
  EXPECT_EQ(metrix.disconnects, 0);

  // The new server knows nothing of the session: it ends, and a new login
  // follows.
  ASSERT_NO_FATAL_FAILURE(StartServer({}, port));
  ASSERT_TRUE(RunUntil([&] { return heard("disconnected"); }));
  EXPECT_FALSE(connection->IsConnected());
  for (ChannelEnd* end : ends) {
    EXPECT_EQ(end->channel.state(), ServiceChannel::kIdle);
    EXPECT_EQ(end->disconnects, 1);
  }
  ASSERT_TRUE(RunUntil([&] { return connection->IsConnected(); }));
  ASSERT_TRUE(RunUntil([&] {
    return configuration.channel.IsConnected() && events.channel.IsConnected() &&
           metrix.channel.IsConnected();
  }));
  for (size_t i = 0; i < ends.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ends[i]->channel.local_id(), local_ids[i]);
    EXPECT_EQ(ends[i]->connects, 2);
    EXPECT_NE(ends[i]->channel.remote_id(), -1);
  }
  EXPECT_EQ(observer.events.front(), "connected");
  EXPECT_EQ(observer.events.back(), "connected");
  EXPECT_EQ(Count("Connect Configuration:"), 1u) << server_->Output();
  EXPECT_EQ(Count("Connect EventSource:"), 1u);
  EXPECT_EQ(Count("Connect MetrixData:"), 1u);
}

// The ids of the events the manager added, in order.
class EventCounter : public model::EventObserver {
 public:
  void OnEventAdded(const model::EventRecord& record) override { added.push_back(record.ack_id); }
  std::vector<int32_t> added;
};

TEST_F(LinkE2eTest, TimedDataFollowsAnItemAndAFormulaWithTheirHistory) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  auto connection = LogIn();
  MetrixDataProxy metrix(connection.get(), nullptr);
  const base::FileTime start = base::FileTimeNow();
  model::ItemLink item_link(metrix.OpenItem("TIT.1"));
  model::ItemLink formula_link(metrix.OpenItem("TIT.1+1"));
  auto* item = static_cast<TimedData*>(item_link.source());
  auto* formula = static_cast<TimedData*>(formula_link.source());

  // The server computes the formula; its value follows the item's.
  auto has_value = [](const TimedData* data) {
    return data->channel().IsConnected() && !model::IsNoValue(data->current().value) &&
           (data->current().qualifier & model::QUALITY_UNUSABLE_MASK) == 0;
  };
  ASSERT_TRUE(RunUntil([&] {
    return has_value(item) && has_value(formula) &&
           formula->current().value == item->current().value + 1;
  })) << server_->Output();
  EXPECT_EQ(formula->GetDisplayText(), "TIT.1+1");

  // History from a time: complete from then on, and the value in force now
  // is the current one.
  item_link.SetFromTime(start);
  ASSERT_TRUE(RunUntil([&] { return item->history_complete_from() != model::kNever; }));
  EXPECT_LE(item->history_complete_from(), start);
  EXPECT_FALSE(item->history().empty());
  EXPECT_EQ(item->GetValueAt(base::FileTimeNow()).value, item->history().rbegin()->second.value);
  EXPECT_GE(Count("Update from="), 1u) << server_->Output();
}

TEST_F(LinkE2eTest, AManualValueRaisesAnEventThatIsAcknowledgedAcrossARestart) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  auto connection = LogIn();
  MetrixDataProxy metrix(connection.get(), nullptr);
  HistoryProxy history(connection.get());
  model::EventManager events(std::make_unique<EventSource>(connection.get(), ""), nullptr);
  events.set_user_id(connection->user_id());
  EventCounter counter;
  events.AddObserver(&counter);
  model::ItemLink link(metrix.OpenItem("TIT.3"));
  auto* item = static_cast<TimedData*>(link.source());
  ASSERT_TRUE(RunUntil([&] { return metrix.IsConnected() && item->channel().IsConnected(); }));

  // A manual value (root has the control right).
  RecordingSubscriber subscriber;
  const auto key = metrix.Control(&subscriber, model::TABLE_TIT, 3, 41.5, 0, 0x2);
  ASSERT_TRUE(RunUntil([&] { return !subscriber.completed.empty(); })) << server_->Output();
  EXPECT_EQ(subscriber.completed,
            (std::vector<std::pair<uint32_t, base::StatusCode>>{{key.id, 0}}));
  ASSERT_TRUE(RunUntil([&] { return item->current().value == 41.5; }));
  EXPECT_NE(item->current().qualifier & model::QUALITY_MANUAL, 0u);

  // Its event reaches the event manager.
  const model::RowRef tit3{model::TABLE_TIT, 3};
  ASSERT_TRUE(RunUntil([&] { return events.HasUnacknowledged(tit3); })) << server_->Output();
  const int32_t event_id = events.GetEventState(tit3)->events().begin()->first;

  // After a server restart the session cannot be restored: a new login
  // follows, the manager starts afresh and the open event comes again.
  const uint16_t port = server_->port();
  ASSERT_EQ(server_->Stop(), 0);
  ASSERT_NO_FATAL_FAILURE(StartServer({}, port));
  ASSERT_TRUE(RunUntil([&] {
    return std::count(counter.added.begin(), counter.added.end(), event_id) == 2;
  })) << server_->Output();
  EXPECT_TRUE(events.HasUnacknowledged(tit3));

  events.AcknowledgeItem(tit3);
  ASSERT_TRUE(RunUntil([&] { return !events.HasUnacknowledged(tit3); })) << server_->Output();

  // The stored events tell who acknowledged it.
  RecordingWaiter waiter;
  std::vector<model::EventRecord> stored;
  base::StatusCode result = 1;
  history.ReadEvents(0, 0, 3, &waiter,
                     [&](int32_t, base::StatusCode code,
                         const std::vector<model::EventRecord>& records) {
                       result = code;
                       stored = records;
                     });
  ASSERT_TRUE(RunUntil([&] { return result != 1; }));
  EXPECT_EQ(result, 0);
  EXPECT_NE(std::find_if(stored.begin(), stored.end(),
                         [&](const model::EventRecord& record) {
                           return record.item == tit3 && record.acked &&
                                  record.ack_user_id == kRootId;
                         }),
            stored.end());
  events.RemoveObserver(&counter);
}

// The rows of a table as the server stored them (its file read by the
// sqlite3 tool), unpacked onto the type's default record and packed again.
std::map<int32_t, std::vector<uint8_t>> StoredRows(const std::string& file,
                                                   const model::RecordType& type) {
  std::map<int32_t, std::vector<uint8_t>> rows;
  const std::string out =
      test_support::RunSqliteTool(file, std::string("SELECT hex(raw) FROM \"") + type.name() + "\"");
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string hex = out.substr(start, end - start);
    std::vector<uint8_t> raw;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      raw.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    std::vector<uint8_t> record(type.record_size);
    type.init_record(record.data());
    model::UnpackRow(type.fields, record.data(), raw.data(), raw.size());
    rows[model::GetInt32Field(type.fields[0], record.data())] =
        model::PackRow(type.fields, record.data());
  }
  return rows;
}

// The rows of the mirrored table, packed.
std::map<int32_t, std::vector<uint8_t>> MirroredRows(const model::ConfigTable& table) {
  std::map<int32_t, std::vector<uint8_t>> rows;
  table.ForEachRow(
      [&](int32_t id, const void* row) { rows[id] = model::PackRow(table.fields(), row); });
  return rows;
}

TEST_F(LinkE2eTest, TheConfigurationProxyMirrorsEveryTable) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  auto connection = LogIn();
  ConfigurationProxy proxy(connection.get(), nullptr);
  ASSERT_TRUE(RunUntil([&] { return proxy.loaded_once(); }));
  for (int kind = 1; kind <= model::kTableKindCount; ++kind)
    EXPECT_FALSE(proxy.IsSnapshotPending(static_cast<uint8_t>(kind))) << kind;
  EXPECT_EQ(Count(" table snapshot"), 17u) << server_->Output();

  // What the server stored, row for row and byte for byte (the mirror stays
  // as it was once the server is gone).
  ASSERT_EQ(server_->Stop(), 0);
  const std::string file = folder_ + "/configuration.gb";
  size_t total = 0;
  for (int kind = 1; kind <= model::kTableKindCount; ++kind) {
    const model::ConfigTable& table = proxy.schema().GetTable(static_cast<uint8_t>(kind));
    SCOPED_TRACE(table.type().name());
    const auto mirrored = MirroredRows(table);
    total += mirrored.size();
    if (kind == model::TABLE_FILE) {
      EXPECT_TRUE(mirrored.empty());  // the server keeps no FILE rows
      continue;
    }
    EXPECT_EQ(mirrored, StoredRows(file, table.type()));
  }
  EXPECT_GT(total, 40u);
  EXPECT_EQ(proxy.GetUserName(kRootId), "root");
  EXPECT_EQ(proxy.GetObjectTreePath(model::TABLE_IEC_DEV, 1), "Устройство 1 : Локальный МЭК-104");
}

TEST_F(LinkE2eTest, AnEditThroughOneClientIsSeenByAnother) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  auto root_connection = LogIn();
  auto operator_connection = LogIn("Клиент 1", "");
  ConfigurationProxy root(root_connection.get(), nullptr);
  ConfigurationProxy viewer(operator_connection.get(), nullptr);
  ASSERT_TRUE(RunUntil([&] { return root.loaded_once() && viewer.loaded_once(); }));
  RecordingWaiter waiter;
  std::vector<std::string> results;
  auto record = [&results](const char* what) {
    return [&results, what](int32_t, base::StatusCode result) {
      results.push_back(std::string(what) + " " + std::to_string(result));
    };
  };
  model::ConfigTable& groups = viewer.schema().GetTable(model::TABLE_GROUP);
  auto group_name = [&](int32_t id) {
    const auto* group = groups.Find<model::GroupRecord>(id);
    return group ? group->name.Get() : std::string("(none)");
  };

  model::FieldValueList values(*model::FindRecordType(model::TABLE_GROUP));
  values.SetText(model::FIELD_NAME, "Новая группа");
  int32_t new_id = 0;
  root.InsertRows(&waiter, model::TABLE_GROUP, values.values(),
                  [&](int32_t, base::StatusCode result, int32_t id) {
                    results.push_back("insert " + std::to_string(result));
                    new_id = id;
                  });
  ASSERT_TRUE(RunUntil([&] { return new_id != 0 && group_name(new_id) == "Новая группа"; }));
  // The edit came back to its own client as a change, too.
  EXPECT_EQ(root.GetObjectName(model::TABLE_GROUP, new_id), "Новая группа");

  model::FieldValueList renamed(*model::FindRecordType(model::TABLE_GROUP));
  renamed.SetText(model::FIELD_NAME, "Переименована");
  root.UpdateRow(&waiter, model::TABLE_GROUP, new_id, renamed.values(), record("update"));
  // Its answer as well: the mirror may see the change first.
  ASSERT_TRUE(RunUntil([&] { return group_name(new_id) == "Переименована" && results.size() == 2; }));

  // A user without the right to configure is refused, and nothing changes.
  viewer.UpdateRow(&waiter, model::TABLE_GROUP, new_id, values.values(), record("refused"));
  ASSERT_TRUE(RunUntil([&] { return results.size() == 3; }));
  EXPECT_EQ(group_name(new_id), "Переименована");

  root.DeleteRows(&waiter, model::TABLE_GROUP, new_id, true,
                  [&](int32_t, base::StatusCode result, const std::set<model::RowRef>&) {
                    results.push_back("delete " + std::to_string(result));
                  });
  ASSERT_TRUE(RunUntil([&] { return group_name(new_id) == "(none)" && results.size() == 4; }));
  EXPECT_EQ(results, (std::vector<std::string>{
                         "insert 0", "update 0",
                         "refused " + std::to_string(base::kResultAccessDenied), "delete 0"}));

  // Passwords: a wrong old one is refused; the right one changes it. The
  // refusal is answered after the throttle's delay for wrong passwords, so
  // the other session's answer may come first.
  const int32_t operator_id = operator_connection->user_id();
  root.SetPassword(&waiter, operator_id, "неверный", "новый", record("wrong password"));
  viewer.SetPassword(&waiter, operator_id, "", "новый", record("own password"));
  ASSERT_TRUE(RunUntil([&] { return results.size() == 6; }));
  EXPECT_EQ(std::set<std::string>(results.begin() + 4, results.end()),
            (std::set<std::string>{
                "wrong password " + std::to_string(base::STATUS_BAD_USER_OR_PASSWORD),
                "own password 0"}));
  // The user's session is taken over by a login with the new password.
  auto again = Connect("Клиент 1", "новый", /*force=*/true);
  EXPECT_TRUE(RunUntil([&] { return again->IsConnected(); }));
}

}  // namespace
}  // namespace client::test
