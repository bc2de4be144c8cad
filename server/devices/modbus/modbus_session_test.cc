#include "server/devices/modbus/modbus_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/base/status.h"
#include "common/base/string_util.h"
#include "common/model/record_types.h"
#include "server/devices/device_test_support.h"
#include "server/devices/modbus/modbus_framing.h"
#include "server/devices/modbus/modbus_test_support.h"
#include "testing/comm_test_support.h"
#include "testing/fake_ticks.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"
#include "testing/run_until.h"

namespace devices::modbus {
namespace {

using Bytes = std::vector<uint8_t>;
using devices::test::CellRecorder;
using test_support::FakeTicks;
using test_support::RunTurns;
using test_support::RunUntil;

constexpr int kSessionRtu = 0;
constexpr int kSessionTcp = kModeTcp;

// A port on scripted streams: every connection is a new stream whose writes
// land in `sent`.
class TestPort : public test::ScriptedPort<base::test::ScriptedStream> {
 public:
  TestPort()
      : ScriptedPort([this] {
          auto stream = std::make_unique<base::test::ScriptedStream>(false, &sent);
          stream->character_us = character_us;
          return stream;
        }) {}
  std::vector<Bytes> sent;
  // What the streams tell of their character time: none (a stream that
  // loses nothing) unless the test makes them lines.
  std::optional<uint32_t> character_us;
};

using Requester = test::RequestRecorder;

// A sent frame, taken apart.
struct Sent {
  uint16_t transaction = 0;
  uint8_t unit = 0;
  Bytes pdu;
};

class ModbusSessionTest : public ::testing::Test {
 protected:
  ModbusSessionTest() { port_.set_logger(&log_); }

