#include "client/link/client_connection.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "client/link/link_test_support.h"
#include "common/base/net/net_error.h"
#include "gtest/gtest.h"

namespace client::test {
namespace {

using ConnectionTest = LinkTest;

// An end registered in the route map by hand, keeping what reaches it.
class RecordingListener : public base::IpcListener {
 public:
  bool OnMessageReceived(const base::Pickle& message) override {
    types.push_back(message.type());
    return true;
  }
  std::vector<uint8_t> types;
};

TEST_F(ConnectionTest, LogsInWithTheGivenLoginAndKeepsTheUsersIdAndRights) {
  server_.user_id = 11;
  server_.rights = 0x80000001u;
  EXPECT_EQ(connection_->GetStatusText(), "Отключен");
  ASSERT_NO_FATAL_FAILURE(LogIn());

  ASSERT_EQ(server_.logins().size(), 1u);
  EXPECT_EQ(server_.logins()[0].user_name, "root");
  EXPECT_EQ(server_.logins()[0].password, "пароль");
  EXPECT_FALSE(server_.logins()[0].force);
  EXPECT_EQ(observer_.events, std::vector<std::string>{"connected"});
  EXPECT_EQ(connection_->user_id(), 11);
  EXPECT_EQ(connection_->rights(), 0x80000001u);
  EXPECT_EQ(connection_->GetStatusText(), "Подключен");
  EXPECT_EQ(connection_->address(), "Host=127.0.0.1;Port=" + std::to_string(server_.port()));

  struct Case {
    int32_t bit;
    bool set;
  };
  const Case kRights[] = {{0, true}, {1, false}, {31, true}, {32, true}, {33, false}, {-1, true}};
  for (const Case& c : kRights) {
    SCOPED_TRACE(c.bit);
    EXPECT_EQ(connection_->HasRight(c.bit), c.set);
  }
  for (int32_t index = 0; index < 4; ++index) EXPECT_GT(connection_->GetSessionCounter(index), 0u);
  EXPECT_EQ(connection_->GetSessionCounter(4), 0u);
  EXPECT_EQ(connection_->GetSessionCounter(5), 0u);
  EXPECT_EQ(connection_->GetSessionCounter(6), 0u);
  EXPECT_EQ(connection_->GetSessionCounter(-1), 0u);
}

TEST_F(ConnectionTest, ARefusedFirstLoginIsReportedAndNotRetried) {
  server_.refusal = base::net::ERR_SSL_BAD_PEER_PUBLIC_KEY;  // the user has a session
  Connect();
  ASSERT_TRUE(Pump([&] { return !observer_.events.empty(); }));
  EXPECT_EQ(observer_.events, std::vector<std::string>{"disconnected -149"});
  EXPECT_FALSE(connection_->IsConnected());
  EXPECT_EQ(connection_->GetStatusText(), "Отключен");
  EXPECT_EQ(connection_->GetSessionCounter(0), 0u);
  PumpFor(3 * ClientConnection::kReconnectDelayMs);
  EXPECT_EQ(server_.logins().size(), 1u);

  // The operator takes the session over.
  server_.refusal = base::net::OK;
  Connect(/*force=*/true);
  ASSERT_TRUE(Pump([&] { return connection_->IsConnected(); }));
  ASSERT_EQ(server_.logins().size(), 2u);
  EXPECT_TRUE(server_.logins()[1].force);
}

TEST_F(ConnectionTest, AfterALossItLogsInAgainEveryTwoSecondsUntilTheServerTakesIt) {
  ASSERT_NO_FATAL_FAILURE(LogIn());
  server_.refusal = base::net::ERR_CONNECTION_REFUSED;  // while the server "restarts"
  server_.EndSession();
  ASSERT_TRUE(Pump([&] { return observer_.events.size() >= 2 &&
                                observer_.events.back().rfind("disconnected", 0) == 0; }));
  EXPECT_FALSE(connection_->IsConnected());
  EXPECT_FALSE(connection_->IsReachable());

  const int64_t lost_at = elapsed_ms();
  ASSERT_TRUE(Pump([&] { return server_.logins().size() == 2; }));
  EXPECT_GE(elapsed_ms() - lost_at, ClientConnection::kReconnectDelayMs);
  EXPECT_LT(elapsed_ms() - lost_at, ClientConnection::kReconnectDelayMs + 500);

  // The refused attempt does not end the retries.
  const int64_t refused_at = elapsed_ms();
  server_.refusal = base::net::OK;
  ASSERT_TRUE(Pump([&] { return connection_->IsConnected(); }));
  EXPECT_GE(elapsed_ms() - refused_at, ClientConnection::kReconnectDelayMs);
  EXPECT_EQ(server_.logins().size(), 3u);
  EXPECT_EQ(server_.logins()[2].user_name, "root");
  EXPECT_EQ(server_.logins()[2].password, "пароль");
  EXPECT_EQ(observer_.events.back(), "connected");
  EXPECT_TRUE(connection_->IsReachable());
}

// Refused as already connected on a login again: another login took the
// session over. Told once, after the loss; no more attempts. The operator's
// own login afterwards is no login again.
TEST_F(ConnectionTest, ASessionTakenOverIsNotLoggedInAgain) {
  struct TakeoverObserver : ConnectionObserver {
    void OnTakenOver() override { ++takeovers; }
    int takeovers = 0;
  } takeover;
  connection_->AddObserver(&takeover);
  ASSERT_NO_FATAL_FAILURE(LogIn());
  server_.refusal = base::net::ERR_SSL_BAD_PEER_PUBLIC_KEY;
  server_.EndSession();
  ASSERT_TRUE(Pump([&] { return takeover.takeovers == 1; }));
  EXPECT_EQ(observer_.events.back(), "disconnected -149");
  EXPECT_EQ(server_.logins().size(), 2u);
  PumpFor(3 * ClientConnection::kReconnectDelayMs);
  EXPECT_EQ(server_.logins().size(), 2u);
  EXPECT_EQ(takeover.takeovers, 1);

  // Refused as well: nothing more, whoever decides.
  Connect();
  ASSERT_TRUE(Pump([&] { return server_.logins().size() == 3u; }));
  PumpFor(3 * ClientConnection::kReconnectDelayMs);
  EXPECT_EQ(server_.logins().size(), 3u);
  EXPECT_EQ(takeover.takeovers, 1);
  connection_->RemoveObserver(&takeover);
}

// A log-out tells the server, which ends the session at once; nothing logs
// in again and nobody is told.
TEST_F(ConnectionTest, ALogOutEndsTheSessionAtTheServer) {
  ASSERT_NO_FATAL_FAILURE(LogIn());
  const size_t events = observer_.events.size();
  connection_->LogOut();
  EXPECT_FALSE(connection_->IsConnected());
  ASSERT_TRUE(Pump([&] { return !server_.logged_in(); }));
  PumpFor(3 * ClientConnection::kReconnectDelayMs);
  EXPECT_EQ(server_.logins().size(), 1u);
  EXPECT_EQ(observer_.events.size(), events);
  connection_->LogOut();  // again: nothing
}

// While the session waits for its restore the connection stays logged in
// but is not reachable: nothing sent then goes to the server at once.
TEST_F(ConnectionTest, AShortBreakIsRestoredBySessionWithoutANewLogin) {
  struct ReachableObserver : ConnectionObserver {
    explicit ReachableObserver(const ClientConnection* connection) : connection(connection) {}
    void OnSessionState(int32_t) override { reachable.push_back(connection->IsReachable()); }
    const ClientConnection* connection;
    std::vector<bool> reachable;
  } reachable(connection_.get());
  connection_->AddObserver(&reachable);
  ASSERT_NO_FATAL_FAILURE(LogIn());
  EXPECT_TRUE(connection_->IsReachable());
  server_.BreakConnection();
  ASSERT_TRUE(Pump([&] { return observer_.events.size() >= 3; }));
  ASSERT_EQ(observer_.events.size(), 3u);
  EXPECT_EQ(observer_.events[1].rfind("state -", 0), 0u) << observer_.events[1];
  EXPECT_EQ(observer_.events[2], "state 0");
  EXPECT_EQ(reachable.reachable, (std::vector<bool>{false, true}));
  EXPECT_TRUE(connection_->IsConnected());
  EXPECT_TRUE(connection_->IsReachable());
  EXPECT_EQ(server_.logins().size(), 1u);
  connection_->RemoveObserver(&reachable);
}

// The port refuses connections for a while (closed, as a firewall or a
// restart of the network would) while the server still holds the session:
// the refused restore attempts are tried again, and the session comes back
// on the port's return; the break is told once. Ended at the server meanwhile, its restore is
// refused there: a new login follows, which takes no session over though
// the first one did. Nobody is told of a takeover either way.
TEST_F(ConnectionTest, ARestoreRefusedOutrightIsTriedAgainUntilTheServerAnswersIt) {
  struct Case {
    const char* what;
    bool kept;
    std::vector<std::string> events;
    size_t logins;
  };
  const Case kCases[] = {
      {"the session kept", true, {"connected", "state -", "state 0"}, 1},
      {"the session ended meanwhile", false,
       {"connected", "state -", "disconnected", "connected"}, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FakeLinkServer server;
    RecordingObserver observer;
    struct TakeoverObserver : ConnectionObserver {
      void OnTakenOver() override { ++takeovers; }
      int takeovers = 0;
    } takeover;
    test_support::LogRecorder log;
    ClientConnection connection(&log);
    connection.AddObserver(&observer);
    connection.AddObserver(&takeover);
    connection.Connect("127.0.0.1", server.port(), "root", "пароль", /*force=*/true);
    ASSERT_TRUE(Pump([&] { return connection.IsConnected(); }));

    ASSERT_NO_FATAL_FAILURE(server.ClosePort());
    // Refused twice: the first refusal ended nothing.
    ASSERT_TRUE(Pump(
        [&] { return log.Count("Recoverable session error CONNECTION_REFUSED") >= 2; }));
    EXPECT_TRUE(connection.IsConnected());
    EXPECT_FALSE(connection.IsReachable());
    if (!c.kept) server.DropSession();
    ASSERT_NO_FATAL_FAILURE(server.ReopenPort());
    ASSERT_TRUE(Pump([&] { return connection.IsReachable(); }));
    ASSERT_EQ(observer.events.size(), c.events.size()) << testing::PrintToString(observer.events);
    for (size_t i = 0; i < c.events.size(); ++i)
      EXPECT_EQ(observer.events[i].rfind(c.events[i], 0), 0u) << observer.events[i];
    ASSERT_EQ(server.logins().size(), c.logins);
    if (c.logins > 1) {
      EXPECT_FALSE(server.logins().back().force);
    }
    EXPECT_EQ(takeover.takeovers, 0);
    connection.RemoveObserver(&takeover);
    connection.RemoveObserver(&observer);
  }
}

TEST_F(ConnectionTest, MessagesGoToTheRouteOfTheirRoutingId) {
  RecordingListener listener;
  const int32_t id = connection_->routes().Add(&listener);
  ASSERT_NO_FATAL_FAILURE(LogIn());

  server_.Send(id, 40);
  server_.Send(-1, 41);
  server_.Send(id + 1, 42);
  const uint8_t short_message[] = {1, 0, 0};
  server_.SendBytes(short_message, sizeof short_message);
  server_.Send(id, 43, int32_t{5});
  ASSERT_TRUE(Pump([&] { return listener.types.size() == 2; }));
  EXPECT_EQ(listener.types, (std::vector<uint8_t>{40, 43}));
  EXPECT_EQ(log_.Count("IPC message [type=41, routing_id=-1] can't be processed"), 1);
  EXPECT_EQ(log_.Count("IPC message [type=42, routing_id=" + std::to_string(id + 1) +
                       "] can't be routed"),
            1);
  connection_->routes().Remove(id);
}

TEST_F(ConnectionTest, AHostThatCouldChangeTheAddressIsRefused) {
  const char* const kHosts[] = {"a;Port=1", "a=b", "server\n", "\x7f", "host;", "\tx"};
  for (const char* host : kHosts) {
    SCOPED_TRACE(host);
    EXPECT_THROW(connection_->Connect(host, 2000, "root", "", false), std::invalid_argument);
  }
  EXPECT_THROW(connection_->Connect(std::string_view("a\0b", 3), 2000, "root", "", false),
               std::invalid_argument);
  EXPECT_THROW(connection_->Connect("127.0.0.1", 0, "root", "", false), std::invalid_argument);
  PumpFor(100);
  EXPECT_TRUE(server_.logins().empty());
  EXPECT_TRUE(observer_.events.empty());
  EXPECT_EQ(connection_->session_for_testing(), nullptr);
}

TEST_F(ConnectionTest, SendingWithoutASessionDropsTheMessage) {
  base::Pickle message;
  ASSERT_TRUE(message.WriteHeader(3, 4));
  EXPECT_EQ(connection_->Send(message), base::net::OK);
  EXPECT_EQ(connection_->session_for_testing(), nullptr);
}

TEST_F(ConnectionTest, RequestIdsComeFromOneCounter) {
  const int32_t first = connection_->NextRequestId();
  EXPECT_GT(first, 0);
  EXPECT_EQ(connection_->NextRequestId(), first + 1);
  EXPECT_EQ(connection_->NextRequestId(), first + 2);
}

// An observer that logs in again from inside the notification of the loss:
// the ended session is still running its own notification then.
class ReconnectingObserver : public ConnectionObserver {
 public:
  ReconnectingObserver(ClientConnection* connection, uint16_t port)
      : connection_(connection), port_(port) {}
  void OnDisconnected(int32_t) override {
    if (++losses == 1) connection_->Connect("127.0.0.1", port_, "root", "", false);
  }
  int losses = 0;

 private:
  ClientConnection* connection_;
  uint16_t port_;
};

TEST_F(ConnectionTest, ASessionEndedInsideItsNotificationIsDeletedAfterIt) {
  ReconnectingObserver observer(connection_.get(), server_.port());
  connection_->AddObserver(&observer);
  server_.refusal = base::net::ERR_NETWORK_ACCESS_DENIED;
  Connect();
  ASSERT_TRUE(Pump([&] { return server_.logins().size() == 2; }));
  ASSERT_TRUE(Pump([&] { return observer.losses == 2; }));
  connection_->RemoveObserver(&observer);
}

}  // namespace
}  // namespace client::test
