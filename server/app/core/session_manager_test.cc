/*
 * Drives a running SessionManager over local TCP connections and checks who gets in, who is
 * refused and how late, and how the sessions it makes connect services and end. The fixture holds
 * the manager, the database, the message loop and the recorded logs. A test sends a request
 * through a client, turns the loop until something visible happens, then compares the client's
 * view with the manager's sessions and the log. Log counts add up over a whole test, so many
 * expectations are running totals. Two clients are in use: one that speaks the session protocol,
 * and a raw one for exact bytes and exact moments.
 */
#include "server/app/core/session_manager.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/ipc/session_packets.h"
#include "common/base/status.h"
#include "gtest/gtest.h"
#include "testing/fake_ticks.h"
#include "server/app/config/configuration_database.h"
#include "server/app/core/session_test_fixture.h"
#include "server/app/core/user_session.h"
#include "testing/comm_test_support.h"
#include "testing/test_support.h"

namespace server::test {
namespace {

using base::NetError;
namespace net = base::net;

// Counting lines rather than looking for one also catches a line that is written twice.
class SessionManagerTest : public SessionTest {
 protected:
  // Lines of the manager's log that contain the text.
  int Lines(const std::string& text) const { return log_.Count(text); }
};

// The cases run in order against one manager, so root is already logged in when ROOT offers a
// wrong password. That it gets ACCESS_DENIED and not the answer for a second login shows that the
// password is decided before an existing session is looked at.
TEST_F(SessionManagerTest, DecidesLogins) {
  struct Case {
    const char* user;
    const char* password;
    NetError result;
    int32_t user_id;
    int32_t rights;
    const char* reason;  // the line that says why
  };
  const Case kCases[] = {
      {"root", "", net::OK, kRootId, 3, "root: Authorized"},
      {"nobody", "", net::ERR_NETWORK_ACCESS_DENIED, 0, 0, "User nobody is not found"},
      {"ROOT", "guess-me", net::ERR_NETWORK_ACCESS_DENIED, 0, 0,
       "Incorrect password for user ROOT"},
      // The name matched without regard to case, Cyrillic letters included.
      {"кЛИЕНТ 3", "", net::OK, 3, 0, "кЛИЕНТ 3: Authorized"},
  };
  // Holds the clients to the end of the test, so the accepted ones are still connected when the
  // sessions are counted.
  std::vector<std::unique_ptr<TestClient>> clients;
  int attempts = 0;
  int failures = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.user);
    NetError result;
    clients.push_back(Client(c.user, c.password, &result));
    ++attempts;
    EXPECT_EQ(result, c.result);
    // The reason names the user as the client typed it, ROOT or кЛИЕНТ 3, so the four cases have
    // four different lines and each can be expected exactly once.
    EXPECT_EQ(Lines(c.reason), 1);
    // Every attempt is logged with the peer's address.
    EXPECT_EQ(Lines("Login request from TCP 127.0.0.1:"), attempts);
    if (c.result == net::OK) {
      EXPECT_EQ(clients.back()->user_id(), c.user_id);
      EXPECT_EQ(clients.back()->rights(), c.rights);
      ASSERT_NE(manager_->FindSession(c.user_id), nullptr);
      EXPECT_EQ(Lines(manager_->FindSession(c.user_id)->name() + ": login from TCP 127.0.0.1:"),
                1);
    } else {
      ++failures;
      EXPECT_TRUE(clients.back()->closed());
      // Both refusals write this same line, because an unknown user and a wrong password share one
      // result. Hence the running total: 1 after nobody, 2 after ROOT.
      EXPECT_EQ(Lines(std::string("Authorization failed (") + base::NetErrorName(c.result) + ")"),
                failures);
    }
  }
  // Root and user 3; the two refused logins have left no session behind.
  EXPECT_EQ(manager_->session_count(), 2u);
  for (const std::string& line : log_.lines())
    EXPECT_EQ(line.find("guess-me"), std::string::npos) << line;
}

