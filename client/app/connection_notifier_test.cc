#include "client/app/connection_notifier.h"

#include <string>
#include <vector>

#include "client/app/local_event_log.h"
#include "client/app/operator_prompts.h"
#include "client/link/link_test_support.h"
#include "common/base/exit_callback.h"
#include "common/base/net/net_error.h"
#include "common/base/string_util.h"
#include "gtest/gtest.h"

namespace app {
namespace {

// The connection of the link's tests against its fake server.
class ConnectionNotifierTest : public client::test::LinkTest {
 protected:
  // "<severity> <text>" of every local event so far.
  std::vector<std::string> Notices() const {
    std::vector<std::string> lines;
    for (const auto& event : log_.Events())
      lines.push_back(std::to_string(event->severity) + " " + base::WideToNarrow(event->message));
    return lines;
  }

  base::ExitCallbackStack exit_stack_;
  LocalEventLog log_;
};

// One notice when the link is lost and one when it is back, however many
// failures lie between; the first login is no restoration.
TEST_F(ConnectionNotifierTest, OneNoticeForALossAndOneForTheRestoration) {
  auto notifier = std::make_unique<ConnectionNotifier>(connection_.get(), &log_);
  ASSERT_NO_FATAL_FAILURE(LogIn());
  EXPECT_TRUE(Notices().empty());
  // A break the session repairs.
  server_.BreakConnection();
  ASSERT_TRUE(Pump([&] { return observer_.events.size() >= 3; }));
  ASSERT_EQ(observer_.events[1].rfind("state -", 0), 0u) << observer_.events[1];
  const int32_t error = std::stoi(observer_.events[1].substr(6));
  std::vector<std::string> expected = {
      "70 Нет связи с сервером (" + std::string(base::NetErrorName(error)) + ")",
      "50 Связь с сервером восстановлена"};
  EXPECT_EQ(Notices(), expected);
  EXPECT_FALSE(notifier->lost());

  // The session ended by the server, refused logins, then a login again.
  notifier->OnDisconnected(0);
  for (int attempt = 0; attempt < 5; ++attempt) {
    notifier->OnDisconnected(base::net::ERR_CONNECTION_REFUSED);
    notifier->OnSessionState(base::net::ERR_CONNECTION_REFUSED);
  }
  EXPECT_TRUE(notifier->lost());
  EXPECT_EQ(notifier->failed_attempts(), 10);
  notifier->OnConnected();
  expected.push_back("90 Разрыв связи со стороны сервера");
  expected.push_back("50 Связь с сервером восстановлена. Выполнен повторный вход в систему");
  EXPECT_EQ(Notices(), expected);
  EXPECT_EQ(notifier->failed_attempts(), 0);

  // A takeover is told once, in a message, after the notification.
  std::vector<std::string> messages;
  SetMessageShower([&](const std::string& text, const std::string& caption, MessageIcon) {
    messages.push_back(caption + ": " + text);
  });
  notifier->OnDisconnected(base::net::ERR_SSL_BAD_PEER_PUBLIC_KEY);
  notifier->OnTakenOver();
  notifier->OnTakenOver();
  EXPECT_TRUE(messages.empty());
  PumpFor(10);
  EXPECT_EQ(messages, std::vector<std::string>{std::string(ConnectionNotifier::kTakenOverCaption) +
                                               ": " + ConnectionNotifier::kTakenOverText});
  EXPECT_EQ(Notices().size(), expected.size() + 1);

  // Gone with its owner: nothing more is noted, nothing shown.
  notifier->OnConnected();
  notifier->OnTakenOver();
  const size_t noted = Notices().size();
  notifier.reset();
  PumpFor(10);
  EXPECT_EQ(messages.size(), 1u);
  server_.BreakConnection();
  const size_t events = observer_.events.size();
  ASSERT_TRUE(Pump([&] { return observer_.events.size() >= events + 2; }));
  EXPECT_EQ(Notices().size(), noted);
  SetMessageShower(nullptr);
}

}  // namespace
}  // namespace app
