// MODBUS end to end: the real server, configured over "Configuration" with a
// MODBUS TCP port and device, polls a slave; a TIT whose C1_ITEM names a
// point follows it.
//  - An independent slave (pymodbus): the TIT shows the slave's value over
//    "TimedData", and a set point over "MetrixData" writes the holding
//    registers that its CONTROL_ITEM names.
//  - A fast slave whose registers change at every poll
//    (testing/modbus_thread_slave.h), the TIT archived: a workstation shows
//    it twice over "TimedData", one channel only showing the value, the
//    other asking for the last 5 s of history and then released. The
//    server, started with SCADA_TEST_ITEM_HISTORY_MS, logs how many history
//    values its items hold: some while the history is asked for; none once
//    the channel that asked has gone, and still none while values go on
//    arriving.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base/file_time.h"
#include "common/base/ipc/route_map.h"
#include "common/base/string_util.h"
#include "common/model/metrix_data_wire.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"
#include "common/model/timed_data_wire.h"
#include "common/model/tvq.h"
#include "common/model/tvq_wire.h"
#include "gtest/gtest.h"
#include "server/app/realtime/rt_data_provider.h"
#include "testing/modbus_slave.h"
#include "testing/modbus_thread_slave.h"
#include "testing/test_client.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace server::test {
namespace {

using test_support::ModbusSlave;

constexpr uint8_t kModbusTit = model::TABLE_TIT;
// A TIT of the default configuration, archived.
constexpr int32_t kModbusChannelTit = 3;

// The real server in a fresh folder with a MODBUS TCP port to the slave on
// `slave_port` and a device of unit 1 on it, configured by root over
// "Configuration".
class ModbusServer {
 public:
  ModbusServer(const char* name, uint16_t slave_port, std::vector<std::string> env = {})
      : folder_(name), server_(SERVER_BINARY, folder_.path(), std::move(env)) {
    if (!server_.ready() || !server_.process().WaitForOutput("[rt-server] Connecting tags..."))
      return;
    base::NetError result = base::net::ERR_FAILED;
    root_ = LogInClient(server_.port(), "root", "", &result);
    if (result != base::net::OK) return;
    config_ = std::make_unique<ConfigurationClient>(root_.get());
    if (!config_->connected()) return;
    const int32_t port = Insert(model::TABLE_MODBUS_PORTS, [&](model::FieldValueList& v) {
      v.SetText(model::FIELD_NAME, "Линия MODBUS");
      v.SetText(model::FIELD_TRANSPORT,
                base::StringPrintf("TCP;Active;Host=127.0.0.1;Port=%u", slave_port));
      v.SetValue(model::FIELD_PORT_MODE, uint8_t{2});
    });
    device_ = Insert(model::TABLE_MODBUS_DEVICES, [&](model::FieldValueList& v) {
      v.SetValue(model::FIELD_PARENT, port);
      v.SetText(model::FIELD_NAME, "Счётчик");
      v.SetValue(model::FIELD_ADDRESS, uint8_t{1});
      v.SetValue(model::FIELD_REPEAT_COUNT, uint8_t{1});
    });
  }

  // Started, logged in and configured.
  bool ok() const { return device_ != 0; }
  ServerProcess& server() { return server_; }
  TestClient* root() { return root_.get(); }
  // The path of a point of the device ("FLOAT:40001").
  std::string Point(const char* item) const {
    return base::StringPrintf("{MODBUS_DEVICES.%d!%s}", device_, item);
  }

  // A new row; its id, 0 when refused.
  template <class Set>
  int32_t Insert(model::TableKind kind, Set&& set) {
    model::FieldValueList values(*model::FindRecordType(kind));
    set(values);
    std::optional<ConfigReply> reply = config_->WaitReply(config_->Insert(kind, values.values()));
    EXPECT_TRUE(reply && reply->result == 0);
    return reply && reply->result == 0 ? reply->new_id : 0;
  }
  template <class Set>
  void Update(uint8_t kind, int32_t id, Set&& set) {
    model::FieldValueList values(*model::FindRecordType(kind));
    set(values);
    std::optional<ConfigReply> reply = config_->WaitReply(config_->Update(kind, id, values.values()));
    EXPECT_TRUE(reply && reply->result == 0);
  }

