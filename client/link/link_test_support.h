// The server end for the link's unit tests, and their fixture (LinkTest).
//
// FakeLinkServer: a listening session on a free
// loopback port that decides logins as the test says (the user's id and
// rights, or a refusal), keeps every message of its logged-in session and
// can answer the connect requests of service channels (type 55) with
// type 8 by itself. Tests break the connection (the session restores
// itself) or end the session (as a server restart does: the client must log
// in afresh).
//
// Thread contract: the test's thread and loop, like the ClientConnection
// under test.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/base/ipc/listening_session.h"
#include "common/base/ipc/pickle.h"
#include "common/base/ipc/session.h"
#include "client/link/client_connection.h"
#include "common/base/message_loop.h"
#include "common/base/net/tcp_transport.h"
#include "common/base/ticks.h"
#include "gtest/gtest.h"
#include "testing/fake_ticks.h"
#include "testing/log_recorder.h"
#include "testing/run_until.h"

namespace client::test {

// A connect request of a service channel, as the server read it.
struct ConnectRequest {
  int32_t local_id = -1;
  std::string service;
  std::string arguments;
};

class FakeLinkServer : public base::SessionLoginHandler, private base::TransportListener {
 public:
  FakeLinkServer() {
    auto passive = std::make_unique<base::TcpTransport>(base::TcpRole::kPassive, "", 0);
    base::TcpTransport* tcp = passive.get();
    listening_->SetTransport(std::move(passive));
    EXPECT_EQ(listening_->Open(), base::net::OK);
    port_ = tcp->GetLocalPort();
  }
  ~FakeLinkServer() override {
    if (child_) child_->set_listener(nullptr);
  }

  uint16_t port() const { return port_; }

  // How the next logins are decided.
  base::NetError refusal = base::net::OK;
  int32_t user_id = 7;
  int32_t rights = 3;
  // Answer every connect request with type 8 and a new handler id.
  bool answer_connects = true;

  const std::vector<base::SessionLoginRequest>& logins() const { return logins_; }
  // Every message of the logged-in sessions, in order.
  const std::vector<std::vector<uint8_t>>& messages() const { return messages_; }
  const std::vector<ConnectRequest>& connects() const { return connects_; }
  bool logged_in() const { return child_ != nullptr; }
  // The handler id the last answered connect request got.
  int32_t last_handler_id() const { return next_handler_id_ - 1; }

  // Messages of the given type on the given routing id.
  size_t CountMessages(int32_t routing_id, uint8_t type) const {
    size_t count = 0;
    for (const auto& bytes : messages_) {
      base::Pickle message(bytes.data(), static_cast<uint32_t>(bytes.size()));
      count += message.routing_id() == routing_id && message.type() == type;
    }
    return count;
  }

  // Sends a message to the logged-in client: the header, then the
  // parameters.
  template <class... Params>
  void Send(int32_t routing_id, uint8_t type, const Params&... params) {
    base::Pickle message;
    ASSERT_TRUE(message.WriteHeader(routing_id, type));
    if constexpr (sizeof...(Params) > 0) {
      ASSERT_TRUE(base::WriteParams(&message, params...));
    }
    SendBytes(message.data(), message.size());
  }
  void SendBytes(const uint8_t* data, uint32_t size) {
    ASSERT_TRUE(child_);
    ASSERT_EQ(child_->Send(data, size), base::net::OK);
  }

  // Cuts the TCP connection only: the client's session restores itself.
  void BreakConnection() {
    ASSERT_TRUE(child_);
    child_->transport()->Close();
  }
  // Ends the logged-in session as a restart does: the client's restore is
  // refused and it has to log in afresh.
  void EndSession() {
    ASSERT_TRUE(child_);
    child_->transport()->Close();
    Retire();
  }

  // The port refuses connections (the listener closed, as a firewall
  // would) and the connection is cut; the logged-in session is kept, and
  // its restore attempts are refused outright until ReopenPort.
  void ClosePort() {
    ASSERT_TRUE(child_);
    child_->transport()->Close();
    listening_->transport()->Close();
  }
  void ReopenPort() {
    listening_->SetTransport(
        std::make_unique<base::TcpTransport>(base::TcpRole::kPassive, "", port_));
    ASSERT_EQ(listening_->Open(), base::net::OK);
  }
  // The logged-in session ends here without a word to the client, as the
  // server's wait for a restore does.
  void DropSession() { Retire(); }


