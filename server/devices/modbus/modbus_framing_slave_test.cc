// Our frames against an independent slave (pymodbus, testing/modbus_slave.h)
// over MODBUS TCP on loopback and MODBUS RTU through a pseudo-terminal:
// requests built by WriteFrame are understood, and the replies are cut by
// our parsers and unwrapped by ReadFrame. Plain descriptors, no loop: this
// checks the framing and the test slave, not the session.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "common/base/string_util.h"
#include "server/devices/modbus/modbus_framing.h"
#include "testing/comm_test_support.h"
#include "testing/modbus_slave.h"

namespace devices::modbus {
namespace {

using Bytes = std::vector<uint8_t>;
using test_support::ModbusSlave;

// Sends one request frame and reads until the parser has a whole reply, or
// until `wait` passes. Returns the reply frame (empty when none came).
Bytes Exchange(int fd, const Bytes& request, base::FrameParser* parser,
               std::chrono::milliseconds wait = std::chrono::seconds(5)) {
  EXPECT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  Bytes reply;
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    uint32_t needed = 0;
    if (!parser->FrameSize(reply.data(), static_cast<uint32_t>(reply.size()), &needed)) {
      ADD_FAILURE() << "refused: " << base::HexDump(reply.data(), reply.size());
      return {};
    }
    if (needed == reply.size() && !reply.empty()) return reply;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    uint8_t byte;  // one at a time: never past the frame
    if (read(fd, &byte, 1) == 1) reply.push_back(byte);
  }
}

std::string Unwrap(int mode, const Bytes& frame, uint16_t* id = nullptr) {
  uint16_t transaction_id = 0;
  uint8_t unit = 0;
  std::span<const uint8_t> pdu;
  ReadFrame(mode, frame, &transaction_id, &unit, &pdu);
  if (id != nullptr) *id = transaction_id;
  return "unit " + std::to_string(unit) + ": " + base::HexDump(pdu.data(), pdu.size());
}

// The same conversation in both framings.
void Converse(int mode, int fd, base::FrameParser* parser, ModbusSlave* slave) {
  struct Case {
    const char* what;
    uint8_t unit;
    Bytes pdu;
    const char* reply;
  };
  const Case kCases[] = {
      {"holding registers 10-11 as set", 1, {0x03, 0x00, 0x0A, 0x00, 0x02},
       "unit 1: 03 04 41 48 00 00"},
      {"input register 0", 1, {0x04, 0x00, 0x00, 0x00, 0x01}, "unit 1: 04 02 07 D0"},
      {"coils 0-15", 1, {0x01, 0x00, 0x00, 0x00, 0x10}, "unit 1: 01 02 AA AA"},
      {"discrete inputs 0-7", 1, {0x02, 0x00, 0x00, 0x00, 0x08}, "unit 1: 02 01 49"},
      {"write single register echoed", 1, {0x06, 0x00, 0x05, 0x00, 0x2A}, "unit 1: 06 00 05 00 2A"},
      {"force single coil echoed", 1, {0x05, 0x00, 0x03, 0xFF, 0x00}, "unit 1: 05 00 03 FF 00"},
      {"write registers echoed", 1, {0x10, 0x00, 0x07, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02},
       "unit 1: 10 00 07 00 02"},
      {"exception unit", 2, {0x03, 0x00, 0x00, 0x00, 0x02}, "unit 2: 83 02"},
  };
  uint16_t transaction = 0x7FFE;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ++transaction;
    Bytes request;
    WriteFrame(mode, transaction, c.unit, c.pdu, &request);
    parser->Reset();
    const Bytes reply = Exchange(fd, request, parser);
    ASSERT_FALSE(reply.empty()) << slave->Output();
    uint16_t id = 0;
    EXPECT_EQ(Unwrap(mode, reply, &id), c.reply);
    EXPECT_EQ(id, IsTcpMode(mode) ? transaction : 0);
  }
  EXPECT_TRUE(slave->WaitForOutput("WRITE unit=1 hr:5=42"));
  EXPECT_TRUE(slave->WaitForOutput("WRITE unit=1 co:3=1"));
  EXPECT_TRUE(slave->WaitForOutput("WRITE unit=1 hr:7=1,2"));

  // A silent unit: nothing comes back, and the line still serves the next.
  Bytes request;
  WriteFrame(mode, 1, 3, Bytes{0x03, 0x00, 0x00, 0x00, 0x01}, &request);
  parser->Reset();
  EXPECT_TRUE(Exchange(fd, request, parser, std::chrono::milliseconds(300)).empty());
  WriteFrame(mode, 2, 1, Bytes{0x03, 0x00, 0x05, 0x00, 0x01}, &request);
  parser->Reset();
  EXPECT_EQ(Unwrap(mode, Exchange(fd, request, parser)), "unit 1: 03 02 00 2A");
}

ModbusSlave::Options SlaveOptions(ModbusSlave::Mode mode) {
  ModbusSlave::Options options;
  options.mode = mode;
  options.units = {"1", "2:exception", "3:silent"};
  options.values = {"hr:10=0x4148,0"};  // 12.5f, low word first
  return options;
}

TEST(ModbusSlaveTest, TcpFramesAgainstTheSlave) {
  if (!ModbusSlave::Available(ModbusSlave::Mode::kTcp)) GTEST_SKIP() << "no python3-pymodbus";
  ModbusSlave slave(SlaveOptions(ModbusSlave::Mode::kTcp));
  ASSERT_TRUE(slave.ready()) << slave.Output();
  base::test::RawClient client(slave.port());
  ASSERT_TRUE(client.connected());
  ModbusTcpFrameParser parser;
  Converse(kModeTcp, client.fd(), &parser, &slave);
  EXPECT_TRUE(slave.Stop()) << slave.Output();
}

TEST(ModbusSlaveTest, RtuFramesAgainstTheSlaveOverAPseudoTerminal) {
  if (!ModbusSlave::Available(ModbusSlave::Mode::kRtu))
    GTEST_SKIP() << "no python3-pymodbus or socat";
  ModbusSlave slave(SlaveOptions(ModbusSlave::Mode::kRtu));
  ASSERT_TRUE(slave.ready()) << slave.Output();
  ASSERT_EQ(slave.pty_path().rfind("/dev/pts/", 0), 0u) << slave.pty_path();
  const int fd = open(slave.pty_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios mode{};
  ASSERT_EQ(tcgetattr(fd, &mode), 0);
  cfmakeraw(&mode);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &mode), 0);
  ModbusFrameParser parser;
  Converse(0, fd, &parser, &slave);
  close(fd);
  EXPECT_TRUE(slave.Stop()) << slave.Output();
}

}  // namespace
}  // namespace devices::modbus
