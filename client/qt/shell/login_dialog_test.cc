// The login through the application object against the real server in a
// temporary data folder: the dialog, its message boxes (answered by the
// test), the settings file and the secret store.
#include "client/qt/shell/login_dialog.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/link/client_connection.h"
#include "client/link/configuration_proxy.h"
#include "client/opc/class_table.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/message_box.h"
#include "client/qt/shell/client_app.h"
#include "gtest/gtest.h"
#include "platform/secret_store.h"
#include "platform/settings_file.h"
#include "testing/callback_timer.h"
#include "testing/loop_guard.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace client {
namespace {

using server::test::ServerProcess;

// The same constant seeds the server in SetUp and is typed into the dialog, so both sides agree.
// Its Cyrillic letters take several bytes each in UTF-8, so a conversion that mangles them on the
// way to the server or the store fails the login or the comparison.
constexpr char kPassword[] = "Секрет-1";
// Dialog() finds the login window by this exact title. If the two differ, Control() returns null,
// Idle() stays false and no operator step runs.
constexpr char kTitle[] = "Вход в систему";

// A store in memory that can be made to fail.
class MemorySecretStore : public platform::SecretStore {
 public:
  bool Store(const std::string& account, const std::string& secret, std::string* error) override {
    // The flag is read on each call, so a test can switch the store off at any moment; a refused
    // Store leaves the map as it was.
    if (down) {
      *error = "the store is down";
      return false;
    }
    secrets[account] = secret;
    return true;
  }
  std::optional<std::string> Lookup(const std::string& account, std::string* error) override {
    // Clearing the text first lets a caller tell two empty results apart: nullopt with no text
    // means the account is unknown, nullopt with text means the store failed.
    error->clear();
    if (down) {
      *error = "the store is down";
      return std::nullopt;
    }
    auto it = secrets.find(account);
    return it == secrets.end() ? std::nullopt : std::optional(it->second);
  }
  bool Clear(std::string* error) override {
    if (down) {
      *error = "the store is down";
      return false;
    }
    // This drops the secrets of every account, not just one user's.
    secrets.clear();
    return true;
  }

