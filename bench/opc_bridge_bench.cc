// The OPC bridge under load, on one thread as in the client (the bridge's
// loop and a peer on a socket of this process):
// - 10,000 items of one group, 1,000 of them changing per batch: the time
//   per batch is the share of a core that 1,000 changes a second take;
// - a flat browse of 10,000 objects, read through the string enumerator;
// - a round trip of a small call.
// Each has a baseline that moves the same JSON lines the same way (the
// same loop watch, line reader, message check and JSON building, the peer
// reading and parsing alike) over a plain AF_UNIX socket pair, without the
// OPC objects behind them: the ratio is what the objects cost.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "client/opc/bridge_wire.h"
#include "client/opc/class_table.h"
#include "client/opc/lifetime.h"
#include "client/opc/opc_bridge.h"
#include "platform/descriptor_io.h"
#include "platform/poller.h"
#include "platform/socket_ops.h"
#include "testing/item_test_support.h"

namespace opc {
namespace {

using nlohmann::json;

constexpr int kGroups = 100;
constexpr int kPerGroup = 100;  // 10,000 objects
constexpr int kChanges = 1000;

// A store of kGroups groups of kPerGroup TIT rows, loaded.
class LargeStore {
 public:
  LargeStore() {
    int tit = 1;
    for (int g = 1; g <= kGroups; ++g) {
      auto group = model::MakeRecord<model::GroupRecord>(g);
      group.name.Set(("Группа " + std::to_string(g)).c_str());
      store.schema().GetTable(model::TABLE_GROUP).InsertRow(&group);
      for (int i = 0; i < kPerGroup; ++i, ++tit) {
        auto record = model::MakeRecord<model::TitRecord>(tit);
        record.tag.parent = g;
        record.tag.name.Set(("Сигнал " + std::to_string(tit)).c_str());
        store.schema().GetTable(model::TABLE_TIT).InsertRow(&record);
      }
    }
    store.OnLoaded();
  }
  model::TestConfigStore store;
};

std::set<std::string> AllItemNames() {
  std::set<std::string> names;
  for (int i = 1; i <= kGroups * kPerGroup; ++i) names.insert("TIT." + std::to_string(i));
  return names;
}

// The peer's end: writes lines, reads and parses what comes while it turns
// the loop.
class Peer {
 public:
  Peer(base::IoMessageLoop* loop, int fd) : loop_(loop), fd_(fd) {}
  ~Peer() { platform::CloseDescriptor(fd_); }

