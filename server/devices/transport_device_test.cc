#include "server/devices/transport_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "common/base/net/tcp_transport.h"
#include "common/base/net/transport_address.h"
#include "common/base/string_util.h"
#include "server/devices/device_test_support.h"
#include "testing/comm_test_support.h"
#include "testing/fake_ticks.h"
#include "testing/log_recorder.h"
#include "testing/run_until.h"

namespace devices {
namespace {

using test::TestDevice;
using test_support::FakeTicks;
using test_support::RunTurns;
using test_support::RunUntil;

// Frames of 4 bytes.
class FourByteFramer : public base::FrameParser {
 public:
  FourByteFramer() : FrameParser(storage_, sizeof storage_) {}
  std::unique_ptr<base::FrameParser> Clone() const override {
    return std::make_unique<FourByteFramer>();
  }
  bool FrameSize(const uint8_t*, uint32_t, uint32_t* needed) override {
    *needed = 4;
    return true;
  }

 private:
  uint8_t storage_[4];
};

// Writes down its frames; `on_frame` runs inside the frame handling.
class RecordingSession : public TransportSession {
 public:
  RecordingSession(TransportDevice* device, std::unique_ptr<base::Transport> transport)
      : TransportSession(device) {
    Bind(std::make_unique<FourByteFramer>(), std::move(transport));
    ++alive;
  }
  ~RecordingSession() override { --alive; }

  bool IsIdle() const override { return idle; }

  static inline int alive = 0;
  bool idle = false;
  std::vector<std::string> frames;
  std::function<void(RecordingSession*)> on_frame;

 protected:
  void OnFrame(const uint8_t* data, uint32_t size) override {
    if (on_frame) on_frame(this);
    // Still here after the handler closed the session.
    frames.push_back(base::HexDump(data, size));
  }
};

// Connects to the address, or to what `make` gives when it is set.
class TestTransportDevice : public TransportDevice {
 public:
  void Initialize(model::RowRef, const void*) override {
    Disconnect();
    Connect();
  }
  double Property(uint32_t id) const { return FindProperty(id)->value; }
  RecordingSession* session() const { return last_session; }

  std::string address;
  std::function<std::unique_ptr<base::Transport>()> make;
  RecordingSession* last_session = nullptr;

 protected:
  std::unique_ptr<base::Transport> CreateTransport() override {
    if (make) return make();
    return base::TransportAddress::Parse(address).CreateTransport();
  }
  std::unique_ptr<TransportSession> CreateSession(
      std::unique_ptr<base::Transport> transport) override {
    auto session = std::make_unique<RecordingSession>(this, std::move(transport));
    last_session = session.get();
    return session;
  }
};

class TransportDeviceTest : public ::testing::Test {
 protected:
  TransportDeviceTest() { device_.set_logger(&log_); }