  bool down = false;
  std::map<std::string, std::string> secrets;
};

// What the operator does while the dialog is open: each step waits for its
// condition (checked every 20 ms), then acts.
struct Step {
  // May be called many times before it holds, so it should only look; act then runs once.
  std::function<bool()> ready;
  std::function<void()> act;
};

// Each test gets its own server process, data folder and in-memory store. Login() blocks inside
// the application's dialog, so the operator is played by a timer firing in that same loop, and
// message boxes are answered by answerer_ without anybody clicking. Checks on files, logs and
// secrets come after Login() has returned.
class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>(
        SERVER_BINARY, server_folder_.path(),
        std::vector<std::string>{std::string("SCADA_INITIAL_PASSWORD=") + kPassword});
    ASSERT_TRUE(server_->ready()) << server_->Output();
    // A file that is not there makes remove return false rather than throw, so this works on a
    // fresh folder too.
    std::filesystem::remove(settings_path_);
  }

  // The application object of the test, with the in-memory store unless
  // the Secret Service is asked for.
  std::unique_ptr<ClientApp> MakeApp(bool secret_service = false,
                                     opc::ClassObjectTable* class_objects = nullptr) {
    ClientOptions options;
    options.port = server_->port();
    options.class_objects = class_objects;
    if (!secret_service) {
      // The application gets ownership of a Forward only. Handing over store_ itself would let the
      // application destroy a member of the fixture, and a second application in the same test
      // could not find what the first one stored.
      options.make_secret_store = [this] {
        return std::unique_ptr<platform::SecretStore>(new Forward(&store_));
      };
    }
    return std::make_unique<ClientApp>(std::move(options));
  }

  // Runs Login while the steps run; its answer.
  bool Login(ClientApp* app, std::vector<Step> steps) {
    std::deque<Step> pending(steps.begin(), steps.end());
    test_support::CallbackTimer player([&] {
      // Several steps can run in one tick: Type and Press both wait for Idle, and typing leaves
      // the dialog idle, so the click follows at once. A step whose condition fails stops the
      // player until a later tick, which keeps the order.
      while (!pending.empty() && pending.front().ready()) {
        // The step leaves the queue before it acts. Should the action turn the loop and the timer
        // fire again, the player then sees the next step instead of repeating this one.
        Step step = std::move(pending.front());
        pending.pop_front();
        step.act();
      }
    });
    player.Start(20);
    test_support::LoopGuard guard(&loop_, 60000);
    const bool logged_in = app->Login();
    // Steps left over mean that a condition never came true or that the dialog ended too early. It
    // is an EXPECT, so the answer still reaches the caller.
    EXPECT_TRUE(pending.empty()) << pending.size() << " steps not taken";
    return logged_in;
  }

  // Turns the loop until `done`.
  void RunUntil(const std::function<bool()>& done) {
    test_support::CallbackTimer check([&] {
      if (done()) loop_.Quit();
    });
    check.Start(10);
    test_support::LoopGuard guard(&loop_, 30000);
    // A condition that already holds never enters the loop. The run can also end without it, which
    // is why callers check the condition again afterwards.
    if (!done()) loop_.Run();
  }

  // Root's session of another workstation.
  void LogInElsewhere(ClientConnection* other) {
    other->Connect("127.0.0.1", server_->port(), "root", kPassword, false);
    RunUntil([&] { return other->IsConnected(); });
    // A fatal assertion leaves only this helper, not the test that called it; callers therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(other->IsConnected());
  }

  static QWidget* Dialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      // Both conditions matter: a dialog that is hidden but not yet destroyed still has the title,
      // and must not be taken for the open one.
      if (widget->isVisible() && widget->windowTitle() == kTitle) return widget;
    }
    return nullptr;
  }
  template <class T>
  static T* Control(int id) {
    QWidget* dialog = Dialog();
    // Controls carry their number as the Qt object name, so kUserId is looked up as "1000". A null
    // result means that no dialog is open, or that it has no such control of type T.
    return dialog != nullptr ? dialog->findChild<T*>(QString::number(id)) : nullptr;
  }
  // The dialog is open and waits for the operator.
  static bool Idle() {
    auto* ok = Control<QPushButton>(ui::DialogHost::kOk);
    return ok != nullptr && ok->isEnabled();
  }
  static Step Type(std::string user, std::string password, std::string host, bool auto_login) {
    // The strings are captured by value because the action runs long after Type has returned. The
    // controls are used without a null check, which relies on the player testing Idle immediately
    // before.
    return {Idle, [=] {
              Control<QComboBox>(LoginDialog::kUserId)->setEditText(QString::fromStdString(user));
              Control<QLineEdit>(LoginDialog::kPasswordId)->setText(QString::fromStdString(password));
              Control<QComboBox>(LoginDialog::kHostId)->setEditText(QString::fromStdString(host));
              Control<QCheckBox>(LoginDialog::kAutoLoginId)->setChecked(auto_login);
            }};
  }
  static Step Press(int id) {
    // The button is looked up when the step acts, since the dialog does not exist yet when the
    // list of steps is built.
    return {Idle, [id] { QTest::mouseClick(Control<QPushButton>(id), Qt::LeftButton); }};
  }
  // The boxes shown so far, "caption|text".
  Step WaitForBoxes(size_t count) {
    // It does nothing itself but holds back the steps behind it. The count covers the whole test,
    // so a second Login must include the boxes of the first.
    return {[this, count] { return boxes_.size() >= count; }, [] {}};
  }

  std::string Setting(const std::string& key) {
    platform::SettingsFile settings(settings_path_);
    std::string error;
    EXPECT_TRUE(settings.Load(&error)) << error;
    // The file is loaded anew on each call, and the marker tells a missing key from one with an
    // empty value.
    return settings.GetString(key, "<none>");
  }
  void WriteSettings(const std::string& text) {
    // An ofstream creates the file but not its folder. The stream below is a temporary, so the
    // text is flushed and closed before the next statement.
    std::filesystem::create_directories(std::filesystem::path(settings_path_).parent_path());
    std::ofstream(settings_path_) << text;
  }
  std::string ClientLog() {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(data_.path() + "/logs")) {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test. The files are joined in no particular order, so look for single lines in the result,
      // not for a sequence across files.
      if (entry.path().filename().string().rfind("client_", 0) == 0)
        text += test_support::ReadFile(entry.path().string());
    }
    return text;
  }

  // Hands the calls to the test's store, which outlives the application.
  class Forward : public platform::SecretStore {
   public:
    explicit Forward(platform::SecretStore* to) : to_(to) {}
    bool Store(const std::string& a, const std::string& s, std::string* e) override {
      return to_->Store(a, s, e);
    }
    std::optional<std::string> Lookup(const std::string& a, std::string* e) override {
      return to_->Lookup(a, e);
    }
    bool Clear(std::string* e) override { return to_->Clear(e); }

   private:
    platform::SecretStore* to_;
  };

  ui::HostedMessageLoop loop_;
  test_support::ScopedTempDir server_folder_{"login_server"};
  test_support::ScopedTempDir data_{"login_client"};
  // Must stay above settings_path_: members are initialised in order of declaration, and the path
  // has to be asked for while the variable points to the temporary folder.
  test_support::ScopedEnv data_dir_{"SCADA_DATA_DIR", data_.path().c_str()};
  const std::string settings_path_ = platform::SettingsFile::UserSettingsPath();
  std::unique_ptr<ServerProcess> server_;
  MemorySecretStore store_;
  // How many boxes begin with the text.
  size_t CountBoxes(const std::string& prefix) const {
    size_t count = 0;
    for (const std::string& box : boxes_) count += box.rfind(prefix, 0) == 0;
    return count;
  }

  // Every box is answered: questions with the next answer, else Yes (a
  // session of an earlier login of the test that the server still keeps
  // is taken over).
  std::vector<std::string> boxes_;
  std::deque<int32_t> answers_;
  ui::ScopedMessageBoxAnswerer answerer_{[this](const ui::MessageBoxRequest& box) {
    boxes_.push_back(box.caption + "|" + box.text);
    // Notices and errors take no entry from answers_. With answers_ = {No}, an error box followed
    // by a question still gives No to the question.
    if (box.kind != ui::MessageBoxKind::kQuestion) return int32_t{ui::kAnswerOk};
    int32_t answer = ui::kAnswerYes;
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
    return answer;
  }};
};

