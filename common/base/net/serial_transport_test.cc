#include "common/base/net/serial_transport.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/comm_test_support.h"
#include "common/base/net/stream_transport.h"
#include "common/base/net/transport_address.h"
#include "gtest/gtest.h"
#include "testing/run_until.h"

namespace base {
namespace {

using test::RecordingListener;
using test_support::RunTurns;
using test_support::RunUntil;

// A pseudo-terminal pair: the transport opens the line's end by its
// "/dev/pts/N" name; the test plays the device on the other end. The test
// keeps a descriptor of the line's end too, so the line stays while
// transports come and go.
class SerialTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[64];
    ASSERT_EQ(openpty(&device_, &line_, name, nullptr, nullptr), 0);
    line_path_ = name;
  }
  void TearDown() override {
    if (device_ >= 0) close(device_);
    close(line_);
  }

  // The line's settings, seen through the test's own descriptor of it (the
  // transport's open is exclusive: nobody may open the line after it).
  termios LineSettings() {
    termios t{};
    EXPECT_EQ(tcgetattr(line_, &t), 0);
    return t;
  }

  std::unique_ptr<StreamTransportAdapter> OpenFramed(const std::string& settings,
                                                     RecordingListener* events) {
    std::unique_ptr<Transport> serial =
        TransportAddress::Parse("SERIAL;Name=" + line_path_ + settings).CreateTransport();
    EXPECT_NE(serial, nullptr);
    auto adapter = std::make_unique<StreamTransportAdapter>(std::move(serial),
                                                            std::make_unique<PacketFramer>());
    adapter->set_listener(events);
    EXPECT_EQ(adapter->Open(), net::OK);
    return adapter;
  }

  MessagePumpLoop loop_;
  int device_ = -1;
  int line_ = -1;
  std::string line_path_;
};

TEST_F(SerialTransportTest, OpensTheLineRawWithTheAddressSettings) {
  // A pseudo-terminal keeps the speed, stop bits and parity kind; its driver
  // forces 8 data bits and no parity check, so those are looked at in the
  // termios composition tests of the platform layer.
  struct Case {
    const char* settings;
    speed_t speed;
    bool two_stop_bits;
    bool odd;
  };
  const Case kCases[] = {
      {";BaudRate=19200;Parity=Odd;StopBits=2", B19200, true, true},
      {";BaudRate=9600;Parity=even;StopBits=1", B9600, false, false},
      {";BaudRate=115200;StopBits=1.5", B115200, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.settings);
    RecordingListener events;
    auto line = OpenFramed(c.settings, &events);
    EXPECT_EQ(events.events, std::vector<std::string>{"opened"});
    termios t = LineSettings();
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop_bits);
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
  }
}

TEST_F(SerialTransportTest, MovesFramesBothWays) {
  RecordingListener events;
  auto line = OpenFramed(";BaudRate=9600", &events);
  const uint8_t from_device[] = {2, 0, 'o', 'k', 1};
  ASSERT_EQ(write(device_, from_device, sizeof from_device), 5);
  ASSERT_TRUE(RunUntil(loop_, [&] { return events.Heard("data 02 00 6F 6B"); }));
  const uint8_t to_device[] = {1, 0, 'q'};
  ASSERT_EQ(line->Write(to_device, 3), 3);
  std::vector<uint8_t> got;
  ASSERT_TRUE(RunUntil(loop_, [&] {
    uint8_t buffer[16];
    ssize_t n = read(device_, buffer, sizeof buffer);
    if (n > 0) got.insert(got.end(), buffer, buffer + n);
    return got.size() >= 3;
  }));
  EXPECT_EQ(got, std::vector<uint8_t>(to_device, to_device + 3));

  line->Close();
  size_t heard = events.events.size();
  ASSERT_EQ(write(device_, from_device, sizeof from_device), 5);
  RunTurns(loop_, 10);
  EXPECT_EQ(events.events.size(), heard);
}

TEST_F(SerialTransportTest, SilentLineStaysOpenAndVanishedDeviceCloses) {
  RecordingListener events;
  auto line = OpenFramed("", &events);
  RunTurns(loop_, 30);
  EXPECT_EQ(events.events, std::vector<std::string>{"opened"});
  EXPECT_TRUE(line->is_open());
  close(device_);  // the device goes away
  device_ = -1;
  ASSERT_TRUE(RunUntil(loop_, [&] { return !line->is_open(); }));
  EXPECT_EQ(events.events.back(), "closed FAILED");
}

TEST_F(SerialTransportTest, LineThatCannotBeOpenedOrSetFails) {
  struct Case {
    const char* address;
  };
  const Case kCases[] = {
      {"SERIAL;Name=/dev/pts/999999"},
      {"SERIAL;Name=/dev/ttyNoSuchLine0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.address);
    std::unique_ptr<Transport> serial = TransportAddress::Parse(c.address).CreateTransport();
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->Open(), net::ERR_FAILED);
    EXPECT_FALSE(serial->is_open());
  }
  RecordingListener events;
  std::unique_ptr<Transport> odd_speed =
      TransportAddress::Parse("SERIAL;Name=" + line_path_ + ";BaudRate=12345").CreateTransport();
  odd_speed->set_listener(&events);
  EXPECT_EQ(odd_speed->Open(), net::ERR_FAILED);
  EXPECT_TRUE(events.events.empty());
}

}  // namespace
}  // namespace base
