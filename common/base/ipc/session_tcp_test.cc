// Sessions over real loopback TCP, with a relay in the middle that the test
// can cut while traffic flows.
#include <memory>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/ipc/listening_session.h"
#include "common/base/ipc/session.h"
#include "testing/session_test_support.h"
#include "common/base/net/tcp_transport.h"
#include "gtest/gtest.h"
#include "testing/run_until.h"

namespace base {
namespace {

using test::Bytes;
using test_support::RunUntil;

// A TCP relay on loopback: every connection it accepts is joined to a new
// connection to the target port, and bytes are copied both ways. Cut closes
// every joined pair at once, losing what was on its way.
class TestProxy : public TransportListener {
 public:
  explicit TestProxy(uint16_t target_port) : target_port_(target_port) {
    listening_.set_listener(this);
    EXPECT_EQ(listening_.Open(), net::OK);
  }

  uint16_t port() const { return listening_.GetLocalPort(); }
  size_t connections() const { return accepted_; }
  void Cut() { links_.clear(); }

 private:
  // One accepted connection and its connection to the target.
  class Link {
   public:
    Link(std::unique_ptr<Transport> accepted, uint16_t target_port) {
      ends_[0] = std::move(accepted);
      ends_[1] = std::make_unique<TcpTransport>(TcpRole::kActive, "127.0.0.1", target_port);
      for (int side = 0; side < 2; ++side) {
        sides_[side].link = this;
        sides_[side].side = side;
        ends_[side]->set_listener(&sides_[side]);
      }
      ends_[1]->Open();
    }

   private:
    struct Side : TransportListener {
      void OnOpened() override { link->Forward(1 - side); }
      void OnReadable() override { link->Relay(side); }
      void OnClosed(NetError) override { link->Shut(); }
      Link* link = nullptr;
      int side = 0;
    };

    void Relay(int from) {
      uint8_t buffer[4096];
      for (;;) {
        int n = ends_[from]->Read(buffer, sizeof buffer);
        if (n <= 0) break;
        pending_[from].insert(pending_[from].end(), buffer, buffer + n);
      }
      Forward(from);
    }
    void Forward(int from) {
      Transport* to = ends_[1 - from].get();
      if (pending_[from].empty() || !to->is_open()) return;
      to->Write(pending_[from].data(), static_cast<uint32_t>(pending_[from].size()));
      pending_[from].clear();
    }
    void Shut() {
      ends_[0]->Close();
      ends_[1]->Close();
    }

    std::unique_ptr<Transport> ends_[2];
    Side sides_[2];
    Bytes pending_[2];  // read from one side, waiting for the other to open
  };

  NetError OnAccepted(std::unique_ptr<Transport>& transport) override {
    ++accepted_;
    links_.push_back(std::make_unique<Link>(std::move(transport), target_port_));
    return net::OK;
  }

