// The MODBUS master against an independent slave (pymodbus, in another
// process): the server's device manager makes the port and its devices
// from configuration rows, channels bound as tags bind read the slave's
// values, writes reach the registers and coils they name, and units that
// answer exceptions or stay silent do not stop the others. MODBUS TCP on
// loopback, MODBUS RTU over a pseudo-terminal pair.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/base/message_loop.h"
#include "common/base/status.h"
#include "common/base/string_util.h"
#include "common/model/record_types.h"
#include "server/devices/device_test_support.h"
#include "server/devices/field/field_device_scanner.h"
#include "server/devices/modbus/modbus_device.h"
#include "server/devices/modbus/modbus_framing.h"
#include "server/devices/modbus/modbus_test_support.h"
#include "testing/log_recorder.h"
#include "testing/modbus_slave.h"
#include "testing/run_until.h"
#include "testing/test_support.h"

namespace devices::modbus {
namespace {

using devices::test::CellRecorder;
using test_support::ModbusSlave;
using test_support::RunUntil;

constexpr int kWaitMs = 15000;

using Requester = test::RequestRecorder;

class ModbusSlaveTest : public ::testing::TestWithParam<ModbusSlave::Mode> {
 protected:
  bool tcp() const { return GetParam() == ModbusSlave::Mode::kTcp; }

  // Slave units: 1 and 4 answer, 2 answers exceptions, 3 is silent.
  void StartSlave() {
    ModbusSlave::Options options;
    options.mode = GetParam();
    options.units = {"1", "2:exception", "3:silent", "4"};
    options.values = {"hr:0=0x0000,0x3F80"};  // FLOAT:40001 = 1.0
    slave_ = std::make_unique<ModbusSlave>(options);
    ASSERT_TRUE(slave_->ready()) << slave_->Output();
  }
  void AddPort() {
    auto row = model::MakeRecord<model::ModbusPortRecord>(1);
    row.name.Set("Направление");
    const std::string address =
        tcp() ? base::StringPrintf("TCP;Active;Host=127.0.0.1;Port=%u", slave_->port())
              : "SERIAL;Name=" + slave_->pty_path() + ";BaudRate=19200";
    row.transport.Set(address);
    row.mode = tcp() ? kModeTcp : 0;
    store_.schema().GetTable(model::TABLE_MODBUS_PORTS).InsertRow(&row);
    for (int32_t unit = 1; unit <= 4; ++unit) {
      auto device = model::MakeRecord<model::ModbusDeviceRecord>(unit);
      device.parent = 1;
      device.name.Set(base::StringPrintf("Устройство %d", unit));
      device.address = static_cast<uint8_t>(unit);
      device.repeat_count = 1;
      store_.schema().GetTable(model::TABLE_MODBUS_DEVICES).InsertRow(&device);
    }
  }
  // A channel of a device's point, as a tag binds it.
  CellRecorder* Bind(int32_t unit, const char* path) {
    recorders_.push_back(std::make_unique<CellRecorder>());
    channels_.push_back(scanner_.CreateChannel(path, {model::TABLE_MODBUS_DEVICES, unit}));
    channels_.back()->set_listener(recorders_.back().get());
    return recorders_.back().get();
  }
  static bool Has(const CellRecorder* cell, double value, uint32_t quality = 0) {
    return !cell->values.empty() && cell->values.back().value == value &&
           cell->values.back().qualifier == quality;
  }
  void Write(int32_t unit, const char* path, double value, uint32_t code) {
    uint8_t data[sizeof value];
    std::memcpy(data, &value, sizeof data);
    const RequestResult result = scanner_.ExecuteRequest({model::TABLE_MODBUS_DEVICES, unit},
                                                         &requester_, path, code, data);
    EXPECT_FALSE(IsDone(result));
  }
  bool WaitForSlave(const std::string& text) {
    return RunUntil(
        loop_, [&] { return slave_->Output().find(text) != std::string::npos; }, kWaitMs);
  }