  FakeTicks clock_;  // before the loop
  base::IoMessageLoop loop_;
  base::test::RecordingListener peer_events_;
  test_support::LogRecorder log_;
  TestTransportDevice device_;
};

TEST_F(TransportDeviceTest, ReconnectsFiveSecondsAfterThePeerCloses) {
  base::TcpTransport listener(base::TcpRole::kPassive, "", 0);
  listener.set_listener(&peer_events_);
  ASSERT_EQ(listener.Open(), base::net::OK);
  device_.address = base::StringPrintf("TCP;Active;Host=127.0.0.1;Port=%u",
                                       listener.GetLocalPort());
  device_.Initialize({}, nullptr);
  EXPECT_EQ(device_.Property(kPropertyConns), 1.0);
  ASSERT_TRUE(RunUntil(loop_, [&] {
    return device_.session_count() == 1 && peer_events_.accepted.size() == 1;
  }));
  EXPECT_TRUE(device_.online());
  EXPECT_EQ(device_.transport(), nullptr);
  EXPECT_EQ(device_.Property(kPropertyActConns), 1.0);
  EXPECT_TRUE(log_.Has("Connecting transport Active TCP 127.0.0.1:"));
  EXPECT_TRUE(log_.Has("Transport connected"));

  // A peer that says nothing keeps the connection: the connect timeout
  // covers only the time until it opened.
  FakeTicks::Advance(2000);
  RunTurns(loop_, 5);
  EXPECT_FALSE(log_.Has("Transport connection timeout"));
  EXPECT_EQ(device_.session_count(), 1u);

  // Frames both ways are logged and counted.
  base::Transport* peer = peer_events_.accepted[0].get();
  const uint8_t two_frames[] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(peer->Write(two_frames, sizeof two_frames), 8);
  ASSERT_TRUE(RunUntil(loop_, [&] { return device_.Property(kPropertyMsgIn) == 2.0; }));
  EXPECT_EQ(device_.Property(kPropertyByteIn), 8.0);
  EXPECT_EQ(device_.session()->frames, (std::vector<std::string>{"01 02 03 04", "05 06 07 08"}));
  EXPECT_TRUE(log_.Has("] #RX: 01 02 03 04 (4 bytes)"));
  const uint8_t out[] = {0xAB, 0xCD};
  device_.session()->Send(out, sizeof out);
  EXPECT_EQ(device_.Property(kPropertyMsgOut), 1.0);
  EXPECT_EQ(device_.Property(kPropertyByteOut), 2.0);
  EXPECT_TRUE(log_.Has("] $TX: AB CD (2 bytes)"));
  std::vector<uint8_t> received(2);
  ASSERT_TRUE(RunUntil(loop_, [&] { return peer->Read(received.data(), 2) == 2; }));
  EXPECT_EQ(received, (std::vector<uint8_t>{0xAB, 0xCD}));

  // From now on the peer accepts and closes at once.
  peer_events_.on_accepted = [](std::unique_ptr<base::Transport>& accepted) { accepted.reset(); };
  peer_events_.accepted.clear();
  ASSERT_TRUE(RunUntil(loop_, [&] { return device_.session_count() == 0; }));
  EXPECT_FALSE(device_.online());
  EXPECT_EQ(device_.Property(kPropertyActConns), 0.0);
  EXPECT_TRUE(log_.Has("disconnected by remote request"));
  EXPECT_TRUE(log_.Has("Transport connection closed"));
  EXPECT_TRUE(log_.Has("Transport will be reconnected in 5 seconds"));
  // The closed session goes once its call chain is over.
  ASSERT_TRUE(RunUntil(loop_, [] { return RecordingSession::alive == 0; }));

  // Nothing before 5 s.
  FakeTicks::Advance(4999);
  RunTurns(loop_, 5);
  EXPECT_EQ(device_.Property(kPropertyConns), 1.0);
  FakeTicks::Advance(1);
  ASSERT_TRUE(RunUntil(loop_, [&] { return device_.Property(kPropertyConns) == 2.0; }));
  // Connected, closed by the peer, waiting again; the counters keep growing.
  ASSERT_TRUE(RunUntil(loop_, [&] {
    return log_.Count("Transport will be reconnected in 5 seconds") == 2;
  }));
  EXPECT_EQ(device_.session_count(), 0u);
  EXPECT_FALSE(device_.online());
  EXPECT_EQ(device_.Property(kPropertyMsgIn), 2.0);
  FakeTicks::Advance(5000);
  ASSERT_TRUE(RunUntil(loop_, [&] { return device_.Property(kPropertyConns) == 3.0; }));
  EXPECT_EQ(log_.Count("Transport connected"), 3);
}

// A transport of the test's making: message-oriented, open at once or
// later, or failing to open.
class FakeTransport : public base::Transport {
 public:
  FakeTransport(bool active, bool opens_at_once, base::NetError open_error = base::net::OK)
      : Transport(active), opens_at_once_(opens_at_once), open_error_(open_error) {}
  base::NetError Open() override {
    if (open_error_ != base::net::OK) return open_error_;
    open_ = true;
    if (opens_at_once_ && listener_) listener_->OnOpened();
    return base::net::OK;
  }
  void Close() override { open_ = false; }
  int Read(uint8_t*, uint32_t) override { return 0; }
  int Write(const uint8_t*, uint32_t size) override { return static_cast<int>(size); }
  std::string GetName() const override { return "FAKE"; }
  bool IsMessageOriented() const override { return true; }

