// The keys of the dialogs on a real X server, typed by xdotool as an
// operator types them, against the real server: Enter in the login dialog
// logs in, Esc cancels it; Enter in the setpoint dialog sends the typed
// limit. Keys typed this way reach the
// dialog's native window first and go through Qt's default-button handling,
// which keys sent straight to a widget never do.
//
// Its own main: the QApplication runs on Xvfb's display. Without Xvfb the
// cases skip. CTest runs each case in a program (and a display) of its own.
#include <stdlib.h>

#include <QPushButton>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/edit_history.h"
#include "client/app/live_server_test_fixture.h"
#include "client/link/client_connection.h"
#include "client/link/configuration_proxy.h"
#include "client/qt/application.h"
#include "client/qt/dialogs/object_dialogs.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/shell/login_dialog.h"
#include "common/base/exit_callback.h"
#include "common/model/config_table.h"
#include "gtest/gtest.h"
#include "platform/secret_store.h"
#include "platform/settings_file.h"
#include "testing/loop_guard.h"
#include "testing/run_until.h"
#include "testing/test_support.h"
#include "testing/x_display.h"

namespace client {
namespace {

test_support::XDisplay* g_display = nullptr;

// How long a case may wait for the server and for the keys.
constexpr int kWaitMs = 60000;

class NoSecrets : public platform::SecretStore {
 public:
  bool Store(const std::string&, const std::string&, std::string*) override { return true; }
  std::optional<std::string> Lookup(const std::string&, std::string* error) override {
    error->clear();
    return std::nullopt;
  }
  bool Clear(std::string*) override { return true; }
};

class X11KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (g_display == nullptr) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(g_display->available()) << "Xvfb did not start";
    ASSERT_TRUE(test_support::XDisplay::HasXDoTool()) << "xdotool is not installed";
    ASSERT_TRUE(link_.ready()) << link_.Output();
  }

  // Runs the dialog while xdotool, once the window titled `title` shows,
  // gives it the focus and presses `keys` (an xdotool command, the last);
  // the dialog's end code.
  int32_t RunWithKeys(ui::DialogHost* dialog, const std::string& title,
                      const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"search", "--sync",  "--onlyvisible", "--name",
                                     "^" + title + "$", "windowfocus", "--sync", "%1",
                                     "sleep",  "0.5"};
    args.insert(args.end(), keys.begin(), keys.end());
    std::unique_ptr<server::test::Process> tool = g_display->StartXDoTool(args);
    test_support::LoopGuard guard(&loop_, kWaitMs);
    const int32_t code = dialog->RunModal(nullptr);
    const int status = tool->WaitForExit();
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "xdotool: " << tool->Output();
    return code;
  }

  bool RunUntil(const std::function<bool()>& done) {
    return test_support::RunUntil(loop_, done, kWaitMs);
  }

  test_support::ScopedTempDir folder_{"x11-keys"};
  ui::HostedMessageLoop loop_;
  base::ExitCallbackStack exit_callbacks_;
  app::test::LiveServerLink link_{folder_.path()};
  // Sends to the mirror of the login; made once logged in.
  std::optional<app::EditHistory> history_;
};

TEST_F(X11KeysTest, EnterInTheSetpointDialogSendsTheLimit) {
  ASSERT_TRUE(link_.LogIn(loop_));
  history_.emplace(&link_.configuration());
  const int32_t id = link_.FirstRow(model::TABLE_TIT);
  const auto row = [&] {
    return link_.configuration().schema().GetTable(model::TABLE_TIT).Find<model::TitRecord>(id);
  };
  ASSERT_NE(row(), nullptr);
  ui::SetpointDialog dialog(*history_, &link_.configuration(), *row());
  // The focus starts in the first limit, the upper alarm limit.
  EXPECT_EQ(RunWithKeys(&dialog, "Уставки",
                        {"key", "--delay", "40", "ctrl+a", "9", "7", "period", "5", "Return"}),
            1);
  EXPECT_TRUE(RunUntil([&] { return row() != nullptr && row()->lim_hihi == 97.5; }))
      << link_.Output();
}

// The last login's user and server, as the dialog shows them: root and
// 127.0.0.1, the focus in the user's field. Each case runs in a program and
// on a display of its own: a dialog ended by the case before could still be
// on the display when the next one's keys look for their window.
class X11LoginKeysTest : public X11KeysTest {
 protected:
  // Runs the login dialog with `keys`; checks its end code and, when it
  // logged in, the connection, the server and the loaded configuration.
  void RunLogin(const std::vector<std::string>& keys, int32_t expected_code) {
    const std::string settings_path = folder_.path() + "/login.ini";
    platform::SettingsFile settings(settings_path);
    settings.Set("User", "root");
    settings.Set("Host", "127.0.0.1");
    std::string error;
    ASSERT_TRUE(settings.Save(&error)) << error;
    ClientConnection connection;
    ConfigurationProxy configuration(&connection, nullptr);
    NoSecrets secrets;
    LoginDialog dialog(&connection, &configuration, &secrets, link_.server().port(),
                       settings_path);
    EXPECT_EQ(RunWithKeys(&dialog, "Вход в систему", keys), expected_code);
    EXPECT_EQ(connection.IsConnected(), expected_code == 1);
    if (expected_code == 1) {
      EXPECT_EQ(dialog.host(), "127.0.0.1");
      EXPECT_TRUE(configuration.loaded_once());
    }
    connection.LogOut();
  }
};

TEST_F(X11LoginKeysTest, EscInTheLoginDialogCancels) { RunLogin({"key", "Escape"}, 2); }

TEST_F(X11LoginKeysTest, EnterInTheLoginDialogsPasswordFieldLogsIn) {
  RunLogin({"key", "--delay", "100", "Tab", "Return"}, 1);
}

}  // namespace
}  // namespace client

// Qt's X11 platform asks the session bus through libdbus, which keeps a
// buffer to the end: not this program's leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  test_support::ScopedTempDir folder("client-x11-test");
  setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
  setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
  std::unique_ptr<test_support::XDisplay> display;
  if (test_support::XDisplay::Installed()) {
    display = std::make_unique<test_support::XDisplay>();
    if (display->available()) {
      setenv("DISPLAY", display->name().c_str(), 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    client::g_display = display.get();
  }
  int result;
  {
    ui::Application app(argc, argv, /*offscreen=*/display == nullptr || !display->available());
    testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  return result;
}