  test_support::ScopedTempDir data_{"modbus_e2e"};
  test_support::ScopedEnv data_env_{"SCADA_DATA_DIR", data_.path().c_str()};
  base::IoMessageLoop loop_;
  std::unique_ptr<ModbusSlave> slave_;
  devices::test::EquipmentStore store_;
  test_support::LogRecorder log_;
  Requester requester_;
  FieldDeviceScanner scanner_;
  std::vector<std::unique_ptr<CellRecorder>> recorders_;
  std::vector<std::unique_ptr<ChannelSource>> channels_;
};

TEST_P(ModbusSlaveTest, ValuesWritesAndFaultyUnits) {
  if (!ModbusSlave::Available(GetParam())) GTEST_SKIP() << "pymodbus or socat missing";
  StartSlave();
  AddPort();
  scanner_.Initialize(store_.equipment_root(), nullptr, &store_, nullptr, &log_);
  DeviceNode* port_node = scanner_.FindNode({model::TABLE_MODBUS_PORTS, 1});
  ASSERT_NE(port_node, nullptr);
  ASSERT_NE(dynamic_cast<ModbusPort*>(port_node->device()), nullptr);

  CellRecorder* real = Bind(1, "FLOAT:40001");
  CellRecorder* holding = Bind(1, "40011");    // 10 + 1000
  CellRecorder* input = Bind(4, "INT16:30006");  // 5 + 2000
  CellRecorder* coil = Bind(4, "8");             // coil 7: 7 % 2
  CellRecorder* discrete = Bind(1, "10004");     // discrete input 3: 3 % 3 == 0
  CellRecorder* refused = Bind(2, "40001");
  CellRecorder* silent = Bind(3, "40001");

  ASSERT_TRUE(RunUntil(
      loop_,
      [&] {
        return Has(real, 1.0) && Has(holding, 1010) && Has(input, 2005) && Has(coil, 1) &&
               Has(discrete, 1) && !refused->values.empty() &&
               (refused->values.back().qualifier & model::QUALITY_BAD) != 0 &&
               !silent->values.empty() &&
               (silent->values.back().qualifier & model::QUALITY_OFFLINE) != 0;
      },
      kWaitMs))
      << slave_->Output();

  // Writes go to the object they name, multi-register values in the word
  // order of reads.
  Write(1, "FLOAT:40021", 2.5, kRequestTitCommand);  // 0x40200000
  ASSERT_TRUE(WaitForSlave("WRITE unit=1 hr:20=0,16416")) << slave_->Output();
  Write(1, "40005", 77, kRequestTitCommand);
  ASSERT_TRUE(WaitForSlave("WRITE unit=1 hr:4=77")) << slave_->Output();
  Write(4, "3", 1, kRequestTsCommand);
  ASSERT_TRUE(WaitForSlave("WRITE unit=4 co:2=1")) << slave_->Output();
  ASSERT_TRUE(RunUntil(loop_, [&] { return requester_.statuses.size() == 3; }, kWaitMs));
  EXPECT_EQ(requester_.statuses, (std::vector<uint32_t>{0, 0, 0}));

  // A unit that refuses fails the write alone; the line goes on.
  Write(2, "40001", 1, kRequestTitCommand);
  ASSERT_TRUE(RunUntil(loop_, [&] { return requester_.statuses.size() == 4; }, kWaitMs));
  EXPECT_EQ(requester_.statuses.back(), static_cast<uint32_t>(base::STATUS_REMOTE_DEVICE_ERROR));

  // The written value comes back in the next polls.
  CellRecorder* written = Bind(1, "FLOAT:40021");
  ASSERT_TRUE(RunUntil(loop_, [&] { return Has(written, 2.5); }, kWaitMs)) << slave_->Output();
  EXPECT_EQ(port_node->device()->FindProperty(kPropertyActConns)->value, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Lines, ModbusSlaveTest,
                         ::testing::Values(ModbusSlave::Mode::kTcp, ModbusSlave::Mode::kRtu),
                         [](const auto& line) {
                           return line.param == ModbusSlave::Mode::kTcp ? "Tcp" : "Rtu";
                         });

}  // namespace
}  // namespace devices::modbus