 private:
  test_support::ScopedTempDir folder_;
  ServerProcess server_;
  std::unique_ptr<TestClient> root_;
  std::unique_ptr<ConfigurationClient> config_;
  int32_t device_ = 0;
};

TEST(ModbusServerE2eTest, SlaveValuesReachATagAndASetPointWritesTheRegisters) {
  if (!ModbusSlave::Available(ModbusSlave::Mode::kTcp)) GTEST_SKIP() << "pymodbus missing";
  ModbusSlave::Options options;
  options.values = {"hr:0=0x0000,0x3F80"};  // FLOAT:40001 = 1.0 in unit 1
  ModbusSlave slave(options);
  ASSERT_TRUE(slave.ready()) << slave.Output();

  base::MessagePumpLoop loop;
  ModbusServer station("modbus_e2e", slave.port());
  ASSERT_TRUE(station.ok()) << station.server().Output();
  TestClient* root = station.root();
  station.Update(kModbusTit, kModbusChannelTit, [&](model::FieldValueList& v) {
    v.SetValue(model::FIELD_CONVERSION, uint8_t{0});
    v.SetText(model::FIELD_C1_ITEM, station.Point("FLOAT:40001"));
    v.SetText(model::FIELD_CONTROL_ITEM, station.Point("FLOAT:40021"));
  });

  // The slave's value reaches the tag.
  TestClient::Endpoint item = root->Connect("TimedData", "TIT." + std::to_string(kModbusChannelTit));
  ASSERT_TRUE(item.ok()) << item.error;
  bool reached = false;
  for (int i = 0; i < 50 && !reached; ++i) {
    std::optional<ClientMessage> message = root->Take(item.local_id, model::kTimedDataCurrent);
    if (!message) break;
    std::optional<model::TVQ> value = TimedDataCurrentOf(*message);
    reached = value && value->value == 1.0 && (value->qualifier & model::QUALITY_UNUSABLE_MASK) == 0;
  }
  ASSERT_TRUE(reached) << station.server().Output() << slave.Output();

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
  ASSERT_TRUE(done) << station.server().Output();
  int32_t answered = 0;
  int32_t status = -1;
  ASSERT_TRUE(done->Read(&answered, &status));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(slave.WaitForOutput("WRITE unit=1 hr:20=0,16416")) << slave.Output();
  EXPECT_EQ(station.server().Stop(), 0) << station.server().Output();
}

// The counts of the server's lines "Items hold <n> history values" in its
// output from `from` on, in order.
std::vector<long> HeldCounts(const std::string& output, size_t from = 0) {
  static const std::string kSaid = "Items hold ";
  std::vector<long> counts;
  for (size_t at = output.find(kSaid, from); at != std::string::npos;
       at = output.find(kSaid, at + kSaid.size()))
    counts.push_back(std::strtol(output.c_str() + at + kSaid.size(), nullptr, 10));
  return counts;
}

TEST(ModbusServerE2eTest, ItemsHoldNoHistoryOnceNoChannelAsksForIt) {
  // The server polls and archives under a sanitizer on a loaded machine.
  constexpr int kLimitMs = 60000;
  test_support::ModbusThreadSlave slave;
  ASSERT_NE(slave.port(), 0);
  base::MessagePumpLoop loop;
  ModbusServer station("modbus_history_e2e", slave.port(),
                       {std::string(kItemHistoryLogVariable) + "=100"});
  ASSERT_TRUE(station.ok()) << station.server().Output();
  ServerProcess& server = station.server();
  TestClient* root = station.root();
  station.Update(kModbusTit, kModbusChannelTit, [&](model::FieldValueList& v) {
    v.SetValue(model::FIELD_CONVERSION, uint8_t{0});
    v.SetText(model::FIELD_C1_ITEM, station.Point("40001"));
  });

  // The value shown, changing at every poll.
  const std::string path = "TIT." + std::to_string(kModbusChannelTit);
  TestClient::Endpoint plain = root->Connect("TimedData", path);
  ASSERT_TRUE(plain.ok()) << plain.error;
  size_t shown = 0;
  auto take_shown = [&] {
    while (std::optional<ClientMessage> message =
               root->Take(plain.local_id, model::kTimedDataCurrent, 0)) {
      std::optional<model::TVQ> value = TimedDataCurrentOf(*message);
      shown += value && (value->qualifier & model::QUALITY_UNUSABLE_MASK) == 0;
    }
  };
  ASSERT_TRUE(root->WaitUntil([&] {
    server.Output();
    take_shown();
    return shown >= 3;
  }, kLimitMs)) << server.Output();

  // A channel that asks for the last 5 s: the item holds history.
  TestClient::Endpoint asking = root->Connect("TimedData", path);
  ASSERT_TRUE(asking.ok()) << asking.error;
  ASSERT_TRUE(root->Send(asking.remote_id, model::kTimedDataUpdate,
                         uint64_t{base::FileTimeNow() - 5 * base::kFileTimePerSecond}));
  ASSERT_TRUE(root->Take(asking.local_id, model::kTimedDataHistory, kLimitMs)) << server.Output();
  ASSERT_TRUE(root->WaitUntil([&] {
    take_shown();
    const std::vector<long> counts = HeldCounts(server.Output());
    return !counts.empty() && counts.back() > 0;
  }, kLimitMs)) << server.Output();

  // It goes; the plain channel stays. No item holds history any more.
  const size_t released_at = server.Output().size();
  ASSERT_TRUE(root->Send(asking.remote_id, base::kReleaseMessageType));
  size_t zero_at = std::string::npos;
  ASSERT_TRUE(root->WaitUntil([&] {
    take_shown();
    zero_at = server.Output().find("Items hold 0 history values", released_at);
    return zero_at != std::string::npos;
  }, kLimitMs)) << ::testing::PrintToString(HeldCounts(server.Output(), released_at));

  // Values go on arriving and none is kept: what the items hold stays 0.
  const int64_t polls = slave.answered();
  shown = 0;
  std::vector<long> counts;
  ASSERT_TRUE(root->WaitUntil([&] {
    take_shown();
    counts = HeldCounts(server.Output(), zero_at);
    return slave.answered() >= polls + 2000 && shown >= 10 && counts.size() >= 10;
  }, kLimitMs)) << slave.answered() - polls << " polls, " << shown << " values shown";
  EXPECT_EQ(counts, std::vector<long>(counts.size(), 0));
  RecordProperty("polls_while_none_asked", static_cast<int>(slave.answered() - polls));
  EXPECT_EQ(server.Stop(), 0) << server.Output();
}

}  // namespace
}  // namespace server::test
