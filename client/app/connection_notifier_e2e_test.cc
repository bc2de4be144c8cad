// The connection notices against the real server: a server away for ten
// seconds gives one notice of the loss and one of the restoration, however
// many attempts lie between; a session taken over by another login of the
// same user is told once, in a message, and not logged in again.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/app/connection_notifier.h"
#include "client/app/local_event_log.h"
#include "client/app/operator_prompts.h"
#include "client/link/client_connection.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "gtest/gtest.h"
#include "testing/run_until.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace app {
namespace {

// The upper limit of one wait, in milliseconds; a wait ends as soon as its condition holds.
constexpr int kWaitMs = 60000;

// Member order matters, as destruction runs backwards: the server object goes before the folder it
// works in, and the loop goes last.
class ConnectionNoticesE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<server::test::ServerProcess>(SERVER_BINARY, folder_.path());
    ASSERT_TRUE(server_->ready()) << server_->Output();
    // Kept so that a restarted server can be given the same port.
    port_ = server_->port();
    SetMessageShower([this](const std::string& text, const std::string&, MessageIcon) {
      messages_.push_back(text);
    });
  }
  // The shower installed in SetUp captures this, so it must not stay behind after the fixture is
  // gone.
  void TearDown() override { SetMessageShower(nullptr); }

  [[nodiscard]] bool RunUntil(const std::function<bool()>& done) {
    return test_support::RunUntil(loop_, done, kWaitMs);
  }
  // Runs the loop for `ms` of real time.
  void RunFor(int ms) {
    // The condition is the clock itself. The limit passed along is longer than the time asked for
    // (10000 gives 70000), so the clock ends the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    (void)test_support::RunUntil(
        loop_, [&] { return std::chrono::steady_clock::now() >= end; }, ms + kWaitMs);
  }
  ::testing::AssertionResult LogIn(client::ClientConnection* connection, bool force) {
    // IsConnected turns true only while the loop runs, hence the wait. The result carries the
    // server's output to the caller's assertion.
    connection->Connect("127.0.0.1", port_, "root", "", force);
    if (RunUntil([&] { return connection->IsConnected(); })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no login:\n" << server_->Output();
  }
  // "<severity> <text>" of every local event so far.
  std::vector<std::string> Notices() const {
    std::vector<std::string> lines;
    for (const auto& event : log_.Events())
      lines.push_back(std::to_string(event->severity) + " " + base::WideToNarrow(event->message));
    return lines;
  }

  base::MessagePumpLoop loop_;
  base::ExitCallbackStack exit_callbacks_;
  LocalEventLog log_;
  test_support::ScopedTempDir folder_{"connection_notices_e2e"};
  std::unique_ptr<server::test::ServerProcess> server_;
  uint16_t port_ = 0;
  std::vector<std::string> messages_;
};

TEST_F(ConnectionNoticesE2eTest, AServerAwayTenSecondsGivesOneLossAndOneRestoration) {
  client::ClientConnection connection;
  // Declared after the connection and so destroyed before it, as the notifier's destructor still
  // removes itself from the connection.
  ConnectionNotifier notifier(&connection, &log_);
  ASSERT_TRUE(LogIn(&connection, false));
  EXPECT_TRUE(Notices().empty());

  server_->Stop();
  ASSERT_TRUE(RunUntil([&] { return notifier.lost(); }));
  RunFor(10000);
  // The session's attempts meanwhile, one a second, tell nothing more.
  EXPECT_EQ(Notices().size(), 1u) << ::testing::PrintToString(Notices());

  // The new process object is built before the assignment destroys the old one, so the Stop above
  // is what frees the port. The same port lets the connection find the server again by its own
  // attempts.
  server_ = std::make_unique<server::test::ServerProcess>(SERVER_BINARY, folder_.path(),
                                                          std::vector<std::string>{},
                                                          server::test::DescriptorLimits{}, port_);
  ASSERT_TRUE(server_->ready()) << server_->Output();
  // Waits for the notifier as well as the connection, so that the restoration is in the log before
  // the notices are read.
  ASSERT_TRUE(RunUntil([&] { return connection.IsConnected() && !notifier.lost(); }));
  const std::vector<std::string> notices = Notices();
  ASSERT_EQ(notices.size(), 2u) << ::testing::PrintToString(notices);
  // Either callback may report the loss first: a session state gives severity 70, a disconnection
  // with an error 90. rfind from position 0 is a prefix test, which leaves the error's name open.
  EXPECT_TRUE(notices[0].rfind("70 Нет связи с сервером (", 0) == 0 ||
              notices[0].rfind("90 Связь с сервером разорвана", 0) == 0)
      << notices[0];
  // This text comes from OnConnected, so it shows a new login and not just a repaired session.
  EXPECT_EQ(notices[1], "50 Связь с сервером восстановлена. Выполнен повторный вход в систему");
  EXPECT_TRUE(messages_.empty());
  connection.LogOut();
}

TEST_F(ConnectionNoticesE2eTest, ASessionTakenOverIsToldOnceAndNotLoggedInAgain) {
  client::ClientConnection first;
  ConnectionNotifier notifier(&first, &log_);
  ASSERT_TRUE(LogIn(&first, false));
  client::ClientConnection second;
  // The same user logs in again with force, which takes the session from the first connection.
  // Only the first one has a notifier.
  ASSERT_TRUE(LogIn(&second, /*force=*/true));

  ASSERT_TRUE(RunUntil([&] { return !messages_.empty(); })) << server_->Output();
  const std::string refused = "root: Session is already opened";
  // Counted before the wait and compared after it: an unchanged number means that no further login
  // was refused meanwhile.
  const size_t refusals = server_->CountInOutput(refused);
  // Three reconnection periods: no login again.
  RunFor(3 * static_cast<int>(client::ClientConnection::kReconnectDelayMs));
  EXPECT_EQ(messages_, std::vector<std::string>{ConnectionNotifier::kTakenOverText});
  // The one notice is the loss; a restoration would add a second.
  EXPECT_EQ(Notices().size(), 1u) << ::testing::PrintToString(Notices());
  EXPECT_FALSE(first.IsConnected());
  EXPECT_TRUE(second.IsConnected());
  EXPECT_EQ(refusals, 1u) << server_->Output();
  EXPECT_EQ(server_->CountInOutput(refused), refusals) << server_->Output();
  second.LogOut();
}

}  // namespace
}  // namespace app
