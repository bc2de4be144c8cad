// The cost of sending a table snapshot of 10000 telesignals, the largest
// message a workstation asks for when it connects:
//  - BM_SnapshotBuild: every row packed into one message, as after each
//    change of the table (the work "Main" does before the bytes go out);
//  - BM_SnapshotAnswer: the "Configuration" handler answers a subscription
//    to the unchanged table, handing the snapshot packed before to a
//    connection that drops it;
//  - BM_SnapshotToClient: the same over a logged-in session on loopback
//    TCP, until a client on the same thread's loop holds the whole snapshot;
//  - BM_SnapshotToClientAfterChange: the same with a row of the table
//    changed before each subscription, so that each is packed anew;
//  - BM_SnapshotBytesRawTcp: the baseline of BM_SnapshotToClient: the
//    snapshot's bytes over raw loopback TCP in 64 KB sends, read on the
//    same thread;
//  - BM_SnapshotBytesRawTcpWindowed: the same bytes held to the session's
//    window: sends of 50 fragments' packets (50 x 967 bytes), each answered
//    with 3 bytes once read before the next goes, as the session waits for
//    acknowledgements.
// bytes_per_second is the snapshot's size; compare BM_SnapshotToClient with
// the raw baselines (the windowed one does what the session does). syscalls
// counts both ends' system calls per snapshot.
#include <memory>
#include <string>

#include "bench/loopback_tcp.h"
#include "bench/syscall_counter.h"
#include "benchmark/benchmark.h"
#include "common/base/message_loop.h"
#include "common/base/status.h"
#include "common/base/ipc/session.h"
#include "common/base/ipc/session_packets.h"
#include "common/base/ipc/stub.h"
#include "common/base/net/tcp_transport.h"
#include "common/model/config_table.h"
#include "common/model/record_types.h"
#include "server/app/config/config_session_handler.h"
#include "server/app/config/config_snapshots.h"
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
  int SendShared(int32_t, std::shared_ptr<const base::Pickle> message) override {
    bytes += message->size();
    return 0;
  }
  uint64_t bytes = 0;
};

// Answers one subscription per call, handing the snapshot to `connection`.
class SnapshotBuilder {
 public:
  explicit SnapshotBuilder(base::IpcConnection* connection)
      : database_(MakeDatabase()),
        broadcaster_(database_.get()),
        host_("StubHost", connection, &routes_, base::NullLogger::Instance()) {
    auto owned = std::make_unique<ConfigSessionHandler>(&broadcaster_, kRootId);
    handler_ = owned.get();
    handler_->set_connection(connection);
    handler_->set_remote_id(0);
    host_.Add(std::move(owned));
    ok_ = subscribe_.WriteHeader(0, model::kConfigSubscribe) &&
          base::WriteParam(&subscribe_, static_cast<uint8_t>(model::TABLE_TS));
  }
  bool ok() const { return ok_; }
  void Build() { handler_->OnMessageReceived(subscribe_); }
  const model::ConfigTable& table() const { return database_->schema().GetTable(model::TABLE_TS); }

 private:
  std::unique_ptr<ConfigurationDatabase> database_;
  base::RouteMap routes_;
  ConfigChangeBroadcaster broadcaster_;
  base::StubHost host_;
  ConfigSessionHandler* handler_ = nullptr;
  base::Pickle subscribe_;
  bool ok_ = false;
};

void BM_SnapshotBuild(benchmark::State& state) {
  std::unique_ptr<ConfigurationDatabase> database = MakeDatabase();
  const model::ConfigTable& table = database->schema().GetTable(model::TABLE_TS);
  int64_t bytes = 0;
  for (auto _ : state) {
    base::Pickle message;
    if (!ConfigSnapshots::Build(table, 0, &message)) return state.SkipWithError("cannot pack");
    bytes += message.size();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SnapshotBuild)->Unit(benchmark::kMillisecond);

void BM_SnapshotAnswer(benchmark::State& state) {
  base::MessagePumpLoop loop;
  CountingConnection connection;
  SnapshotBuilder builder(&connection);
  if (!builder.ok()) return state.SkipWithError("cannot write the subscribe request");
  for (auto _ : state) builder.Build();
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(static_cast<int64_t>(connection.bytes));
}
BENCHMARK(BM_SnapshotAnswer)->Unit(benchmark::kMillisecond);

// The system calls of both ends per snapshot, where the kernel lets them be
// counted.
void ReportSyscalls(benchmark::State& state, const bench::SyscallCounter& counter,
                    uint64_t before) {
  if (counter.ok() && state.iterations() != 0)
    state.counters["syscalls"] =
        static_cast<double>(counter.Count() - before) / static_cast<double>(state.iterations());
}

// The snapshot that the bench's table makes, as its routing id 0 has it.
base::Pickle Snapshot() {
  std::unique_ptr<ConfigurationDatabase> database = MakeDatabase();
  base::Pickle message;
  if (!ConfigSnapshots::Build(database->schema().GetTable(model::TABLE_TS), 0, &message))
    return base::Pickle();
  return message;
}

// The snapshot's bytes over raw loopback TCP in sends of `send_size` taken
// one behind another from the snapshot, as the session takes its fragments,
// each answered before the next goes when `windowed`.
void RunSnapshotBytes(benchmark::State& state, size_t send_size, bool windowed) {
  const base::Pickle snapshot = Snapshot();
  const uint64_t snapshot_size = snapshot.size();
  if (snapshot_size == 0) return state.SkipWithError("cannot build the snapshot");
  bench::LoopbackTcp tcp(bench::LoopbackTcp::Threads::kOne);
  if (!tcp.ok()) return state.SkipWithError("no loopback connection");
  const uint64_t full = snapshot_size / send_size;
  const size_t rest = static_cast<size_t>(snapshot_size % send_size);
  auto run = [&](const uint8_t* data, size_t size, uint64_t count) {
    return windowed ? tcp.RunWindows(data, size, count, /*advance=*/true)
                    : tcp.RunBatch(data, size, count, /*advance=*/true);
  };
  bench::SyscallCounter syscalls;
  const uint64_t calls_before = syscalls.Count();
  for (auto _ : state) {
    if (!run(snapshot.data(), send_size, full) ||
        (rest != 0 && !run(snapshot.data() + full * send_size, rest, 1)))
      return state.SkipWithError("connection failed");
  }
  ReportSyscalls(state, syscalls, calls_before);
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * snapshot_size));
}

