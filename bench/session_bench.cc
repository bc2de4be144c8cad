// Messages through a session on loopback (a connecting Session and the
// child of a ListeningSession, both on one thread's loop, one way), beside
// raw TCP with the same payloads: one send() per message from a writer
// thread to a reader that takes the bytes as they come. Compare
// items_per_second (messages) and bytes_per_second of the two at the same
// message size.
//
// One way, the session is paced by its acknowledgements: the receiver
// acknowledges as the 8th unacknowledged fragment arrives (or after a
// second), and at most 50 fragments are in flight.

#include "bench/loopback_tcp.h"
#include "benchmark/benchmark.h"
#include "common/base/ipc/listening_session.h"
#include "common/base/message_loop.h"
#include "common/base/ipc/session.h"
#include "common/base/net/tcp_transport.h"

namespace base {
namespace {

// About this many fragments go out per iteration.
constexpr uint64_t kBatchFragments = 500;

uint64_t BatchMessages(uint64_t size) {
  uint64_t fragments = size == 0 ? 1 : (size + kMaxFragmentSize - 1) / kMaxFragmentSize;
  return std::max<uint64_t>(1, kBatchFragments / fragments);
}

class Counter : public TransportListener {
 public:
  void OnOpened() override { opened = true; }
  void OnData(const uint8_t*, uint32_t size) override {
    ++messages;
    bytes += size;
  }
  bool opened = false;
  uint64_t messages = 0;
  uint64_t bytes = 0;
};

class TakeAll : public SessionLoginHandler {
 public:
  explicit TakeAll(TransportListener* listener) : listener_(listener) {}
  NetError OnLoginRequest(const SessionLoginRequest&, std::unique_ptr<Session>& child) override {
    child->set_listener(listener_);
    sessions.push_back(std::move(child));
    return net::OK;
  }
  std::vector<std::unique_ptr<Session>> sessions;

 private:
  TransportListener* listener_;
};

void BM_SessionOneWay(benchmark::State& state) {
  MessagePumpLoop loop;
  Counter received;
  TakeAll owner(&received);
  ListeningSession listening(&owner);
  auto passive = std::make_unique<TcpTransport>(false, "", 0);
  TcpTransport* port = passive.get();
  listening.SetTransport(std::move(passive));
  if (listening.Open() != net::OK) return state.SkipWithError("listen failed");
  Counter client_events;
  Session client;
  client.SetTransport(std::make_unique<TcpTransport>(true, "127.0.0.1", port->GetLocalPort()));
  client.set_listener(&client_events);
  client.set_user_name("bench");
  if (client.Open() != net::OK) return state.SkipWithError("open failed");
  while (!client_events.opened) {
    loop.DoWork();
    loop.Wait(1);
  }
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  const uint64_t batch = BatchMessages(size);
  std::vector<uint8_t> message(size, 0x5A);
  for (auto _ : state) {
    uint64_t target = received.messages + batch;
    for (uint64_t i = 0; i < batch; ++i) {
      if (client.Send(message.data(), size) != net::OK) return state.SkipWithError("send failed");
    }
    while (received.messages < target) {
      loop.DoWork();
      loop.Wait(1);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch * size));
}
BENCHMARK(BM_SessionOneWay)->Arg(50)->Arg(4096)->UseRealTime()->MinTime(2.0);

void BM_RawTcpOneWay(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  // As many messages as a session iteration, times 100: raw TCP is fast.
  const uint64_t batch = BatchMessages(size) * 100;
  bench::LoopbackTcp tcp(std::vector<uint8_t>(size, 0x5A), batch);
  if (!tcp.ok()) return state.SkipWithError("no loopback connection");
  for (auto _ : state) {
    if (!tcp.RunBatch()) return state.SkipWithError("connection failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tcp.batch_bytes()));
}
BENCHMARK(BM_RawTcpOneWay)->Arg(50)->Arg(4096)->UseRealTime();

}  // namespace
}  // namespace base
