// Our controlled station (a passive IEC 104 link, COLLECT_DATA 0, serving a
// transmission map) against masters written for these tests over real TCP
// on the loopback: one that acknowledges late, so our send window stays full
// while the mapped items change, and hostile ones (garbage, a frame cut
// short, a STARTDT flood, I-frames before STARTDT) while a good master is
// served beside them.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "server/devices/iec/iec_device.h"
#include "server/devices/iec/iec_link_device.h"
#include "server/devices/iec/iec_session_test_support.h"
#include "server/devices/iec/iec_station_test_support.h"
#include "testing/comm_test_support.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"
#include "testing/run_until.h"
#include "testing/test_server_process.h"

namespace devices::iec {
namespace {

using Octets = std::vector<uint8_t>;
using test_support::RunUntil;

constexpr int kAbuseWaitMs = 15000;
const Octets kStartAct = {0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
const Octets kStartCon = {0x68, 0x04, 0x0B, 0x00, 0x00, 0x00};

Octets SFrame(uint16_t receive_number) {
  return {0x68, 0x04, 0x01, 0x00, static_cast<uint8_t>(receive_number << 1),
          static_cast<uint8_t>(receive_number >> 7)};
}

// One object the master received: type, IOA, the value as text and the
// milliseconds of its time tag within its second.
struct Received {
  uint8_t type;
  uint32_t ioa;
  std::string value;
  uint16_t ms;
  bool operator==(const Received&) const = default;
};

void PrintTo(const Received& r, std::ostream* out) {
  *out << int{r.type} << ":" << r.ioa << "=" << r.value << "@" << r.ms;
}

// A master over a plain socket: it cuts the frames it receives, counts the
// I-frames and acknowledges only when told.
class RawMaster {
 public:
  explicit RawMaster(uint16_t port) : client_(port) {}

  bool connected() const { return client_.connected(); }
  bool Send(const Octets& bytes) { return client_.Send(bytes); }
  // Reads what waits; false once the station has closed.
  bool Poll() {
    const bool open = client_.ReceiveWaiting(&input_);
    size_t at = 0;
    while (at + 2 <= input_.size() && at + input_[at + 1] + 2u <= input_.size()) {
      const Octets frame(input_.begin() + at, input_.begin() + at + input_[at + 1] + 2);
      at += frame.size();
      frames.push_back(frame);
      if ((frame[2] & 1) == 0) {
        ++i_frames;
        Decode(frame);
      }
    }
    input_.erase(input_.begin(), input_.begin() + at);
    return open;
  }
  // Acknowledges every I-frame received so far.
  void AcknowledgeAll() { Send(SFrame(static_cast<uint16_t>(i_frames))); }

  std::vector<Octets> frames;
  std::vector<Received> objects;
  int i_frames = 0;

 private:
  // Types 30 (single point, CP56) and 36 (float, CP56), one IOA each.
  void Decode(const Octets& frame) {
    const uint8_t type = frame[6];
    const int count = frame[7] & 0x7F;
    size_t at = 12;
    for (int i = 0; i < count && at + 3 <= frame.size(); ++i) {
      const uint32_t ioa = frame[at] | (frame[at + 1] << 8) | (frame[at + 2] << 16);
      at += 3;
      std::string value;
      if (type == 30) {
        value = std::to_string(frame[at] & 1);
        at += 1;
      } else if (type == 36) {
        uint32_t bits = 0;
        std::memcpy(&bits, &frame[at], 4);
        value = base::StringPrintf("%g", std::bit_cast<float>(bits));
        at += 5;
      } else {
        return;
      }
      const uint16_t ms = static_cast<uint16_t>(frame[at] | (frame[at + 1] << 8));
      at += 7;
      objects.push_back({type, ioa, value, static_cast<uint16_t>(ms % 1000)});
    }
  }

  base::test::RawClient client_;
  Octets input_;
};

// The controlled station: IEC_DEV 7 (common address 1) under a passive link
// with k = 2 and t1 as given, mapping TS.1 to IOA 100 and TIT.2 to IOA 200.
class ControlledStationTest : public ::testing::Test {
 protected:
  void Open(uint16_t t1 = 15) {
    link_.set_logger(&log_);
    auto record = test::LinkRecord("TCP;Passive;Port=0", 0);
    record.max_send = 2;
    record.send_timeout = t1;
    link_.Initialize({model::TABLE_IEC_LINK, 1}, &record);
    device_ = std::make_unique<IecDevice>(&link_);
    device_->set_logger(&log_);
    const model::IecDevRecord dev = test::DeviceRecord(7, 1);
    device_->Initialize({model::TABLE_IEC_DEV, 7}, &dev);
    items_.Install(device_.get());
    // The link listens where the kernel put it, and says so.
    EXPECT_TRUE(RunUntil(loop_, [&] {
      return (port_ = server::test::FindListeningPort(Trace())) != 0;
    }, kAbuseWaitMs)) << Trace();
  }
  ~ControlledStationTest() override {
    link_.Disconnect();
    device_.reset();
  }

  // A master that has started the data transfer.
  std::unique_ptr<RawMaster> StartedMaster() {
    auto master = std::make_unique<RawMaster>(port_);
    EXPECT_TRUE(master->connected());
    master->Send(kStartAct);
    EXPECT_TRUE(RunUntil(loop_, [&] {
      master->Poll();
      return !master->frames.empty();
    }, kAbuseWaitMs)) << Trace();
    return master;
  }
  std::string Trace() const {
    std::string text;
    for (const std::string& line : log_.lines()) text += line + "\n";
    return text;
  }

  base::IoMessageLoop loop_;
  test::MappedItems items_;
  model::TestMetrixData& metrix_ = items_.metrix;
  test_support::LogRecorder log_;
  IecLink link_;
  std::unique_ptr<IecDevice> device_;
  uint16_t port_ = 0;
};

// k = 2 and a master that acknowledges only late: a trip (1, 0, 1, 0) and a
// float changing five times reach it as every change, in order, with their
// times.
TEST_F(ControlledStationTest, EveryChangeReachesALateAcknowledgingMaster) {
  Open();
  std::unique_ptr<RawMaster> master = StartedMaster();
  const base::FileTime stamp = 133'000'000'000'000'000;  // whole seconds
  auto emit = [&](const char* name, double value, int ms) {
    metrix_.Get(name)->Emit({value, 0, stamp + static_cast<uint64_t>(ms) * 10'000, 0});
    test_support::RunTurns(loop_, 2);
  };
  const double trip[] = {1, 0, 1, 0};
  for (int i = 0; i < 5; ++i) {
    if (i < 4) emit("TS.1", trip[i], 100 + i);
    emit("TIT.2", 0.5 + i, 200 + i);
  }
  // The window is full: two I-frames, then nothing until acknowledged.
  ASSERT_TRUE(RunUntil(loop_, [&] {
    master->Poll();
    return master->i_frames == 2;
  }, kAbuseWaitMs)) << Trace();
  test_support::RunTurns(loop_, 20);
  master->Poll();
  EXPECT_EQ(master->i_frames, 2);
  master->AcknowledgeAll();
  auto all_arrived = [&] {
    int singles = 0, floats = 0;
    for (const Received& r : master->objects) (r.type == 30 ? singles : floats)++;
    return singles == 4 && floats == 5;
  };
  ASSERT_TRUE(RunUntil(loop_, [&] {
    const int before = master->i_frames;
    master->Poll();
    if (master->i_frames != before) master->AcknowledgeAll();
    return all_arrived();
  }, kAbuseWaitMs)) << Trace();

  std::vector<Received> singles, floats;
  for (const Received& r : master->objects) (r.type == 30 ? singles : floats).push_back(r);
  EXPECT_EQ(singles, (std::vector<Received>{
                         {30, 100, "1", 100}, {30, 100, "0", 101}, {30, 100, "1", 102},
                         {30, 100, "0", 103}}));
  EXPECT_EQ(floats, (std::vector<Received>{{36, 200, "0.5", 200}, {36, 200, "1.5", 201},
                                           {36, 200, "2.5", 202}, {36, 200, "3.5", 203},
                                           {36, 200, "4.5", 204}}));
}

// Hostile masters are closed, each with its line in the log, while a good
// master beside them keeps being served.
TEST_F(ControlledStationTest, HostileMastersAreClosedAndAGoodOneIsServed) {
  Open(/*t1=*/2);
  std::unique_ptr<RawMaster> good = StartedMaster();
  Octets flood;
  for (int i = 0; i < 100; ++i) flood.insert(flood.end(), kStartAct.begin(), kStartAct.end());
  const struct {
    const char* name;
    Octets bytes;
    const char* logged;
  } cases[] = {
      {"garbage", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, "Bad first byte - 00h"},
      {"a frame cut short", {0x68, 0x0E, 0x00, 0x00, 0x00}, "frame not completed within 2000 ms"},
      {"a STARTDT flood", flood, "U-frame flood"},
  };
  double value = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawMaster hostile(port_);
    ASSERT_TRUE(hostile.connected());
    hostile.Send(c.bytes);
    ASSERT_TRUE(RunUntil(loop_, [&] { return !hostile.Poll(); }, kAbuseWaitMs)) << Trace();
    EXPECT_TRUE(log_.Has(c.logged)) << Trace();
    // One STARTDT con at most, however many acts came.
    EXPECT_LE(hostile.frames.size(), 1u);
    // The good master still gets its changes.
    metrix_.Get("TIT.2")->Emit({value, 0, 133'000'000'000'000'000, 0});
    const size_t before = good->objects.size();
    ASSERT_TRUE(RunUntil(loop_, [&] {
      const int frames = good->i_frames;
      good->Poll();
      if (good->i_frames != frames) good->AcknowledgeAll();
      return good->objects.size() > before;
    }, kAbuseWaitMs)) << Trace();
    EXPECT_EQ(good->objects.back().value, base::StringPrintf("%g", value));
    value += 1;
  }

  // I-frames before STARTDT are dropped, not answered.
  RawMaster early(port_);
  ASSERT_TRUE(early.connected());
  // A general interrogation, N(S) 0, N(R) 0.
  early.Send({0x68, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x64, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00,
              0x00, 0x14});
  ASSERT_TRUE(RunUntil(loop_, [&] {
    early.Poll();
    return log_.Has("while data transfer is stopped: dropped");
  }, kAbuseWaitMs)) << Trace();
  test_support::RunTurns(loop_, 20);
  early.Poll();
  EXPECT_TRUE(early.frames.empty());
}

}  // namespace
}  // namespace devices::iec
