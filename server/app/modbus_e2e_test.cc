// MODBUS end to end: the real server, configured over "Configuration" with a
// MODBUS port and device, polls an independent slave (pymodbus); a TIT whose
// C1_ITEM names a point shows the slave's value over "TimedData". Over MODBUS
// TCP a set point over "MetrixData" writes the holding registers that its
// CONTROL_ITEM names; over MODBUS RTU on a serial line (a pseudo-terminal
// pair that socat joins) the replies are taken through noise on the line.
//
// A fast slave whose registers change at every poll
// (testing/modbus_thread_slave.h), the TIT archived: a workstation shows it
// twice over "TimedData", one channel only showing the value, the other
// asking for the last 5 s of history and then released. The server, started
// with SCADA_TEST_ITEM_HISTORY_MS, logs how many history values its items
// hold: some while the history is asked for; none once the channel that
// asked has gone, and still none while values go on arriving.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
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
#include "testing/comm_test_support.h"
#include "testing/configured_server.h"
#include "testing/modbus_slave.h"
#include "testing/modbus_thread_slave.h"
#include "testing/run_until.h"
#include "testing/test_client.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace server::test {
namespace {

using test_support::ModbusSlave;

constexpr uint8_t kModbusTit = model::TABLE_TIT;
constexpr int32_t kModbusChannelTit = 3;  // a TIT of the default configuration

// A port of `transport` and `mode` with the device of `unit`, whose point
// `point` (and set point `control`, when given) the TIT kModbusChannelTit
// follows; the device's row, 0 when a row was refused.
int32_t AddModbusDevice(ConfiguredServer& server, const std::string& transport, uint8_t mode,
                        uint8_t unit, const char* point, const char* control = nullptr) {
  const int32_t port = server.Insert(model::TABLE_MODBUS_PORTS, [&](model::FieldValueList& v) {
    v.SetText(model::FIELD_NAME, "Линия MODBUS");
    v.SetText(model::FIELD_TRANSPORT, transport);
    v.SetValue(model::FIELD_PORT_MODE, mode);
  });
  const int32_t device = server.Insert(model::TABLE_MODBUS_DEVICES, [&](model::FieldValueList& v) {
    v.SetValue(model::FIELD_PARENT, port);
    v.SetText(model::FIELD_NAME, "Счётчик");
    v.SetValue(model::FIELD_ADDRESS, unit);
    v.SetValue(model::FIELD_REPEAT_COUNT, uint8_t{1});
  });
  if (port == 0 || device == 0) return 0;
  const bool bound = server.Update(kModbusTit, kModbusChannelTit, [&](model::FieldValueList& v) {
    v.SetValue(model::FIELD_CONVERSION, uint8_t{0});
    v.SetText(model::FIELD_C1_ITEM, base::StringPrintf("{MODBUS_DEVICES.%d!%s}", device, point));
    if (control != nullptr)
      v.SetText(model::FIELD_CONTROL_ITEM,
                base::StringPrintf("{MODBUS_DEVICES.%d!%s}", device, control));
  });
  return bound ? device : 0;
}

TEST(ModbusServerE2eTest, SlaveValuesReachATagAndASetPointWritesTheRegisters) {
  if (!ModbusSlave::Available(ModbusSlave::Mode::kTcp)) GTEST_SKIP() << "pymodbus missing";
  ModbusSlave::Options options;
  options.values = {"hr:0=0x0000,0x3F80"};  // FLOAT:40001 = 1.0 in unit 1
  ModbusSlave slave(options);
  ASSERT_TRUE(slave.ready()) << slave.Output();

  base::MessagePumpLoop loop;
  ConfiguredServer server(SERVER_BINARY, "modbus_e2e");
  ASSERT_TRUE(server.Start()) << server.server.Output();
  ASSERT_NE(AddModbusDevice(server,
                            base::StringPrintf("TCP;Active;Host=127.0.0.1;Port=%u", slave.port()),
                            2, 1, "FLOAT:40001", "FLOAT:40021"),
            0);

  // The slave's value reaches the tag.
  TestClient::Endpoint item =
      server.root->Connect("TimedData", "TIT." + std::to_string(kModbusChannelTit));
  ASSERT_TRUE(item.ok()) << item.error;
  std::optional<model::TVQ> value = server.GoodValue(item);
  ASSERT_TRUE(value && value->value == 1.0) << server.server.Output() << slave.Output();

  // A set point writes the holding registers of its CONTROL_ITEM, the first
  // one the least significant word of the float.
  TestClient::Endpoint metrix = server.root->Connect("MetrixData");
  ASSERT_TRUE(metrix.ok());
  constexpr int32_t kRequest = 7;
  ASSERT_TRUE(server.root->Send(metrix.remote_id, model::kMetrixControl, kRequest, kModbusTit,
                                kModbusChannelTit, 2.5, uint32_t{0}));
  std::optional<ClientMessage> done =
      server.root->TakeIf(metrix.local_id, [&](const ClientMessage& m) {
        int32_t answered = 0;
        return m.type == model::kMetrixDone && m.Read(&answered) && answered == kRequest;
      });
  ASSERT_TRUE(done) << server.server.Output();
  int32_t answered = 0;
  int32_t status = -1;
  ASSERT_TRUE(done->Read(&answered, &status));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(slave.WaitForOutput("WRITE unit=1 hr:20=0,16416")) << slave.Output();
  EXPECT_EQ(server.server.Stop(), 0) << server.server.Output();
}

// MODBUS RTU at 9600 baud, the server polling unit 5 as fast as the slave
// answers, while the line carries noise between the frames, about 10,000
// octets a minute, runs of FFh and then random octets, written into the
// slave's end as if the slave sent them. Every reply is taken: no request
// times out and every frame the server took is a reply, one a request; the
// tag keeps the slave's value, and the protocol log tells the noise in a
// line a minute and counts that together come to every octet written.
TEST(ModbusServerE2eTest, RtuRepliesAreTakenThroughNoiseBetweenFrames) {
  if (!ModbusSlave::Available(ModbusSlave::Mode::kRtu)) GTEST_SKIP() << "pymodbus or socat missing";
  ModbusSlave::Options options;
  options.mode = ModbusSlave::Mode::kRtu;
  options.units = {"5"};
  options.values = {"hr:0=0x0000,0x3F80"};  // FLOAT:40001 = 1.0
  options.baud = 9600;
  ModbusSlave slave(options);
  ASSERT_TRUE(slave.ready()) << slave.Output();
  const int noise_fd = open(slave.slave_pty_path().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(noise_fd, 0) << slave.slave_pty_path();

  base::MessagePumpLoop loop;
  ConfiguredServer server(SERVER_BINARY, "modbus_rtu_e2e");
  ASSERT_TRUE(server.Start()) << server.server.Output();
  ASSERT_NE(AddModbusDevice(server, "SERIAL;Name=" + slave.pty_path() + ";BaudRate=9600", 0, 5,
                            "FLOAT:40001"),
            0);
  TestClient::Endpoint item =
      server.root->Connect("TimedData", "TIT." + std::to_string(kModbusChannelTit));
  ASSERT_TRUE(item.ok()) << item.error;
  ASSERT_TRUE(server.WaitValue(item, 1.0)) << server.server.Output() << slave.Output();

  // 8 octets every 48 ms is 10,000 a minute; the pace is the noise's own.
  std::mt19937 random(97);
  uint64_t noise = 0;
  const auto start = ProcessClock::now();
  for (const bool ffs : {true, false}) {
    for (int burst = 0; burst < 100; ++burst) {
      std::vector<uint8_t> octets(8, 0xFF);
      if (!ffs)
        for (uint8_t& octet : octets) octet = static_cast<uint8_t>(random());
      ASSERT_EQ(write(noise_fd, octets.data(), octets.size()), 8);
      noise += octets.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(48));
    }
  }
  const auto minutes =
      std::chrono::duration_cast<std::chrono::minutes>(ProcessClock::now() - start).count();
  close(noise_fd);
  std::optional<model::TVQ> value = server.GoodValue(item);
  EXPECT_TRUE(value && value->value == 1.0) << server.server.Output();
  // The line closes with the server: the rest of the count goes out.
  EXPECT_EQ(server.server.Stop(), 0) << server.server.Output();

  const std::vector<std::string> lines = LogFileLines(server.folder.path(), "modbus");
  int requests = 0, frames = 0, timeouts = 0;
  for (const std::string& line : lines) {
    requests += line.find("$TX:") != std::string::npos;
    frames += line.find("#RX:") != std::string::npos;
    timeouts += line.find("Request timeout") != std::string::npos;
  }
  EXPECT_GT(requests, 100);
  EXPECT_EQ(timeouts, 0);
  // The last request may have gone unanswered when the server stopped.
  EXPECT_GE(frames, requests - 1);
  EXPECT_LE(frames, requests);
  // A line and a count a minute, and the count at the end.
  const int most_lines = static_cast<int>(2 * (minutes + 1) + 1);
  EXPECT_EQ(base::test::DroppedBytesMismatch(lines,
                                             {"Bad function", "Bad device address",
                                              "Frame dropped - Bad CRC", "Bad frame size"},
                                             noise, most_lines),
            "");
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
  ConfiguredServer station(SERVER_BINARY, "modbus_history_e2e",
                           {std::string(kItemHistoryLogVariable) + "=100"});
  ASSERT_TRUE(station.Start()) << station.server.Output();
  ASSERT_NE(AddModbusDevice(station,
                            base::StringPrintf("TCP;Active;Host=127.0.0.1;Port=%u", slave.port()),
                            2, 1, "40001"),
            0);
  ServerProcess& server = station.server;
  TestClient* root = station.root.get();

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
