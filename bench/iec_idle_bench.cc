// What an idle IEC 104 link costs: our controlled station (a passive link
// with one IEC device, COLLECT_DATA 0) in this thread's loop, with a master
// connected over loopback TCP that has started the data transfer and then
// says nothing. The loop runs for 3 s; cpu_percent is the thread's CPU time
// over that run. The baseline is the same link listening with no master
// (Arg 0); the aim is at most 1 % of a core with the master (Arg 1).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/idle_loop.h"
#include "bench/loopback_tcp.h"
#include "benchmark/benchmark.h"
#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "common/model/record_types.h"
#include "server/devices/iec/iec_device.h"
#include "server/devices/iec/iec_link_device.h"
#include "server/devices/iec/iec_session_test_support.h"

namespace devices::iec {
namespace {

constexpr uint32_t kRunMs = 3000;

// A loopback port free for the link to listen on.
uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// Turns the loop until `done` or about a second has passed.
template <typename Done>
bool Turn(base::IoMessageLoop& loop, Done done) {
  for (int i = 0; i < 1000 && !done(); ++i) {
    loop.DoWork();
    loop.Wait(1);
  }
  return done();
}

void BM_IdleIec104Link(benchmark::State& state) {
  const bool connected = state.range(0) != 0;
  base::MessagePumpLoop loop;
  IecLink link;
  const uint16_t port = FreePort();
  const auto record =
      test::LinkRecord(base::StringPrintf("TCP;Passive;Host=127.0.0.1;Port=%u", port), 0);
  link.Initialize({model::TABLE_IEC_LINK, 1}, &record);
  IecDevice device(&link);
  const model::IecDevRecord dev = test::DeviceRecord(7, 1);
  device.Initialize({model::TABLE_IEC_DEV, 7}, &dev);

  int master = -1;
  if (connected) {
    master = bench::ConnectLoopback(port);
    const uint8_t start[] = {0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
    bench::SendEach(master, start, sizeof start, 1);
    std::vector<uint8_t> received;
    const bool started = Turn(loop, [&] {
      uint8_t buffer[64];
      const ssize_t n = recv(master, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) received.insert(received.end(), buffer, buffer + n);
      return received.size() >= 6;
    });
    if (!started) state.SkipWithError("no STARTDT con");
  }
  for (auto _ : state) bench::RunIdleLoop(state, loop, 0, kRunMs);
  if (master >= 0) close(master);
  link.Disconnect();
}
BENCHMARK(BM_IdleIec104Link)->ArgName("master")->Arg(0)->Arg(1)->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace devices::iec