  void Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = platform::WriteSome(fd_, true, bytes.data() + sent, bytes.size() - sent);
      if (n > 0) sent += static_cast<size_t>(n);
      else loop_->DoWork();
    }
  }
  // Turns the loop until a message comes; parses it.
  json Next() {
    for (;;) {
      if (auto line = reader_.Next()) return json::parse(*line);
      char buffer[65536];
      ssize_t n = platform::ReadSome(fd_, buffer, sizeof buffer);
      if (n > 0) reader_.Append(std::string_view(buffer, static_cast<size_t>(n)));
      else loop_->DoWork();
    }
  }
  json Call(const std::string& method, json params) {
    Send(json{{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", params}}.dump() +
         "\n");
    for (;;) {
      json message = Next();
      if (message.contains("id")) return message["result"];
    }
  }

 private:
  base::IoMessageLoop* loop_;
  int fd_;
  LineReader reader_;
  int64_t id_ = 0;
};

// The bridge over the large store, with one peer connected.
struct BridgeSetup {
  BridgeSetup() : metrix(AllItemNames()) {
    RestartObjects();
    RegisterClassObjects(&table, [this]() -> model::ConfigStore* { return &large.store; }, &metrix);
    char dir[] = "/tmp/opc_bench.XXXXXX";
    folder = mkdtemp(dir);
    bridge = std::make_unique<OpcBridge>(&table, base::NullLogger::Instance());
    bridge->Start(folder + "/s/opc-bridge");
    int fd;
    platform::ConnectUnix(folder + "/s/opc-bridge", &fd);
    peer = std::make_unique<Peer>(&loop, fd);
  }
  ~BridgeSetup() {
    peer.reset();
    bridge.reset();
    ShutDownObjects();
    RestartObjects();
    std::string command = "rm -rf " + folder;
    if (system(command.c_str()) != 0) {
    }
  }
  json Create(const Guid& clsid, const Guid& iid) {
    return peer->Call("CoCreateInstance", {{"rclsid", clsid.ToString()}, {"riid", iid.ToString()}})["ppv"];
  }

  base::IoMessageLoop loop;
  LargeStore large;
  model::TestMetrixData metrix;
  ClassObjectTable table;
  std::string folder;
  std::unique_ptr<OpcBridge> bridge;
  std::unique_ptr<Peer> peer;
};

// The baseline's serving end: a watch on the loop that reads lines,
// checks them as the bridge does and answers each with a line built by
// `answer`.
class PlainServer {
 public:
  PlainServer(base::IoMessageLoop* loop, int fd, std::function<json(const RpcMessage&)> answer)
      : loop_(loop), fd_(fd), answer_(std::move(answer)) {
    watch_ = loop_->WatchDescriptor(fd_, platform::Poller::kReadable, [this](uint32_t) { Read(); });
  }
  ~PlainServer() {
    loop_->Unwatch(watch_);
    platform::CloseDescriptor(fd_);
  }
  // A line for the peer, as a notification would go.
  void Push(const std::string& line) { Write(line); }

 private:
  void Read() {
    char buffer[65536];
    ssize_t n;
    while ((n = platform::ReadSome(fd_, buffer, sizeof buffer)) > 0) {
      reader_.Append(std::string_view(buffer, static_cast<size_t>(n)));
      while (auto line = reader_.Next()) {
        RpcMessage message;
        RpcError error;
        json id;
        if (ParseRpcMessage(*line, &message, &error, &id)) Write(RpcResultLine(id, answer_(message)));
      }
    }
  }
  void Write(const std::string& line) {
    size_t sent = 0;
    while (sent < line.size()) {
      ssize_t n = platform::WriteSome(fd_, true, line.data() + sent, line.size() - sent);
      if (n > 0) sent += static_cast<size_t>(n);
      else return;  // the benchmark's lines fit the socket's default buffer
    }
  }

  base::IoMessageLoop* loop_;
  int fd_;
  std::function<json(const RpcMessage&)> answer_;
  base::IoMessageLoop::WatchId watch_;
  LineReader reader_;
};

struct PlainSetup {
  explicit PlainSetup(std::function<json(const RpcMessage&)> answer) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds);
    server = std::make_unique<PlainServer>(&loop, fds[0], std::move(answer));
    peer = std::make_unique<Peer>(&loop, fds[1]);
  }
  base::IoMessageLoop loop;
  std::unique_ptr<PlainServer> server;
  std::unique_ptr<Peer> peer;
};

// The notification of a batch of changes, built as the bridge builds it.
std::string ChangeLine(int first, int count, double value) {
  json handles = json::array(), values = json::array(), qualities = json::array(),
       times = json::array(), errors = json::array();
  for (int i = 0; i < count; ++i) {
    handles.push_back(first + i);
    values.push_back({{"vt", 5}, {"value", value}});
    qualities.push_back(0xC0);
    times.push_back(134116992000000000ULL);
    errors.push_back(0);
  }
  return RpcNotificationLine("IOPCDataCallback.OnDataChange",
                             {{"pUnkSink", 1}, {"dwTransid", 0}, {"hGroup", 1},
                              {"hrMasterquality", 0}, {"hrMastererror", 0}, {"dwCount", count},
                              {"phClientItems", handles}, {"pvValues", values},
                              {"pwQualities", qualities}, {"pftTimeStamps", times},
                              {"pErrors", errors}});
}