TEST_F(LoginTest, AWrongPasswordShowsTheErrorAndTheNextLoginIsSavedWithoutIt) {
  // Traced to the file expected below: Theme, which the login does not own, keeps its place, the
  // clear-text Password line disappears, AutoLogin stays 0, and User, UserList and Host are added
  // at the end.
  WriteSettings("Theme=dark\nPassword=old clear text\nAutoLogin=0\n");
  auto app = MakeApp();
  EXPECT_NE(app->configuration(), nullptr);
  EXPECT_EQ(app->view_context().config_store,
            static_cast<model::ConfigStore*>(app->configuration()));
  EXPECT_NE(app->metrix_data(), nullptr);
  EXPECT_NE(app->history(), nullptr);
  EXPECT_EQ(app->view_context().history, app->history());
  // The wait keeps the second attempt back until the refusal of the first has been shown. Login
  // returns only once, with the result of the second.
  ASSERT_TRUE(Login(app.get(), {Type("root", "неверный", "127.0.0.1", false), Press(1),
                                WaitForBoxes(1), Type("root", kPassword, "127.0.0.1", false),
                                Press(1)}));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "Вход в систему|Ошибка при подключении к серверу (NETWORK_ACCESS_DENIED).");
  EXPECT_EQ(app->server_host(), "127.0.0.1");
  EXPECT_TRUE(app->connection()->IsConnected());

  EXPECT_EQ(test_support::ReadFile(settings_path_),
            "Theme=dark\nAutoLogin=0\nUser=root\nUserList=root\nHost=127.0.0.1\n");
  struct stat info {};
  ASSERT_EQ(stat(settings_path_.c_str(), &info), 0);
  // The mask strips the file type bits; 0600 leaves reading and writing to the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(store_.secrets.empty());
  app.reset();
}

