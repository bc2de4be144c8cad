// An FT1.2 controlling link on a serial line: a pseudo-terminal pair that
// socat joins, our link on one end, a station at LINK_ADDR 5 (our own FT1.2
// slave) on the other. The link's serial line opens inside its Initialize,
// before its IEC devices exist; the address it polls follows the devices as
// they are initialised, and again after an edit of the link's row, so the
// station is served at once instead of after "No response" and a reconnect.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "server/devices/iec/ft12.h"
#include "server/devices/iec/ft12_frame_parser.h"
#include "server/devices/iec/iec104_test_support.h"
#include "server/devices/iec/iec_device.h"
#include "server/devices/iec/iec_link_device.h"
#include "server/devices/iec/iec_session.h"
#include "server/devices/iec/iec_session_test_support.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"
#include "testing/run_until.h"
#include "testing/test_server_process.h"

namespace devices::iec {
namespace {

// Well inside the master's first retry (10 s): a station polled at the
// wrong address is served only after "No response" and a reconnect.
constexpr int kServedWithinMs = 8000;

// Two pseudo-terminals joined by socat; their device names.
class PtyPair {
 public:
  PtyPair() {
    process_ = std::make_unique<server::test::Process>(
        "/usr/bin/socat",
        std::vector<std::string>{"-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0"},
        std::vector<std::string>{});
    if (!process_->WaitForOutput("starting data transfer loop")) return;
    const std::string output = process_->Output();
    const std::regex pty("PTY is (/dev/pts/[0-9]+)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), pty);
         it != std::sregex_iterator(); ++it)
      names_.push_back((*it)[1]);
  }

  bool ready() const { return names_.size() == 2; }
  const std::string& name(int i) const { return names_[i]; }
  std::string Output() const { return process_->Output(); }

 private:
  std::unique_ptr<server::test::Process> process_;
  std::vector<std::string> names_;
};

// The station: our FT1.2 slave on a terminal, answering whole frames as
// they come off the line, with one single point to hand out.
class SerialStation {
 public:
  SerialStation(const std::string& name, uint8_t link_address) : slave_(&user_) {
    fd_ = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    slave_.set_master(false);
    slave_.set_sizes({2, 1, 1});
    slave_.set_link_address(link_address);
    Queue();
  }
  ~SerialStation() {
    if (fd_ >= 0) close(fd_);
  }

  bool open_ok() const { return fd_ >= 0; }
  int opened() const { return user_.opened; }
  // A new connection of the master: a fresh link state and the point again.
  void Restart() {
    slave_.Reset();
    Queue();
  }
  void Serve() {
    uint8_t octets[256];
    const ssize_t n = read(fd_, octets, sizeof octets);
    for (ssize_t i = 0; i < n; ++i) {
      parser_.write_pointer()[0] = octets[i];
      parser_.Advance(1);
      uint32_t needed = 0;
      if (!parser_.FrameSize(parser_.buffer(), parser_.size(), &needed)) {
        parser_.Reset();
        continue;
      }
      if (needed != parser_.size()) continue;
      slave_.OnReceive(parser_.buffer(), parser_.size());
      parser_.Reset();
    }
    for (const test::Octets& frame : user_.Take())
      ASSERT_EQ(write(fd_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  }

 private:
  void Queue() {
    const InfoObject point = test::Object(M_SP_NA_1, 100, 1);
    slave_.SendMonitorObjects(M_SP_NA_1, 1, &point, 1, kCauseSporadic);
  }

  test::FrameUser user_;
  Ft12Link slave_;
  Ft12FrameParser parser_;
  int fd_ = -1;
};

TEST(Ft12SerialTest, TheLinkPollsItsStationsAddressAtStartAndAfterAnEdit) {
  if (std::system("command -v socat >/dev/null 2>&1") != 0) GTEST_SKIP() << "socat missing";
  PtyPair pair;
  ASSERT_TRUE(pair.ready()) << pair.Output();
  SerialStation station(pair.name(1), 5);
  ASSERT_TRUE(station.open_ok());

  base::IoMessageLoop loop;
  test_support::LogRecorder log;
  IecLink link;
  link.set_logger(&log);
  const auto record = test::LinkRecord("SERIAL;Name=" + pair.name(0) + ";BaudRate=9600", 1, 1);
  // As at start: the line opens before the devices are initialised.
  link.Initialize({model::TABLE_IEC_LINK, 1}, &record);
  ASSERT_EQ(link.sessions().size(), 1u) << pair.Output();
  IecDevice device(&link);
  device.set_logger(&log);
  model::IecDevRecord dev = test::DeviceRecord(7, 1);
  dev.link_addr = 5;
  device.Initialize({model::TABLE_IEC_DEV, 7}, &dev);

  auto trace = [&] {
    std::string text;
    for (const std::string& line : log.lines()) text += line + "\n";
    return text;
  };
  auto served = [&] {
    return test_support::RunUntil(loop, [&] {
      station.Serve();
      const DeviceValue* value = device.FindPoint(100);
      return value != nullptr && value->value == 1.0;
    }, kServedWithinMs);
  };
  ASSERT_TRUE(served()) << trace();
  EXPECT_EQ(station.opened(), 1);
  EXPECT_FALSE(log.Has("No response")) << trace();

  // An edit of the link's row connects again; the station is served again.
  device.SetPointValue(100, DeviceValue{});
  station.Restart();
  link.Initialize({model::TABLE_IEC_LINK, 1}, &record);
  ASSERT_TRUE(served()) << trace();
  EXPECT_EQ(station.opened(), 2);
  EXPECT_FALSE(log.Has("No response")) << trace();
  link.Disconnect();
}

}  // namespace
}  // namespace devices::iec
