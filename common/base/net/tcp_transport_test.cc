#include "common/base/net/tcp_transport.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "testing/comm_test_support.h"
#include "common/base/net/stream_transport.h"
#include "gtest/gtest.h"
#include "testing/log_recorder.h"
#include "testing/run_until.h"

namespace base {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Join;
using test::Packet;
using test::RawClient;
using test::RecordingListener;
using test_support::RunTurns;
using test_support::RunUntil;

std::unique_ptr<StreamTransportAdapter> Framed(std::unique_ptr<Transport> stream) {
  return std::make_unique<StreamTransportAdapter>(std::move(stream),
                                                  std::make_unique<PacketFramer>());
}

// A loop, the main logger's lines, and a listening transport on a port the
// kernel picked, whose accepted connections are framed with PacketFramer and
// reported to `server`.
class TcpTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listening_.set_listener(&listen_events_);
    listen_events_.on_accepted = [this](std::unique_ptr<Transport>& transport) {
      accepted_ = Framed(std::move(transport));
      accepted_->set_listener(&server_);
    };
    ASSERT_EQ(listening_.Open(), net::OK);
    port_ = listening_.GetLocalPort();
    ASSERT_NE(port_, 0);
  }

  // A framed client connection to the listener, open, with its server side.
  std::unique_ptr<StreamTransportAdapter> Connect(RecordingListener* events) {
    auto client = Framed(std::make_unique<TcpTransport>(TcpRole::kActive, "127.0.0.1", port_));
    client->set_listener(events);
    accepted_.reset();
    EXPECT_EQ(client->Open(), net::OK);
    EXPECT_TRUE(RunUntil(loop_, [&] { return events->Heard("opened") && accepted_; }));
    return client;
  }

  MessagePumpLoop loop_;
  test_support::MainLogRecorder log_;
  TcpTransport listening_{TcpRole::kPassive, "", 0};
  RecordingListener listen_events_;
  uint16_t port_ = 0;
  std::unique_ptr<StreamTransportAdapter> accepted_;
  RecordingListener server_;
};

