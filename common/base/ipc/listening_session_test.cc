// The accepting side over real loopback TCP: logins whose credentials are
// answered later, and the cap on connections that have not logged in.
#include "common/base/ipc/listening_session.h"

#include <memory>
#include <string>
#include <vector>

#include "common/base/ipc/session.h"
#include "common/base/ipc/session_packets.h"
#include "common/base/net/tcp_transport.h"
#include "gtest/gtest.h"
#include "testing/comm_test_support.h"
#include "testing/log_recorder.h"
#include "testing/run_until.h"

namespace base {
namespace {

using test::RawClient;
using test::RecordingListener;
using test_support::RunTurns;
using test_support::RunUntil;

// Holds every verdict until the test gives it; takes every login it is then
// asked for.
class HeldLoginHandler : public SessionLoginHandler {
 public:
  void VerifyLogin(const SessionLoginRequest& request, Session&, LoginVerdict done) override {
    verified.push_back(request);
    verdicts.push_back(std::move(done));
  }
  NetError OnLoginRequest(const SessionLoginRequest& request,
                          std::unique_ptr<Session>& child) override {
    accepted.push_back(request.user_name);
    child->SetUser(7, 1);
    child->set_listener(&server_events);
    sessions.push_back(std::move(child));
    return net::OK;
  }
  // Whether the child still waited for it.
  bool Give(size_t index, NetError verdict) {
    LoginVerdict done = std::move(verdicts.at(index));
    return done(verdict);
  }

  std::vector<SessionLoginRequest> verified;
  std::vector<LoginVerdict> verdicts;
  std::vector<std::string> accepted;
  RecordingListener server_events;
  std::vector<std::unique_ptr<Session>> sessions;
};

class ListeningSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Listen(ConnectionCap())); }

  void Listen(const ConnectionCap& cap) {
    listening_ = std::make_unique<ListeningSession>(&handler_);
    listening_->set_logger(&log_);
    listening_->set_connection_cap(cap);
    auto passive = std::make_unique<TcpTransport>(TcpRole::kPassive, "", 0);
    TcpTransport* tcp = passive.get();
    listening_->SetTransport(std::move(passive));
    ASSERT_EQ(listening_->Open(), net::OK);
    port_ = tcp->GetLocalPort();
  }

  // A workstation that has sent its create request.
  std::unique_ptr<Session> Client(const std::string& name, RecordingListener* events) {
    auto client = std::make_unique<Session>();
    client->SetTransport(std::make_unique<TcpTransport>(TcpRole::kActive, "127.0.0.1", port_));
    client->set_listener(events);
    client->set_user_name(name);
    client->set_password("secret");
    EXPECT_EQ(client->Open(), net::OK);
    return client;
  }

  bool VerdictsAsked(size_t count) {
    return RunUntil(loop_, [&] { return handler_.verdicts.size() >= count; });
  }

  MessagePumpLoop loop_;
  test_support::LogRecorder log_;
  HeldLoginHandler handler_;
  std::unique_ptr<ListeningSession> listening_;
  uint16_t port_ = 0;
};

TEST_F(ListeningSessionTest, TheCreateResponseWaitsForTheVerdict) {
  struct Case {
    NetError verdict;
    const char* client_event;
    size_t accepted;  // logins the handler was asked to take
  };
  const Case kCases[] = {
      {net::OK, "opened", 1},
      {net::ERR_NETWORK_ACCESS_DENIED, "closed NETWORK_ACCESS_DENIED", 0},
  };
  size_t asked = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(NetErrorName(c.verdict));
    handler_.accepted.clear();
    RecordingListener events;
    auto client = Client("operator", &events);
    ASSERT_TRUE(VerdictsAsked(++asked));
    EXPECT_EQ(handler_.verified.back().user_name, "operator");
    EXPECT_EQ(handler_.verified.back().password, "secret");
    EXPECT_EQ(handler_.verified.back().peer_address, "127.0.0.1");
    RunTurns(loop_, 20);
    EXPECT_TRUE(events.events.empty());
    EXPECT_TRUE(handler_.accepted.empty());

    EXPECT_TRUE(handler_.Give(asked - 1, c.verdict));
    ASSERT_TRUE(RunUntil(loop_, [&] { return !events.events.empty(); }));
    EXPECT_EQ(events.events.front(), c.client_event);
    EXPECT_EQ(handler_.accepted.size(), c.accepted);
  }
  EXPECT_EQ(listening_->established_count(), 1u);
}