  void Connect(int mode, const char* address = "SERIAL;Name=COM1;BaudRate=9600") {
    mode_ = mode;
    auto row = model::MakeRecord<model::ModbusPortRecord>(1);
    row.transport.Set(address);
    row.mode = static_cast<uint8_t>(mode);
    port_.Initialize({model::TABLE_MODBUS_PORTS, 1}, &row);
    ASSERT_NE(port_.session, nullptr);
  }
  ModbusDevice* AddDevice(uint8_t unit, uint8_t repeat_count = 1) {
    std::unique_ptr<Device> made = port_.CreateChild(model::TABLE_MODBUS_DEVICES);
    made->set_logger(&log_);
    auto row = model::MakeRecord<model::ModbusDeviceRecord>(unit);
    row.address = unit;
    row.repeat_count = repeat_count;
    made->Initialize({model::TABLE_MODBUS_DEVICES, unit}, &row);
    devices_.emplace_back(static_cast<ModbusDevice*>(made.release()));
    return devices_.back().get();
  }
  // Binds a point and rebuilds the blocks at once.
  CellRecorder* Bind(ModbusDevice* device, const char* path) {
    recorders_.push_back(std::make_unique<CellRecorder>());
    std::unique_ptr<ChannelSource> point = device->ParseItemPath(path);
    point->set_listener(recorders_.back().get());
    points_.push_back(std::move(point));
    device->RebuildBlocks();
    return recorders_.back().get();
  }
  void TearDownDevices() {
    points_.clear();
    recorders_.clear();
    devices_.clear();
  }
  // Turns the loop until a frame more has gone out; an RTU line first has
  // its silence.
  Sent NextSent() {
    if (mode_ != kSessionTcp) FakeTicks::Advance(5);
    const size_t before = port_.sent.size();
    EXPECT_TRUE(RunUntil(loop_, [&] { return port_.sent.size() > before; }));
    return Parse(port_.sent.empty() ? Bytes{} : port_.sent.back());
  }
  Sent Parse(const Bytes& frame) {
    Sent sent;
    std::span<const uint8_t> pdu;
    try {
      ReadFrame(mode_, frame, &sent.transaction, &sent.unit, &pdu);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    sent.pdu.assign(pdu.begin(), pdu.end());
    return sent;
  }
  void Reply(uint8_t unit, const Bytes& pdu, uint16_t transaction) {
    Bytes frame;
    WriteFrame(mode_, transaction, unit, pdu, &frame);
    port_.stream->Feed(frame);
  }
  // Answers the frame just sent.
  void Answer(const Sent& sent, const Bytes& pdu) { Reply(sent.unit, pdu, sent.transaction); }
  // Writes through the device's IoCtrl.
  RequestResult Write(ModbusDevice* device, const char* path, double value,
                      uint32_t code = kRequestTsCommand) {
    uint8_t data[sizeof(double)];
    std::memcpy(data, &value, sizeof data);
    return device->IoCtrl(&requester_, path, code, data, sizeof data);
  }

  FakeTicks clock_;  // before the loop
  base::IoMessageLoop loop_;
  test_support::LogRecorder log_;
  Requester requester_;
  TestPort port_;
  std::vector<std::unique_ptr<ModbusDevice>> devices_;
  std::vector<std::unique_ptr<CellRecorder>> recorders_;
  std::vector<std::unique_ptr<ChannelSource>> points_;
  int mode_ = kSessionTcp;
};

TEST_F(ModbusSessionTest, PollsDevicesRoundRobinWithNewTransactionIds) {
  Connect(kSessionTcp, "TCP;Host=127.0.0.1;Port=502");
  ModbusDevice* a = AddDevice(1);
  ModbusDevice* b = AddDevice(2);
  AddDevice(3);  // no points: skipped
  CellRecorder* a_value = Bind(a, "FLOAT:40001");
  CellRecorder* b_coil = Bind(b, "3");

  uint16_t transaction = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const Sent first = NextSent();
    EXPECT_EQ(first.unit, 1);
    EXPECT_EQ(first.pdu, (Bytes{0x03, 0x00, 0x00, 0x00, 0x02}));
    EXPECT_EQ(first.transaction, ++transaction);
    Answer(first, {0x03, 0x04, 0x00, 0x00, 0x3F, 0x80});
    const Sent second = NextSent();
    EXPECT_EQ(second.unit, 2);
    EXPECT_EQ(second.pdu, (Bytes{0x01, 0x00, 0x02, 0x00, 0x01}));
    EXPECT_EQ(second.transaction, ++transaction);
    Answer(second, {0x01, 0x01, static_cast<uint8_t>(round)});
  }
  ASSERT_FALSE(a_value->values.empty());
  EXPECT_EQ(a_value->values.back().value, 1.0);
  EXPECT_EQ(a_value->values.back().qualifier, 0u);
  EXPECT_EQ(b_coil->values.back().value, 1.0);
  EXPECT_TRUE(a->online());
  EXPECT_TRUE(log_.Has("Read Multiple Registers [device=1 start=0 count=2]"));
  EXPECT_TRUE(log_.Has("Read Coils [device=2 start=2 count=1]"));
}

TEST_F(ModbusSessionTest, SendsNothingWithoutPointsAndStartsWhenBlocksAppear) {
  Connect(kSessionTcp, "TCP;Host=127.0.0.1;Port=502");
  ModbusDevice* a = AddDevice(1);
  RunTurns(loop_, 20);
  EXPECT_TRUE(port_.sent.empty());
  // A point binds: the blocks follow 1000 ms later and the line wakes.
  recorders_.push_back(std::make_unique<CellRecorder>());
  points_.push_back(a->ParseItemPath("30001"));
  RunTurns(loop_, 5);
  EXPECT_TRUE(port_.sent.empty());
  FakeTicks::Advance(1000);
  EXPECT_EQ(NextSent().pdu, (Bytes{0x04, 0x00, 0x00, 0x00, 0x01}));
}

TEST_F(ModbusSessionTest, RepeatsASilentRequestThenTakesTheDeviceOffline) {
  struct Case {
    uint8_t repeat_count;
    int sends;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{3, 3}}) {
    SCOPED_TRACE(c.repeat_count);
    TearDownDevices();
    Connect(kSessionRtu);
    ModbusDevice* silent = AddDevice(5, c.repeat_count);
    ModbusDevice* other = AddDevice(6);
    CellRecorder* value = Bind(silent, "40001");
    Bind(other, "40001");
    log_.Clear();
    const size_t before = port_.sent.size();
    NextSent();
    const Bytes frame = port_.sent.back();
    for (int i = 1; i < c.sends; ++i) {
      FakeTicks::Advance(999);
      RunTurns(loop_, 3);
      EXPECT_EQ(port_.sent.size(), before + i);  // not before the second is up
      FakeTicks::Advance(1);
      NextSent();
      EXPECT_EQ(port_.sent.back(), frame);
    }
    EXPECT_TRUE(silent->online());
    FakeTicks::Advance(1000);
    const Sent next = NextSent();
    EXPECT_EQ(next.unit, 6);
    EXPECT_EQ(log_.Count("Request timeout"), c.sends);
    EXPECT_FALSE(silent->online());
    EXPECT_NE(value->values.back().qualifier & model::QUALITY_OFFLINE, 0u);
  }
}

TEST_F(ModbusSessionTest, DropsStaleRepliesAndWaitsForTheRightOne) {
  Connect(kSessionTcp, "TCP;Host=127.0.0.1;Port=502");
  ModbusDevice* a = AddDevice(5);
  CellRecorder* value = Bind(a, "40001");
  const Sent sent = NextSent();
  const Bytes good = {0x03, 0x02, 0x00, 0x07};
  Reply(5, good, static_cast<uint16_t>(sent.transaction - 1));  // a late one
  Reply(7, good, sent.transaction);                             // another unit
  Reply(5, {0x04, 0x02, 0x00, 0x07}, sent.transaction);         // another function
  Reply(5, {0x81, 0x02}, sent.transaction);                     // another function's exception
  RunTurns(loop_, 5);
  EXPECT_EQ(log_.Count("Stale reply dropped"), 4);
  EXPECT_TRUE(log_.Has("Bad device address"));
  EXPECT_EQ(port_.sent.size(), 1u);  // still waiting
  EXPECT_TRUE(value->values.empty() || model::IsNoValue(value->values.back().value));
  Answer(sent, good);
  EXPECT_EQ(value->values.back().value, 7.0);
  EXPECT_EQ(NextSent().transaction, sent.transaction + 1);
  EXPECT_EQ(port_.session_count(), 1u);
  EXPECT_FALSE(log_.Has("Error on receive message"));
}

TEST_F(ModbusSessionTest, AnExceptionFailsOnlyItsBlock) {
  Connect(kSessionRtu);
  ModbusDevice* a = AddDevice(5);
  ModbusDevice* b = AddDevice(6);
  CellRecorder* a_value = Bind(a, "40001");
  CellRecorder* b_value = Bind(b, "40001");
  Sent sent = NextSent();
  Answer(sent, {0x03, 0x02, 0x00, 0x09});
  sent = NextSent();
  Answer(sent, {0x03, 0x02, 0x00, 0x01});
  sent = NextSent();
  ASSERT_EQ(sent.unit, 5);
  Answer(sent, {0x83, 0x02});
  EXPECT_TRUE(log_.Has("Exception 02h on Read Multiple Registers [device=5 start=0 count=1]"));
  EXPECT_EQ(a_value->values.back().value, 9.0);  // kept, with the bad bit
  EXPECT_EQ(a_value->values.back().qualifier, model::QUALITY_BAD);
  sent = NextSent();
  EXPECT_EQ(sent.unit, 6);  // the line goes on
  Answer(sent, {0x03, 0x02, 0x00, 0x02});
  EXPECT_EQ(b_value->values.back().value, 2.0);
  EXPECT_EQ(port_.session_count(), 1u);
}

TEST_F(ModbusSessionTest, ADamagedRtuFrameCountsAsNoReply) {
  Connect(kSessionRtu);
  ModbusDevice* a = AddDevice(5, 2);
  CellRecorder* value = Bind(a, "40001");
  const Sent sent = NextSent();
  Bytes frame;
  WriteFrame(kSessionRtu, 0, 5, Bytes{0x03, 0x02, 0x00, 0x07}, &frame);
  frame.back() ^= 0x01;
  port_.stream->Feed(frame);
  RunTurns(loop_, 5);
  EXPECT_TRUE(log_.Has("Frame dropped - Bad CRC"));
  EXPECT_EQ(port_.sent.size(), 1u);
  FakeTicks::Advance(1000);
  EXPECT_EQ(NextSent().pdu, sent.pdu);  // sent again
  Answer(sent, {0x03, 0x02, 0x00, 0x07});
  EXPECT_EQ(value->values.back().value, 7.0);
  EXPECT_EQ(port_.session_count(), 1u);
}

TEST_F(ModbusSessionTest, AMalformedAnswerEndsTheSession) {
  Connect(kSessionRtu);
  ModbusDevice* a = AddDevice(5);
  Bind(a, "40001");
  const Sent sent = NextSent();
  Answer(sent, {0x03, 0x04, 0x00, 0x07, 0x00, 0x01});  // two registers for one
  EXPECT_TRUE(log_.Has("Error on receive message - Bad reply length"));
  EXPECT_EQ(port_.session_count(), 0u);
  EXPECT_TRUE(log_.Has("Transport will be reconnected in 5 seconds"));
}

TEST_F(ModbusSessionTest, WritesGoToTheObjectTheyName) {
  struct Case {
    const char* path;
    double value;
    uint32_t code;
    Bytes pdu;
    Bytes echo;
  };
  const Case kCases[] = {
      {"5", 1.0, kRequestTsCommand, {0x05, 0x00, 0x04, 0xFF, 0x00}, {}},
      {"5", 0.0, kRequestTitCommand, {0x05, 0x00, 0x04, 0x00, 0x00}, {}},
      {"40001", 300, kRequestTsCommand, {0x06, 0x00, 0x00, 0x01, 0x2C}, {}},
      {"INT16:40010", -2, kRequestTitCommand, {0x06, 0x00, 0x09, 0xFF, 0xFE}, {}},
      {"FLOAT:40003",
       1.0,
       kRequestTitCommand,
       {0x10, 0x00, 0x02, 0x00, 0x02, 0x04, 0x00, 0x00, 0x3F, 0x80},
       {0x10, 0x00, 0x02, 0x00, 0x02}},
      {"UINT32:40101",
       65538,
       kRequestTsCommand,
       {0x10, 0x00, 0x64, 0x00, 0x02, 0x04, 0x00, 0x02, 0x00, 0x01},
       {0x10, 0x00, 0x64, 0x00, 0x02}},
  };
  Connect(kSessionTcp, "TCP;Host=127.0.0.1;Port=502");
  ModbusDevice* a = AddDevice(5);
  EXPECT_THROW(Write(a, "40001", 1.0), base::StatusCode);  // not served yet
  try {
    Write(a, "40001", 1.0);
  } catch (base::StatusCode code) {
    EXPECT_EQ(code, base::STATUS_NO_CONNECTION);
  }
  RunTurns(loop_, 3);  // the session serves the device: it has a request object
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    requester_.statuses.clear();
    const RequestResult result = Write(a, c.path, c.value, c.code);
    EXPECT_FALSE(IsDone(result));
    const Sent sent = NextSent();
    EXPECT_EQ(sent.pdu, c.pdu);
    Answer(sent, c.echo.empty() ? c.pdu : c.echo);
    RunTurns(loop_, 2);
    EXPECT_EQ(requester_.statuses, std::vector<uint32_t>{0});
  }
  EXPECT_TRUE(log_.Has("User request 4 = 1.000000 completed"));
  // A select needs nothing of the device.
  EXPECT_TRUE(IsDone(Write(a, "5", 1.0, kRequestTsSelect)));
}

