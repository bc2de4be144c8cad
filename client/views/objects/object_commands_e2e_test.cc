// Object commands against the real server in a fresh data folder: root
// enables and disables a device through the edit history, and removes a
// lock, whose reply becomes a local event; an operator without the control
// right who forces the lock removal is refused by the server, which the
// operator sees as a severity-2 local event.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/edit_history.h"
#include "client/app/live_server_test_fixture.h"
#include "client/app/local_event_log.h"
#include "client/app/profile_store.h"
#include "client/views/objects/command_registry.h"
#include "client/views/objects/object_command_set.h"
#include "client/views/objects/object_operations.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "common/base/status.h"
#include "common/model/config_table.h"
#include "gtest/gtest.h"
#include "testing/run_until.h"
#include "testing/test_support.h"

namespace views {
namespace {

constexpr int32_t kRemoveLock = 117;
constexpr int32_t kEnable = 146;
constexpr int32_t kDisable = 147;
constexpr model::RowRef kTit1{model::TABLE_TIT, 1};

class ObjectCommandsE2eTest : public ::testing::Test {
 protected:
  static constexpr int kWaitMs = 20000;

  // Logs the user in, mirrors the configuration and opens the MetrixData,
  // all as the program's.
  // The commands and their history work on the mirror and the live values
  // of the login.
  void LogIn(const std::string& user) {
    ASSERT_TRUE(server_.LogIn(loop_, user));
    history_.emplace(&server_.configuration(), &log_);
    parts_.config_store = &server_.configuration();
    parts_.edit_history = &*history_;
    parts_.metrix_data = &server_.metrix();
    parts_.metrix_proxy = &server_.metrix();
  }
  void TearDown() override { set_.reset(); }

  [[nodiscard]] bool RunUntil(const std::function<bool()>& done) {
    return test_support::RunUntil(loop_, done, kWaitMs);
  }
  const std::vector<std::unique_ptr<model::EventRecord>>& Events() const {
    return log_.Events();
  }

  base::MessagePumpLoop loop_;
  base::ExitCallbackStack exit_stack_;  // the singletons'
  test_support::ScopedTempDir folder_{"object_commands_e2e"};
  app::test::LiveServerLink server_{folder_.path()};
  app::LocalEventLog log_;
  std::optional<app::EditHistory> history_;
  app::ProfileStore profile_;
  CommandRegistry registry_{profile_};
  ObjectCommandParts parts_{.local_event_log = &log_,
                            .user_rights = server_.user_rights(),
                            .command_registry = &registry_};
  std::unique_ptr<ObjectCommandSet> set_ = std::make_unique<ObjectCommandSet>(nullptr, &parts_);
};

TEST_F(ObjectCommandsE2eTest, RootEnablesAndDisablesADeviceAndRemovesALock) {
  ASSERT_NO_FATAL_FAILURE(LogIn("root"));
  const int32_t device = server_.FirstRow(model::TABLE_IEC_DEV);
  ASSERT_NE(device, 0);
  const model::RowRef ref{model::TABLE_IEC_DEV, device};
  set_->SetObject(ref);
  // The default configuration's device is disabled: enable it, then
  // disable it again.
  ASSERT_TRUE(IsObjectDisabled(&server_.configuration(), ref));
  ASSERT_EQ(set_->FindCommandTarget(kEnable), set_.get());
  ASSERT_EQ(set_->FindCommandTarget(kDisable), set_.get());
  EXPECT_TRUE(set_->IsCommandEnabled(kEnable));
  EXPECT_FALSE(set_->IsCommandEnabled(kDisable));

  set_->OnCommand(kEnable);
  ASSERT_TRUE(RunUntil([&] { return !IsObjectDisabled(&server_.configuration(), ref); }))
      << server_.Output();
  EXPECT_FALSE(set_->IsCommandEnabled(kEnable));
  EXPECT_TRUE(set_->IsCommandEnabled(kDisable));
  set_->OnCommand(kDisable);
  ASSERT_TRUE(RunUntil([&] { return IsObjectDisabled(&server_.configuration(), ref); }))
      << server_.Output();

  // The lock removal's success is reported while the profile asks for it.
  profile_.show_write_ok = true;
  log_.Clear();
  set_->SetObject(kTit1);
  ASSERT_EQ(set_->FindCommandTarget(kRemoveLock), set_.get());
  set_->OnCommand(kRemoveLock);
  EXPECT_EQ(registry_.pending_count(), 1u);
  ASSERT_TRUE(RunUntil([&] { return !Events().empty(); })) << server_.Output();
  EXPECT_EQ(Events()[0]->severity, app::LocalSeverity(0));
  EXPECT_EQ(Events()[0]->message.rfind(u"Снять блокировку - ", 0), 0u);
  EXPECT_EQ(registry_.pending_count(), 0u);
}

TEST_F(ObjectCommandsE2eTest, AForcedLockRemovalWithoutTheControlRightIsRefused) {
  // The default configuration's operator has no rights.
  ASSERT_NO_FATAL_FAILURE(LogIn("Клиент 1"));
  profile_.show_write_ok = false;
  log_.Clear();
  set_->SetObject(kTit1);
  ASSERT_EQ(set_->state(), ObjectCommandSet::kValue);
  EXPECT_EQ(set_->FindCommandTarget(kRemoveLock), nullptr);  // not offered
  set_->OnCommand(kRemoveLock);                               // but sent anyway
  ASSERT_TRUE(RunUntil([&] { return !Events().empty(); })) << server_.Output();
  EXPECT_EQ(Events()[0]->severity, app::LocalSeverity(2));
  EXPECT_EQ(Events()[0]->message,
            u"Снять блокировку - " + base::StatusText(base::kResultAccessDenied) + u".");
}

}  // namespace
}  // namespace views
