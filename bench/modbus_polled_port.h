// A MODBUS port polling a slave, for the MODBUS benchmarks: over MODBUS TCP
// on loopback, or over the transport and mode given; `units` devices
// (addresses 1...units), each with 10 points of the type prefix given (""
// for UINT16, "FLOAT:"...) `registers` apart, in one block, every point
// reporting to a listener that counts values. Polls are counted by the
// port's MsgIn property.
//
// Thread contract: made, run and destroyed on one thread, whose loop must
// exist first and outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "common/model/mirror_item.h"
#include "common/model/record_types.h"
#include "server/devices/modbus/modbus_device.h"
#include "server/devices/modbus/modbus_framing.h"

namespace bench {

class PolledModbusPort {
 public:
  // `log` (not owned; null: none) receives the port's and devices' lines.
  PolledModbusPort(uint16_t slave_port, int64_t units, const char* type_prefix,
                   uint32_t registers, base::LogTarget* log = nullptr)
      : PolledModbusPort(base::StringPrintf("TCP;Active;Host=127.0.0.1;Port=%u", slave_port),
                         devices::modbus::kModeTcp, units, type_prefix, registers, log) {}
  PolledModbusPort(const std::string& transport, int mode, int64_t units,
                   const char* type_prefix, uint32_t registers, base::LogTarget* log = nullptr) {
    using namespace devices::modbus;
    if (log) port_.set_logger(log);
    auto port_row = model::ModbusPortRecord{};
    port_row.transport.Set(transport.c_str());
    port_row.mode = static_cast<uint8_t>(mode);
    port_.Initialize({model::TABLE_MODBUS_PORTS, 1}, &port_row);
    for (int64_t i = 0; i < units; ++i) {
      devices_.push_back(port_.CreateChild(model::TABLE_MODBUS_DEVICES));
      if (log) devices_.back()->set_logger(log);
      auto row = model::ModbusDeviceRecord{};
      row.address = static_cast<uint8_t>(i + 1);
      row.repeat_count = 1;
      devices_.back()->Initialize({model::TABLE_MODBUS_DEVICES, static_cast<int32_t>(i + 1)},
                                  &row);
      for (uint32_t address = 0; address < 10; ++address) {
        points_.push_back(devices_.back()->ParseItemPath(
            base::StringPrintf("%s%u", type_prefix, 40001 + address * registers)));
        points_.back()->set_listener(&listener_);
      }
      static_cast<ModbusDevice*>(devices_.back().get())->RebuildBlocks();
    }
  }
  ~PolledModbusPort() {
    points_.clear();
    devices_.clear();
  }

  // Polls answered so far.
  int64_t polls() {
    const devices::DeviceValue* in = port_.FindProperty(devices::kPropertyMsgIn);
    return in == nullptr || model::IsNoValue(in->value) ? 0 : static_cast<int64_t>(in->value);
  }
  int64_t values() const { return listener_.values; }

  // Runs the loop until `count` more polls were answered.
  void RunPolls(base::IoMessageLoop& loop, int64_t count) {
    const int64_t until = polls() + count;
    while (polls() < until) {
      loop.DoWork();
      loop.Wait(loop.MillisecondsUntilDue());
    }
  }

 private:
  class CountingListener : public model::ValueListener {
   public:
    void OnValue(model::ValueCell*, const model::TVQ&) override { ++values; }
    void OnClosed(model::ValueCell*) override {}
    int64_t values = 0;
  };

  devices::modbus::ModbusPort port_;
  CountingListener listener_;
  std::vector<std::unique_ptr<devices::Device>> devices_;
  std::vector<std::unique_ptr<devices::ChannelSource>> points_;
};

}  // namespace bench