TEST_F(ModbusSessionTest, RefusesWritesThatCannotBeMade) {
  Connect(kSessionTcp, "TCP;Host=127.0.0.1;Port=502");
  ModbusDevice* a = AddDevice(5);
  RunTurns(loop_, 3);
  struct Case {
    const char* path;
    double value;
    uint32_t code;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case kCases[] = {
      {"10001", 1, kRequestTsCommand},           {"30001", 1, kRequestTitCommand},
      {"25000", 1, kRequestTsCommand},           {"REAL:40001", 1, kRequestTsCommand},
      {"40001", nan, kRequestTitCommand},        {"5", nan, kRequestTsCommand},
      {"40001", 65536, kRequestTitCommand},      {"INT16:40001", -40000, kRequestTitCommand},
      {"FLOAT:40001", 1e40, kRequestTitCommand}, {"40001", 1, 999},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    try {
      Write(a, c.path, c.value, c.code);
      ADD_FAILURE() << "accepted";
    } catch (base::StatusCode code) {
      EXPECT_EQ(code, base::kResultInvalidArg);
    }
  }
  const double value = 1;
  uint8_t four[4] = {};
  std::memcpy(four, &value, sizeof four);
  EXPECT_THROW(a->IoCtrl(nullptr, "40001", kRequestTsCommand, four, sizeof four), base::StatusCode);
  RunTurns(loop_, 5);
  EXPECT_TRUE(port_.sent.empty());
}

TEST_F(ModbusSessionTest, AWriteGoesBeforeTheRemainingBlocks) {
  Connect(kSessionTcp, "TCP;Host=127.0.0.1;Port=502");
  ModbusDevice* a = AddDevice(5);
  Bind(a, "40001");
  Bind(a, "40101");
  Sent sent = NextSent();
  EXPECT_EQ(sent.pdu, (Bytes{0x03, 0x00, 0x00, 0x00, 0x01}));
  Write(a, "40050", 5);
  Answer(sent, {0x03, 0x02, 0x00, 0x00});
  sent = NextSent();
  EXPECT_EQ(sent.pdu, (Bytes{0x06, 0x00, 0x31, 0x00, 0x05}));
  Answer(sent, sent.pdu);
  EXPECT_EQ(NextSent().pdu, (Bytes{0x03, 0x00, 0x64, 0x00, 0x01}));
}

TEST_F(ModbusSessionTest, WriteOutcomes) {
  struct Case {
    const char* name;
    Bytes reply;  // empty: silence
    uint32_t status;
    const char* line;
  };
  const Case kCases[] = {
      {"echo", {0x05, 0x00, 0x00, 0xFF, 0x00}, 0, "User request 0 = 1.000000 completed"},
      {"exception", {0x85, 0x04}, static_cast<uint32_t>(base::STATUS_REMOTE_DEVICE_ERROR),
       "User request 0 = 1.000000 failed"},
      {"silence", {}, static_cast<uint32_t>(base::STATUS_COMMAND_TIMEOUT),
       "User request 0 = 1.000000 is timed-out"},
  };
  Connect(kSessionTcp, "TCP;Host=127.0.0.1;Port=502");
  ModbusDevice* a = AddDevice(5);
  RunTurns(loop_, 3);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    requester_.statuses.clear();
    Write(a, "1", 1.0);
    const Sent sent = NextSent();
    if (c.reply.empty())
      FakeTicks::Advance(1000);
    else
      Answer(sent, c.reply);
    EXPECT_TRUE(RunUntil(loop_, [&] { return !requester_.statuses.empty(); }));
    EXPECT_EQ(requester_.statuses, std::vector<uint32_t>{c.status});
    EXPECT_TRUE(log_.Has(c.line));
  }
  EXPECT_TRUE(a->online());  // a write that went unanswered leaves it
  EXPECT_EQ(port_.session_count(), 1u);
}