  // The peer's side.
  void Deliver(const uint8_t* data, uint32_t size) {
    if (listener_) listener_->OnData(data, size);
  }
  void Drop(base::NetError error) {
    open_ = false;
    if (listener_) listener_->OnClosed(error);
  }
  base::NetError Accept(std::unique_ptr<base::Transport> connection) {
    return listener_ ? listener_->OnAccepted(connection) : base::net::ERR_FAILED;
  }

 private:
  bool opens_at_once_;
  base::NetError open_error_;
};

TEST_F(TransportDeviceTest, TransportsThatOpenInsideOpen) {
  struct Case {
    const char* what;
    bool active;
    bool session;  // the device has a session once Connect returns
  };
  const Case kCases[] = {
      {"active: a connection at once", true, true},
      {"passive: listening at once", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TestTransportDevice device;
    test_support::LogRecorder log;
    device.set_logger(&log);
    device.make = [&] { return std::make_unique<FakeTransport>(c.active, true); };
    device.Connect();
    EXPECT_EQ(device.session_count(), c.session ? 1u : 0u);
    EXPECT_EQ(device.online(), c.session);
    EXPECT_EQ(device.transport() != nullptr, !c.session);
    EXPECT_TRUE(log.Has("Transport connected"));
    // The connect timer stopped when it opened.
    FakeTicks::Advance(10000);
    RunTurns(loop_, 5);
    EXPECT_FALSE(log.Has("Transport connection timeout"));
    EXPECT_EQ(device.Property(kPropertyConns), 1.0);
  }
}

TEST_F(TransportDeviceTest, ListenerKeepsListeningAcrossSessions) {
  device_.make = [] { return std::make_unique<FakeTransport>(false, true); };
  device_.Connect();
  auto* listening = static_cast<FakeTransport*>(device_.transport());
  ASSERT_NE(listening, nullptr);

  auto first = std::make_unique<FakeTransport>(true, false);
  auto second = std::make_unique<FakeTransport>(true, false);
  FakeTransport* first_peer = first.get();
  FakeTransport* second_peer = second.get();
  EXPECT_EQ(listening->Accept(std::move(first)), base::net::OK);
  RecordingSession* first_session = device_.session();
  EXPECT_EQ(listening->Accept(std::move(second)), base::net::OK);
  EXPECT_EQ(log_.Count("Transport connection accepted"), 2);
  EXPECT_EQ(device_.Property(kPropertyActConns), 2.0);
  EXPECT_TRUE(device_.online());

  // A device linked to the first session is online while the link lasts.
  TestDevice behind;
  new DeviceLink(&behind, first_session);  // the session owns it
  EXPECT_TRUE(behind.online());
  EXPECT_THROW(DeviceLink(&behind, first_session), std::logic_error);

  // The first session ends from inside its own frame handling.
  first_session->on_frame = [this](RecordingSession* s) { device_.SessionClosed(s); };
  const uint8_t frame[] = {1, 2, 3, 4};
  first_peer->Deliver(frame, sizeof frame);
  EXPECT_EQ(first_session->frames.size(), 1u);
  EXPECT_TRUE(device_.online());  // one session is left
  EXPECT_EQ(device_.Property(kPropertyActConns), 1.0);
  // Closing it again, as its transport might, is passed over.
  device_.SessionClosed(first_session);
  ASSERT_TRUE(RunUntil(loop_, [] { return RecordingSession::alive == 1; }));
  EXPECT_FALSE(behind.online());  // its link went with the session

  second_peer->Drop(base::net::ERR_CONNECTION_RESET);
  EXPECT_TRUE(log_.Has("disconnected per error"));
  EXPECT_FALSE(device_.online());
  EXPECT_EQ(device_.Property(kPropertyActConns), 0.0);
  // The listener is still held and listening: nothing to reconnect.
  EXPECT_EQ(device_.transport(), listening);
  EXPECT_FALSE(log_.Has("Transport will be reconnected"));
  ASSERT_TRUE(RunUntil(loop_, [] { return RecordingSession::alive == 0; }));
}

TEST_F(TransportDeviceTest, FailuresRetryAtTheirPeriods) {
  // A transport that cannot be made: retried at the connect timeout.
  device_.make = []() -> std::unique_ptr<base::Transport> {
    throw std::runtime_error("bad address");
  };
  device_.Connect();
  EXPECT_TRUE(log_.Has("Create transport error - bad address"));
  FakeTicks::Advance(999);
  RunTurns(loop_, 5);
  EXPECT_EQ(device_.Property(kPropertyConns), 1.0);
  FakeTicks::Advance(1);
  ASSERT_TRUE(RunUntil(loop_, [&] { return device_.Property(kPropertyConns) == 2.0; }));
  EXPECT_FALSE(log_.Has("Transport will be reconnected"));

  // A transport that fails to open: retried 5 s later.
  log_.Clear();
  device_.make = [] { return std::make_unique<FakeTransport>(true, false, base::net::ERR_FAILED); };
  device_.Initialize({}, nullptr);
  EXPECT_TRUE(log_.Has("Transport connect error FAILED"));
  EXPECT_TRUE(log_.Has("Transport will be reconnected in 5 seconds"));
  const double attempts = device_.Property(kPropertyConns);
  FakeTicks::Advance(4000);
  RunTurns(loop_, 5);
  EXPECT_EQ(device_.Property(kPropertyConns), attempts);
  FakeTicks::Advance(1000);
  ASSERT_TRUE(RunUntil(loop_, [&] { return device_.Property(kPropertyConns) == attempts + 1; }));

  // A connection that does not open in time is made anew.
  log_.Clear();
  device_.make = [] { return std::make_unique<FakeTransport>(true, false); };
  device_.Initialize({}, nullptr);
  FakeTicks::Advance(1000);
  ASSERT_TRUE(RunUntil(loop_, [&] { return log_.Has("Transport connection timeout"); }));
  EXPECT_EQ(device_.Property(kPropertyConns), attempts + 3);
}

// The listener serves a bounded number of connections: a new one takes the
// place of the oldest idle one, and is refused when none is idle.
TEST_F(TransportDeviceTest, ListenerBoundsItsConnections) {
  device_.make = [] { return std::make_unique<FakeTransport>(false, true); };
  device_.set_max_accepted_sessions(3);
  device_.Connect();
  auto* listening = static_cast<FakeTransport*>(device_.transport());
  ASSERT_NE(listening, nullptr);
  auto accept = [&](bool idle) {
    const base::NetError result = listening->Accept(std::make_unique<FakeTransport>(true, false));
    if (result == base::net::OK) device_.session()->idle = idle;
    return result;
  };
  ASSERT_EQ(accept(false), base::net::OK);
  ASSERT_EQ(accept(true), base::net::OK);
  RecordingSession* oldest_idle = device_.session();
  ASSERT_EQ(accept(true), base::net::OK);
  RecordingSession* newer_idle = device_.session();
  EXPECT_EQ(RecordingSession::alive, 3);

  // Full: the oldest idle connection goes for the new one.
  EXPECT_EQ(accept(false), base::net::OK);
  EXPECT_EQ(device_.session_count(), 3u);
  EXPECT_TRUE(log_.Has(base::StringPrintf("Transport connection [%u] closed for a new one",
                                          oldest_idle->id())));
  EXPECT_EQ(device_.Property(kPropertyActConns), 3.0);
  newer_idle->idle = false;

  // Full and none idle: refused, with a line each, and nothing else changes.
  EXPECT_EQ(accept(false), base::net::ERR_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(accept(false), base::net::ERR_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(log_.Count("Transport connection refused"), 2);
  EXPECT_EQ(log_.Count("Transport connection accepted"), 4);
  EXPECT_EQ(device_.session_count(), 3u);
  EXPECT_TRUE(device_.online());
  ASSERT_TRUE(RunUntil(loop_, [] { return RecordingSession::alive == 3; }));
  device_.Disconnect();
  ASSERT_TRUE(RunUntil(loop_, [] { return RecordingSession::alive == 0; }));
}

}  // namespace
}  // namespace devices
