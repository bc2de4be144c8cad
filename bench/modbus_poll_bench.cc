// MODBUS polls per second: a MODBUS port polls its devices over MODBUS TCP
// on loopback against a slave in the same loop that answers every read of
// holding registers at once. The argument is the number of devices on the
// port, each with 10 UINT16 points in one block of 10 registers (and, in
// the second benchmark, FLOAT points: one block of 20 registers). Items
// processed are polls (requests answered and turned into point values).
#include <cstdint>
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "common/base/message_loop.h"
#include "common/base/net/stream_transport.h"
#include "common/base/net/tcp_transport.h"
#include "common/base/string_util.h"
#include "common/model/mirror_item.h"
#include "common/model/record_types.h"
#include "server/devices/modbus/modbus_device.h"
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
  Slave() : listener_(false, "127.0.0.1", 0) {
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

class CountingListener : public model::ValueListener {
 public:
  void OnValue(model::ValueCell*, const model::TVQ&) override { ++values; }
  void OnClosed(model::ValueCell*) override {}
  int64_t values = 0;
};

void PollDevices(benchmark::State& state, const char* type_prefix, uint32_t registers) {
  base::IoMessageLoop loop;
  Slave slave;
  ModbusPort port;
  auto port_row = model::ModbusPortRecord{};
  port_row.transport.Set(
      base::StringPrintf("TCP;Active;Host=127.0.0.1;Port=%u", slave.port()).c_str());
  port_row.mode = kModeTcp;
  port.Initialize({model::TABLE_MODBUS_PORTS, 1}, &port_row);

  CountingListener listener;
  std::vector<std::unique_ptr<Device>> devices;
  std::vector<std::unique_ptr<ChannelSource>> points;
  for (int64_t i = 0; i < state.range(0); ++i) {
    devices.push_back(port.CreateChild(model::TABLE_MODBUS_DEVICES));
    auto row = model::ModbusDeviceRecord{};
    row.address = static_cast<uint8_t>(i + 1);
    row.repeat_count = 1;
    devices.back()->Initialize({model::TABLE_MODBUS_DEVICES, static_cast<int32_t>(i + 1)}, &row);
    for (uint32_t address = 0; address < 10; ++address) {
      points.push_back(devices.back()->ParseItemPath(
          base::StringPrintf("%s%u", type_prefix, 40001 + address * registers)));
      points.back()->set_listener(&listener);
    }
    static_cast<ModbusDevice*>(devices.back().get())->RebuildBlocks();
  }

  auto polls = [&port] {
    const DeviceValue* in = port.FindProperty(kPropertyMsgIn);
    return in == nullptr || model::IsNoValue(in->value) ? 0 : static_cast<int64_t>(in->value);
  };
  // Connected and polling before the clock starts.
  while (polls() == 0) {
    loop.DoWork();
    loop.Wait(loop.MillisecondsUntilDue());
  }

  constexpr int64_t kPollsPerIteration = 100;
  for (auto _ : state) {
    const int64_t until = polls() + kPollsPerIteration;
    while (polls() < until) {
      loop.DoWork();
      loop.Wait(loop.MillisecondsUntilDue());
    }
  }
  state.SetItemsProcessed(state.iterations() * kPollsPerIteration);
  state.counters["values"] =
      benchmark::Counter(static_cast<double>(listener.values), benchmark::Counter::kIsRate);
  points.clear();
  devices.clear();
}

void BM_ModbusTcpPolls(benchmark::State& state) { PollDevices(state, "", 1); }
BENCHMARK(BM_ModbusTcpPolls)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_ModbusTcpPollsFloat(benchmark::State& state) { PollDevices(state, "FLOAT:", 2); }
BENCHMARK(BM_ModbusTcpPollsFloat)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace devices::modbus