TEST_F(ModbusSessionTest, ACancelledWriteHasItsEchoIgnored) {
  Connect(kSessionTcp, "TCP;Host=127.0.0.1;Port=502");
  ModbusDevice* a = AddDevice(5);
  Bind(a, "40001");
  RunTurns(loop_, 3);
  Answer(Parse(port_.sent.back()), {0x03, 0x02, 0x00, 0x00});
  const RequestResult write = Write(a, "2", 1.0);
  const Sent sent = NextSent();
  ASSERT_EQ(sent.pdu[0], 0x05);
  write.publisher->RemoveSubscription(write.id);
  EXPECT_TRUE(log_.Has("Cancelling running request"));
  Answer(sent, sent.pdu);
  EXPECT_TRUE(log_.Has("Reply to a cancelled request ignored"));
  EXPECT_EQ(NextSent().pdu[0], 0x03);
  EXPECT_TRUE(requester_.statuses.empty());
  EXPECT_TRUE(requester_.keys().empty());
}

TEST_F(ModbusSessionTest, QueuedWritesAbortWhenTheLineDrops) {
  Connect(kSessionTcp, "TCP;Host=127.0.0.1;Port=502");
  ModbusDevice* a = AddDevice(5);
  RunTurns(loop_, 3);
  Write(a, "1", 1.0);
  Write(a, "2", 1.0);
  NextSent();
  port_.stream->PeerCloses(base::net::ERR_CONNECTION_RESET);
  EXPECT_TRUE(RunUntil(loop_, [&] { return requester_.statuses.size() == 2; }));
  const uint32_t abort = static_cast<uint32_t>(base::kResultAbort);
  EXPECT_EQ(requester_.statuses, (std::vector<uint32_t>{abort, abort}));
  EXPECT_FALSE(a->online());
}

