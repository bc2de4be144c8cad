// The cost of sending a table snapshot of 10000 telesignals, the largest
// message a workstation asks for when it connects:
//  - BM_SnapshotBuild: the "Configuration" handler answers a subscription,
//    packing every row into one message, handed to a connection that drops
//    it (the work "Main" does before the bytes go out);
//  - BM_SnapshotToClient: the same over a logged-in session on loopback
//    TCP, until a client on the same thread's loop holds the whole snapshot.
// bytes_per_second is the snapshot's size.
#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "common/base/message_loop.h"
#include "common/base/status.h"
#include "common/base/ipc/stub.h"
#include "common/base/net/tcp_transport.h"
#include "common/model/config_table.h"
#include "common/model/record_types.h"
#include "server/app/config/config_session_handler.h"
#include "server/app/config/configuration_database.h"
#include "server/app/core/session_manager.h"
#include "testing/test_client.h"

namespace server {
namespace {

constexpr int kRows = 10000;
constexpr int32_t kRootId = 1;

// A configuration in memory only (never opened: no file behind the tables)
// with the user "root" and kRows telesignals with names, aliases and items.
std::unique_ptr<ConfigurationDatabase> MakeDatabase() {
  auto database = std::make_unique<ConfigurationDatabase>("/nonexistent", base::NullLogger::Instance());
  model::UserRecord root{};
  root.id = kRootId;
  root.name.Set("root");
  root.rights = kRightConfigure | kRightControl;
  database->schema().GetTable(model::TABLE_USER).InsertRow(&root);
  model::ConfigTable& ts = database->schema().GetTable(model::TABLE_TS);
  for (int id = 1; id <= kRows; ++id) {
    model::TsRecord row;
    ts.InitRecord(&row);
    row.tag.id = id;
    row.tag.parent = 1;
    row.tag.name.Set("Подстанция 110 кВ, ячейка " + std::to_string(id) + ", выключатель");
    row.tag.alias.Set("ТС" + std::to_string(id));
    row.tag.c1_item.Set("{" + std::to_string(id % 100) + " IEC_DEV.1}");
    ts.InsertRow(&row);
  }
  return database;
}

// Counts what it is given and drops it.
class CountingConnection : public base::IpcConnection {
 public:
  bool IsConnected() const override { return true; }
  int Send(const base::Pickle& message) override {
    bytes += message.size();
    return 0;
  }
  uint64_t bytes = 0;
};

void BM_SnapshotBuild(benchmark::State& state) {
  base::MessagePumpLoop loop;
  std::unique_ptr<ConfigurationDatabase> database = MakeDatabase();
  CountingConnection connection;
  base::RouteMap routes;
  ConfigChangeBroadcaster broadcaster(database.get());
  base::StubHost host("StubHost", &connection, &routes, base::NullLogger::Instance());
  auto owned = std::make_unique<ConfigSessionHandler>(&broadcaster, kRootId);
  ConfigSessionHandler* handler = owned.get();
  handler->set_connection(&connection);
  handler->set_remote_id(0);
  host.Add(std::move(owned));

  base::Pickle subscribe;
  if (!subscribe.WriteHeader(0, kConfigSubscribe) ||
      !base::WriteParam(&subscribe, static_cast<uint8_t>(model::TABLE_TS))) {
    state.SkipWithError("cannot write the subscribe request");
    return;
  }
  for (auto _ : state) handler->OnMessageReceived(subscribe);
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(static_cast<int64_t>(connection.bytes));
}
BENCHMARK(BM_SnapshotBuild)->Unit(benchmark::kMillisecond);

void BM_SnapshotToClient(benchmark::State& state) {
  base::MessagePumpLoop loop;
  std::unique_ptr<ConfigurationDatabase> database = MakeDatabase();
  StartContext context;
  context.configuration = database.get();
  SessionManager manager(context, base::NullLogger::Instance());
  auto passive = std::make_unique<base::TcpTransport>(false, "", 0);
  base::TcpTransport* listener = passive.get();
  if (!manager.Start(std::move(passive))) return state.SkipWithError("cannot listen");
  test::TestClient client(listener->GetLocalPort());
  if (client.Login("root", "") != base::net::OK) return state.SkipWithError("login failed");
  test::ConfigurationClient config(&client);
  if (!config.connected()) return state.SkipWithError("connect failed");

  int64_t bytes = 0;
  for (auto _ : state) {
    if (!config.SendSubscribe(model::TABLE_TS)) return state.SkipWithError("send failed");
    std::optional<test::ClientMessage> snapshot =
        client.Take(config.endpoint().local_id, kConfigSnapshot);
    if (!snapshot) return state.SkipWithError("no snapshot");
    bytes += static_cast<int64_t>(snapshot->bytes.size());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SnapshotToClient)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace server