// What a peer that follows the protocol sends: its texts in Windows-1251.
TEST_F(SessionManagerTest, APeerLogsInWithTheWindows1251BytesOfItsName) {
  struct Case {
    const char* what;
    std::vector<uint8_t> request;  // a whole create request packet
    bool answered;                 // false: the connection is closed unanswered
    int32_t result;
    int32_t user_id;
  };
  // The name takes 8 bytes in Windows-1251 and 14 in UTF-8, and the packet's leading length
  // follows it: 12 (0x0C) in the first case, 18 (0x12) in the second. A changed name needs both
  // its own length and the packet's adjusted, or the case would test a malformed packet instead.
  const Case kCases[] = {
      {"Клиент 1 in Windows-1251",
       {0x0C, 0x00, 0x01, 0x08, 0xCA, 0xEB, 0xE8, 0xE5, 0xED, 0xF2, 0x20, 0x31, 0x00, 0x00},
       true, net::OK, 1},
      // Its UTF-8 bytes, read as Windows-1251, are another name: no such user.
      {"Клиент 1 in UTF-8",
       {0x12, 0x00, 0x01, 0x0E, 0xD0, 0x9A, 0xD0, 0xBB, 0xD0, 0xB8, 0xD0, 0xB5, 0xD0, 0xBD, 0xD1,
        0x82, 0x20, 0x31, 0x00, 0x00},
       true, net::ERR_NETWORK_ACCESS_DENIED, 0},
      // 0x98 is no Windows-1251 character: the request is malformed.
      {"a name with 0x98", {0x06, 0x00, 0x01, 0x02, 0x98, 0x31, 0x00, 0x00}, false, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // A raw client sends the bytes as they stand; going through the encoder would hide which
    // encoding is on the wire.
    base::test::RawClient peer(port_);
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(peer.Send(c.request));
    std::vector<uint8_t> received;
    bool open = true;
    // The create response: length 29, kind 0x81, result, session id, user
    // id, rights.
    ASSERT_TRUE(test_support::RunUntil(loop_, [&] {
      open = peer.ReceiveWaiting(&received);
      return received.size() >= 31 || !open;
    }));
    // A malformed request differs from a refused one: the connection ends with not a single byte
    // of response, so the client gets no result code.
    if (!c.answered) {
      EXPECT_TRUE(received.empty());
      EXPECT_FALSE(open);
      continue;
    }
    // The 29 that the length field states, plus the 2 bytes of the field itself.
    ASSERT_EQ(received.size(), 31u);
    EXPECT_EQ(received[2], 0x81);
    EXPECT_EQ(static_cast<int32_t>(base::LoadLE32(&received[3])), c.result);
    // The result takes bytes 3 to 6 and the session id the 16 bytes from 7 to 22, which puts the
    // user id at 23 and the rights at 27, up to the end at 31.
    EXPECT_EQ(static_cast<int32_t>(base::LoadLE32(&received[23])), c.user_id);
    if (c.result == net::OK) {
      // User 1 can be written out here because only the first case is accepted.
      ASSERT_NE(manager_->FindSession(1), nullptr);
      EXPECT_EQ(Lines("Клиент 1: Authorized"), 1);
    }
  }
}

// Three logins of one user: the first holds the session, the second is turned away without
// touching it, and the third replaces it by force.
TEST_F(SessionManagerTest, ASecondLoginIsRefusedUnlessItTakesOver) {
  auto first = LogIn("root");
  NetError result;
  auto second = Client("root", "", &result);
  EXPECT_EQ(result, net::ERR_SSL_BAD_PEER_PUBLIC_KEY);
  EXPECT_EQ(Lines("root: Session is already opened"), 1);
  // The first session goes on undisturbed.
  EXPECT_TRUE(first->Connect("Configuration").ok());
  EXPECT_EQ(first->breaks(), 0);

  auto third = Client("root", "", &result, /*force=*/true);
  EXPECT_EQ(result, net::OK);
  EXPECT_EQ(Lines("root: Forced logoff for existing session Session:root"), 1);
  // Still one: the new session took the old one's place and was not added beside it.
  EXPECT_EQ(manager_->session_count(), 1u);
  // The old connection ends; its attempt to restore the session is refused.
  EXPECT_TRUE(first->WaitForClose());
  EXPECT_TRUE(third->Connect("Configuration").ok());
  EXPECT_TRUE(third->is_open());
}

TEST_F(SessionManagerTest, DeletingAUserRowClosesTheUsersSession) {
  auto deleted = LogIn("Клиент 2");
  auto other = LogIn("Клиент 4");
  // The row's deletion notifies the manager within this call. The log line and the empty
  // FindSession are therefore checked at once, without turning the loop; only the client's side
  // has to be waited for.
  database_->ApplyRowDelete(model::TABLE_USER, 2);
  EXPECT_EQ(log_.Count("[Клиент 2] Close session because of user deletion"), 1);
  EXPECT_EQ(manager_->FindSession(2), nullptr);
  EXPECT_TRUE(deleted->WaitForClose());

  // A user who is not logged in: nothing happens.
  database_->ApplyRowDelete(model::TABLE_USER, 5);
  // The one left is the session of user 4, untouched by either deletion.
  EXPECT_EQ(manager_->session_count(), 1u);
  EXPECT_TRUE(other->Connect("Configuration").ok());
}

TEST_F(SessionManagerTest, ShutdownClosesEverySession) {
  std::vector<std::unique_ptr<TestClient>> clients;
  for (const char* user : {"root", "Клиент 1", "Клиент 2"}) clients.push_back(LogIn(user));
  // The manager's destructor deletes the sessions before it returns, so the three "Destroying"
  // lines can be counted right away. The log belongs to the fixture and can still be read
  // afterwards.
  manager_.reset();
  EXPECT_EQ(Lines("Closing sessions"), 1);
  EXPECT_EQ(Lines("Destroying"), 3);
  // A client may notice the end as a broken connection or as a closed session; either will do
  // here.
  for (auto& client : clients)
    EXPECT_TRUE(client->WaitUntil([&] { return client->breaks() > 0 || client->closed(); }));
}

TEST_F(SessionManagerTest, RepeatedFailuresFromOneAddressAreAnsweredEverMoreSlowly) {
  struct Step {
    const char* password;
    NetError result;
    int64_t delay_ms;  // how long the answer is held back
    const char* line;  // the throttle's line, for a failure
  };
  // The delay doubles with each failure in a row: 250, 500, 1000 ms. The accepted login clears the
  // count, so the last failure is held back 250 ms again and not 2000.
  const Step kSteps[] = {
      {"wrong", net::ERR_NETWORK_ACCESS_DENIED, 250,
       "1 failed logins in a row from 127.0.0.1: answering in 250 ms"},
      {"wrong", net::ERR_NETWORK_ACCESS_DENIED, 500,
       "2 failed logins in a row from 127.0.0.1: answering in 500 ms"},
      {"wrong", net::ERR_NETWORK_ACCESS_DENIED, 1000,
       "3 failed logins in a row from 127.0.0.1: answering in 1000 ms"},
      // The right password is answered whatever came before, and starts the
      // address over.
      {"", net::OK, 0, nullptr},
      {"wrong", net::ERR_NETWORK_ACCESS_DENIED, 250,
       "1 failed logins in a row from 127.0.0.1: answering in 250 ms"},
  };
  // On the fake clock, which moves only here: an answer comes when its time
  // has come, and not a millisecond before.
  test_support::FakeTicks ticks;
  int step_number = 0;
  int failures = 0;
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step_number++);
    uint8_t request[base::kControlPacketBufferSize];
    const uint32_t size =
        base::EncodeCreateRequest(request, sizeof request, "root", step.password, false);
    base::test::RawClient peer(port_);
    ASSERT_TRUE(peer.Send(std::vector<uint8_t>(request, request + size)));
    std::vector<uint8_t> received;
    bool open = true;
    // True once a whole response is there or the connection has ended, so a connection closed by
    // mistake fails the size check below at once instead of running into a timeout.
    auto answered = [&] {
      open = peer.ReceiveWaiting(&received);
      return received.size() >= 31 || !open;
    };
    // A step without a line is the accepted login. The clock is not moved for it, so its answer
    // arriving at all shows that it was not held back.
    if (step.line != nullptr) {
      // The refusal is held back.
      ++failures;
      // The throttle's line has to be there before the clock moves. The password is checked on
      // another thread and the delay starts only when its outcome is back on the loop; time
      // advanced earlier would not count towards it.
      ASSERT_TRUE(test_support::RunUntil(
          loop_, [&] { return Lines("failed logins in a row") == failures; }));
      // At least one, because the 250 ms line comes in the first step and again in the last. The
      // exact counts are checked after the loop.
      EXPECT_GE(Lines(step.line), 1);
      // Stops one millisecond short, for example at 249 of 250, and turns the loop a few times so
      // that an answer sent too early would have the chance to show.
      test_support::FakeTicks::Advance(step.delay_ms - 1);
      RunTurns(5);
      EXPECT_FALSE(answered());
      test_support::FakeTicks::Advance(1);
    }
    ASSERT_TRUE(test_support::RunUntil(loop_, answered));
    ASSERT_EQ(received.size(), 31u);
    EXPECT_EQ(static_cast<int32_t>(base::LoadLE32(&received[3])), step.result);
  }
  EXPECT_EQ(Lines("1 failed logins in a row from 127.0.0.1: answering in 250 ms"), 2);
  // Four of the five steps fail; the accepted one must add no such line.
  EXPECT_EQ(Lines("failed logins in a row"), 4);
}

