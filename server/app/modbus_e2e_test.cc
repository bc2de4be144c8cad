// MODBUS end to end: the real server, configured over "Configuration" with a
// MODBUS TCP port and device, polls an independent slave (pymodbus); a TIT
// whose C1_ITEM names a point shows the slave's value over "TimedData", and
// a set point over "MetrixData" writes the holding registers that its
// CONTROL_ITEM names.
#include <memory>
#include <optional>
#include <string>

#include "common/base/string_util.h"
#include "common/model/metrix_data_wire.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"
#include "common/model/timed_data_wire.h"
#include "common/model/tvq.h"
#include "common/model/tvq_wire.h"
#include "gtest/gtest.h"
#include "testing/modbus_slave.h"
#include "testing/test_client.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace server::test {
namespace {

using test_support::ModbusSlave;

constexpr uint8_t kModbusTit = model::TABLE_TIT;
constexpr int32_t kModbusChannelTit = 3;  // a TIT of the default configuration
// Field ids.

TEST(ModbusServerE2eTest, SlaveValuesReachATagAndASetPointWritesTheRegisters) {
  if (!ModbusSlave::Available(ModbusSlave::Mode::kTcp)) GTEST_SKIP() << "pymodbus missing";
  ModbusSlave::Options options;
  options.values = {"hr:0=0x0000,0x3F80"};  // FLOAT:40001 = 1.0 in unit 1
  ModbusSlave slave(options);
  ASSERT_TRUE(slave.ready()) << slave.Output();

  base::MessagePumpLoop loop;
  test_support::ScopedTempDir folder("modbus_e2e");
  ServerProcess server(SERVER_BINARY, folder.path());
  ASSERT_TRUE(server.ready()) << server.Output();
  ASSERT_TRUE(server.process().WaitForOutput("[rt-server] Connecting tags...")) << server.Output();
  base::NetError result = base::net::ERR_FAILED;
  auto root = LogInClient(server.port(), "root", "", &result);
  ASSERT_EQ(result, base::net::OK);
  ConfigurationClient config(root.get());
  ASSERT_TRUE(config.connected());

  auto insert = [&](model::TableKind kind, auto&& set) -> int32_t {
    model::FieldValueList values(*model::FindRecordType(kind));
    set(values);
    std::optional<ConfigReply> reply = config.WaitReply(config.Insert(kind, values.values()));
    EXPECT_TRUE(reply && reply->result == 0);
    return reply ? reply->new_id : 0;
  };
  auto update = [&](uint8_t kind, int32_t id, auto&& set) {
    model::FieldValueList values(*model::FindRecordType(kind));
    set(values);
    std::optional<ConfigReply> reply = config.WaitReply(config.Update(kind, id, values.values()));
    EXPECT_TRUE(reply && reply->result == 0);
  };
  const int32_t port = insert(model::TABLE_MODBUS_PORTS, [&](model::FieldValueList& v) {
    v.SetText(model::FIELD_NAME, "Линия MODBUS");
    v.SetText(model::FIELD_TRANSPORT,
              base::StringPrintf("TCP;Active;Host=127.0.0.1;Port=%u", slave.port()));
    v.SetValue(model::FIELD_PORT_MODE, uint8_t{2});
  });
  const int32_t device = insert(model::TABLE_MODBUS_DEVICES, [&](model::FieldValueList& v) {
    v.SetValue(model::FIELD_PARENT, port);
    v.SetText(model::FIELD_NAME, "Счётчик");
    v.SetValue(model::FIELD_ADDRESS, uint8_t{1});
    v.SetValue(model::FIELD_REPEAT_COUNT, uint8_t{1});
  });
  ASSERT_NE(device, 0);
  const std::string point = base::StringPrintf("{MODBUS_DEVICES.%d!FLOAT:40001}", device);
  const std::string set_point = base::StringPrintf("{MODBUS_DEVICES.%d!FLOAT:40021}", device);
  update(kModbusTit, kModbusChannelTit, [&](model::FieldValueList& v) {
    v.SetValue(model::FIELD_CONVERSION, uint8_t{0});
    v.SetText(model::FIELD_C1_ITEM, point);
    v.SetText(model::FIELD_CONTROL_ITEM, set_point);
  });

  // The slave's value reaches the tag.
  TestClient::Endpoint item = root->Connect("TimedData", "TIT." + std::to_string(kModbusChannelTit));
  ASSERT_TRUE(item.ok()) << item.error;
  bool reached = false;
  for (int i = 0; i < 50 && !reached; ++i) {
    std::optional<ClientMessage> message = root->Take(item.local_id, model::kTimedDataCurrent);
    if (!message) break;
    uint8_t tag = 0;
    uint32_t size = 0;
    model::TVQ value;
    if (message->Read(&tag, &size, &value) && tag == 4)
      reached = value.value == 1.0 && (value.qualifier & model::QUALITY_UNUSABLE_MASK) == 0;
  }
  ASSERT_TRUE(reached) << server.Output() << slave.Output();

  // A set point writes the holding registers of its CONTROL_ITEM, the first
  // one the least significant word of the float.
  TestClient::Endpoint metrix = root->Connect("MetrixData");
  ASSERT_TRUE(metrix.ok());
  constexpr int32_t kRequest = 7;
  ASSERT_TRUE(root->Send(metrix.remote_id, model::kMetrixControl, kRequest, kModbusTit, kModbusChannelTit, 2.5,
                         uint32_t{0}));
  std::optional<ClientMessage> done = root->TakeIf(metrix.local_id, [&](const ClientMessage& m) {
    int32_t answered = 0;
    return m.type == model::kMetrixDone && m.Read(&answered) && answered == kRequest;
  });
  ASSERT_TRUE(done) << server.Output();
  int32_t answered = 0;
  int32_t status = -1;
  ASSERT_TRUE(done->Read(&answered, &status));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(slave.WaitForOutput("WRITE unit=1 hr:20=0,16416")) << slave.Output();
  EXPECT_EQ(server.Stop(), 0) << server.Output();
}

}  // namespace
}  // namespace server::test