TEST_F(ModbusSessionTest, RtuKeepsTheSilenceBetweenReplyAndRequest) {
  Connect(kSessionRtu, "SERIAL;Name=COM1;BaudRate=9600");
  EXPECT_EQ(port_.silence_us(), 4011u);  // 3.5 characters of 11 bits
  ModbusDevice* a = AddDevice(5);
  Bind(a, "40001");
  Answer(NextSent(), {0x03, 0x02, 0x00, 0x00});
  RunTurns(loop_, 10);
  EXPECT_EQ(port_.sent.size(), 1u);  // the clock has not moved
  FakeTicks::Advance(4);
  RunTurns(loop_, 10);
  EXPECT_EQ(port_.sent.size(), 1u);
  FakeTicks::Advance(1);
  NextSent();
  EXPECT_EQ(port_.sent.size(), 2u);
}

// The parser's lines for an octet it refused on an RTU line.
const std::initializer_list<std::string_view> kRtuRefusals = {
    "Bad function", "Bad device address", "Frame dropped - Bad CRC", "Bad frame size"};
// A character at 9600 baud, 8N1: the silence that bounds a frame is 3.5 of
// them, a gap of 4 ms.
constexpr uint32_t kRtuCharacterUs = 1042;
constexpr int64_t kRtuGapMs = 4;