TEST_F(LoginTest, TheOpcClassesAreThereWhileTheApplicationObjectLives) {
  WriteSettings("OpcBridge=0\n");  // the test opens no socket of the bridge
  // Declared before the application, which is given a bare pointer to it, so that the table is
  // destroyed after it.
  opc::ClassObjectTable table;
  auto app = MakeApp(false, &table);
  EXPECT_TRUE(table.Has(opc::ids::kClassOpcServer));
  EXPECT_TRUE(table.Has(opc::ids::kClassOpcHdaServer));
  app.reset();
  EXPECT_FALSE(table.Has(opc::ids::kClassOpcServer));
  EXPECT_FALSE(table.Has(opc::ids::kClassOpcHdaServer));
}

TEST_F(LoginTest, AUserWithASessionIsAskedAndYesTakesTheSessionOver) {
  ClientConnection other;
  ASSERT_NO_FATAL_FAILURE(LogInElsewhere(&other));

  answers_ = {ui::kAnswerYes};
  auto app = MakeApp();
  ASSERT_TRUE(Login(app.get(), {Type("root", kPassword, "127.0.0.1", false), Press(1)}));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0],
            "Вход в систему|Указанное имя уже используется другой сессией. Разорвать открытую "
            "сессию и продолжить?");
  // The other connection learns of the loss only while the loop turns, and Login may return before
  // that.
  RunUntil([&] { return !other.IsConnected(); });
  EXPECT_FALSE(other.IsConnected());
  EXPECT_TRUE(app->connection()->IsConnected());
}

TEST_F(LoginTest, NoKeepsTheOtherSessionAndTheDialogOpenUntilCancel) {
  ClientConnection other;
  ASSERT_NO_FATAL_FAILURE(LogInElsewhere(&other));

  answers_ = {ui::kAnswerNo};
  auto app = MakeApp();
  EXPECT_FALSE(Login(app.get(), {Type("root", kPassword, "127.0.0.1", false), Press(1),
                                 WaitForBoxes(1), Press(ui::DialogHost::kCancel)}));
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(other.IsConnected());
  EXPECT_FALSE(app->connection()->IsConnected());
  // The brackets are empty because nobody has logged in; after a login they hold the user, as in
  // "[root]".
  EXPECT_NE(ClientLog().find("[]\tLogin cancelled"), std::string::npos) << ClientLog();
  EXPECT_EQ(Setting("User"), "<none>");  // nothing saved
}

TEST_F(LoginTest, AHostThatWouldChangeTheAddressGetsTheErrorBoxAndSendsNothing) {
  auto app = MakeApp();
  // Taken into an address of key=value pairs, this host would bring a Port of its own.
  EXPECT_FALSE(Login(app.get(), {Type("root", kPassword, "x;Port=1", false), Press(1),
                                 WaitForBoxes(1), Press(ui::DialogHost::kCancel)}));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "Вход в систему|Ошибка при подключении к серверу (ADDRESS_INVALID).");
  EXPECT_EQ(app->connection()->session_for_testing(), nullptr);
  // The server's output is the second witness: the client made no session, and the server saw none
  // for root.
  EXPECT_EQ(server_->CountInOutput("Session:root"), 0u) << server_->Output();
}

