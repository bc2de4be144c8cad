// MODBUS TCP polls per second and CPU per poll: a MODBUS port of the system
// against libmodbus's client, both reading from the same slave. The slave
// runs on a thread of its own and answers every read of holding registers
// (any unit) at once; each poller has one request outstanding at a time, as
// a MODBUS master does. The argument is the number of units, each read as
// one block of 10 registers.
//
// The port works as in the server: its protocol log is a log file ("modbus")
// in a temporary folder, and its points report to a listener. The counters
// are the polls per second of wall time and the poller thread's CPU time per
// poll (µs); compare BM_PortPolls with BM_LibmodbusPolls of the same run.
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_tcp.h"
#include "bench/modbus_polled_port.h"
#include "benchmark/benchmark.h"
#include "common/base/file_log_sink.h"
#include "common/base/message_loop.h"
#include "server/devices/modbus/modbus_framing.h"

namespace devices::modbus {
namespace {

constexpr int kRegisters = 10;

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool ReadFully(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A blocking MODBUS TCP slave on a thread of its own, one connection at a
// time: every read of holding registers gets registers that count up.
class ThreadSlave {
 public:
  ThreadSlave() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ThreadSlave() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    const int connection = connection_.exchange(-1);
    if (connection >= 0) shutdown(connection, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }

  uint16_t port() const { return port_; }

 private:
  void Serve() {
    for (;;) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      bench::SetNoDelay(fd);
      connection_ = fd;
      uint8_t request[12];
      uint8_t reply[9 + 2 * 125];
      while (ReadFully(fd, request, sizeof request)) {
        const unsigned count = std::min(125u, unsigned(request[10] << 8 | request[11]));
        const unsigned size = 2 * count;
        // Transaction and protocol as asked; length, unit, function, bytes.
        std::copy(request, request + 4, reply);
        reply[4] = static_cast<uint8_t>((3 + size) >> 8);
        reply[5] = static_cast<uint8_t>(3 + size);
        reply[6] = request[6];
        reply[7] = request[7];
        reply[8] = static_cast<uint8_t>(size);
        for (unsigned i = 0; i < count; ++i) {
          ++counter_;
          reply[9 + 2 * i] = static_cast<uint8_t>(counter_ >> 8);
          reply[10 + 2 * i] = static_cast<uint8_t>(counter_);
        }
        if (send(fd, reply, 9 + size, MSG_NOSIGNAL) != static_cast<ssize_t>(9 + size)) break;
      }
      if (connection_.exchange(-1) >= 0) close(fd);
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> connection_{-1};
  uint16_t counter_ = 0;
  std::thread thread_;
};

void SetCounters(benchmark::State& state, int64_t polls, double cpu_seconds) {
  state.SetItemsProcessed(polls);
  state.counters["cpu_us_per_poll"] = polls > 0 ? cpu_seconds * 1e6 / double(polls) : 0;
}

void BM_PortPolls(benchmark::State& state) {
  ThreadSlave slave;
  char folder[] = "/tmp/modbus_libmodbus_bench_XXXXXX";
  if (slave.port() == 0 || mkdtemp(folder) == nullptr) {
    state.SkipWithError("no slave");
    return;
  }
  base::IoMessageLoop loop;
  base::FileLogSink log(folder, "modbus", 10, 204800);
  log.OpenNewFile();
  {
    bench::PolledModbusPort port(slave.port(), state.range(0), "", 1, &log);
    port.RunPolls(loop, 1);  // connected and polling before the clock starts

    constexpr int64_t kPollsPerIteration = 100;
    const double cpu_start = ThreadCpuSeconds();
    for (auto _ : state) port.RunPolls(loop, kPollsPerIteration);
    SetCounters(state, state.iterations() * kPollsPerIteration, ThreadCpuSeconds() - cpu_start);
  }
  std::string command = std::string("rm -rf ") + folder;
  if (system(command.c_str()) != 0) state.SkipWithError("cleanup");
}
BENCHMARK(BM_PortPolls)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_LibmodbusPolls(benchmark::State& state) {
  ThreadSlave slave;
  modbus_t* context = modbus_new_tcp("127.0.0.1", slave.port());
  if (slave.port() == 0 || context == nullptr || modbus_connect(context) != 0) {
    if (context) modbus_free(context);
    state.SkipWithError("no slave");
    return;
  }
  const int units = static_cast<int>(state.range(0));
  uint16_t registers[kRegisters];
  constexpr int64_t kPollsPerIteration = 100;
  int unit = 0;
  int64_t failures = 0;
  const double cpu_start = ThreadCpuSeconds();
  for (auto _ : state) {
    for (int64_t i = 0; i < kPollsPerIteration; ++i) {
      modbus_set_slave(context, unit + 1);
      if (modbus_read_registers(context, 0, kRegisters, registers) != kRegisters) ++failures;
      unit = (unit + 1) % units;
    }
  }
  SetCounters(state, state.iterations() * kPollsPerIteration, ThreadCpuSeconds() - cpu_start);
  modbus_close(context);
  modbus_free(context);
  if (failures > 0) state.SkipWithError("failed reads");
}
BENCHMARK(BM_LibmodbusPolls)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace devices::modbus
