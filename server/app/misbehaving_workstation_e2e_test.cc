// Workstations that misbehave, against the real server: one that stops
// reading while its items change fast, and one that vanishes without
// logging off.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/base/file_time.h"
#include "common/base/message_loop.h"
#include "common/model/timed_data_wire.h"
#include "common/model/tvq_wire.h"
#include "gtest/gtest.h"
#include "server/app/core/session_manager.h"
#include "testing/live_load_configuration.h"
#include "testing/run_until.h"
#include "testing/test_client.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace server::test {
namespace {

constexpr int kWaitMs = 60000;
const char kWorkstationOperator[] = "Клиент 1";

class MisbehavingWorkstationE2eTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.empty()); }

  void StartServer(std::vector<std::string> env = {}) {
    server_ = std::make_unique<ServerProcess>(SERVER_BINARY, folder_, std::move(env));
    ASSERT_TRUE(server_->ready()) << server_->Output();
  }
  std::unique_ptr<TestClient> LogIn(const std::string& user, base::NetError* result) {
    return LogInClient(server_->port(), user, "", result);
  }
  // Waits for the server to write `text`, reading its output without
  // turning the test's loop (the workstations read nothing meanwhile).
  bool WaitForOutputAlone(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (server_->Output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  bool WaitForOutput(const std::string& text) {
    return test_support::RunUntil(
        loop_, [&] { return server_->Output().find(text) != std::string::npos; }, kWaitMs);
  }

  base::MessagePumpLoop loop_;
  test_support::ScopedTempDir temp_dir_{"misbehaving_workstation_e2e"};
  const std::string folder_ = temp_dir_.path();
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(MisbehavingWorkstationE2eTest, AReaderThatStopsGetsTheLatestValuesWhenItReadsAgain) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // 200 items following one sine signal that moves every 50 ms: 4000
  // values a second for the reader.
  constexpr int kItems = 200;
  constexpr int kIntervalMs = 50;
  std::string error;
  LoadConfiguration configuration;
  std::vector<std::string> users, items;
  ASSERT_TRUE(configuration.LogIn(server_->port(), &error)) << error;
  ASSERT_TRUE(configuration.Build(1, kItems, &users, &items, &error)) << error;
  base::NetError result = base::net::ERR_FAILED;
  auto reader = LogIn(users[0], &result);
  ASSERT_EQ(result, base::net::OK);
  std::vector<TestClient::Endpoint> endpoints;
  for (const std::string& item : items) {
    endpoints.push_back(reader->Connect("TimedData", item));
    ASSERT_TRUE(endpoints.back().ok()) << item;
    ASSERT_TRUE(reader->Take(endpoints.back().local_id, model::kTimedDataCurrent)) << item;
  }
  ASSERT_TRUE(configuration.StartSignals(kIntervalMs, &error)) << error;

  // The reader stops: its unsent data reaches the bound, and a while later
  // it reads again.
  const auto stalled = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitForOutputAlone("The peer is behind")) << server_->Output();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(WaitForOutput("The peer has caught up")) << server_->Output();
  const base::FileTime caught_up = base::FileTimeNow();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stalled).count();

  // Far fewer values came than changed: each item's waited as its latest.
  size_t received = 0;
  for (const TestClient::Endpoint& endpoint : endpoints)
    received += reader->Waiting(endpoint.local_id);
  const double changed = kItems * seconds * 1000 / kIntervalMs;
  EXPECT_LT(static_cast<double>(received), changed / 2)
      << received << " values in " << seconds << " s";
  // And every item goes on with values newer than the catching up.
  for (size_t i = 0; i < endpoints.size(); ++i) {
    std::optional<ClientMessage> fresh =
        reader->TakeIf(endpoints[i].local_id, [&](const ClientMessage& message) {
          std::optional<model::TVQ> value = TimedDataCurrentOf(message);
          return value && value->time > caught_up;
        });
    ASSERT_TRUE(fresh) << items[i];
  }
  EXPECT_TRUE(reader->is_open());
  EXPECT_EQ(server_->CountInOutput("has taken nothing"), 0u);
  reader.reset();
  server_->ExpectCleanStop();
  // The values that never went out were counted, and the count logged as
  // the reader's user session ended.
  const std::string output = server_->Output();
  const size_t at = output.find(" values superseded by later ones before they were sent");
  ASSERT_NE(at, std::string::npos) << output;
  const size_t line = output.rfind('\n', at) + 1;  // 0 on the first line
  const std::string head = output.substr(line, at - line);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(head, match, std::regex("\\[" + users[0] + "\\] (\\d+)$")))
      << head;
  EXPECT_GT(std::stoull(match[1].str()), 0u);
}

TEST_F(MisbehavingWorkstationE2eTest, TheUserOfAVanishedWorkstationLogsInWithoutForceAfterTheRestoreWait) {
  ASSERT_NO_FATAL_FAILURE(StartServer({std::string(kRestoreWaitVariable) + "=5"}));
  base::NetError result = base::net::ERR_FAILED;
  auto gone = LogIn(kWorkstationOperator, &result);
  ASSERT_EQ(result, base::net::OK);
  ASSERT_TRUE(gone->Connect("TimedData", "TIT.1").ok());
  // Its connection ends without a log-off, and it never comes back.
  gone->session().transport()->Close();
  gone.reset();
  ASSERT_TRUE(WaitForOutput("Connection lost: the session waits 5 s for a restore"))
      << server_->Output();

  // Meanwhile the session is still the user's.
  auto early = LogIn(kWorkstationOperator, &result);
  EXPECT_EQ(result, base::net::ERR_SSL_BAD_PEER_PUBLIC_KEY);
  early.reset();
  // Then it ends as if released, its items with it.
  ASSERT_TRUE(WaitForOutput("Session not restored within 5 s: it ends")) << server_->Output();
  auto again = LogIn(kWorkstationOperator, &result);
  EXPECT_EQ(result, base::net::OK);
  EXPECT_GE(server_->CountInOutput("Deleted"), 1u);
  again.reset();
  server_->ExpectCleanStop();
}

}  // namespace
}  // namespace server::test