TEST_F(LoginTest, TheUserListKeepsTenNamesInTheOrderOfTheirFirstLogin) {
  // Ten names known; root logs in as the eleventh.
  WriteSettings("UserList=u1,u2,u3,u4,u5,u6,u7,u8,u9,u10\nUser=u3\n");
  {
    // The block ends the first application before the settings file is read and then rewritten for
    // the second.
    auto app = MakeApp();
    std::vector<std::string> items;
    ASSERT_TRUE(Login(app.get(), {{Idle,
                                   [&] {
                                     auto* combo = Control<QComboBox>(LoginDialog::kUserId);
                                     for (int i = 0; i < combo->count(); ++i)
                                       items.push_back(combo->itemText(i).toStdString());
                                     EXPECT_EQ(combo->currentText(), "u3");
                                   }},
                                  Type("root", kPassword, "127.0.0.1", false), Press(1)}));
    // The combo box sorts them.
    EXPECT_EQ(items, (std::vector<std::string>{"u1", "u10", "u2", "u3", "u4", "u5", "u6", "u7",
                                               "u8", "u9"}));
  }
  // Eleven names are one too many: u1, the earliest, goes from the front and root is added at the
  // end, which makes ten again. Being the last user does not move u3.
  EXPECT_EQ(Setting("UserList"), "u2,u3,u4,u5,u6,u7,u8,u9,u10,root");
  // A name already listed keeps its place.
  WriteSettings("UserList=a,root,b\n");
  auto app = MakeApp();
  ASSERT_TRUE(Login(app.get(), {Type("root", kPassword, "127.0.0.1", false), Press(1)}));
  EXPECT_EQ(Setting("UserList"), "a,root,b");
}

TEST_F(LoginTest, AStoreThatIsDownLeavesAutomaticLoginOffAndTheLoginSucceeds) {
  store_.down = true;
  auto app = MakeApp();
  ASSERT_TRUE(Login(app.get(), {Type("root", kPassword, "127.0.0.1", true), Press(1)}));
  EXPECT_EQ(Setting("AutoLogin"), "0");
  EXPECT_EQ(Setting("Password"), "<none>");
  EXPECT_TRUE(boxes_.empty());  // no notice about an automatic login that is off
  EXPECT_NE(ClientLog().find("[root]\tAutomatic login is off: the password could not be stored "
                             "(the store is down)"),
            std::string::npos)
      << ClientLog();
  // The check above covers one key; this one finds the password under whatever key it was written.
  EXPECT_EQ(test_support::ReadFile(settings_path_).find(kPassword), std::string::npos);
}

TEST_F(LoginTest, AutomaticLoginStoresThePasswordAndLogsInAtTheNextStart) {
  {
    auto app = MakeApp();
    ASSERT_TRUE(Login(app.get(), {Type("root", kPassword, "127.0.0.1", true), Press(1)}));
  }
  EXPECT_EQ(Setting("AutoLogin"), "1");
  EXPECT_EQ(store_.secrets["root"], kPassword);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0],
            "Автоматический вход|Для того, чтобы отключить автоматический вход, удерживайте Ctrl "
            "при запуске приложения.");
  EXPECT_EQ(test_support::ReadFile(settings_path_).find(kPassword), std::string::npos);

  // The next start logs in by itself, with no notice; a stored password
  // that the server refuses gets the error box and the operator's login.
  {
    auto app = MakeApp();
    // With no steps nobody types or clicks, so true can only come from the automatic login. The
    // count below is still 1 because boxes_ also holds the notice of the first login.
    ASSERT_TRUE(Login(app.get(), {}));
    EXPECT_EQ(CountBoxes("Автоматический вход|"), 1u);
  }
  store_.secrets["root"] = "устарел";
  const std::string refused =
      "Вход в систему|Ошибка при подключении к серверу (NETWORK_ACCESS_DENIED).";
  auto app = MakeApp();
  // Typing waits for the refusal; otherwise it could get ahead of the automatic attempt. Boxes are
  // counted by text, since questions about taking over an earlier session may be among them.
  ASSERT_TRUE(Login(app.get(), {{[&] { return CountBoxes(refused) == 1; }, [] {}},
                                Type("root", kPassword, "127.0.0.1", false), Press(1)}));
  EXPECT_EQ(CountBoxes(refused), 1u);
  EXPECT_EQ(Setting("AutoLogin"), "0");
  EXPECT_TRUE(store_.secrets.empty());
}

