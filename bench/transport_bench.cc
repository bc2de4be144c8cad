// Framed packets over TCP on loopback, beside plain TCP moving the same
// bytes. Both sides do the same writing and have the same threading: the
// packets go out one send() each from one thread, with TCP_NODELAY, and
// another thread takes them.
//  - BM_FramedTcpTransport: the receiving end is a stream adapter with the
//    session protocol's PacketFramer over an accepted TcpTransport, on the
//    benchmark thread's loop, which hands on every packet whole; the writer
//    is a thread of its own.
//  - BM_PlainTcp: the receiving end reads the bytes in reads of up to 64 KB
//    and looks at none of them.
// Compare bytes_per_second (and items_per_second: packets) of the two at the
// same packet size; syscalls_per_packet counts every system call of the
// process (both threads) per packet.
#include <algorithm>
#include <atomic>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include "bench/loopback_tcp.h"
#include "bench/syscall_counter.h"
#include "benchmark/benchmark.h"
#include "common/base/byte_order.h"
#include "common/base/message_loop.h"
#include "common/base/net/stream_transport.h"
#include "common/base/net/tcp_transport.h"

namespace base {
namespace {

// About this many bytes go out per iteration.
constexpr size_t kBatchBytes = 256 * 1024;

// A packet of the session protocol's framing with `body` bytes, and how many
// of them make an iteration.
std::vector<uint8_t> Packet(size_t body, size_t* count) {
  *count = std::max<size_t>(1, kBatchBytes / (body + 2));
  std::vector<uint8_t> packet(body + 2, 0x5A);
  StoreLE16(packet.data(), static_cast<uint16_t>(body));
  return packet;
}

void ReportSyscalls(benchmark::State& state, const bench::SyscallCounter& counter,
                    uint64_t start, uint64_t packets) {
  if (!counter.ok() || packets == 0) return;
  state.counters["syscalls_per_packet"] =
      static_cast<double>(counter.Count() - start) / static_cast<double>(packets);
}

// Counts the frames of the receiving end; takes the accepted connection.
class Receiver : public TransportListener {
 public:
  void OnData(const uint8_t*, uint32_t size) override {
    ++frames;
    bytes += size;
  }
  void OnClosed(NetError) override { closed = true; }
  NetError OnAccepted(std::unique_ptr<Transport>& transport) override {
    accepted = std::make_unique<StreamTransportAdapter>(std::move(transport),
                                                        std::make_unique<PacketFramer>());
    accepted->set_listener(this);
    return net::OK;
  }

  std::unique_ptr<StreamTransportAdapter> accepted;
  uint64_t frames = 0;
  uint64_t bytes = 0;
  bool closed = false;
};

void BM_FramedTcpTransport(benchmark::State& state) {
  bench::SyscallCounter syscalls;
  MessagePumpLoop loop;
  Receiver receiver;
  TcpTransport listening(TcpRole::kPassive, "", 0);
  listening.set_listener(&receiver);
  if (listening.Open() != net::OK) return state.SkipWithError("listen failed");
  int writer_socket = bench::ConnectLoopback(listening.GetLocalPort());
  if (writer_socket < 0) return state.SkipWithError("connect failed");
  while (!receiver.accepted) {
    loop.DoWork();
    loop.Wait(1);
  }
  size_t count;
  const std::vector<uint8_t> packet = Packet(static_cast<size_t>(state.range(0)), &count);

  std::counting_semaphore<> go(0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (;;) {
      go.acquire();
      if (done) return;
      if (!bench::SendEach(writer_socket, packet.data(), packet.size(), count)) return;
    }
  });
  const uint64_t start = syscalls.Count();
  bool failed = false;
  for (auto _ : state) {
    const uint64_t target = receiver.frames + count;
    go.release();
    while (receiver.frames < target && !receiver.closed) {
      loop.DoWork();
      if (receiver.frames < target) loop.Wait(loop.MillisecondsUntilDue());
    }
    if (receiver.closed) {
      failed = true;
      break;
    }
  }
  done = true;
  go.release();
  shutdown(writer_socket, SHUT_RDWR);
  writer.join();
  close(writer_socket);
  if (failed) return state.SkipWithError("connection failed");
  const uint64_t packets = static_cast<uint64_t>(state.iterations()) * count;
  ReportSyscalls(state, syscalls, start, packets);
  state.SetItemsProcessed(static_cast<int64_t>(packets));
  state.SetBytesProcessed(static_cast<int64_t>(packets * packet.size()));
}
BENCHMARK(BM_FramedTcpTransport)->Arg(64)->Arg(1024)->Arg(4094)->UseRealTime();

void BM_PlainTcp(benchmark::State& state) {
  bench::SyscallCounter syscalls;
  bench::LoopbackTcp tcp(bench::LoopbackTcp::Threads::kTwo);
  if (!tcp.ok()) return state.SkipWithError("no loopback connection");
  size_t count;
  const std::vector<uint8_t> packet = Packet(static_cast<size_t>(state.range(0)), &count);
  const uint64_t start = syscalls.Count();
  for (auto _ : state) {
    if (!tcp.RunBatch(packet.data(), packet.size(), count))
      return state.SkipWithError("connection failed");
  }
  const uint64_t packets = static_cast<uint64_t>(state.iterations()) * count;
  ReportSyscalls(state, syscalls, start, packets);
  state.SetItemsProcessed(static_cast<int64_t>(packets));
  state.SetBytesProcessed(static_cast<int64_t>(packets * packet.size()));
}
BENCHMARK(BM_PlainTcp)->Arg(64)->Arg(1024)->Arg(4094)->UseRealTime();

}  // namespace
}  // namespace base
