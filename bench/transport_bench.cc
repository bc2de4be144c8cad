// Framed packets over the TCP transport on loopback (stream adapter with the
// session protocol's PacketFramer, both ends on one thread's loop), beside a
// plain blocking socket pair that moves the same bytes between two threads.
// Compare the bytes_per_second of the two at the same packet size.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "common/base/byte_order.h"
#include "common/base/message_loop.h"
#include "common/base/net/stream_transport.h"
#include "common/base/net/tcp_transport.h"

namespace base {
namespace {

// About this many bytes go out per iteration.
constexpr size_t kBatchBytes = 256 * 1024;

std::vector<uint8_t> Batch(size_t body, size_t* packets) {
  *packets = std::max<size_t>(1, kBatchBytes / (body + 2));
  std::vector<uint8_t> bytes;
  bytes.reserve(*packets * (body + 2));
  for (size_t i = 0; i < *packets; ++i) {
    uint8_t length[2];
    StoreLE16(length, static_cast<uint16_t>(body));
    bytes.insert(bytes.end(), length, length + 2);
    bytes.insert(bytes.end(), body, static_cast<uint8_t>(i));
  }
  return bytes;
}

// Counts the frames of the receiving end; takes the accepted connection.
class Receiver : public TransportListener {
 public:
  void OnData(const uint8_t*, uint32_t size) override {
    ++frames;
    bytes += size;
  }
  NetError OnAccepted(std::unique_ptr<Transport>& transport) override {
    accepted = std::make_unique<StreamTransportAdapter>(std::move(transport),
                                                        std::make_unique<PacketFramer>());
    accepted->set_listener(this);
    return net::OK;
  }
  void OnOpened() override { opened = true; }

  std::unique_ptr<StreamTransportAdapter> accepted;
  uint64_t frames = 0;
  uint64_t bytes = 0;
  bool opened = false;
};

void BM_FramedTcpTransport(benchmark::State& state) {
  MessagePumpLoop loop;
  Receiver receiver;
  TcpTransport listening(false, "", 0);
  listening.set_listener(&receiver);
  if (listening.Open() != net::OK) return state.SkipWithError("listen failed");
  Receiver client_events;
  StreamTransportAdapter client(
      std::make_unique<TcpTransport>(true, "127.0.0.1", listening.GetLocalPort()),
      std::make_unique<PacketFramer>());
  client.set_listener(&client_events);
  if (client.Open() != net::OK) return state.SkipWithError("connect failed");
  while (!client_events.opened || !receiver.accepted) {
    loop.DoWork();
    loop.Wait(1);
  }
  size_t packets;
  const std::vector<uint8_t> batch = Batch(static_cast<size_t>(state.range(0)), &packets);
  const size_t packet_size = batch.size() / packets;
  for (auto _ : state) {
    uint64_t target = receiver.frames + packets;
    for (size_t i = 0; i < packets; ++i) {
      if (client.Write(batch.data() + i * packet_size, static_cast<uint32_t>(packet_size)) < 0)
        return state.SkipWithError("write failed");
    }
    while (receiver.frames < target) {
      loop.DoWork();
      loop.Wait(0);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(receiver.frames));
  state.SetBytesProcessed(static_cast<int64_t>(receiver.bytes));
}
BENCHMARK(BM_FramedTcpTransport)->Arg(64)->Arg(1024)->Arg(4094)->UseRealTime();

// The same bytes through blocking sockets: a writer thread sends each batch,
// this thread reads until all of it is in.
void BM_PlainBlockingSocketPair(benchmark::State& state) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return state.SkipWithError("listen failed");
  int sender = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return state.SkipWithError("connect failed");
  int reader = accept(listener, nullptr, nullptr);
  close(listener);

  size_t packets;
  const std::vector<uint8_t> batch = Batch(static_cast<size_t>(state.range(0)), &packets);
  std::counting_semaphore<> go(0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (;;) {
      go.acquire();
      if (done) return;
      for (size_t sent = 0; sent < batch.size();) {
        ssize_t n = send(sender, batch.data() + sent, batch.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
      }
    }
  });
  std::vector<uint8_t> buffer(64 * 1024);
  uint64_t bytes = 0;
  for (auto _ : state) {
    go.release();
    for (size_t got = 0; got < batch.size();) {
      ssize_t n = recv(reader, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes += batch.size();
  }
  done = true;
  go.release();
  writer.join();
  close(sender);
  close(reader);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * packets));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PlainBlockingSocketPair)->Arg(64)->Arg(1024)->Arg(4094)->UseRealTime();

}  // namespace
}  // namespace base