  uint16_t target_port_;
  TcpTransport listening_{TcpRole::kPassive, "", 0};
  std::vector<std::unique_ptr<Link>> links_;
  size_t accepted_ = 0;
};

// Whole messages, each carrying its number in its first 4 bytes.
class NumberedSink : public TransportListener {
 public:
  void OnOpened() override { opened = true; }
  void OnData(const uint8_t* data, uint32_t size) override {
    numbers.push_back(size >= 4 ? LoadLE32(data) : ~0u);
    sizes.push_back(size);
  }
  void OnClosed(NetError error) override { closed.push_back(error); }
  bool opened = false;
  std::vector<uint32_t> numbers;
  std::vector<uint32_t> sizes;
  std::vector<NetError> closed;
};

class CountingRecovery : public SessionRecoveryObserver {
 public:
  void OnSessionRecovered() override { ++recovered; }
  void OnRecoverableError(NetError) override { ++errors; }
  int recovered = 0;
  int errors = 0;
};

Bytes Numbered(uint32_t number) {
  Bytes message(4 + (number * 397) % 2500, static_cast<uint8_t>(number));
  StoreLE32(message.data(), number);
  return message;
}

std::vector<uint32_t> Sequence(uint32_t count) {
  std::vector<uint32_t> numbers(count);
  for (uint32_t i = 0; i < count; ++i) numbers[i] = i;
  return numbers;
}

TEST(SessionOverTcpTest, EveryMessageArrivesOnceAndInOrderAcrossABrokenConnection) {
  test::ScopedFakeTicks clock;
  MessagePumpLoop loop;
  NumberedSink at_server;
  NumberedSink at_client;
  CountingRecovery recovery;
  test::FakeLoginHandler login;
  login.listener = &at_server;
  ListeningSession listening(&login);
  auto passive = std::make_unique<TcpTransport>(TcpRole::kPassive, "", 0);
  TcpTransport* server_port = passive.get();
  listening.SetTransport(std::move(passive));
  ASSERT_EQ(listening.Open(), net::OK);
  TestProxy proxy(server_port->GetLocalPort());

  Session client;
  client.SetTransport(std::make_unique<TcpTransport>(TcpRole::kActive, "127.0.0.1", proxy.port()));
  client.set_listener(&at_client);
  client.set_recovery_observer(&recovery);
  client.set_user_name("operator");
  ASSERT_EQ(client.Open(), net::OK);
  ASSERT_TRUE(RunUntil(loop, [&] { return at_client.opened; }));
  ASSERT_EQ(login.sessions.size(), 1u);
  Session* server = login.sessions[0].get();
  EXPECT_EQ(client.session_id(), server->session_id());

  // Both sides send a few messages per turn while time moves 10 ms a turn,
  // so acknowledgements flow; the relay is cut after the server has taken
  // a third of what the client sends.
  constexpr uint32_t kCount = 300;
  uint32_t sent = 0;
  bool cut = false;
  auto traffic = [&] {
    clock.Advance(10);
    for (int i = 0; i < 3 && sent < kCount; ++i, ++sent) {
      Bytes message = Numbered(sent);
      EXPECT_EQ(client.Send(message.data(), static_cast<uint32_t>(message.size())), net::OK);
      EXPECT_EQ(server->Send(message.data(), static_cast<uint32_t>(message.size())), net::OK);
    }
    if (!cut && at_server.numbers.size() >= kCount / 3) {
      proxy.Cut();
      cut = true;
    }
    return at_server.numbers.size() == kCount && at_client.numbers.size() == kCount;
  };
  ASSERT_TRUE(RunUntil(loop, traffic, 20000))
      << "at the server " << at_server.numbers.size() << ", at the client "
      << at_client.numbers.size();
  EXPECT_TRUE(cut);
  EXPECT_EQ(proxy.connections(), 2u);
  EXPECT_GE(recovery.errors, 1);
  EXPECT_EQ(recovery.recovered, 1);
  EXPECT_EQ(at_server.numbers, Sequence(kCount));
  EXPECT_EQ(at_client.numbers, Sequence(kCount));
  for (uint32_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(at_server.sizes[i], Numbered(i).size());
    EXPECT_EQ(at_client.sizes[i], Numbered(i).size());
  }
  EXPECT_TRUE(at_server.closed.empty());
  EXPECT_TRUE(at_client.closed.empty());
  EXPECT_EQ(login.requests.size(), 1u);
  EXPECT_EQ(listening.established_count(), 1u);
}

// Opens `listening` on a loopback port of its own and gives `client` a
// transport to it (the client is opened by the caller).
void OpenOverLoopback(ListeningSession& listening, Session& client) {
  auto passive = std::make_unique<TcpTransport>(TcpRole::kPassive, "", 0);
  TcpTransport* port = passive.get();
  listening.SetTransport(std::move(passive));
  ASSERT_EQ(listening.Open(), net::OK);
  client.SetTransport(
      std::make_unique<TcpTransport>(TcpRole::kActive, "127.0.0.1", port->GetLocalPort()));
}

TEST(SessionOverTcpTest, LargeMessagesArriveWholeAndOneOverTheBoundFailsTheReceiver) {
  // The receiving side takes at most 120000 bytes a message; the sender
  // sends messages of many windows' fragments each.
  struct Case {
    const char* what;
    std::vector<uint32_t> sizes;
    size_t whole;  // messages the server takes before it fails, if it fails
    bool fails;
  };
  const Case kCases[] = {
      {"within the bound", {100000, 961, 120000, 50000}, 4, false},
      {"the third over it", {100000, 961, 120001, 50000}, 2, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MessagePumpLoop loop;
    NumberedSink at_server;
    NumberedSink at_client;
    test::FakeLoginHandler login;
    login.listener = &at_server;
    ListeningSession listening(&login);
    SessionLimits limits;
    limits.max_message_size = 120000;
    listening.set_limits(limits);
    Session client;
    ASSERT_NO_FATAL_FAILURE(OpenOverLoopback(listening, client));
    client.set_listener(&at_client);
    client.set_user_name("operator");
    ASSERT_EQ(client.Open(), net::OK);
    ASSERT_TRUE(RunUntil(loop, [&] { return at_client.opened; }));
    for (uint32_t i = 0; i < c.sizes.size(); ++i) {
      Bytes message(c.sizes[i], static_cast<uint8_t>(i + 1));
      StoreLE32(message.data(), i);
      ASSERT_EQ(client.Send(message.data(), c.sizes[i]), net::OK);
    }
    if (c.fails) {
      ASSERT_TRUE(RunUntil(loop, [&] { return !at_server.closed.empty(); }));
      EXPECT_EQ(at_server.closed, std::vector<NetError>{net::ERR_MSG_TOO_BIG});
    } else {
      ASSERT_TRUE(RunUntil(loop, [&] { return at_server.numbers.size() == c.whole; }));
      EXPECT_TRUE(at_server.closed.empty());
    }
    ASSERT_EQ(at_server.numbers.size(), c.whole);
    EXPECT_EQ(at_server.numbers, Sequence(static_cast<uint32_t>(c.whole)));
    for (size_t i = 0; i < c.whole; ++i) EXPECT_EQ(at_server.sizes[i], c.sizes[i]);
  }
}

TEST(SessionOverTcpTest, ALoginRefusedOverTcpEndsBothSides) {
  MessagePumpLoop loop;
  NumberedSink at_client;
  test::FakeLoginHandler login;
  login.answer = net::ERR_SSL_BAD_PEER_PUBLIC_KEY;  // the user has a session already
  ListeningSession listening(&login);
  Session client;
  ASSERT_NO_FATAL_FAILURE(OpenOverLoopback(listening, client));
  client.set_listener(&at_client);
  ASSERT_EQ(client.Open(), net::OK);
  ASSERT_TRUE(RunUntil(loop, [&] { return !at_client.closed.empty(); }));
  EXPECT_EQ(at_client.closed, std::vector<NetError>{net::ERR_SSL_BAD_PEER_PUBLIC_KEY});
  ASSERT_TRUE(RunUntil(loop, [&] { return listening.child_count() == 0; }));
}

}  // namespace
}  // namespace base