Bytes RandomBytes(std::mt19937& random, size_t count) {
  Bytes bytes(count);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// The silence of 3.5 characters is the line's own, as the line tells its
// character, and fixed at 1750 us on a fast line; it bounds the frames the
// receiver takes (rounded up to the loop's milliseconds) and it is the
// pause the master keeps before its next request.
TEST_F(ModbusSessionTest, TheRtuSilenceIsThreeAndAHalfCharactersOfTheLine) {
  const struct {
    uint32_t character_us;
    uint32_t silence_us;
  } kCases[] = {
      {1042, 3647},      // 9600 baud, 8N1
      {1146, 4011},      // 9600 baud, 8E1
      {573, 2006},       // 19200 baud, 8E1
      {521, 1824},       // 19200 baud, 8N1
      {287, 1750},       // 38400 baud: the fixed silence
      {9, 1750},         // 1,000,000 baud
      {200'000, 700'000},  // 50 baud
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.character_us);
    EXPECT_EQ(RtuSilenceUs(c.character_us), c.silence_us);
  }
  port_.character_us = 200'000;  // 50 baud: a gap of 700 ms
  Connect(kSessionRtu);
  ModbusDevice* a = AddDevice(5);
  CellRecorder* value = Bind(a, "40001");
  Bytes reply;
  WriteFrame(kSessionRtu, 0, 5, Bytes{0x03, 0x02, 0x00, 0x07}, &reply);
  NextSent();
  // Octets at the pace of the line (a character apart) make one frame.
  for (uint8_t byte : reply) {
    port_.stream->Feed({byte});
    FakeTicks::Advance(200);
    RunTurns(loop_, 2);
  }
  ASSERT_FALSE(value->values.empty());
  EXPECT_EQ(value->values.back().value, 7.0);
  // The next request waits for the silence after the reply.
  const size_t sent = port_.sent.size();
  FakeTicks::Advance(700 - 200 - 1);
  RunTurns(loop_, 3);
  EXPECT_EQ(port_.sent.size(), sent);
  FakeTicks::Advance(1);
  RunTurns(loop_, 3);
  EXPECT_EQ(port_.sent.size(), sent + 1);
  // A reply begun that the line leaves silent for 700 ms is a false start.
  port_.stream->Feed({reply.begin(), reply.begin() + 3});
  FakeTicks::Advance(699);
  RunTurns(loop_, 2);
  EXPECT_FALSE(log_.Has("the line was silent"));
  FakeTicks::Advance(1);
  RunTurns(loop_, 2);
  EXPECT_TRUE(log_.Has("the line was silent for 700 ms (3 bytes dropped)"))
      << testing::PrintToString(log_.lines());
}