TEST_F(SessionManagerTest, AnswersForConnectionsThatWentAwayAreDropped) {
  uint8_t request[base::kControlPacketBufferSize];
  const uint32_t size =
      base::EncodeCreateRequest(request, sizeof request, "root", "wrong", false);
  const std::vector<uint8_t> packet(request, request + size);
  // Gone while its password is checked or its refusal waits.
  {
    base::test::RawClient gone(port_);
    ASSERT_TRUE(gone.Send(packet));
    // The request must have reached the manager before the client goes at the end of this block,
    // otherwise there would be no login whose answer can be dropped.
    ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return Lines("Login request from") == 1; }));
  }
  // The next failure waits longer: by its answer the first one's time has
  // come and gone.
  NetError result;
  auto second = Client("root", "wrong", &result);
  EXPECT_EQ(result, net::ERR_NETWORK_ACCESS_DENIED);
  // The count of 2 shows that the failure of the vanished connection was counted too: hanging up
  // does not spare an address its delay.
  EXPECT_EQ(Lines("2 failed logins in a row"), 1);
  // A success clears the address's count, so the next failure is a first one again. That is why
  // the wait below looks for the second "1 failed" line.
  LogIn("root");

  // The manager goes while a refusal waits.
  base::test::RawClient waiting(port_);
  ASSERT_TRUE(waiting.Send(packet));
  ASSERT_TRUE(
      test_support::RunUntil(loop_, [&] { return Lines("1 failed logins in a row") == 2; }));
  // The held-back answer goes with the manager; the waiting client then sees its connection end.
  manager_.reset();
  std::vector<uint8_t> received;
  EXPECT_TRUE(test_support::RunUntil(loop_, [&] { return !waiting.ReceiveWaiting(&received); }));
}

