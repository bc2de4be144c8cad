#include "client/app/connection_notifier.h"

#include <string>
#include <vector>

#include "client/app/local_event_log.h"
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
    for (const auto& event : LocalEventLog::Instance().Events())
      lines.push_back(std::to_string(event->severity) + " " + base::WideToNarrow(event->message));
    return lines;
  }

  base::ExitCallbackStack exit_stack_;
};

// The notice an event of the recording observer should have given.
std::string Expected(const std::string& event) {
  auto error_of = [&](size_t at) { return std::stoi(event.substr(at)); };
  if (event == "connected")
    return "50 Связь с сервером восстановлена. Выполнен повторный вход в систему";
  if (event.rfind("disconnected ", 0) == 0) {
    const int32_t error = error_of(13);
    return error == 0 ? "90 Разрыв связи со стороны сервера"
                      : "90 Связь с сервером разорвана из-за ошибки (" +
                            std::string(base::NetErrorName(error)) + ")";
  }
  const int32_t error = error_of(6);  // "state N"
  return error == 0 ? "50 Связь с сервером восстановлена"
                    : "70 Нет связи с сервером (" + std::string(base::NetErrorName(error)) + ")";
}

TEST_F(ConnectionNotifierTest, TurnsConnectionChangesIntoNoticesInOrder) {
  auto notifier = std::make_unique<ConnectionNotifier>(connection_.get());
  ASSERT_NO_FATAL_FAILURE(LogIn());
  // A break the session repairs, then the session ended by the server and
  // a new login.
  server_.BreakConnection();
  ASSERT_TRUE(Pump([&] { return observer_.events.size() >= 3; }));
  server_.EndSession();
  ASSERT_TRUE(Pump([&] { return observer_.events.back() == "connected" &&
                                observer_.events.size() > 3; }));
  // What the connection reports when the server closes in order.
  notifier->OnDisconnected(0);
  observer_.events.push_back("disconnected 0");

  std::vector<std::string> expected;
  for (const std::string& event : observer_.events) expected.push_back(Expected(event));
  EXPECT_EQ(Notices(), expected);
  EXPECT_EQ(expected[1].rfind("70 Нет связи с сервером (", 0), 0u) << expected[1];
  EXPECT_EQ(expected.back(), "90 Разрыв связи со стороны сервера");

  // Gone with its owner: nothing more is noted.
  const size_t noted = Notices().size();
  notifier.reset();
  server_.BreakConnection();
  const size_t events = observer_.events.size();
  ASSERT_TRUE(Pump([&] { return observer_.events.size() >= events + 2; }));
  EXPECT_EQ(Notices().size(), noted);
}

}  // namespace
}  // namespace app