// The noise an RTU line carries before and between replies: a stray octet,
// false starts (the unit, the function asked and a byte count too large, or
// one the reply completes, failing the CRC), a reply cut short, runs of FFh, random octets, the replies of another
// unit and of another function, and silences shorter and longer than the
// boundary. The master looks for the reply from every octet that can start
// it, so every reply behind noise is taken, at once or once the line falls
// silent; no request times out, only replies are handed on, and the log
// tells every octet dropped, exactly, in one line and one count.
TEST_F(ModbusSessionTest, AnRtuMasterTakesEveryReplyBehindNoise) {
  std::mt19937 random(97);
  const Bytes kRandom = RandomBytes(random, 100);
  const Bytes kRandom2 = RandomBytes(random, 100);
  const Bytes kFFs(30, 0xFF);
  const Bytes kFalseStart = {0x05, 0x03, 0x40};
  // A reply of unit 5 to the read of its one register, with the value v.
  const auto reply = [](uint8_t v, uint8_t unit = 5, uint8_t function = 3) {
    Bytes frame;
    WriteFrame(kSessionRtu, 0, unit, Bytes{function, 0x02, 0x00, v}, &frame);
    return frame;
  };
  const Bytes kCut = {0x05, 0x03, 0x02, 0x00};
  const Bytes kFirst = reply(1);
  const Bytes kHead(kFirst.begin(), kFirst.begin() + 3);
  const Bytes kTail(kFirst.begin() + 3, kFirst.end());
  const auto join = base::test::Join;
  const struct {
    const char* name;
    std::vector<base::test::LineStep> steps;  // taken: replies, the last of value `taken`
    uint64_t dropped;
  } kCases[] = {
      {"a stray octet",
       {{{0x10}, 2, 0}, {reply(1), 10, 1}, {join({{0x10}, reply(2)}), 10, 2}}, 2},
      {"a false start",
       {{kFalseStart, 2, 0}, {reply(1), 10, 1}, {join({kFalseStart, reply(2)}), 10, 2}}, 6},
      {"a false start the reply completes", {{join({{0x05, 0x03, 0x01}, reply(1)}), 0, 1}}, 3},
      {"a false start too long for a frame", {{join({{0x05, 0x03, 0xFF}, reply(1)}), 0, 1}}, 3},
      {"a reply cut short", {{kCut, 10, 0}, {reply(1), 10, 1}}, 4},
      {"runs of FFh", {{kFFs, 0, 0}, {reply(1), 10, 1}, {join({kFFs, reply(2)}), 10, 2}}, 60},
      {"random octets",
       {{kRandom, 0, 0}, {reply(1), 10, 1}, {join({kRandom2, reply(2)}), 10, 2}}, 200},
      {"another unit's reply", {{reply(9, 7), 0, 0}, {reply(1), 10, 1}}, 7},
      {"another function's reply", {{reply(9, 5, 4), 0, 0}, {reply(1), 10, 1}}, 7},
      {"a pause within a reply shorter than the silence",
       {{kHead, kRtuGapMs - 1, 0}, {kTail, 10, 1}}, 0},
      {"a silence within a reply", {{kHead, kRtuGapMs, 0}, {kTail, 0, 0}, {reply(1), 10, 1}}, 7},
  };
  port_.character_us = kRtuCharacterUs;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TearDownDevices();
    Connect(kSessionRtu);
    ModbusDevice* a = AddDevice(5);
    CellRecorder* value = Bind(a, "40001");
    NextSent();
    log_.Clear();
    for (const base::test::LineStep& step : c.steps) {
      port_.stream->Feed(step.bytes);
      FakeTicks::Advance(step.then_ms);
      RunTurns(loop_, 3);
      // The reply of the step taken: its value.
      const bool none = value->values.empty() || model::IsNoValue(value->values.back().value);
      EXPECT_EQ(none ? 0.0 : value->values.back().value, step.taken);
    }
    EXPECT_EQ(log_.Count("#RX"), c.steps.back().taken);
    EXPECT_FALSE(log_.Has("Request timeout"));
    port_.Disconnect();  // the rest of the count goes out
    EXPECT_EQ(base::test::DroppedBytesMismatch(log_.lines(), kRtuRefusals, c.dropped, 2), "");
  }
}

// Minutes of random noise on an RTU line polled without pause, 10,000
// octets a minute before and after the replies: every reply is taken, only
// replies are handed on, and the log keeps a line a minute for the noise
// and a count, which together tell every octet dropped.
TEST_F(ModbusSessionTest, AnRtuMasterTellsRandomNoiseInALineAMinute) {
  constexpr int kMinutes = 3;
  port_.character_us = kRtuCharacterUs;
  Connect(kSessionRtu);
  ModbusDevice* a = AddDevice(5);
  CellRecorder* value = Bind(a, "40001");
  std::mt19937 random(9701);
  uint64_t noise = 0;
  log_.Clear();
  // A poll every 200 ms: the next request goes once the silence after a
  // reply has passed.
  const size_t first = port_.sent.size();
  for (int poll = 0; poll < kMinutes * 300; ++poll) {
    FakeTicks::Advance(5);
    ASSERT_TRUE(RunUntil(loop_, [&] { return port_.sent.size() == first + poll + 1; })) << poll;
    Bytes frame;
    const uint8_t v = static_cast<uint8_t>(poll % 200 + 1);
    WriteFrame(kSessionRtu, 0, 5, Bytes{0x03, 0x02, 0x00, v}, &frame);
    const Bytes before = RandomBytes(random, 24), after = RandomBytes(random, 10);
    noise += before.size() + after.size();
    port_.stream->Feed(base::test::Join({before, frame, after}));
    FakeTicks::Advance(195);
    RunTurns(loop_, 3);
    ASSERT_EQ(value->values.back().value, v) << poll;
  }
  EXPECT_EQ(log_.Count("#RX"), kMinutes * 300);
  EXPECT_FALSE(log_.Has("Request timeout"));
  port_.Disconnect();
  // A line and a count a minute, and the count at the end.
  EXPECT_EQ(base::test::DroppedBytesMismatch(log_.lines(), kRtuRefusals, noise, 2 * kMinutes + 1),
            "");
}