TEST_F(SessionManagerTest, ListensOnlyWhereItCan) {
  StartContext context;
  context.configuration = database_.get();
  struct Case {
    std::string address;
    const char* line;
  };
  // The fixture's manager holds its port already.
  const Case kCases[] = {
      {"tcp;passive;port=" + std::to_string(port_), "Fatal error ADDRESS_IN_USE"},
      {"tcp;passive", "Cannot listen on 'tcp;passive'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.address);
    test_support::LogRecorder log;
    // A new manager and a new log for each case, so that the counts start from zero.
    SessionManager manager(context, &log);
    EXPECT_FALSE(manager.Start(c.address));
    // Written before the attempt, so it appears even though listening fails.
    EXPECT_EQ(log.Count("Listening on '" + c.address + "'"), 1);
    EXPECT_EQ(log.Count(c.line), 1);
  }
}

TEST_F(SessionManagerTest, OnPort0ListensWhereTheKernelPutsItAndSaysWhere) {
  StartContext context;
  context.configuration = database_.get();
  test_support::LogRecorder log;
  SessionManager manager(context, &log);
  ASSERT_TRUE(manager.Start(kAnyPortAddress));
  // Start also logs the address in quotes, as in "Listening on 'tcp;passive;port=0'"; the word
  // port right after "on" tells the two lines apart.
  const std::string said = "Listening on port ";
  long port = 0;
  for (const std::string& line : log.lines())
    if (size_t at = line.find(said); at != std::string::npos)
      port = std::strtol(line.c_str() + at + said.size(), nullptr, 10);
  // Stays 0 when no line matched or no number followed the text.
  ASSERT_GT(port, 0);
  // The fixture's manager is listening at the same time, so the kernel cannot have given out its
  // port again.
  EXPECT_NE(port, port_);
  base::test::RawClient peer(static_cast<uint16_t>(port));
  EXPECT_TRUE(peer.connected());
}

TEST(ListenAddressTest, IsPort2000UnlessTheTestSettingNamesAnother) {
  struct Case {
    const char* value;
    const char* address;  // null: refused
  };
  // Null leaves the variable unset, which differs from the empty text: unset means port 2000,
  // empty is refused. Leading zeros are dropped (00080 gives 80), 65536 is one above the highest
  // port, and a letter after the digits makes the whole value invalid.
  const Case kCases[] = {
      {nullptr, "tcp;passive;port=2000"}, {"40123", "tcp;passive;port=40123"},
      {"0", "tcp;passive;port=0"},          {"00080", "tcp;passive;port=80"},
      {"65536", nullptr},                   {"12a", nullptr},
      {"", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    test_support::ScopedEnv port(kTestListenPortVariable, c.value);
    if (c.address)
      EXPECT_EQ(ListenAddress(), c.address);
    else
      EXPECT_THROW(ListenAddress(), std::runtime_error);
  }
}

// The control channel of a user session.
class UserSessionTest : public SessionTest {};

TEST_F(UserSessionTest, ConnectsServicesByExactName) {
  auto client = LogIn("root");
  // Taken after the login and before the first Connect, so observers that were there already, such
  // as the manager, do not count as the session's.
  const size_t observers = table(model::TABLE_USER).observers().size();
  TestClient::Endpoint first = client->Connect("Configuration");
  TestClient::Endpoint second = client->Connect("Configuration");
  EXPECT_EQ(first.remote_id, 0);
  EXPECT_EQ(second.remote_id, 1);
  // Both share the session's one broadcaster.
  EXPECT_EQ(table(model::TABLE_USER).observers().size(), observers + 1);
  EXPECT_EQ(manager_->FindSession(kRootId)->handler_count(), 2u);

  // The first name differs from the registered one only in the case of a letter; the other
  // services are not registered in this fixture. A refusal uses up no handler, as the count after
  // the loop shows.
  for (const char* service :
       {"configuration", "MetrixData", "TimedData", "EventSource", "History"}) {
    SCOPED_TRACE(service);
    TestClient::Endpoint refused = client->Connect(service, "arg");
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.error, base::kResultFail);
    EXPECT_EQ(log_.Count(std::string("[root] Unknown service ") + service), 1);
    EXPECT_EQ(log_.Count(std::string("[root] Connect ") + service + ":arg"), 1);
  }
  EXPECT_EQ(manager_->FindSession(kRootId)->handler_count(), 2u);
}

// An id that was given out again could lead a late message for the released handler to a new one
// that knows nothing of it.
TEST_F(UserSessionTest, RoutingIdsAreNotReusedAfterARelease) {
  auto client = LogIn("root");
  std::vector<TestClient::Endpoint> endpoints;
  for (int i = 0; i < 3; ++i) endpoints.push_back(client->Connect("Configuration"));
  ASSERT_EQ(endpoints[2].remote_id, 2);

  // A release is answered with the handler's release.
  ASSERT_TRUE(client->Send(endpoints[1].remote_id, base::kReleaseMessageType));
  std::optional<ClientMessage> released = client->Next(endpoints[1].local_id);
  ASSERT_TRUE(released);
  EXPECT_EQ(released->type, base::kReleaseMessageType);
  EXPECT_EQ(manager_->FindSession(kRootId)->handler_count(), 2u);

  // Unroutable: handler 1 is gone, 7 never was. Nothing answers.
  ASSERT_TRUE(client->Send(1, model::kConfigSubscribe, uint8_t{1}));
  ASSERT_TRUE(client->Send(7, model::kConfigSubscribe, uint8_t{1}));
  // The ids go on at 3 although 1 is free. Messages of a connection arrive in order, so this
  // answer also proves that the two unroutable ones have been dealt with, which gives the empty
  // queues below their meaning.
  EXPECT_EQ(client->Connect("Configuration").remote_id, 3);
  for (const TestClient::Endpoint& e : endpoints) EXPECT_EQ(client->Waiting(e.local_id), 0u);
}

TEST_F(UserSessionTest, AMalformedConnectIsLoggedAndDropped) {
  auto client = LogIn("root");
  // Routing id -1, type 0x37, endpoint 5, then a service name cut short.
  const uint8_t cut[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x37, 5, 0, 0, 0, 13, 0, 'C', 'o', 'n'};
  ASSERT_TRUE(client->SendBytes(cut, sizeof cut));
  // A control message of another type is dropped without a line.
  ASSERT_TRUE(client->Send(base::kControlRoutingId, uint8_t{0x40}, int32_t{6}));
  // Id 0 is still the first to be given out, so neither dropped message took one, and the session
  // has survived both.
  EXPECT_EQ(client->Connect("Configuration").remote_id, 0);
  EXPECT_EQ(main_log_.Count("routing_id=-1, type=55 [Tuple3(5, \"\", \"\")]"), 1);
  EXPECT_EQ(client->Waiting(5), 0u);
  EXPECT_EQ(client->Waiting(6), 0u);
  EXPECT_EQ(manager_->FindSession(kRootId)->handler_count(), 1u);
}

// A service whose handler notes when it starts and what it receives.
class ProbeHandler : public base::Stub {
 public:
  // The journal belongs to the test and is written only in Start and OnMessageReceived; destroying
  // the handler does not touch it.
  explicit ProbeHandler(std::vector<std::string>* journal) : journal_(journal) {}
  void Start() override { journal_->push_back("start " + std::to_string(local_id())); }
  bool OnMessageReceived(const base::Pickle& message) override {
    journal_->push_back("message " + std::to_string(message.type()));
    return base::Stub::OnMessageReceived(message);
  }

 private:
  std::vector<std::string>* journal_;
};

// A factory can fail in three ways: by an exception, by a thrown status code, or by returning
// null. The client gets the same kResultFail for each, and the reason of the two thrown ones is
// found only in the log.
TEST_F(UserSessionTest, AServiceFactoryMakesTheHandlerOrFails) {
  std::vector<std::string> journal;
  manager_->services().Register(
      "Probe", [&](UserSession& session, const std::string& argument) -> std::unique_ptr<base::Stub> {
        journal.push_back("make for " + session.user_name() + " with " + argument);
        if (argument == "throw") throw std::runtime_error("no such item");
        if (argument == "code") throw base::kResultAccessDenied;
        if (argument == "none") return nullptr;
        return std::make_unique<ProbeHandler>(&journal);
      });
  auto client = LogIn("root");
  TestClient::Endpoint probe = client->Connect("Probe", "x");
  ASSERT_TRUE(probe.ok());
  ASSERT_TRUE(client->Send(probe.remote_id, uint8_t{77}));
  // Connect returns once it is answered, but the message is handled later, so its entry has to be
  // waited for. The order then shows that the handler is made, started with its id already set,
  // and only then given messages.
  ASSERT_TRUE(client->WaitUntil([&] { return journal.size() == 3; }));
  EXPECT_EQ(journal, (std::vector<std::string>{"make for root with x", "start 0", "message 77"}));

  for (const char* argument : {"throw", "code", "none"}) {
    SCOPED_TRACE(argument);
    TestClient::Endpoint failed = client->Connect("Probe", argument);
    EXPECT_EQ(failed.error, base::kResultFail);
  }
  EXPECT_EQ(log_.Count("[root] Error on connect Probe - no such item"), 1);
  EXPECT_EQ(log_.Count("[root] Error on connect Probe - " +
                       base::StatusTextA(base::kResultAccessDenied)),
            1);
}

// A handler that deletes its own user's row when asked.
class SelfDeletingHandler : public base::Stub {
 public:
  SelfDeletingHandler(ConfigurationDatabase* database, int32_t user_id)
      : database_(database), user_id_(user_id) {}
  bool OnMessageReceived(const base::Pickle& message) override {
    if (message.type() != 99) return base::Stub::OnMessageReceived(message);
    // Runs the manager's row notification while this handler is still on the call stack. The
    // session must leave the map now but may be destroyed only after the handler returns;
    // otherwise the lines below would use a deleted object.
    database_->ApplyRowDelete(model::TABLE_USER, user_id_);
    // This session is closed now, but not yet gone: its answers go nowhere.
    base::Pickle answer;
    EXPECT_TRUE(answer.WriteHeader(remote_id(), 100));
    EXPECT_THROW(connection()->Send(answer), base::StatusCode);
    return true;
  }

 private:
  ConfigurationDatabase* database_;
  int32_t user_id_;
};

TEST_F(UserSessionTest, ASessionWhoseUserGoesByItsOwnRequestEndsAfterTheRequest) {
  manager_->services().Register(
      "SelfDelete", [this](UserSession& session, const std::string&) {
        // Takes the id from the session itself, so the handler deletes the row of the user who is
        // asking.
        return std::make_unique<SelfDeletingHandler>(database_.get(), session.user_id());
      });
  auto client = LogIn("Клиент 6");
  // A bystander: its session must outlive the end of the other one.
  auto other = LogIn("Клиент 7");
  TestClient::Endpoint endpoint = client->Connect("SelfDelete");
  ASSERT_TRUE(endpoint.ok());
  ASSERT_TRUE(client->Send(endpoint.remote_id, uint8_t{99}));
  ASSERT_TRUE(client->WaitForClose());
  EXPECT_EQ(manager_->FindSession(6), nullptr);
  EXPECT_EQ(log_.Count("[Клиент 6] Close session because of user deletion"), 1);
  // Leaving the map is not enough; this line shows that the session put aside was really
  // destroyed, and only once.
  EXPECT_EQ(log_.Count("[Клиент 6] Destroying"), 1);
  EXPECT_TRUE(other->Connect("Configuration").ok());
}

}  // namespace
}  // namespace server::test