TEST_F(ListeningSessionTest, AVerdictForAChildThatWentAwayDoesNothing) {
  enum Gone { kClientLeft, kSecondRequest, kListenerDestroyed };
  for (Gone gone : {kClientLeft, kSecondRequest, kListenerDestroyed}) {
    SCOPED_TRACE(gone);
    ASSERT_NO_FATAL_FAILURE(Listen(ConnectionCap()));
    handler_.verdicts.clear();
    handler_.accepted.clear();
    RecordingListener events;
    std::unique_ptr<Session> client;
    RawClient raw(port_);
    uint8_t request[kControlPacketBufferSize];
    const uint32_t size = EncodeCreateRequest(request, sizeof request, "operator", "secret", false);
    ASSERT_TRUE(raw.Send(std::vector<uint8_t>(request, request + size)));
    ASSERT_TRUE(VerdictsAsked(1));
    switch (gone) {
      case kClientLeft:
        raw.Close();
        ASSERT_TRUE(RunUntil(loop_, [&] { return listening_->child_count() == 0; }));
        break;
      case kSecondRequest:
        // Not taken while the first is being decided: the child fails.
        ASSERT_TRUE(raw.Send(std::vector<uint8_t>(request, request + size)));
        ASSERT_TRUE(RunUntil(loop_, [&] { return listening_->child_count() == 0; }));
        EXPECT_EQ(log_.Count("Unexpected session message 1 (create request)"), 1);
        log_.Clear();
        break;
      case kListenerDestroyed:
        listening_.reset();
        break;
    }
    // Asked whether it still waits (as a check that waits for its turn is),
    // it says no.
    EXPECT_FALSE(handler_.Give(0, net::OK));
    RunTurns(loop_, 5);
    EXPECT_TRUE(handler_.accepted.empty());
  }
}

TEST_F(ListeningSessionTest, APeersOrderlyCloseIsNoError) {
  enum Close { kConnectionClosed, kCloseRequest };
  uint8_t packet[kControlPacketBufferSize];
  const uint32_t create = EncodeCreateRequest(packet, sizeof packet, "operator", "secret", false);
  const std::vector<uint8_t> create_request(packet, packet + create);
  const uint32_t close = EncodeCloseRequest(packet, sizeof packet);
  const std::vector<uint8_t> close_request(packet, packet + close);
  for (Close how : {kConnectionClosed, kCloseRequest}) {
    SCOPED_TRACE(how);
    log_.Clear();
    RawClient raw(port_);
    ASSERT_TRUE(raw.Send(create_request));
    ASSERT_TRUE(VerdictsAsked(handler_.verdicts.size() + 1));
    handler_.Give(handler_.verdicts.size() - 1, net::OK);
    ASSERT_EQ(handler_.sessions.size(), handler_.verdicts.size());
    // The answer is read: a close with unread bytes would be a reset.
    std::vector<uint8_t> answer;
    ASSERT_TRUE(RunUntil(loop_, [&] { return raw.ReceiveWaiting(&answer) && !answer.empty(); }));
    if (how == kConnectionClosed) {
      // The established child stays, waiting for a restore.
      raw.Close();
      ASSERT_TRUE(RunUntil(loop_, [&] { return log_.Count("Transport closed by the peer") == 1; }));
    } else {
      ASSERT_TRUE(raw.Send(close_request));
      ASSERT_TRUE(RunUntil(loop_, [&] { return log_.Count("Session closed") == 1; }));
      EXPECT_EQ(log_.Count("Close Session request"), 1);
    }
    RunTurns(loop_, 5);
    EXPECT_EQ(log_.Count("error OK"), 0);
    EXPECT_EQ(log_.Count("Fatal error"), 0);
    EXPECT_EQ(log_.Count("Session error"), 0);
  }
}

