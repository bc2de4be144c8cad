// Messages one way through a session on loopback, beside raw TCP moving the
// same messages, with the same threading on both: either each end on a
// thread of its own (threads:2) or both ends on the benchmark's thread
// (threads:1).
//  - BM_SessionOneWay: a connecting Session on the benchmark thread's loop
//    sends; the child of a ListeningSession takes the messages whole, on a
//    receiver thread's loop or on the same loop. The receiver acknowledges
//    as the protocol says, and at most 50 fragments are in flight.
//  - BM_RawTcpOneWay: the messages batched as the session batches them: one
//    send() of as many messages as a window of the session holds (50
//    fragments of up to 960 bytes: 50 messages of 50 bytes, 10 of 4 KB), from
//    the benchmark thread, and reads of up to 64 KB on a reader thread, or on
//    the same thread whenever the sending end is full and once the batch is
//    sent.
//  - BM_RawTcpWindowed: raw TCP held to the session's window: the same sends
//    of a window's messages, but each window waits until the reader has
//    taken it and answered with 3 bytes, as the session's sender waits for
//    the acknowledgement before it may send more; the reader reads up to
//    64 KB at a time and answers as soon as the window is in. The reader
//    thread blocks in recv(), with no loop between a byte and the thread it
//    wakes: what raw TCP can do at best under the same rule.
// Both sockets set TCP_NODELAY, and an iteration moves the same number of
// messages on all three. Compare items_per_second (messages) and
// bytes_per_second at the same message size and threads; syscalls_per_message
// counts every system call of the process (all threads) per message.

#include <atomic>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include "bench/loopback_tcp.h"
#include "bench/syscall_counter.h"
#include "benchmark/benchmark.h"
#include "common/base/ipc/listening_session.h"
#include "common/base/ipc/session.h"
#include "common/base/ipc/session_packets.h"
#include "common/base/message_loop.h"
#include "common/base/net/tcp_transport.h"

namespace base {
namespace {

// About this many payload bytes go out per iteration, in at least 16
// messages.
constexpr uint64_t kBatchBytes = 1 << 20;

// The messages of `size` bytes that one window of the session holds.
uint64_t MessagesPerWindow(uint64_t size) {
  const uint64_t fragments = std::max<uint64_t>(1, (size + kMaxFragmentSize - 1) / kMaxFragmentSize);
  return std::max<uint64_t>(1, Session::kWindowSize / fragments);
}

// A whole number of windows.
uint64_t BatchMessages(uint64_t size) {
  const uint64_t messages = std::max<uint64_t>(16, kBatchBytes / std::max<uint64_t>(size, 1));
  const uint64_t window = MessagesPerWindow(size);
  return (messages + window - 1) / window * window;
}

// The messages and bytes of the iterations run, each `batch` messages of
// `size` bytes, and the system calls made since `start` per message.
void ReportMessages(benchmark::State& state, const bench::SyscallCounter& counter,
                    uint64_t start, uint64_t batch, uint64_t size) {
  const uint64_t messages = static_cast<uint64_t>(state.iterations()) * batch;
  if (counter.ok() && messages != 0) {
    state.counters["syscalls_per_message"] =
        static_cast<double>(counter.Count() - start) / static_cast<double>(messages);
  }
  state.SetItemsProcessed(static_cast<int64_t>(messages));
  state.SetBytesProcessed(static_cast<int64_t>(messages * size));
}

// Every benchmark here at each message size, with one thread and with two.
void MessageArgs(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgsProduct({{50, 960, 4096, 16384}, {1, 2}})
      ->ArgNames({"size", "threads"})
      ->UseRealTime();
}

// The receiving end: a listening session, on a thread and loop of its own or
// on the calling thread's loop, whose children count what they receive (and
// wake the sender's loop when a batch is in).
class Receiver : public SessionLoginHandler, private TransportListener {
 public:
  Receiver(IoMessageLoop* sender_loop, bool own_thread)
      : sender_loop_(sender_loop), own_thread_(own_thread) {
    if (!own_thread_) {
      Start();
      return;
    }
    thread_ = std::thread([this] {
      MessagePumpLoop loop;
      loop_ = &loop;
      Start();
      ready_.release();
      loop.Run();
      Stop();
    });
    ready_.acquire();
  }
  ~Receiver() override {
    if (!own_thread_) {
      Stop();
      return;
    }
    loop_->PostTask([this] { loop_->Quit(); });
    thread_.join();
  }

  uint16_t port() const { return port_; }
  uint64_t messages() const { return messages_.load(std::memory_order_acquire); }
  // The sender's loop is woken once messages() reaches `target`.
  void set_target(uint64_t target) { target_.store(target, std::memory_order_release); }