TEST_F(ModbusSessionTest, PointsFollowTheDeviceAndLeaveWithIt) {
  Connect(kSessionRtu);
  ModbusDevice* a = AddDevice(5);
  CellRecorder* coil = Bind(a, "1");
  CellRecorder* input = Bind(a, "10003");
  CellRecorder* value = Bind(a, "DOUBLE:30001");
  CellRecorder* byte = Bind(a, "INT8:30005");
  EXPECT_EQ(points_[0]->record().qualifier, model::QUALITY_OFFLINE);  // not served yet
  Sent sent = NextSent();
  EXPECT_EQ(sent.pdu, (Bytes{0x02, 0x00, 0x02, 0x00, 0x01}));
  Answer(sent, {0x02, 0x01, 0x01});
  sent = NextSent();
  EXPECT_EQ(sent.pdu, (Bytes{0x01, 0x00, 0x00, 0x00, 0x01}));
  Answer(sent, {0x01, 0x01, 0x00});
  sent = NextSent();
  EXPECT_EQ(sent.pdu, (Bytes{0x04, 0x00, 0x00, 0x00, 0x05}));
  Answer(sent, {0x04, 0x0A, 0xC0, 0x5E, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0xFE});
  EXPECT_EQ(input->values.back().value, 1.0);
  EXPECT_EQ(coil->values.back().value, 0.0);
  EXPECT_EQ(coil->values.back().qualifier, 0u);
  // Registers arrive big-endian; the first is the least significant word.
  EXPECT_EQ(value->values.back().value,
            DecodeRegisters(kDouble, std::vector<uint16_t>{0xC05E, 0x2000, 0, 0}.data()));
  EXPECT_EQ(byte->values.back().value, -2.0);
  EXPECT_TRUE(log_.Has("Discrete Input 2 = 1"));
  EXPECT_TRUE(log_.Has("Input Register 4 = 12FEh"));

  devices_.clear();
  EXPECT_EQ(coil->closed, 1);
  EXPECT_EQ(value->closed, 1);
  EXPECT_TRUE(port_.devices().empty());
}

// Every value a reply gives (or a failed block marks) carries the moment
// the reply came both as its time and as its collection time: the listener
// takes that for the present instead of reading the clock again.
TEST_F(ModbusSessionTest, TheValuesOfAReplyCarryTheMomentItCame) {
  struct Case {
    const char* name;
    std::vector<const char*> paths;
    Bytes answer;
    uint32_t quality;
  };
  const Case kCases[] = {
      {"holding registers", {"40001", "40002"}, {0x03, 0x04, 0x00, 0x05, 0x00, 0x06}, 0},
      {"coils", {"1", "2"}, {0x01, 0x01, 0x03}, 0},
      {"an exception", {"40001", "40002"}, {0x83, 0x02}, model::QUALITY_BAD},
  };
  Connect(kSessionTcp);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ModbusDevice* device = AddDevice(5);
    std::vector<CellRecorder*> recorders;
    for (const char* path : c.paths) recorders.push_back(Bind(device, path));
    Answer(NextSent(), c.answer);
    ASSERT_FALSE(recorders[0]->values.empty());
    const model::TVQ first = recorders[0]->values.back();
    EXPECT_NE(first.time, 0u);
    for (CellRecorder* recorder : recorders) {
      ASSERT_FALSE(recorder->values.empty());
      const model::TVQ& record = recorder->values.back();
      EXPECT_EQ(record.qualifier, c.quality);
      EXPECT_EQ(record.time, first.time);
      EXPECT_EQ(record.collection_time, record.time);
    }
    TearDownDevices();
  }
}

}  // namespace
}  // namespace devices::modbus