TEST_F(ListeningSessionTest, CapsConnectionsWithoutALoginInAllAndPerPeer) {
  // At most 3 waiting for a login, 2 of them from one address.
  ASSERT_NO_FATAL_FAILURE(Listen(ConnectionCap(3, 2)));
  auto waiting = [this] { return listening_->connection_cap().waiting(); };
  auto waiting_from = [this](const char* peer) {
    return listening_->connection_cap().waiting_from(peer);
  };
  // A workstation that has logged in holds no place.
  RecordingListener events;
  auto operator_client = Client("operator", &events);
  ASSERT_TRUE(VerdictsAsked(1));
  EXPECT_EQ(waiting_from("127.0.0.1"), 1u);
  handler_.Give(0, net::OK);
  ASSERT_TRUE(RunUntil(loop_, [&] { return events.Heard("opened"); }));
  EXPECT_EQ(waiting(), 0u);

  std::vector<uint8_t> received;
  auto closed = [&](RawClient& raw) {
    return RunUntil(loop_, [&] { return !raw.ReceiveWaiting(&received); });
  };
  auto open = [&](RawClient& raw) {
    RunTurns(loop_, 10);
    return raw.ReceiveWaiting(&received);
  };
  RawClient a1(port_, "127.0.0.1");
  ASSERT_TRUE(RunUntil(loop_, [&] { return waiting() == 1; }));
  RawClient a2(port_, "127.0.0.1");
  ASSERT_TRUE(RunUntil(loop_, [&] { return waiting() == 2; }));
  // Past the address's share: its connection that has waited longest
  // without a login makes room.
  RawClient a3(port_, "127.0.0.1");
  EXPECT_TRUE(closed(a1));
  EXPECT_TRUE(open(a2));
  EXPECT_TRUE(open(a3));
  EXPECT_EQ(waiting_from("127.0.0.1"), 2u);
  RawClient b1(port_, "127.0.0.2");  // another address gets in
  ASSERT_TRUE(RunUntil(loop_, [&] { return waiting() == 3; }));
  // Past the cap in all, from an address with nothing waiting: the oldest
  // idle one of any address.
  RawClient c1(port_, "127.0.0.3");
  EXPECT_TRUE(closed(a2));
  EXPECT_TRUE(open(a3));
  EXPECT_TRUE(open(b1));
  EXPECT_TRUE(open(c1));
  EXPECT_EQ(waiting(), 3u);
  // Reported at the first time the cap was met, not at every one.
  EXPECT_EQ(log_.Count("Too many connections without a login (2 in all, 2 from 127.0.0.1): 1 new "
                       "ones since the last report; 0 idle ones closed to make room"),
            1);
  EXPECT_EQ(log_.Count("Too many connections without a login"), 1);

  // A connection that goes frees its place.
  a3.Close();
  ASSERT_TRUE(RunUntil(loop_, [&] { return waiting() == 2; }));
  RawClient c2(port_, "127.0.0.3");
  ASSERT_TRUE(RunUntil(loop_, [&] { return waiting() == 3; }));
  EXPECT_TRUE(open(b1));
  EXPECT_TRUE(open(c2));
  EXPECT_EQ(listening_->child_count(), 4u);  // the operator's and three waiting
}

TEST_F(ListeningSessionTest, LoginsBeingDecidedAreNeverClosedToMakeRoom) {
  ASSERT_NO_FATAL_FAILURE(Listen(ConnectionCap(2, 2)));
  auto closed = [](const RecordingListener& events) {
    for (const std::string& event : events.events)
      if (event.rfind("closed", 0) == 0) return true;
    return false;
  };
  RecordingListener x_events, y_events;
  auto x = Client("x", &x_events);
  auto y = Client("y", &y_events);
  ASSERT_TRUE(VerdictsAsked(2));
  // Both places hold logins being decided: a new connection is closed.
  std::vector<uint8_t> received;
  RawClient refused(port_, "127.0.0.1");
  EXPECT_TRUE(RunUntil(loop_, [&] { return !refused.ReceiveWaiting(&received); }));
  EXPECT_FALSE(closed(x_events));
  EXPECT_FALSE(closed(y_events));

  // The refusal of x's is held back: its place is idle now, and goes.
  const bool x_first = handler_.verified.at(0).user_name == "x";
  handler_.Give(x_first ? 0 : 1, net::ERR_IO_PENDING);
  RawClient admitted(port_, "127.0.0.1");
  EXPECT_TRUE(RunUntil(loop_, [&] { return closed(x_events); }));
  RunTurns(loop_, 10);
  EXPECT_TRUE(admitted.ReceiveWaiting(&received));
  EXPECT_FALSE(closed(y_events));
  // y's login goes through.
  handler_.Give(x_first ? 1 : 0, net::OK);
  EXPECT_TRUE(RunUntil(loop_, [&] { return y_events.Heard("opened"); }));
}

}  // namespace
}  // namespace base