  NetError OnLoginRequest(const SessionLoginRequest&, std::unique_ptr<Session>& child) override {
    child->set_listener(this);
    sessions_.push_back(std::move(child));
    return net::OK;
  }

 private:
  void Start() {
    listening_ = std::make_unique<ListeningSession>(this);
    auto passive = std::make_unique<TcpTransport>(TcpRole::kPassive, "", 0);
    TcpTransport* transport = passive.get();
    listening_->SetTransport(std::move(passive));
    if (listening_->Open() == net::OK) port_ = transport->GetLocalPort();
  }
  void Stop() {
    sessions_.clear();
    listening_.reset();
  }

  void OnData(const uint8_t*, uint32_t) override {
    uint64_t count = messages_.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (own_thread_ && count == target_.load(std::memory_order_acquire))
      sender_loop_->PostTask([] {});
  }

  IoMessageLoop* sender_loop_;
  const bool own_thread_;
  IoMessageLoop* loop_ = nullptr;
  uint16_t port_ = 0;
  std::atomic<uint64_t> messages_{0};
  std::atomic<uint64_t> target_{0};
  std::unique_ptr<ListeningSession> listening_;
  std::vector<std::unique_ptr<Session>> sessions_;
  std::binary_semaphore ready_{0};
  std::thread thread_;
};

class Opened : public TransportListener {
 public:
  void OnOpened() override { opened = true; }
  void OnClosed(NetError) override { closed = true; }
  bool opened = false;
  bool closed = false;
};

void BM_SessionOneWay(benchmark::State& state) {
  bench::SyscallCounter syscalls;
  MessagePumpLoop loop;
  Receiver receiver(&loop, state.range(1) == 2);
  if (receiver.port() == 0) return state.SkipWithError("listen failed");
  Opened events;
  Session client;
  client.SetTransport(
      std::make_unique<TcpTransport>(TcpRole::kActive, "127.0.0.1", receiver.port()));
  client.set_listener(&events);
  client.set_user_name("bench");
  if (client.Open() != net::OK) return state.SkipWithError("open failed");
  while (!events.opened && !events.closed) {
    loop.DoWork();
    loop.Wait(loop.MillisecondsUntilDue());
  }
  if (!events.opened) return state.SkipWithError("login failed");

  const uint32_t size = static_cast<uint32_t>(state.range(0));
  const uint64_t batch = BatchMessages(size);
  std::vector<uint8_t> message(size, 0x5A);
  const uint64_t start = syscalls.Count();
  for (auto _ : state) {
    const uint64_t target = receiver.messages() + batch;
    receiver.set_target(target);
    for (uint64_t i = 0; i < batch; ++i) {
      if (client.Send(message.data(), size) != net::OK) return state.SkipWithError("send failed");
    }
    while (receiver.messages() < target) {
      if (events.closed) return state.SkipWithError("session failed");
      loop.DoWork();
      if (receiver.messages() < target) loop.Wait(loop.MillisecondsUntilDue());
    }
  }
  ReportMessages(state, syscalls, start, batch, size);
}
BENCHMARK(BM_SessionOneWay)->Apply(MessageArgs);

// Raw TCP moving the session benchmark's messages a window's worth per
// send, either as fast as it can or held to the window.
void RunRawTcp(benchmark::State& state, bool windowed) {
  bench::SyscallCounter syscalls;
  bench::LoopbackTcp tcp(state.range(1) == 2 ? bench::LoopbackTcp::Threads::kTwo
                                              : bench::LoopbackTcp::Threads::kOne);
  if (!tcp.ok()) return state.SkipWithError("no loopback connection");
  const size_t size = static_cast<size_t>(state.range(0));
  const uint64_t batch = BatchMessages(size);
  const uint64_t per_send = MessagesPerWindow(size);
  // A window's messages side by side, sent at once.
  std::vector<uint8_t> window(size * per_send, 0x5A);
  const uint64_t start = syscalls.Count();
  for (auto _ : state) {
    const bool ok = windowed ? tcp.RunWindows(window.data(), window.size(), batch / per_send)
                             : tcp.RunBatch(window.data(), window.size(), batch / per_send);
    if (!ok) return state.SkipWithError("connection failed");
  }
  ReportMessages(state, syscalls, start, batch, size);
}

void BM_RawTcpOneWay(benchmark::State& state) { RunRawTcp(state, false); }
BENCHMARK(BM_RawTcpOneWay)->Apply(MessageArgs);

void BM_RawTcpWindowed(benchmark::State& state) { RunRawTcp(state, true); }
BENCHMARK(BM_RawTcpWindowed)->Apply(MessageArgs);

}  // namespace
}  // namespace base