TEST_F(TcpTransportTest, ConnectsAndLogsEveryStateChange) {
  struct Case {
    const char* host;
    std::vector<std::string> lines;  // in this order, among others
  };
  const Case kCases[] = {
      {"localhost",
       {"created", "state changed from CLOSED to IDLE", "is resolving host localhost",
        "state changed from IDLE to RESOLVING", "resolved",
        "state changed from RESOLVING to CONNECTING", "is connecting to 127.0.0.1:",
        "connected", "state changed from CONNECTING to CONNECTED"}},
      {"127.0.0.1",
       {"created", "state changed from CLOSED to IDLE", "state changed from IDLE to CONNECTING",
        "is connecting to 127.0.0.1:", "connected",
        "state changed from CONNECTING to CONNECTED"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.host);
    size_t first_line = log_.lines().size();
    RecordingListener events;
    TcpTransport client(TcpRole::kActive, c.host, port_);
    client.set_listener(&events);
    accepted_.reset();
    ASSERT_EQ(client.Open(), net::OK);
    EXPECT_FALSE(client.is_open());
    ASSERT_TRUE(RunUntil(loop_, [&] { return events.Heard("opened") && accepted_; }));
    EXPECT_TRUE(client.is_open());
    EXPECT_EQ(events.events, std::vector<std::string>{"opened"});
    EXPECT_EQ(client.socket()->state(), Socket::State::kConnected);
    // Closing never waits for unsent bytes.
    linger lingering{};
    socklen_t size = sizeof lingering;
    ASSERT_EQ(getsockopt(client.socket()->handle(), SOL_SOCKET, SO_LINGER, &lingering, &size), 0);
    EXPECT_EQ(lingering.l_onoff, 0);

    std::string prefix = "Socket " + std::to_string(client.socket()->handle()) + " ";
    std::vector<std::string> lines = log_.lines();
    size_t at = first_line;
    for (const std::string& expected : c.lines) {
      while (at < lines.size() && lines[at].rfind(prefix + expected, 0) != 0) ++at;
      EXPECT_LT(at, lines.size()) << "missing in order: " << expected;
    }
    bool resolved = false;
    for (size_t i = first_line; i < lines.size(); ++i)
      resolved = resolved || lines[i].find("RESOLVING") != std::string::npos;
    EXPECT_EQ(resolved, std::string(c.host) == "localhost");

    EXPECT_EQ(client.GetName(), "Active TCP " + std::string(c.host) + ":" + std::to_string(port_));
    uint16_t client_port = client.GetLocalPort();
    EXPECT_EQ(accepted_->GetName(), "MSG:TCP 127.0.0.1:" + std::to_string(client_port));
    EXPECT_EQ(accepted_->stream()->GetPeerAddress(), "127.0.0.1");
    EXPECT_TRUE(accepted_->IsLocalPeer());
    EXPECT_TRUE(accepted_->is_active());
    EXPECT_FALSE(listening_.is_active());
    EXPECT_EQ(listening_.GetName(), "TCP");
    EXPECT_EQ(listening_.GetPeerAddress(), "");
    EXPECT_FALSE(listening_.IsLocalPeer());
  }
}

TEST_F(TcpTransportTest, FailedConnectIsReportedClosed) {
  uint16_t free_port;
  {
    TcpTransport probe(TcpRole::kPassive, "", 0);
    ASSERT_EQ(probe.Open(), net::OK);
    free_port = probe.GetLocalPort();
  }
  struct Case {
    const char* host;
    const char* event;
    const char* line;
  };
  // A name that the resolver refuses before asking any name server.
  const Case kCases[] = {
      {"127.0.0.1", "closed CONNECTION_REFUSED", " connect error CONNECTION_REFUSED"},
      {"bad host!", "closed NAME_NOT_RESOLVED", " resolution error NAME_NOT_RESOLVED"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.host);
    RecordingListener events;
    TcpTransport client(TcpRole::kActive, c.host, free_port);
    client.set_listener(&events);
    ASSERT_EQ(client.Open(), net::OK);
    int handle = client.socket()->handle();
    ASSERT_TRUE(RunUntil(loop_, [&] { return !events.events.empty(); }));
    EXPECT_EQ(events.events, std::vector<std::string>{c.event});
    EXPECT_FALSE(client.is_open());
    EXPECT_EQ(client.socket(), nullptr);
    std::string prefix = "Socket " + std::to_string(handle);
    EXPECT_EQ(log_.Count(prefix + c.line), 1);
    uint8_t byte = 0;
    EXPECT_EQ(client.Write(&byte, 1), net::ERR_INVALID_HANDLE);
  }
}

TEST_F(TcpTransportTest, PeerThatGoesAwayIsReportedClosedAfterItsData) {
  struct Case {
    const char* what;
    bool reset;  // the peer aborts the connection, else closes it in order
    std::vector<std::string> events;
  };
  const Case kCases[] = {
      {"data, then an orderly close", false,
       {"data 03 00 6F 6E 65", "data 03 00 74 77 6F", "closed OK"}},
      {"an aborted connection", true, {"closed CONNECTION_RESET"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    server_.events.clear();
    accepted_.reset();
    RawClient peer(port_);
    ASSERT_TRUE(peer.connected());
    if (c.reset) {
      linger abort{1, 0};
      ASSERT_EQ(setsockopt(peer.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
      ASSERT_TRUE(RunUntil(loop_, [&] { return accepted_ != nullptr; }));
    } else {
      ASSERT_TRUE(peer.Send(Join({Packet("one"), Packet("two")})));
    }
    peer.Close();
    ASSERT_TRUE(RunUntil(loop_, [&] { return server_.Heard(c.events.back()); }));
    EXPECT_EQ(server_.events, c.events);
    EXPECT_FALSE(accepted_->is_open());
  }
}

TEST_F(TcpTransportTest, PortInUseAndTheAddressReusedAtOnce) {
  TcpTransport second(TcpRole::kPassive, "", port_);
  RecordingListener events;
  second.set_listener(&events);
  EXPECT_EQ(second.Open(), net::ERR_ADDRESS_IN_USE);
  EXPECT_FALSE(second.is_open());
  EXPECT_TRUE(events.events.empty());
  EXPECT_EQ(log_.Count(" bind error ADDRESS_IN_USE"), 1);

  // The server side closes first, so its end of the connection lingers in
  // TIME_WAIT; a new listener still gets the port at once.
  RecordingListener client_events;
  auto client = Connect(&client_events);
  accepted_->Close();
  ASSERT_TRUE(RunUntil(loop_, [&] { return client_events.Heard("closed OK"); }));
  listening_.Close();
  TcpTransport again(TcpRole::kPassive, "", port_);
  EXPECT_EQ(again.Open(), net::OK);
}

TEST_F(TcpTransportTest, NewSocketOnAClosedOnesDescriptorGetsNoStaleEvents) {
  RecordingListener old_events;
  auto old_client = Connect(&old_events);
  auto* old_tcp = static_cast<TcpTransport*>(old_client->stream());
  int old_handle = old_tcp->socket()->handle();
  // Bytes for the old socket; the loop collects its readiness but has not
  // handled it yet when the socket goes and a new one takes its number.
  ASSERT_EQ(accepted_->Write(Packet("stale").data(), 7), 7);
  loop_.Wait(2000);
  old_client.reset();

  RecordingListener events;
  TcpTransport client(TcpRole::kActive, "127.0.0.1", port_);
  client.set_listener(&events);
  ASSERT_EQ(client.Open(), net::OK);
  ASSERT_EQ(client.socket()->handle(), old_handle);
  ASSERT_TRUE(RunUntil(loop_, [&] { return events.Heard("opened"); }));
  RunTurns(loop_, 20);
  EXPECT_EQ(events.events, std::vector<std::string>{"opened"});
  EXPECT_TRUE(old_events.AllData().empty());
}

TEST_F(TcpTransportTest, ListenerMayCloseOrDeleteTheTransportInsideItsCalls) {
  for (const test::ReentryCase& c : test::kReentryCases) {
    SCOPED_TRACE(c.what);
    RecordingListener events;
    auto client = Connect(&events);
    test::ActInside(c, &events, &client);
    if (c.in_data) {
      // Two packets in one segment: the second is never delivered.
      Bytes two = Join({Packet("1"), Packet("2")});
      ASSERT_EQ(accepted_->Write(two.data(), 6), 6);
    } else {
      accepted_->Close();
    }
    ASSERT_TRUE(RunUntil(loop_, [&] { return events.events.size() > 1; }));
    RunTurns(loop_, 10);
    EXPECT_EQ(events.events.size(), 2u);  // "opened" and the one handled
    EXPECT_EQ(client == nullptr, c.destroy);
  }
}

TEST_F(TcpTransportTest, WritesTheSystemCannotTakeAreHeldBackInOrder) {
  RecordingListener events;
  auto client = Connect(&events);
  auto* tcp = static_cast<TcpTransport*>(client->stream());
  // Without turns of the loop the server reads nothing, so the system's
  // buffers fill and the rest waits in the transport.
  const std::string body(4000, 'p');
  uint32_t sent = 0;
  int held_after = -1;
  while (held_after < 0 || sent < static_cast<uint32_t>(held_after) + 50) {
    Bytes packet = Packet(body);
    StoreLE32(packet.data() + 2, sent);
    ASSERT_EQ(client->Write(packet.data(), static_cast<uint32_t>(packet.size())),
              static_cast<int>(packet.size()));
    ++sent;
    if (held_after < 0 && tcp->socket()->pending_output() > 0) held_after = static_cast<int>(sent);
    ASSERT_LT(sent, 100000u) << "the system never stopped taking bytes";
  }
  uint32_t received = 0;
  bool in_order = true;
  server_.on_data = [&](const uint8_t* data, uint32_t size) {
    in_order = in_order && size == body.size() + 2 && LoadLE32(data + 2) == received;
    ++received;
  };
  ASSERT_TRUE(RunUntil(loop_, [&] { return received == sent; }, 20000));
  EXPECT_TRUE(in_order);
  EXPECT_EQ(tcp->socket()->pending_output(), 0u);
}

TEST_F(TcpTransportTest, OutputPastTheBoundFailsTheConnection) {
  RecordingListener events;
  auto client = Connect(&events);
  auto* tcp = static_cast<TcpTransport*>(client->stream());
  Bytes packet = Packet(std::string(4000, 'o'));
  int result = 0;
  for (int i = 0; i < 100000 && result >= 0; ++i)
    result = client->Write(packet.data(), static_cast<uint32_t>(packet.size()));
  EXPECT_EQ(result, net::ERR_INSUFFICIENT_RESOURCES);
  EXPECT_LE(tcp->socket()->pending_output(), Socket::kOutputLimit);
  // Nothing more is taken, and the connection is reported closed.
  EXPECT_EQ(client->Write(packet.data(), 2), net::ERR_INSUFFICIENT_RESOURCES);
  ASSERT_TRUE(RunUntil(loop_, [&] { return !client->is_open(); }));
  EXPECT_EQ(events.events.back(), "closed INSUFFICIENT_RESOURCES");
}

TEST_F(TcpTransportTest, ListenerWaitsWhileOutOfDescriptors) {
  // One connection taken and kept, as a server under a flood keeps them:
  // the pause then runs the retry timer's code for the first time (a
  // socket's close would have run it), and the debug build's
  // UndefinedBehaviorSanitizer checks a dynamic type on first use with a
  // pipe, which it can make only from the listener's reserve.
  RawClient first(port_);
  ASSERT_TRUE(RunUntil(loop_, [&] { return listen_events_.Heard("accepted"); }));
  listen_events_.events.clear();
  RawClient peer(port_);  // queued; the loop has not accepted it yet
  ASSERT_TRUE(peer.connected());
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  {
    // The lowest free descriptor number becomes the limit: nothing more can
    // be opened until the limit is put back, whatever happens in between.
    std::unique_ptr<rlimit, void (*)(rlimit*)> restore(&saved, [](rlimit* limit) {
      setrlimit(RLIMIT_NOFILE, limit);
    });
    int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    RunTurns(loop_, 30);
    // The listener's reserve went back to the process for the pause.
    int spare = dup(0);
    EXPECT_GE(spare, 0);
    if (spare >= 0) close(spare);
  }
  // One try, then a pause: not one try per turn.
  EXPECT_EQ(log_.Count(" accept error INSUFFICIENT_RESOURCES"), 1);
  EXPECT_FALSE(listen_events_.Heard("accepted"));
  EXPECT_TRUE(RunUntil(loop_, [&] { return listen_events_.Heard("accepted"); }));
}

TEST_F(TcpTransportTest, ClosingWhileResolvingCancelsTheLookup) {
  RecordingListener events;
  auto client = std::make_unique<TcpTransport>(TcpRole::kActive, "localhost", port_);
  client->set_listener(&events);
  ASSERT_EQ(client->Open(), net::OK);
  EXPECT_EQ(client->socket()->state(), Socket::State::kResolving);
  client.reset();
  RecordingListener reopened;
  TcpTransport other(TcpRole::kActive, "localhost", port_);
  other.set_listener(&reopened);
  ASSERT_EQ(other.Open(), net::OK);
  other.Close();
  ASSERT_EQ(other.Open(), net::OK);
  ASSERT_TRUE(RunUntil(loop_, [&] { return reopened.Heard("opened"); }));
  RunTurns(loop_, 20);
  EXPECT_TRUE(events.events.empty());
  EXPECT_EQ(reopened.events, std::vector<std::string>{"opened"});
}

TEST_F(TcpTransportTest, DefaultListenerRefusesAcceptedConnections) {
  TransportListener refuses;
  listening_.set_listener(&refuses);
  RawClient peer(port_);
  ASSERT_TRUE(peer.connected());
  Bytes received;
  EXPECT_TRUE(RunUntil(loop_, [&] { return !peer.ReceiveWaiting(&received); }));
  EXPECT_TRUE(received.empty());
}

}  // namespace
}  // namespace base
