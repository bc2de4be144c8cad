// Polls on serial lines at 9600 baud: a MODBUS RTU port (one device, one
// block of 10 holding registers) and an FT1.2 master link (class 2 polls),
// each against a slave on a thread of its own at the other end of a
// pseudo-terminal. A terminal paces nothing, so the slaves keep the line's
// time: the MODBUS slave answers once the request and its reply would have
// crossed a 9600 baud line (10-bit characters, as the terminal tells the
// port), and the FT1.2 station (testing/ft12_master.h) sends each answer
// once its octets would have crossed such a line (11-bit characters). Both
// write a reply whole, so that a late wake-up of theirs on a busy machine
// delays it rather than cutting it. The rate is bounded by the
// line's time and the pauses the masters keep; what their receivers cost
// shows as the rate falling below it. Items processed are polls answered;
// the time is the wall clock's.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/modbus_polled_port.h"
#include "benchmark/benchmark.h"
#include "common/base/message_loop.h"
#include "common/model/record_types.h"
#include "server/devices/iec/iec_link_device.h"
#include "server/devices/iec/iec_session_test_support.h"
#include "server/devices/modbus/modbus_framing.h"
#include "testing/ft12_master.h"

namespace {

// A character of a 9600 baud line, 8N1.
constexpr auto kCharacter = std::chrono::microseconds(1042);

// A MODBUS RTU slave of any unit at the far end of a pseudo-terminal: every
// read of holding registers is answered with registers that count up.
class PacedRtuSlave {
 public:
  PacedRtuSlave() {
    char name[64];
    if (openpty(&peer_, &line_, name, nullptr, nullptr) != 0) return;
    termios raw{};
    tcgetattr(line_, &raw);
    cfmakeraw(&raw);
    tcsetattr(line_, TCSANOW, &raw);
    line_name_ = name;
    thread_ = std::thread([this] { Serve(); });
  }
  ~PacedRtuSlave() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (peer_ >= 0) close(peer_);
    if (line_ >= 0) close(line_);
  }

  // The terminal the port opens; empty when none could be made.
  const std::string& line_name() const { return line_name_; }

 private:
  void Serve() {
    using namespace devices::modbus;
    std::vector<uint8_t> in;
    std::vector<uint8_t> reply, frame;
    uint16_t counter = 0;
    while (!stop_) {
      pollfd p{peer_, POLLIN, 0};
      if (poll(&p, 1, 20) != 1) continue;
      uint8_t chunk[256];
      const ssize_t n = read(peer_, chunk, sizeof chunk);
      if (n > 0) in.insert(in.end(), chunk, chunk + n);
      constexpr size_t kRequest = 8;  // unit, 03, start, count, CRC
      while (in.size() >= kRequest) {
        uint16_t id = 0;
        uint8_t unit = 0;
        std::span<const uint8_t> pdu;
        try {
          ReadFrame(0, std::span<const uint8_t>(in.data(), kRequest), &id, &unit, &pdu);
        } catch (const std::exception&) {
          in.erase(in.begin());
          continue;
        }
        const uint32_t count = pdu.size() == 5 ? (pdu[3] << 8 | pdu[4]) : 0;
        reply.assign({0x03, static_cast<uint8_t>(2 * count)});
        for (uint32_t i = 0; i < count; ++i) {
          ++counter;
          reply.push_back(static_cast<uint8_t>(counter >> 8));
          reply.push_back(static_cast<uint8_t>(counter));
        }
        WriteFrame(0, 0, unit, reply, &frame);
        in.erase(in.begin(), in.begin() + kRequest);
        std::this_thread::sleep_for(kCharacter * (kRequest + frame.size()));
        if (write(peer_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return;
      }
    }
  }

  int peer_ = -1;
  int line_ = -1;
  std::string line_name_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_ModbusRtuPollsAt9600(benchmark::State& state) {
  base::IoMessageLoop loop;
  PacedRtuSlave slave;
  if (slave.line_name().empty()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  bench::PolledModbusPort port("SERIAL;Name=" + slave.line_name() + ";BaudRate=9600", 0, 1, "", 1);
  port.RunPolls(loop, 1);  // connected and polling before the clock starts
  constexpr int64_t kPollsPerIteration = 20;
  for (auto _ : state) port.RunPolls(loop, kPollsPerIteration);
  state.SetItemsProcessed(state.iterations() * kPollsPerIteration);
}
BENCHMARK(BM_ModbusRtuPollsAt9600)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Ft12PollsAt9600(benchmark::State& state) {
  base::IoMessageLoop loop;
  test_support::Ft12Slave station(1);
  if (station.line_name().empty()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  station.set_baud(9600);
  station.set_whole_writes(true);
  devices::iec::IecLink link;
  const model::IecLinkRecord record = devices::iec::test::LinkRecord(
      "SERIAL;Name=" + station.line_name() + ";BaudRate=9600", 1, 1);
  link.Initialize({model::TABLE_IEC_LINK, 1}, &record);
  // The station answers `polls` counted requests on its thread while the
  // link polls on this one.
  const auto serve = [&](int polls) {
    std::atomic<bool> done{false};
    bool served = false;
    std::thread thread([&] {
      served = station.Serve(polls);
      done = true;
    });
    while (!done) {
      loop.DoWork();
      const int due = loop.MillisecondsUntilDue();
      loop.Wait(due < 0 ? 5 : std::min(due, 5));
    }
    thread.join();
    return served;
  };
  if (!serve(2)) {  // the link set up and polling before the clock starts
    state.SkipWithError("the station was not polled");
    return;
  }
  constexpr int kPollsPerIteration = 20;
  for (auto _ : state) {
    if (!serve(kPollsPerIteration)) state.SkipWithError("the station was not polled");
  }
  state.SetItemsProcessed(state.iterations() * kPollsPerIteration);
  link.Disconnect();
}
BENCHMARK(BM_Ft12PollsAt9600)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