void BM_BridgeChangesOf10000Items(benchmark::State& state) {
  BridgeSetup setup;
  json server = setup.Create(ids::kClassOpcServer, ids::kOpcServer);
  json group = setup.peer->Call("IOPCServer.AddGroup", {{"this", server}, {"szName", "g"},
                                                        {"dwRequestedUpdateRate", 0},
                                                        {"hClientGroup", 1},
                                                        {"riid", ids::kOpcItemMgt.ToString()}})["ppUnk"];
  json container = setup.peer->Call("IUnknown.QueryInterface",
                                    {{"this", group}, {"riid", ids::kConnectionPointContainer.ToString()}})["ppvObject"];
  json point = setup.peer->Call("IConnectionPointContainer.FindConnectionPoint",
                                {{"this", container}, {"riid", ids::kOpcDataCallback.ToString()}})["ppCP"];
  setup.peer->Call("IConnectionPoint.Advise", {{"this", point}, {"pUnkSink", 1}});
  json items = json::array();
  for (int i = 1; i <= kGroups * kPerGroup; ++i)
    items.push_back({{"szItemID", "TIT." + std::to_string(i)}, {"hClient", i}});
  setup.peer->Call("IOPCItemMgt.AddItems", {{"this", group}, {"dwCount", items.size()}, {"pItemArray", items}});
  setup.peer->Next();  // the first values
  std::vector<model::TestItem*> changing;
  for (int i = 1; i <= kChanges; ++i) changing.push_back(setup.metrix.Get("TIT." + std::to_string(i * 10)));
  double value = 0;
  for (auto _ : state) {
    value += 1;
    for (model::TestItem* item : changing) item->Emit({value, 0, 134116992000000000ULL});
    json note = setup.peer->Next();
    benchmark::DoNotOptimize(note);
  }
  state.counters["changes/s"] = benchmark::Counter(kChanges * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BridgeChangesOf10000Items)->Unit(benchmark::kMillisecond);

void BM_PlainChangeLines(benchmark::State& state) {
  PlainSetup setup([](const RpcMessage&) { return json::object(); });
  double value = 0;
  for (auto _ : state) {
    value += 1;
    setup.server->Push(ChangeLine(10, kChanges, value));
    json note = setup.peer->Next();
    benchmark::DoNotOptimize(note);
  }
  state.counters["changes/s"] = benchmark::Counter(kChanges * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainChangeLines)->Unit(benchmark::kMillisecond);

void BM_BridgeFlatBrowseOf10000(benchmark::State& state) {
  BridgeSetup setup;
  json server = setup.Create(ids::kClassOpcServer, ids::kOpcBrowseServerAddressSpace);
  for (auto _ : state) {
    json strings = setup.peer->Call("IOPCBrowseServerAddressSpace.BrowseOPCItemIDs",
                                    {{"this", server}, {"dwBrowseFilterType", 3}})["ppIEnumString"];
    json texts = setup.peer->Call("IEnumString.Next", {{"this", strings}, {"celt", 10000}});
    setup.peer->Call("IUnknown.Release", {{"this", strings}});
    if (texts["rgelt"].size() != 10000u) state.SkipWithError("not all listed");
  }
}
BENCHMARK(BM_BridgeFlatBrowseOf10000)->Unit(benchmark::kMillisecond);

void BM_PlainFlatBrowseLines(benchmark::State& state) {
  json ids = json::array();
  for (int i = 1; i <= kGroups * kPerGroup; ++i) ids.push_back("TIT." + std::to_string(i));
  PlainSetup setup([&](const RpcMessage& m) -> json {
    if (m.method == "IEnumString.Next") return {{"hr", 0}, {"rgelt", ids}, {"pceltFetched", 10000}};
    return {{"hr", 0}, {"ppIEnumString", 2}};
  });
  for (auto _ : state) {
    setup.peer->Call("IOPCBrowseServerAddressSpace.BrowseOPCItemIDs", {{"this", 1}, {"dwBrowseFilterType", 3}});
    json texts = setup.peer->Call("IEnumString.Next", {{"this", 2}, {"celt", 10000}});
    setup.peer->Call("IUnknown.Release", {{"this", 2}});
    benchmark::DoNotOptimize(texts);
  }
}
BENCHMARK(BM_PlainFlatBrowseLines)->Unit(benchmark::kMillisecond);

void BM_BridgeRoundTrip(benchmark::State& state) {
  BridgeSetup setup;
  json server = setup.Create(ids::kClassOpcServer, ids::kOpcBrowseServerAddressSpace);
  for (auto _ : state) {
    json result = setup.peer->Call("IOPCBrowseServerAddressSpace.QueryOrganization", {{"this", server}});
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_BridgeRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_PlainRoundTrip(benchmark::State& state) {
  PlainSetup setup([](const RpcMessage&) { return json{{"hr", 0}, {"pNameSpaceType", 1}}; });
  for (auto _ : state) {
    json result = setup.peer->Call("IOPCBrowseServerAddressSpace.QueryOrganization", {{"this", 1}});
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_PlainRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace opc