void BM_SnapshotBytesRawTcp(benchmark::State& state) { RunSnapshotBytes(state, 64 * 1024, false); }
BENCHMARK(BM_SnapshotBytesRawTcp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SnapshotBytesRawTcpWindowed(benchmark::State& state) {
  // A full window: 50 packets of a 960-byte fragment behind its header.
  constexpr size_t kWindow =
      base::Session::kWindowSize * (base::kMaxFragmentSize + base::kDataPacketOverhead);
  RunSnapshotBytes(state, kWindow, true);
}
BENCHMARK(BM_SnapshotBytesRawTcpWindowed)->Unit(benchmark::kMillisecond)->UseRealTime();

// Notes the size of the snapshot sent to one routing id; drops the rest.
class SnapshotListener : public base::TransportListener {
 public:
  explicit SnapshotListener(int32_t routing_id) : routing_id_(routing_id) {}
  void Reset() { size_ = 0; }
  size_t size() const { return size_; }
  bool closed() const { return closed_; }

 private:
  void OnData(const uint8_t* data, uint32_t size) override {
    const base::Pickle view(data, size);
    if (view.routing_id() == routing_id_ && view.type() == model::kConfigSnapshot) size_ = size;
  }
  void OnClosed(base::NetError) override { closed_ = true; }

  const int32_t routing_id_;
  size_t size_ = 0;
  bool closed_ = false;
};

// Subscribes the telesignals again and again over a logged-in session;
// with `change`, a row's name changes before each subscription.
void RunSnapshotToClient(benchmark::State& state, bool change) {
  base::MessagePumpLoop loop;
  std::unique_ptr<ConfigurationDatabase> database = MakeDatabase();
  StartContext context;
  context.configuration = database.get();
  SessionManager manager(context, base::NullLogger::Instance());
  auto passive = std::make_unique<base::TcpTransport>(base::TcpRole::kPassive, "", 0);
  base::TcpTransport* listener = passive.get();
  if (!manager.Start(std::move(passive))) return state.SkipWithError("cannot listen");
  test::TestClient client(listener->GetLocalPort());
  if (client.Login("root", "") != base::net::OK) return state.SkipWithError("login failed");
  test::ConfigurationClient config(&client);
  if (!config.connected()) return state.SkipWithError("connect failed");

  // From here on the session hands each message to a listener that notes
  // the snapshot where it lies, as a workstation reads it, rather than to
  // the test client, which would copy it into its queue: the baselines
  // read the bytes where they arrive as well.
  SnapshotListener snapshot(config.endpoint().local_id);
  client.session().set_listener(&snapshot);
  model::ConfigTable& ts = database->schema().GetTable(model::TABLE_TS);
  const auto name_index = static_cast<uint8_t>(ts.type().FieldIndex(model::FIELD_NAME));
  static constexpr uint8_t kNames[] = {'A', 'B'};
  const base::FieldValue names[2] = {{name_index, 1, &kNames[0]}, {name_index, 1, &kNames[1]}};
  int64_t bytes = 0;
  bench::SyscallCounter syscalls;
  const uint64_t calls_before = syscalls.Count();
  for (auto _ : state) {
    if (change) ts.UpdateRow(kRows / 2, std::span(&names[state.iterations() % 2], 1));
    snapshot.Reset();
    if (!config.SendSubscribe(model::TABLE_TS)) return state.SkipWithError("send failed");
    if (!client.WaitUntil([&] { return snapshot.size() != 0 || snapshot.closed(); }) ||
        snapshot.closed())
      return state.SkipWithError("no snapshot");
    bytes += static_cast<int64_t>(snapshot.size());
  }
  ReportSyscalls(state, syscalls, calls_before);
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(bytes);
}

void BM_SnapshotToClient(benchmark::State& state) { RunSnapshotToClient(state, false); }
BENCHMARK(BM_SnapshotToClient)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SnapshotToClientAfterChange(benchmark::State& state) { RunSnapshotToClient(state, true); }
BENCHMARK(BM_SnapshotToClientAfterChange)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace server
