// MODBUS polls per second: a MODBUS port polls its devices over MODBUS TCP
// on loopback against a slave in the same loop that answers every read of
// holding registers at once. The argument is the number of devices on the
// port, each with 10 UINT16 points in one block of 10 registers (and, in
// the second benchmark, FLOAT points: one block of 20 registers). Items
// processed are polls (requests answered and turned into point values).
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/modbus_polled_port.h"
#include "benchmark/benchmark.h"
#include "common/base/message_loop.h"
#include "common/base/net/stream_transport.h"
#include "common/base/net/tcp_transport.h"
#include "server/devices/modbus/modbus_framing.h"

namespace devices::modbus {
namespace {

// One connection of the slave: answers reads of holding registers with
// registers that count up.
class SlaveConnection : public base::TransportListener {
 public:
  explicit SlaveConnection(std::unique_ptr<base::Transport> transport)
      : transport_(std::make_unique<base::StreamTransportAdapter>(
            std::move(transport), std::make_unique<ModbusTcpFrameParser>())) {
    transport_->set_listener(this);
  }

  void OnData(const uint8_t* data, uint32_t size) override {
    uint16_t transaction = 0;
    uint8_t unit = 0;
    std::span<const uint8_t> pdu;
    ReadFrame(kModeTcp, std::span<const uint8_t>(data, size), &transaction, &unit, &pdu);
    if (pdu.size() != 5 || pdu[0] != 3) return;
    const uint32_t count = static_cast<uint32_t>(pdu[3] << 8 | pdu[4]);
    reply_.assign({0x03, static_cast<uint8_t>(2 * count)});
    for (uint32_t i = 0; i < count; ++i) {
      ++counter_;
      reply_.push_back(static_cast<uint8_t>(counter_ >> 8));
      reply_.push_back(static_cast<uint8_t>(counter_));
    }
    WriteFrame(kModeTcp, transaction, unit, reply_, &frame_);
    transport_->Write(frame_.data(), static_cast<uint32_t>(frame_.size()));
  }

 private:
  std::unique_ptr<base::Transport> transport_;
  std::vector<uint8_t> reply_;
  std::vector<uint8_t> frame_;
  uint16_t counter_ = 0;
};

class Slave : public base::TransportListener {
 public:
  Slave() : listener_(base::TcpRole::kPassive, "127.0.0.1", 0) {
    listener_.set_listener(this);
    if (listener_.Open() != base::net::OK) port_ = 0;
    port_ = listener_.GetLocalPort();
  }
  uint16_t port() const { return port_; }

  base::NetError OnAccepted(std::unique_ptr<base::Transport>& transport) override {
    connections_.push_back(std::make_unique<SlaveConnection>(std::move(transport)));
    return base::net::OK;
  }

 private:
  base::TcpTransport listener_;
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<SlaveConnection>> connections_;
};

void PollDevices(benchmark::State& state, const char* type_prefix, uint32_t registers) {
  base::IoMessageLoop loop;
  Slave slave;
  bench::PolledModbusPort port(slave.port(), state.range(0), type_prefix, registers);
  // Connected and polling before the clock starts.
  port.RunPolls(loop, 1);

  constexpr int64_t kPollsPerIteration = 100;
  for (auto _ : state) port.RunPolls(loop, kPollsPerIteration);
  state.SetItemsProcessed(state.iterations() * kPollsPerIteration);
  state.counters["values"] =
      benchmark::Counter(static_cast<double>(port.values()), benchmark::Counter::kIsRate);
}

void BM_ModbusTcpPolls(benchmark::State& state) { PollDevices(state, "", 1); }
BENCHMARK(BM_ModbusTcpPolls)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_ModbusTcpPollsFloat(benchmark::State& state) { PollDevices(state, "FLOAT:", 2); }
BENCHMARK(BM_ModbusTcpPollsFloat)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace devices::modbus