  // base::SessionLoginHandler
  base::NetError OnLoginRequest(const base::SessionLoginRequest& request,
                                std::unique_ptr<base::Session>& child) override {
    logins_.push_back(request);
    if (refusal != base::net::OK) return refusal;
    Retire();
    child->SetUser(user_id, rights);
    child->set_listener(this);
    child_ = std::move(child);
    return base::net::OK;
  }

 private:
  void Retire() {
    if (!child_) return;
    child_->set_listener(nullptr);
    child_->Close();
    retired_.push_back(std::move(child_));
  }

  // base::TransportListener, as the logged-in session's listener.
  void OnClosed(base::NetError) override { Retire(); }
  void OnData(const uint8_t* data, uint32_t size) override {
    messages_.emplace_back(data, data + size);
    base::Pickle message(data, size);
    if (message.routing_id() != -1 || message.type() != 55) return;
    ConnectRequest request;
    base::PickleReader reader(message);
    ASSERT_TRUE(base::ReadParam(&reader, &request.local_id));
    ASSERT_TRUE(reader.ReadString(&request.service));
    ASSERT_TRUE(reader.ReadString(&request.arguments));
    connects_.push_back(request);
    if (answer_connects) Send(request.local_id, 8, next_handler_id_++);
  }

  std::unique_ptr<base::ListeningSession> listening_ =
      std::make_unique<base::ListeningSession>(this);
  uint16_t port_ = 0;
  std::unique_ptr<base::Session> child_;
  // Ended sessions; kept until the server goes, as they may be inside
  // their own notifications.
  std::vector<std::unique_ptr<base::Session>> retired_;
  std::vector<base::SessionLoginRequest> logins_;
  std::vector<std::vector<uint8_t>> messages_;
  std::vector<ConnectRequest> connects_;
  int32_t next_handler_id_ = 100;
};

// What the observers of a connection heard, as lines: "connected",
// "disconnected <error>", "state <error>".
class RecordingObserver : public ConnectionObserver {
 public:
  void OnConnected() override { events.push_back("connected"); }
  void OnDisconnected(int32_t error) override {
    events.push_back("disconnected " + std::to_string(error));
  }
  void OnSessionState(int32_t error) override {
    events.push_back("state " + std::to_string(error));
  }
  std::vector<std::string> events;
};

// A connection under test and its fake server on one loop, on a fake
// clock that moves only while the loop waits for nothing but timers, so
// that the reconnect delay is measured exactly however slow the machine.
class LinkTest : public ::testing::Test {
 protected:
  LinkTest() {
    connection_ = std::make_unique<ClientConnection>(&log_);
    connection_->AddObserver(&observer_);
  }
  ~LinkTest() override { connection_.reset(); }

  // Turns the loop until done() holds, the clock jumping to timers due
  // within kHorizonMs while nothing else is to be done; false when 5 s of
  // wall-clock time pass first.
  [[nodiscard]] bool Pump(const std::function<bool()>& done) {
    return test_support::RunUntilWithFakeClock(loop_, done, kHorizonMs);
  }
  // Turns the loop while the clock moves by `ms`.
  void PumpFor(int64_t ms) { (void)test_support::RunForWithFakeClock(loop_, ms); }
  // Clock time the test has waited.
  int64_t elapsed_ms() const { return (base::Ticks::Now().nanoseconds - start_) / 1'000'000; }
  void Connect(bool force = false) {
    connection_->Connect("127.0.0.1", server_.port(), "root", "пароль", force);
  }
  // Logs in and waits until the connection is up.
  void LogIn() {
    Connect();
    ASSERT_TRUE(Pump([&] { return connection_->IsConnected(); }));
  }

  // Past the reconnect delay, short of every session time limit.
  static constexpr int64_t kHorizonMs = 5000;
  test_support::FakeTicks ticks_;
  const int64_t start_ = base::Ticks::Now().nanoseconds;
  base::IoMessageLoop loop_;
  test_support::LogRecorder log_;
  FakeLinkServer server_;
  RecordingObserver observer_;
  std::unique_ptr<ClientConnection> connection_;
};

}  // namespace client::test