TEST_F(LoginTest, CtrlHeldAtTheStartSkipsTheAutomaticLoginOnce) {
  WriteSettings("User=root\nHost=127.0.0.1\nAutoLogin=1\n");
  store_.secrets["root"] = kPassword;
  QWidget keys;
  keys.show();
  QTest::keyPress(&keys, Qt::Key_Control, Qt::ControlModifier);
  // Makes sure that the simulated key is visible through the application-wide query; without it
  // the test would say nothing about Ctrl.
  ASSERT_TRUE(QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier);
  auto app = MakeApp();
  EXPECT_FALSE(Login(app.get(), {{Idle,
                                  [&] {
                                    // Idle shows that the dialog has already opened, so Ctrl has
                                    // done its work. Released here, it does not stay held for the
                                    // click on Cancel or for later tests.
                                    QTest::keyRelease(&keys, Qt::Key_Control);
                                    // Skipping leaves the setting alone: the box is still checked,
                                    // while the stored password is not put into its field.
                                    EXPECT_TRUE(Control<QCheckBox>(LoginDialog::kAutoLoginId)
                                                    ->isChecked());
                                    EXPECT_EQ(Control<QLineEdit>(LoginDialog::kPasswordId)->text(),
                                              "");
                                    EXPECT_EQ(app->connection()->session_for_testing(),
                                              nullptr);
                                  }},
                                 Press(ui::DialogHost::kCancel)}));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(store_.secrets["root"], kPassword);  // kept for the next start
}

// The same with the desktop's Secret Service (a D-Bus session of the test's
// own, testing/with_keyring.sh), read back by secret-tool.
TEST_F(LoginTest, TheSecretServiceKeepsTheAutomaticLoginPassword) {
  std::unique_ptr<platform::SecretStore> service = platform::CreateSecretServiceStore("Dutyboard");
  std::string error;
  // The call serves twice: it removes what an earlier run left behind, and its failure shows that
  // the service cannot be reached, in which case the test is skipped.
  if (!service->Clear(&error)) {
    GTEST_SKIP() << "the Secret Service cannot be reached (" << error
                 << "); run under testing/with_keyring.sh";
  }
  {
    auto app = MakeApp(/*secret_service=*/true);
    ASSERT_TRUE(Login(app.get(), {Type("root", kPassword, "127.0.0.1", true), Press(1)}));
  }
  EXPECT_EQ(Setting("AutoLogin"), "1");
  FILE* lookup = popen("secret-tool lookup application Dutyboard user root", "r");
  ASSERT_NE(lookup, nullptr);
  char buffer[256] = {};
  // One byte stays free for the terminator. The string is built from the count, so even an extra
  // newline in the output would fail the comparison.
  const size_t n = fread(buffer, 1, sizeof buffer - 1, lookup);
  EXPECT_EQ(pclose(lookup), 0);
  EXPECT_EQ(std::string(buffer, n), kPassword);

  // A login without automatic login removes it.
  WriteSettings("AutoLogin=0\n");
  auto app = MakeApp(/*secret_service=*/true);
  ASSERT_TRUE(Login(app.get(), {Type("root", kPassword, "127.0.0.1", false), Press(1)}));
  EXPECT_EQ(service->Lookup("root", &error), std::nullopt) << error;
  // The lookup tool exits with a status other than 0 when it finds nothing, which confirms the
  // removal from outside the program's own store class.
  EXPECT_NE(system("secret-tool lookup application Dutyboard user root >/dev/null"), 0);
}

}  // namespace
}  // namespace client
