// The fixture of the tests of logins, user sessions and service handlers: a
// configuration database with the default configuration in a fresh folder,
// a SessionManager listening on a free loopback port, and workstations
// (TestClient) on the same thread, all served by the test's loop.
//
// Thread contract: the test's thread only.
#pragma once

#include <memory>
#include <string>

#include "common/base/message_loop.h"
#include "common/base/net/tcp_transport.h"
#include "gtest/gtest.h"
#include "server/app/config/configuration_database.h"
#include "server/app/core/session_manager.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"
#include "testing/run_until.h"
#include "testing/test_client.h"
#include "testing/test_support.h"

namespace server::test {

// Ids of the default configuration's users: "Клиент 1" to "Клиент 10"
// without rights, then "root" with both.
inline constexpr int32_t kRootId = 11;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.empty());
    database_ = std::make_unique<ConfigurationDatabase>(folder_, &database_log_);
    database_->Open();
    ASSERT_TRUE(test_support::RunUntilStored(loop_, *database_));
    StartContext context;
    context.configuration = database_.get();
    AddProviders(&context);
    manager_ = std::make_unique<SessionManager>(context, &log_);
    auto passive = std::make_unique<base::TcpTransport>(base::TcpRole::kPassive, "", 0);
    base::TcpTransport* listener = passive.get();
    ASSERT_TRUE(manager_->Start(std::move(passive)));
    port_ = listener->GetLocalPort();
  }

  // Fixtures of other services put their providers into the context here.
  virtual void AddProviders(StartContext*) {}

  // A workstation that tried to log in; the login's outcome in *result.
  std::unique_ptr<TestClient> Client(const std::string& user, const std::string& password,
                                     base::NetError* result, bool force = false) {
    return LogInClient(port_, user, password, result, force);
  }
  // A workstation logged in (a failure is reported).
  std::unique_ptr<TestClient> LogIn(const std::string& user, const std::string& password = "",
                                    bool force = false) {
    base::NetError result;
    auto client = Client(user, password, &result, force);
    EXPECT_EQ(result, base::net::OK) << user;
    return client;
  }

  // Turns of the loop, for checking that nothing more arrives.
  void RunTurns(int turns = 50) { test_support::RunTurns(loop_, turns); }

  model::ConfigTable& table(uint8_t kind) { return database_->schema().GetTable(kind); }

  base::MessagePumpLoop loop_;
  test_support::ScopedTempDir temp_dir_{"session_test"};
  const std::string folder_ = temp_dir_.path();
  test_support::ScopedEnv initial_password_{kInitialPasswordVariable, nullptr};
  test_support::ScopedEnv initial_password_file_{kInitialPasswordFileVariable, nullptr};
  test_support::MainLogRecorder main_log_;
  test_support::LogRecorder log_;
  test_support::LogRecorder database_log_;
  std::unique_ptr<ConfigurationDatabase> database_;
  std::unique_ptr<SessionManager> manager_;
  uint16_t port_ = 0;
};

}  // namespace server::test
