// The keys of the dialogs and of the main frame on a real X server, typed
// by xdotool as an operator types them, against the real server: Enter in
// the login dialog logs in, Esc cancels it; Enter in the setpoint dialog
// sends the typed limit; after another workstation took the session over,
// the menu's "Вход в систему..." logs in again as a user without the
// configure right, and the frame follows him; with the server stopped,
// Enter in a cell of the users table is refused at once and nothing is
// sent; F10, Alt and Alt+letter open the menus and a letter runs an item;
// F6 and Shift+F6 go round the page's panes; the events panel's menu on a
// device's event chooses each item by its letter; Ctrl+T and Ctrl+K work on a
// new empty page; Tab and Shift+Tab in the user table's cell editor end the
// edit and move on; a node renamed into another place stays selected and
// Объект > Параметры opens it; an edit in flight when the server dies is
// shown of unknown outcome at once; with a second workstation beside, a
// deletion confirmed, a context menu's command and Ручной ввод's OK after
// their object went act on nothing and say so; an edit in flight across a
// session that a proxy of the test's own breaks is settled by the answer
// the restored session brings; the Объект menu opens on the screen after a
// page whose Объект had nothing; rows of the configuration and transmission
// tables chosen by keys, with a row deleted or added elsewhere, are the
// ones Ctrl+Delete names and deletes; the two events chosen in the panel
// or the journal are the ones acknowledged when a new one arrives. Keys
// typed this way reach the dialog's native window first and go through
// Qt's default-button handling, which keys sent straight to a widget never
// do.
//
// The main of x11_test_main.cc runs the QApplication on Xvfb's display; without Xvfb the
// cases skip. CTest runs each case in a program (and a display) of its own.
#include <signal.h>
#include <stdlib.h>

#include <QApplication>
#include <QDate>
#include <QDeadlineTimer>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/edit_history.h"
#include "client/app/favorites_model.h"
#include "client/app/live_server_test_fixture.h"
#include "client/app/local_event_log.h"
#include "client/app/operator_prompts.h"
#include "client/app/portfolio_list.h"
#include "client/app/profile_store.h"
#include "client/controls/dock.h"
#include "client/controls/grid.h"
#include "client/link/client_connection.h"
#include "client/link/configuration_proxy.h"
#include "client/qt/application.h"
#include "client/qt/controls/command_menu.h"
#include "client/qt/controls/install.h"
#include "client/qt/dialogs/interval_dialog.h"
#include "client/qt/dialogs/manual_input_dialog.h"
#include "client/qt/dialogs/object_dialogs.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/shell/client_app.h"
#include "client/qt/shell/login_dialog.h"
#include "client/qt/shell/main_frame.h"
#include "client/qt/shell/object_menu.h"
#include "client/qt/shell/object_parts.h"
#include "client/qt/shell/view_registration.h"
#include "client/qt/shell/x11_test_main.h"
#include "client/qt/views/tree_views.h"
#include "client/views/config/rec_editor_view.h"
#include "client/views/config/signal_pages.h"
#include "client/views/config_table/config_table_view.h"
#include "client/views/config_table/transmission_view.h"
#include "client/views/events/event_journal_view.h"
#include "client/views/objects/command_registry.h"
#include "client/views/objects/object_operations.h"
#include "client/views/sheet/user_table.h"
#include "client/views/shell/documentation_view.h"
#include "common/base/exit_callback.h"
#include "common/base/file_log_sink.h"
#include "common/base/string_util.h"
#include "common/model/config_table.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"
#include "gtest/gtest.h"
#include "platform/secret_store.h"
#include "platform/settings_file.h"
#include "testing/callback_timer.h"
#include "testing/loop_guard.h"
#include "testing/run_until.h"
#include "testing/tcp_proxy.h"
#include "testing/test_support.h"
#include "testing/x_display.h"

namespace client {
namespace {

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

// The menu of the frame's bar titled `title`; null when there is none.
QMenu* BarMenu(MainFrame& frame, const std::string& title) {
  for (QMenu* menu : frame.menus())
    if (ui::PlainMenuText(menu->title().toStdString()) == title) return menu;
  return nullptr;
}

class X11KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (g_display == nullptr) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(g_display->available()) << g_display->error();
    ASSERT_TRUE(test_support::XDisplay::HasXDoTool()) << "xdotool is not installed";
    ASSERT_TRUE(link_.ready()) << link_.Output();
  }

  // The visible top-level window with the title, or null.
  static QWidget* Visible(const std::string& title) {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->isVisible() && window->windowTitle() == QString::fromStdString(title))
        return window;
    return nullptr;
  }
  // Runs the dialog while `keys` (an xdotool command, the last) are typed
  // into its window, titled `title`; the dialog's end code. Dialog: a
  // ui::DialogHost or a ui::ModalDialog.
  template <class Dialog>
  int32_t RunWithKeys(Dialog* dialog, const std::string& title,
                      const std::vector<std::string>& keys) {
    Typist typist([title] { return Visible(title); }, keys);
    test_support::LoopGuard guard(&loop_, kWaitMs);
    const int32_t code = dialog->RunModal(nullptr);
    std::string output;
    EXPECT_TRUE(typist.Finish(&output)) << "xdotool: " << output;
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

// Enter in the "Интервал" dialog's calendar presses OK, with the day the
// arrow keys chose there; the focus starts on the start's calendar.
TEST_F(X11KeysTest, EnterInTheIntervalCalendarPressesOk) {
  ui::IntervalDialog dialog;
  app::EventInterval interval;
  interval.to = base::FileTimeNow();
  interval.from = interval.to - 3 * 24 * 3600 * base::kFileTimePerSecond;
  interval.from_date_only = interval.to_date_only = true;
  dialog.SetInterval(interval);
  // Enter is let go of once the dialog has ended: a key sent to a window
  // that is gone is an error of xdotool's.
  EXPECT_EQ(RunWithKeys(&dialog, "Интервал", {"key", "--delay", "100", "Left", "keydown", "Return"}),
            1);
  EXPECT_EQ(g_display->XDoTool({"keyup", "Return"}), 0);
  const base::TimeFields shown = base::FileTimeToLocalTimeFields(interval.from);
  const base::TimeFields chosen = base::FileTimeToLocalTimeFields(dialog.GetInterval().from);
  EXPECT_EQ(QDate(chosen.year, chosen.month, chosen.day),
            QDate(shown.year, shown.month, shown.day).addDays(-1));
  EXPECT_TRUE(dialog.GetInterval().from_date_only);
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

// The whole program as the operator runs it: root logs in by Enter in the
// login dialog (root and 127.0.0.1 remembered from before), then the case's
// steps run over the main window, each once its condition holds (checked
// every 20 ms, also while a box or a dialog runs); the frame closes after
// the last.
class X11ProgramTest : public X11KeysTest {
 protected:
  using Act = std::function<void()>;

  void Step(const char* name, std::function<bool()> ready, Act act) {
    steps_.emplace_back(name, [ready, act] {
      if (!ready()) return false;
      act();
      return true;
    });
  }
  // A state the case must never meet (a box of a fault): once `met` holds
  // the run ends at once, failing with the name and the step it waited
  // for, the modal windows up rejected and the frame closed, rather than
  // waiting for the loop's guard.
  void FailOn(const char* name, std::function<bool()> met) {
    failures_.emplace_back(name, std::move(met));
  }
  // A box up whose text holds `text`.
  static bool BoxSays(const std::string& text) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(window);
      if (box != nullptr && box->isVisible() &&
          box->text().toStdString().find(text) != std::string::npos)
        return true;
    }
    return false;
  }
  // Types `keys` (an xdotool command) into the window.
  void TypeInto(QWidget* window, const std::vector<std::string>& keys) {
    typist_ = std::make_unique<Typist>([window = QPointer<QWidget>(window)] { return window.data(); },
                                       keys);
  }
  bool ToolDone() { return typist_ != nullptr && typist_->done(); }
  // The operator's click on a button of a page, scrolled into its pane
  // first.
  // A control of a page scrolled into its pane.
  static void ScrollTo(QWidget* control) {
    for (QWidget* up = control->parentWidget(); up != nullptr; up = up->parentWidget()) {
      if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
        scroll->ensureWidgetVisible(control);
        break;
      }
    }
  }
  void ClickInPane(QWidget* button) {
    ASSERT_NE(button, nullptr);
    ScrollTo(button);
    const QPoint at = button->mapToGlobal(button->rect().center());
    TypeInto(button->window(), {"mousemove", "--sync", std::to_string(at.x()),
                                std::to_string(at.y()), "click", "1"});
  }
  // The server started again in its data folder, on the port it had.
  std::unique_ptr<server::test::ServerProcess> RestartServer(uint16_t port) {
    return std::make_unique<server::test::ServerProcess>(
        SERVER_BINARY, folder_.path(), std::vector<std::string>{},
        server::test::DescriptorLimits{}, port);
  }
  // The lines of the program's log files that hold the text.
  int ClientLogCount(const std::string& text) {
    auto* sink = dynamic_cast<base::FileLogSink*>(program_->logger());
    if (sink == nullptr) return 0;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sink->directory())) {
      if (!entry.is_regular_file() || entry.path().filename().string().rfind("client", 0) != 0)
        continue;
      std::ifstream file(entry.path());
      for (std::string line; std::getline(file, line);)
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
  }
  // The program has its session and its tables back.
  bool LoggedInAgain() {
    return program_->connection()->IsReachable() && program_->configuration()->synced();
  }
  // Runs the program through the steps; `on_tick` runs before them on
  // every tick, `after` once the frame has closed. Expects every step
  // taken; `output` tells of the server when not.
  void RunProgram(ClientOptions options, const std::function<std::string()>& output,
                  const Act& on_tick = nullptr,
                  const std::function<void(ClientApp&)>& after = nullptr) {
    test_support::ScopedEnv data_dir("SCADA_DATA_DIR", folder_.path().c_str());
    platform::SettingsFile settings(platform::SettingsFile::UserSettingsPath());
    settings.Set("User", "root");
    settings.Set("Host", "127.0.0.1");
    std::string error;
    ASSERT_TRUE(settings.Save(&error)) << error;
    options.make_secret_store = [] {
      return std::unique_ptr<platform::SecretStore>(new NoSecrets);
    };
    test_support::CallbackTimer player([&] {
      for (const auto& [name, met] : failures_) {
        if (!met()) continue;
        ADD_FAILURE() << "met " << name << " while waiting for "
                      << (steps_.empty() ? "the end" : steps_.front().first) << "\n"
                      << output();
        failures_.clear();
        steps_.clear();
        for (QWidget* window : QApplication::topLevelWidgets()) {
          if (!window->isVisible() || !window->isModal()) continue;
          if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->reject();
          else window->close();
        }
        frame_->Close();
        return;
      }
      if (on_tick) on_tick();
      while (!steps_.empty()) {
        // Taken off before it acts: an act may run a nested loop.
        auto next = std::move(steps_.front());
        steps_.pop_front();
        if (!next.second()) {
          steps_.push_front(std::move(next));
          return;
        }
        if (steps_.empty()) frame_->Close();
      }
    });
    options.on_main_window_shown = [&](ClientApp& app, PageContainer& page_container) {
      program_ = &app;
      frame_ = *app.frames().begin();
      container_ = &page_container;
      player.Start(20);
    };
    ui::InstallQtControls();
    RegisterViews();
    ClientApp app(std::move(options));
    Typist login([] { return Visible("Вход в систему"); }, {"key", "Return"});
    test_support::LoopGuard guard(&loop_, 3 * kWaitMs);
    const bool logged_in = app.Login();
    std::string typed;
    EXPECT_TRUE(login.Finish(&typed)) << typed;
    ASSERT_TRUE(logged_in) << typed;
    EXPECT_TRUE(app.connection()->HasRight(0));
    EXPECT_EQ(app.Run(ShowCommand::kNormal), 0);
    EXPECT_TRUE(steps_.empty()) << "stopped before: " << steps_.front().first << "\n"
                                << output();
    if (after) after(app);
    program_ = nullptr;
  }

  std::deque<std::pair<const char*, std::function<bool()>>> steps_;
  std::vector<std::pair<const char*, std::function<bool()>>> failures_;
  std::unique_ptr<Typist> typist_;
  ClientApp* program_ = nullptr;
  MainFrame* frame_ = nullptr;
  PageContainer* container_ = nullptr;
};

// Another workstation takes root's session over, the operator answers the
// notice and logs in again through "Настройки" - "Вход в систему..." as
// "Клиент 1", who has no right to configure. The dialog closes on that
// login, and the frame's menus, command bar and views are the operator's:
// no "Данные", no users table, whose window the page keeps for a user with
// the right.
TEST_F(X11ProgramTest, ALoginAgainAfterATakeOverEndsItsDialogAndTheFrameFollowsTheNewUser) {
  constexpr int32_t kUsersView = 109;
  ClientOptions options;
  options.port = link_.server().port();
  const std::string screenshot = folder_.path() + "/relogin.png";
  ClientConnection other;
  // Root, logged in, opens the users table; another workstation takes the
  // session over.
  Step("root's frame", [&] { return frame_ != nullptr; }, [&] {
    EXPECT_EQ(frame_->menu_id(), MainFrame::kMenuConfigure);
    EXPECT_NE(container_->OpenWindowByType(kUsersView, true), nullptr);
    other.Connect("127.0.0.1", link_.server().port(), "root", "", true);
  });
  // Enter answers the notice.
  Step("the notice", [&] { return Visible("Связь с сервером") != nullptr; },
       [&] { TypeInto(Visible("Связь с сервером"), {"key", "Return"}); });
  // "Настройки" - "Вход в систему..." (its last item).
  Step("the notice answered", [&] { return ToolDone() && !Visible("Связь с сервером"); }, [&] {
    QMenu* settings_menu = BarMenu(*frame_, "Настройки");
    ASSERT_NE(settings_menu, nullptr);
    frame_->FillMenu(settings_menu);
    QAction* login = settings_menu->actions().back();
    EXPECT_EQ(ui::PlainMenuText(login->text().toStdString()), "Вход в систему...");
    EXPECT_TRUE(login->isEnabled());
    const int32_t command = ui::MenuCommandId(login);
    MainFrame* frame = frame_;
    ui::HostedMessageLoop::Current()->PostTask([frame, command] { frame->OnMenuCommand(command); });
  });
  // In the dialog: "Клиент 1" over root, Tab to the password, Enter.
  Step("the dialog", [&] { return Visible("Вход в систему") != nullptr; }, [&] {
    TypeInto(Visible("Вход в систему"),
             {"key", "--delay", "150", "ctrl+a", "Cyrillic_KA", "Cyrillic_el", "Cyrillic_i",
              "Cyrillic_ie", "Cyrillic_en", "Cyrillic_te", "space", "1", "Tab", "Return"});
  });
  Step("logged in again",
       [&] {
         return ToolDone() && !Visible("Вход в систему") &&
                frame_->menu_id() == MainFrame::kMenuOperator;
       },
       [&] {
         frame_->UpdateStatusBar();
         EXPECT_EQ(frame_->StatusTexts()[2], "Клиент 1");
         EXPECT_EQ(frame_->StatusTexts()[3], "Подключен");
         EXPECT_EQ(ui::PlainMenuText(frame_->menus().front()->title().toStdString()), "Схема");
         QWidget* corner = frame_->menu_bar()->cornerWidget(Qt::TopRightCorner);
         EXPECT_TRUE(corner != nullptr && corner->isVisible()) << "Лист";
         for (QMenu* menu : frame_->menus()) {
           frame_->FillMenu(menu);
           for (QAction* action : menu->actions()) {
             EXPECT_NE(ui::MenuCommandId(action), 127) << "Статус";
             EXPECT_NE(ui::MenuCommandId(action), 2017) << "Базы данных";
           }
         }
         // The users table is gone from the page and its command too; the
         // page keeps its window for a login with the right.
         PageHost* host = container_->page_host();
         EXPECT_EQ(host->FindViewByType(kUsersView), nullptr);
         EXPECT_EQ(container_->FindCommandTarget(kUsersView), nullptr);
         bool kept = false;
         for (const app::WindowDescriptor& window : host->live_page().windows)
           kept |= window.type != nullptr && window.type->id == kUsersView;
         EXPECT_TRUE(kept);
         frame_->window()->grab().save(QString::fromStdString(screenshot));
       });
  EXPECT_EQ(steps_.size(), 5u);
  RunProgram(std::move(options), [&] { return link_.Output(); }, nullptr, [](ClientApp& app) {
    EXPECT_TRUE(app.connection()->IsConnected());
    EXPECT_FALSE(app.connection()->HasRight(0));
  });
  other.LogOut();
}

// The main frame of a root login (the configure menu), shown on the
// display with the default page, as the program opens it.
class X11FrameTest : public X11KeysTest {
 protected:
  void SetUp() override {
    X11KeysTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    setenv("SCADA_DATA_DIR", folder_.path().c_str(), 1);
    ASSERT_TRUE(link_.LogIn(loop_));
    history_.emplace(&link_.configuration(), &local_log_);
    // The program's controls on Qt: the grid's cell editor among them.
    ui::InstallQtControls();
    RegisterViews();
    profile_.AddDefaultPage();
    profile_.active_page = 1;
    portfolios_ = MakePortfolioList(&link_.configuration());
    BindProfileStores(&profile_, &link_.configuration(), &favorites_, portfolios_.get());
    registry_ = std::make_unique<views::CommandRegistry>(profile_);
    parts_ = MakeObjectCommandParts(&link_.configuration(), nullptr, &site_, nullptr, &*history_,
                                    &local_log_, &link_.connection(), registry_.get(), &profile_);
    model::EventManager* events = WithEvents() ? &link_.UseEvents() : nullptr;
    parts_.event_manager = events;
    app::ViewContext context = MakeViewContext(&link_.configuration(), &site_, &current_objects_,
                                               &parts_, &link_.connection(), &profile_);
    context.favorites = &favorites_;
    context.portfolios = portfolios_.get();
    context.event_manager = events;
    frame_ = std::make_unique<MainFrame>(nullptr, std::move(context), &site_);
    ASSERT_TRUE(frame_->Create());
    frame_->Show(false);
    // The window shown and given the focus, as a window manager would.
    ASSERT_TRUE(RunUntil([&] { return frame_->window()->windowHandle()->isExposed(); }));
    ASSERT_TRUE(Keys({"search", "--sync", "--onlyvisible", "--name", "^Dutyboard", "windowfocus",
                      "--sync", "%1"}));
    ASSERT_TRUE(RunUntil([&] { return frame_->window()->isActiveWindow(); }));
  }
  void TearDown() override {
    frame_.reset();
    // The singletons made over the mirror go before it, as the program's.
    exit_callbacks_.RunCallbacks();
    history_.reset();
    unsetenv("SCADA_DATA_DIR");
  }

  // The program's events reach the views (the events panel lists them).
  virtual bool WithEvents() const { return false; }

  // Runs the loop (Qt's events with it: the window system's, which the
  // frame's window needs) until `done` or the time limit.
  bool RunUntil(const std::function<bool()>& done) {
    if (done()) return true;
    bool met = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      met = done();
      if (!met && !deadline_.hasExpired()) return;
      // One quit: a second would end the next run at once.
      poll.stop();
      loop_.Quit(0);
    });
    deadline_ = QDeadlineTimer(kWaitMs);
    poll.start(10);
    loop_.Run();
    return met;
  }
  // Runs xdotool with the arguments while the loop serves the frame; true
  // when it ended well.
  bool Keys(const std::vector<std::string>& args) {
    std::unique_ptr<server::test::Process> tool = g_display->StartXDoTool(args);
    int status = -1;
    const bool ended = RunUntil([&] { return tool->HasExited(&status); });
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "xdotool " << args.front() << ": " << tool->Output();
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // The pop-up menu open now, by its title as shown; "" for none.
  static std::string OpenMenu() {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu != nullptr ? ui::PlainMenuText(menu->title().toStdString()) : std::string();
  }
  PageContainer* container() { return frame_->page_container(); }
  int32_t ViewsOfType(int32_t type) {
    int32_t count = 0;
    for (app::ViewWindow* view : container()->page_host()->views())
      count += view->window_type() != nullptr && view->window_type()->id == type ? 1 : 0;
    return count;
  }
  // The index of the pane with the focus among the page's panes, -1 for
  // none.
  int32_t FocusedPane() {
    const std::vector<ui::DockPaneElement*> panes = container()->page_host()->layout()->Panes();
    for (size_t i = 0; i < panes.size(); ++i)
      if (panes[i]->active()) return static_cast<int32_t>(i);
    return -1;
  }

  app::LocalEventLog local_log_;
  app::ProfileStore profile_;
  app::FavoritesModel favorites_;
  std::unique_ptr<app::PortfolioList> portfolios_;
  std::unique_ptr<views::CommandRegistry> registry_;
  app::CurrentObjects current_objects_;
  ContainerSite site_;
  views::ObjectCommandParts parts_;
  std::unique_ptr<MainFrame> frame_;
  QDeadlineTimer deadline_;
};

TEST_F(X11FrameTest, F10AltAndMnemonicsOpenTheMenusAndRunTheirItems) {
  // F10 opens the bar's first menu; Right goes on to the next one; Esc
  // twice leaves the bar.
  ASSERT_TRUE(Keys({"key", "F10"}));
  EXPECT_TRUE(RunUntil([] { return OpenMenu() == "Данные"; })) << OpenMenu();
  ASSERT_TRUE(Keys({"key", "Right"}));
  EXPECT_TRUE(RunUntil([] { return OpenMenu() == "Схема"; })) << OpenMenu();
  ASSERT_TRUE(Keys({"key", "--delay", "100", "Escape", "Escape"}));
  EXPECT_TRUE(RunUntil([] { return OpenMenu().empty(); })) << OpenMenu();

  // Alt+Т opens "Таблица"; its "п" runs "Новая п-таблица".
  const int32_t sheets = ViewsOfType(112);
  ASSERT_TRUE(Keys({"key", "alt+Cyrillic_te"}));
  EXPECT_TRUE(RunUntil([] { return OpenMenu() == "Таблица"; })) << OpenMenu();
  ASSERT_TRUE(Keys({"key", "Cyrillic_pe"}));
  EXPECT_TRUE(RunUntil([&] { return ViewsOfType(112) == sheets + 1; }));
  EXPECT_EQ(OpenMenu(), "");

  // Alt alone opens "Данные" as F10 does; the arrows go round Данные to
  // Справка, never to the corner's "Лист"; "1" opens the first table.
  ASSERT_TRUE(Keys({"key", "alt"}));
  EXPECT_TRUE(RunUntil([] { return OpenMenu() == "Данные"; })) << OpenMenu();
  ASSERT_TRUE(Keys({"key", "Left"}));
  EXPECT_TRUE(RunUntil([] { return OpenMenu() == "Справка"; })) << OpenMenu();
  ASSERT_TRUE(Keys({"key", "Right"}));
  EXPECT_TRUE(RunUntil([] { return OpenMenu() == "Данные"; })) << OpenMenu();
  const int32_t tables = ViewsOfType(40700);
  ASSERT_TRUE(Keys({"key", "1"}));
  EXPECT_TRUE(RunUntil([&] { return ViewsOfType(40700) == tables + 1; }));
  EXPECT_EQ(OpenMenu(), "");
}

// The frame with the program's events, which the events panel lists.
class X11EventsFrameTest : public X11FrameTest {
 protected:
  bool WithEvents() const override { return true; }

  // xdotool's name of the key that types the letter or digit on the
  // Russian layout (a Latin one on the Latin layout); "" for another.
  static std::string KeyName(char32_t key) {
    // а to я.
    static const char* const kCyrillic[] = {
        "a",   "be",    "ve",       "ghe",  "de",       "ie", "zhe", "ze",
        "i",   "shorti", "ka",      "el",   "em",       "en", "o",   "pe",
        "er",  "es",    "te",       "u",    "ef",       "ha", "tse", "che",
        "sha", "shcha", "hardsign", "yeru", "softsign", "e",  "yu",  "ya"};
    if (key >= U'а' && key <= U'я') return std::string("Cyrillic_") + kCyrillic[key - U'а'];
    if (key == U'ё') return "Cyrillic_io";
    if ((key >= U'a' && key <= U'z') || (key >= U'0' && key <= U'9'))
      return std::string(1, static_cast<char>(key));
    return "";
  }
};

// An item of a menu as the operator reads it: its text, its key, whether
// it can be chosen; for a sub-menu, the first item of it that can be.
struct ShownItem {
  std::string text;
  char32_t key = 0;
  bool enabled = false;
  std::unique_ptr<ShownItem> sub;
};

// The context menu of a device's event in the events panel (a device added
// starts with one), on the display with the Russian layout in force: each
// item it enables is chosen by its letter alone, one of a sub-menu by the
// sub-menu's letter and then its own. A letter two items shared would only
// move between them: the menu stays open, and the Escape typed after the
// letter closes it with nothing chosen.
TEST_F(X11EventsFrameTest, TheEventsPanelsMenuOnADeviceEventChoosesEachItemByItsLetter) {
  const int32_t device =
      app::test::AddModbusEquipment(loop_, *history_, link_.configuration());
  ASSERT_NE(device, 0) << link_.Output();
  auto* panel = dynamic_cast<views::EventJournalView*>(
      container()->OpenWindowByType(views::EventJournalView::kPanelType, true));
  ASSERT_NE(panel, nullptr);
  // The device's row, found again for every click: other events may come
  // before it.
  const model::RowRef object{model::TABLE_MODBUS_DEVICES, device};
  const auto device_row = [&] {
    for (int32_t row = 0; row < panel->model()->row_count(); ++row)
      if (panel->model()->RowRecord(row).item == object) return row;
    return -1;
  };
  ASSERT_TRUE(RunUntil([&] { return device_row() >= 0; })) << link_.Output();

  // What the menu shows, and which item the keys typed into it chose.
  std::vector<ShownItem> shown;
  std::vector<std::string> keys;  // typed into the next menu; none: read it
  std::string chosen;
  bool ended = false;
  const ScopedMenuPopup popup([&](QMenu* menu, ui::Point point) -> QAction* {
    ended = true;
    if (keys.empty()) {
      for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        const QMenu* sub = action->menu();
        const std::string text = (sub != nullptr ? sub->title() : action->text()).toStdString();
        ShownItem item{ui::PlainMenuText(text), ui::MenuMnemonic(text), action->isEnabled(), {}};
        for (const QAction* in_sub : sub != nullptr ? sub->actions() : QList<QAction*>()) {
          if (in_sub->isSeparator() || !in_sub->isEnabled()) continue;
          const std::string sub_text = in_sub->text().toStdString();
          item.sub.reset(new ShownItem{ui::PlainMenuText(sub_text), ui::MenuMnemonic(sub_text),
                                       true, {}});
          break;
        }
        if (sub != nullptr && item.sub == nullptr) item.enabled = false;
        shown.push_back(std::move(item));
      }
      return nullptr;
    }
    std::unique_ptr<server::test::Process> tool;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (tool == nullptr && QApplication::activePopupWidget() == menu &&
          menu->windowHandle() != nullptr && menu->windowHandle()->isExposed()) {
        std::vector<std::string> args = {"key", "--delay", "100"};
        args.insert(args.end(), keys.begin(), keys.end());
        tool = g_display->StartXDoTool(args);
      }
      // A menu the keys left open (a sub-menu among them) ends with the case.
      if (deadline_.hasExpired()) {
        while (QWidget* open = QApplication::activePopupWidget()) open->close();
      }
    });
    deadline_ = QDeadlineTimer(kWaitMs);
    poll.start(20);
    QAction* action = menu->exec(QPoint(point.x, point.y));
    poll.stop();
    if (tool != nullptr) {
      const int status = tool->WaitForExit();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tool->Output();
    }
    chosen = action != nullptr ? ui::PlainMenuText(action->text().toStdString()) : "";
    // Nothing runs: the case is about the choice.
    return nullptr;
  });
  const auto right_click = [&] {
    ended = false;
    ui::CellRange cell;
    cell.SetCells(device_row(), 0, 1, 1);
    ui::Rect rect;
    ASSERT_TRUE(panel->grid()->body()->GetRangeRect(cell, &rect));
    const ui::Point at = panel->grid()->body()->ClientToScreen(ui::Point{rect.x + 5, rect.y + 5});
    ASSERT_TRUE(Keys({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "3"}));
    ASSERT_TRUE(RunUntil([&] { return ended; }));
  };
  ASSERT_NO_FATAL_FAILURE(right_click());
  std::vector<std::string> texts;
  for (const ShownItem& item : shown) texts.push_back(item.text);
  SCOPED_TRACE(testing::PrintToString(texts));
  // The device's own and the panel's own, side by side.
  for (const char* text : {"Квитировать все", "Включить", "Отключить", "Важность...", "Экспорт"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
  int chosen_by_key = 0;
  for (const ShownItem& item : shown) {
    if (!item.enabled) continue;
    SCOPED_TRACE(item.text);
    keys = {KeyName(item.key)};
    if (item.sub != nullptr) keys.push_back(KeyName(item.sub->key));
    for (const std::string& key : keys) ASSERT_FALSE(key.empty());
    keys.push_back("Escape");
    ASSERT_NO_FATAL_FAILURE(right_click());
    EXPECT_EQ(chosen, item.sub != nullptr ? item.sub->text : item.text);
    chosen_by_key += chosen.empty() ? 0 : 1;
  }
  EXPECT_GE(chosen_by_key, 4);
}

// The events of two devices chosen in the events panel or the journal, by
// a click on the newer and Shift+Down; a third device's event arrives
// above them; Квитировать, by the context menu of the older chosen row and
// its К, or by Alt+О and К: the two chosen are acknowledged, and the new
// one still waits.
TEST_F(X11EventsFrameTest, AcknowledgingTakesTheTwoChosenWhenANewEventArrives) {
  struct Case {
    const char* what;
    int32_t type;
    bool menu_bar;
  };
  const Case kCases[] = {
      {"the panel, the row's menu", views::EventJournalView::kPanelType, false},
      {"the panel, Alt+О", views::EventJournalView::kPanelType, true},
      {"the journal, the row's menu", views::EventJournalView::kJournalType, false},
  };
  const int32_t first = app::test::AddModbusEquipment(loop_, *history_, link_.configuration());
  ASSERT_NE(first, 0) << link_.Output();
  const int32_t port = link_.configuration()
                           .schema()
                           .GetTable(model::TABLE_MODBUS_DEVICES)
                           .Find<model::ModbusDeviceRecord>(first)
                           ->parent;
  model::EventManager* events = parts_.event_manager;
  QMenu* object_menu = BarMenu(*frame_, "Объект");
  ASSERT_NE(object_menu, nullptr);
  int made = 0;
  // A new device under the port; it starts with an event.
  const auto add_device = [&] {
    const std::string name = "КП " + std::to_string(++made);
    model::FieldValueList values(*model::FindRecordType(model::TABLE_MODBUS_DEVICES));
    values.SetText(model::FIELD_NAME, name);
    values.SetValue(model::FIELD_PARENT, port);
    history_->RecordInsertRows(model::TABLE_MODBUS_DEVICES, values.values());
    int32_t id = 0;
    EXPECT_TRUE(RunUntil([&] {
      const void* row = link_.configuration().FindRowByName(model::TABLE_MODBUS_DEVICES, name);
      if (row != nullptr) std::memcpy(&id, row, sizeof id);
      return id != 0;
    }));
    return model::RowRef{model::TABLE_MODBUS_DEVICES, id};
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto* view = dynamic_cast<views::EventJournalView*>(container()->OpenWindowByType(c.type, true));
    ASSERT_NE(view, nullptr);
    // The row of the device's waiting event; -1 for none.
    const auto row_of = [&](model::RowRef device) {
      for (int32_t row = 0; row < view->model()->row_count(); ++row) {
        const model::EventRecord& record = view->model()->RowRecord(row);
        if (record.item == device && !record.acked) return row;
      }
      return -1;
    };
    const auto screen_point = [&](int32_t row) {
      ui::CellRange cell;
      cell.SetCells(row, 1, 1, 1);
      ui::Rect rect;
      EXPECT_TRUE(view->grid()->body()->GetRangeRect(cell, &rect));
      return view->grid()->body()->ClientToScreen(ui::Point{rect.x + 5, rect.y + 5});
    };
    const model::RowRef older = add_device();
    ASSERT_TRUE(RunUntil([&] { return row_of(older) >= 0; })) << link_.Output();
    const model::RowRef newer = add_device();
    // Listed and sorted: the newer right above the older.
    ASSERT_TRUE(RunUntil([&] { return row_of(newer) >= 0 && row_of(older) == row_of(newer) + 1; }))
        << link_.Output();
    const int32_t chosen_ids[] = {view->model()->RowRecord(row_of(newer)).ack_id,
                                  view->model()->RowRecord(row_of(older)).ack_id};
    const ui::Point at = screen_point(row_of(newer));
    // Shift held until the grid has taken Down with it.
    ASSERT_TRUE(Keys({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y), "click",
                      "1", "keydown", "shift", "key", "Down"}));
    ASSERT_TRUE(RunUntil([&] {
      return view->grid()->GetSelectedRows() == std::vector<int32_t>{row_of(newer), row_of(older)};
    }));
    ASSERT_TRUE(Keys({"keyup", "shift"}));
    const model::RowRef arriving = add_device();
    ASSERT_TRUE(RunUntil([&] { return row_of(arriving) >= 0 && row_of(arriving) < row_of(newer); }))
        << link_.Output();
    const int32_t new_id = view->model()->RowRecord(row_of(arriving)).ack_id;
    if (c.menu_bar) {
      ASSERT_TRUE(Keys({"key", "alt+Cyrillic_o"}));
      ASSERT_TRUE(RunUntil([&] {
        return QApplication::activePopupWidget() == object_menu &&
               object_menu->windowHandle()->isExposed();
      }));
      ASSERT_TRUE(Keys({"key", "Cyrillic_ka"}));
    } else {
      // К typed into the row's menu once it is on the screen.
      std::unique_ptr<server::test::Process> letter;
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* menu = QApplication::activePopupWidget();
        if (letter == nullptr && menu != nullptr && menu->windowHandle() != nullptr &&
            menu->windowHandle()->isExposed())
          letter = g_display->StartXDoTool({"key", "Cyrillic_ka"});
      });
      poll.start(20);
      const ui::Point on_older = screen_point(row_of(older));
      ASSERT_TRUE(Keys({"mousemove", "--sync", std::to_string(on_older.x),
                        std::to_string(on_older.y), "click", "3"}));
      int status = -1;
      ASSERT_TRUE(RunUntil([&] { return letter != nullptr && letter->HasExited(&status); }));
      poll.stop();
    }
    // Both acknowledged by the server, nothing more on its way.
    const auto waiting = [&](int32_t id) { return events->active_events().count(id) != 0; };
    ASSERT_TRUE(RunUntil([&] {
      return !waiting(chosen_ids[0]) && !waiting(chosen_ids[1]) &&
             events->queued_count() + events->in_flight_count() == 0;
    })) << link_.Output();
    EXPECT_TRUE(waiting(new_id));
  }
}

TEST_F(X11FrameTest, F6AndShiftF6GoRoundThePanesOfThePage) {
  const auto panes = static_cast<int32_t>(container()->page_host()->layout()->Panes().size());
  ASSERT_GE(panes, 3);
  // From wherever the focus is, F6 steps on and comes round; Shift+F6 goes
  // back the same way.
  ASSERT_TRUE(Keys({"key", "F6"}));
  ASSERT_TRUE(RunUntil([&] { return FocusedPane() >= 0; }));
  const int32_t first = FocusedPane();
  for (int32_t step = 1; step <= panes; ++step) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(Keys({"key", "F6"}));
    EXPECT_TRUE(RunUntil([&] { return FocusedPane() == (first + step) % panes; }))
        << FocusedPane();
  }
  for (int32_t step = 1; step <= 2; ++step) {
    SCOPED_TRACE(-step);
    ASSERT_TRUE(Keys({"key", "shift+F6"}));
    EXPECT_TRUE(RunUntil([&] { return FocusedPane() == (first - step + panes) % panes; }))
        << FocusedPane();
  }
  // The focus is in the window the pane shows.
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(focus->window(), frame_->window());
}

TEST_F(X11FrameTest, CtrlTAndCtrlKWorkOnANewEmptyPage) {
  struct Case {
    const char* keys;
    int32_t type;  // the view the key opens
  };
  const Case kCases[] = {{"ctrl+t", 270}, {"ctrl+k", 112}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.keys);
    // "Лист > Новый" from the keys, as the operator does it.
    ASSERT_TRUE(Keys({"key", "alt+Cyrillic_el"}));
    ASSERT_TRUE(RunUntil([] { return OpenMenu() == "Лист"; })) << OpenMenu();
    const int32_t page = container()->page_host()->live_page().id;
    ASSERT_TRUE(Keys({"key", "Cyrillic_en"}));
    ASSERT_TRUE(RunUntil([&] { return container()->page_host()->live_page().id != page; }));
    ASSERT_TRUE(container()->page_host()->views().empty());
    ASSERT_TRUE(Keys({"key", c.keys}));
    EXPECT_TRUE(RunUntil([&] { return ViewsOfType(c.type) == 1; }));
  }
}

TEST_F(X11FrameTest, TabInTheUserTablesCellEditorMovesToTheNextCell) {
  ASSERT_TRUE(Keys({"key", "ctrl+k"}));
  ASSERT_TRUE(RunUntil([&] { return ViewsOfType(112) == 1; }));
  auto* table = dynamic_cast<views::UserTable*>(container()->GetActiveView());
  ASSERT_NE(table, nullptr);
  if (!table->sheet().editable()) table->ToggleEditMode();
  ui::GridElement* grid = table->grid();
  // Typing starts the editor; Tab ends it and moves right, Shift+Tab back.
  // A click on A1 gives the sheet the focus, as the operator's does.
  ui::CellRange a1;
  a1.SetCells(0, 0, 1, 1);
  ui::Rect a1_rect;
  ASSERT_TRUE(grid->body()->GetRangeRect(a1, &a1_rect));
  const ui::Point at = grid->body()->ClientToScreen(ui::Point{a1_rect.x + 5, a1_rect.y + 5});
  ASSERT_TRUE(Keys({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"}));
  ASSERT_TRUE(Keys({"type", "--delay", "60", "ab"}));
  ASSERT_TRUE(grid->IsEditing());
  ASSERT_TRUE(Keys({"key", "Tab"}));
  EXPECT_TRUE(RunUntil([&] { return grid->GetCurrentColumn() == 1; })) << grid->GetCurrentColumn();
  ASSERT_TRUE(Keys({"type", "--delay", "60", "cd"}));
  ASSERT_TRUE(Keys({"key", "shift+Tab"}));
  EXPECT_TRUE(RunUntil([&] { return grid->GetCurrentColumn() == 0; })) << grid->GetCurrentColumn();
  const auto text = [&](int32_t column) {
    const views::UserTableCell* cell = table->sheet().FindCell(0, column);
    return cell != nullptr ? cell->source_text() : std::string("<none>");
  };
  EXPECT_EQ(text(0), "ab");
  EXPECT_EQ(text(1), "cd");
  EXPECT_EQ(grid->GetCurrentRow(), 0);
}

// The server stopped under the program: the session waits for a restore.
// The operator types a value into a cell of the users table and presses
// Enter: the edit is refused at once with a box that says the server
// cannot be reached, no progress of "Правка..." comes up, the cell keeps
// the old value and the local event of the failure is white on red. After
// the server is back the program logs in again, and the server still holds
// the old value.
TEST_F(X11ProgramTest, AnEditWhileTheServerIsDownIsRefusedAtOnceAndNothingIsSent) {
  constexpr int32_t kRightsColumn = 1;
  const uint16_t port = link_.server().port();
  ClientOptions options;
  options.port = port;
  const std::string refused_shot = folder_.path() + "/edit-refused.png";
  const std::string back_shot = folder_.path() + "/edit-back.png";
  const char* const box = app::EditHistory::kNotSentCaption;
  std::unique_ptr<server::test::ServerProcess> restarted;
  ClientConnection reader_connection;
  std::optional<ConfigurationProxy> reader;
  views::ConfigTableView* users = nullptr;
  int32_t user_id = 0;
  int32_t row = -1;
  int32_t original_rights = -1;
  std::string original_cell;
  bool progress_seen = false;
  auto rights_in = [&](const model::ConfigStore& store) {
    const auto* user = store.schema().GetTable(model::TABLE_USER).Find<model::UserRecord>(user_id);
    return user != nullptr ? user->rights : -1;
  };
  auto unchanged = [&] {
    EXPECT_FALSE(progress_seen);
    EXPECT_EQ(users->GetCellText(row, kRightsColumn), original_cell);
  };
  // The users table open, the rights of "Клиент 1" chosen; the server
  // stops.
  Step("the users table", [&] { return frame_ != nullptr; }, [&] {
    users = dynamic_cast<views::ConfigTableView*>(
        container_->OpenWindowByType(views::ConfigTableView::kUsersType, true));
    ASSERT_NE(users, nullptr);
    const void* found = program_->configuration()->FindRowByName(model::TABLE_USER, "Клиент 1");
    ASSERT_NE(found, nullptr);
    user_id = static_cast<const model::UserRecord*>(found)->id;
    for (size_t i = 0; i < users->rows().size(); ++i)
      if (users->rows()[i]->ref() == model::RowRef{model::TABLE_USER, user_id})
        row = static_cast<int32_t>(i);
    ASSERT_GE(row, 0);
    original_rights = rights_in(*program_->configuration());
    original_cell = users->GetCellText(row, kRightsColumn);
    EXPECT_EQ(original_cell, std::to_string(original_rights));
    ui::CellRange cell;
    cell.SetCells(row, kRightsColumn, 1, 1);
    users->grid()->SetSelection(cell, true);
    users->grid()->SetFocus();
    link_.server().Stop();
  });
  // The session waits for its restore (still logged in): the operator
  // types a new value and presses Enter.
  Step("the link lost", [&] { return !program_->connection()->IsReachable(); }, [&] {
    EXPECT_TRUE(program_->connection()->IsConnected()) << "not the restore's wait";
    TypeInto(frame_->window(), {"key", "--delay", "100", "7", "Return"});
  });
  // The refusal, at once; the cell as before; a failure in the events.
  Step("the refusal", [&] { return ToolDone() && Visible(box); }, [&] {
    unchanged();
    bool failure_listed = false;
    for (const auto& event : program_->local_event_log().Events()) {
      const std::string text = base::WideToNarrow(event->message);
      if (text.find(base::WideToNarrow(app::EditHistory::kNotSentOutcome)) == std::string::npos)
        continue;
      failure_listed = true;
      EXPECT_EQ(event->severity, 90) << text;
      EXPECT_EQ(text.rfind("Правка ", 0), 0u) << text;
    }
    EXPECT_TRUE(failure_listed);
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(refused_shot));
    TypeInto(Visible(box), {"key", "Return"});
  });
  // The server back on its port.
  Step("the box answered", [&] { return ToolDone() && !Visible(box); }, [&] {
    unchanged();
    restarted = RestartServer(port);
    ASSERT_TRUE(restarted->ready()) << restarted->Output();
  });
  // Logged in again; a second login reads the server's value.
  Step("logged in again", [&] { return LoggedInAgain(); }, [&] {
    reader_connection.Connect("127.0.0.1", port, "Клиент 1", "", false);
    reader.emplace(&reader_connection, nullptr);
  });
  Step("read back", [&] { return reader->loaded_once(); }, [&] {
    unchanged();
    EXPECT_EQ(rights_in(*reader), original_rights);
    EXPECT_EQ(rights_in(*program_->configuration()), original_rights);
    frame_->UpdateStatusBar();
    EXPECT_EQ(frame_->StatusTexts()[3], "Подключен");
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(back_shot));
  });
  EXPECT_EQ(steps_.size(), 6u);
  RunProgram(
      std::move(options), [&] { return restarted ? restarted->Output() : link_.Output(); },
      [&] { progress_seen |= Visible("Выполнение") != nullptr; });
  reader.reset();
  reader_connection.LogOut();
}


// A TIT's "Параметры" with the server stopped under the program: the
// operator sets Важность and presses Применить. The box says the server
// cannot be reached, and the page shows the typed value as not applied:
// Применить and Отмена enabled. Применить again is refused the same way,
// and no "Выполнение" progress window comes up or stays. Once the program
// has logged in again the server still has the old value, the page still
// shows the typed one, and Применить now sends it.
TEST_F(X11ProgramTest, AnEditThePropertyPageCouldNotApplyStaysUnappliedAndLeavesNoProgress) {
  const uint16_t port = link_.server().port();
  ClientOptions options;
  options.port = port;
  const std::string refused_shot = folder_.path() + "/page-refused.png";
  const std::string applied_shot = folder_.path() + "/page-applied.png";
  const char* const box = app::EditHistory::kNotSentCaption;
  std::unique_ptr<server::test::ServerProcess> restarted;
  views::RecEditorView* editor = nullptr;
  int32_t tit = 0;
  int32_t original = -1;
  std::string typed;
  bool progress_seen = false;
  int32_t boxes_answered = 0;
  auto severity_in_program = [&] {
    const auto* row =
        program_->configuration()->schema().GetTable(model::TABLE_TIT).Find<model::TitRecord>(tit);
    return row != nullptr ? int32_t{row->tag.severity} : -1;
  };
  auto control = [&](uint16_t id) {
    return frame_->window()->findChild<QWidget*>(QString::number(id));
  };
  auto severity = [&] { return qobject_cast<QLineEdit*>(control(views::SignalPage::kSeverity)); };
  auto apply = [&] { return control(views::PropertyPage::kApply); };
  auto click_apply = [&] { ClickInPane(apply()); };
  // The page as the operator sees it after a refusal.
  auto unapplied = [&] {
    ASSERT_NE(severity(), nullptr);
    EXPECT_EQ(severity()->text().toStdString(), typed);
    EXPECT_TRUE(apply()->isEnabled());
    EXPECT_TRUE(control(views::PropertyPage::kCancel)->isEnabled());
    EXPECT_TRUE(editor->page()->modified());
  };
  // A refusal's box answered by Enter.
  auto answer_box = [&] {
    EXPECT_FALSE(program_->edit_history().busy());
    TypeInto(Visible(box), {"key", "Return"});
    ++boxes_answered;
  };
  Step("the page", [&] { return frame_ != nullptr; }, [&] {
    program_->configuration()->schema().GetTable(model::TABLE_TIT).ForEachRow(
        [&](int32_t id, const void*) {
          if (tit == 0) tit = id;
        });
    original = severity_in_program();
    ASSERT_GE(original, 0);
    typed = original == 7 ? "8" : "7";
    app::WindowDescriptor descriptor(app::FindWindowType(views::RecEditorView::kTypeId));
    descriptor.AddSection("Item").SetValue("path", "TIT." + std::to_string(tit));
    editor = dynamic_cast<views::RecEditorView*>(container_->OpenWindow(descriptor, true));
    ASSERT_NE(editor, nullptr);
    link_.server().Stop();
  });
  // The session waits for its restore: Важность typed, Применить clicked.
  Step("the link lost",
       [&] { return !program_->connection()->IsReachable() && severity() != nullptr; }, [&] {
         EXPECT_EQ(severity()->text().toStdString(), std::to_string(original));
         EXPECT_FALSE(apply()->isEnabled());
         severity()->setFocus();
         severity()->selectAll();
         TypeInto(frame_->window(), {"key", "--delay", "100", typed});
       });
  Step("typed", [&] { return ToolDone() && apply()->isEnabled(); }, click_apply);
  Step("the refusal", [&] { return ToolDone() && Visible(box); }, [&] {
    unapplied();
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(refused_shot));
    answer_box();
  });
  // Применить once more, a while after the first: refused the same way.
  Step("the first box answered", [&] { return ToolDone() && !Visible(box); }, [&] {
    unapplied();
    click_apply();
  });
  Step("the second refusal", [&] { return ToolDone() && Visible(box); }, answer_box);
  Step("the second box answered", [&] { return ToolDone() && !Visible(box); }, [&] {
    unapplied();
    EXPECT_EQ(program_->edit_history().progress(), nullptr);
    restarted = RestartServer(port);
    ASSERT_TRUE(restarted->ready()) << restarted->Output();
  });
  Step("logged in again", [&] { return LoggedInAgain(); }, [&] {
    EXPECT_EQ(severity_in_program(), original);
    unapplied();
    // The refused edits showed no progress; the one sent now may, when
    // its answer takes longer than the window's delay.
    EXPECT_FALSE(progress_seen);
    click_apply();
  });
  Step("applied", [&] { return ToolDone() && severity_in_program() == std::stoi(typed); }, [&] {
    EXPECT_EQ(severity()->text().toStdString(), typed);
    EXPECT_FALSE(apply()->isEnabled());
    EXPECT_FALSE(editor->page()->modified());
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(applied_shot));
  });
  RunProgram(
      std::move(options), [&] { return restarted ? restarted->Output() : link_.Output(); },
      [&] { progress_seen |= Visible("Выполнение") != nullptr; });
  EXPECT_EQ(boxes_answered, 2);
}


// The program with three groups "Линия 10", "Линия 11" and "Линия 12" made
// at the root (OpenLines), and the objects view open on "Линия 11".
class X11ObjectsTest : public X11ProgramTest {
 protected:
  static model::FieldValueList Named(model::TableKind kind, const std::string& name) {
    model::FieldValueList values(*model::FindRecordType(kind));
    values.SetText(model::FIELD_NAME, name);
    return values;
  }
  int32_t Find(model::TableKind kind, const std::string& name) {
    const model::ConfigTable& table = program_->configuration()->schema().GetTable(kind);
    const model::FieldDescriptor& field = model::GetNameField(table.type());
    int32_t found = 0;
    table.ForEachRow([&](int32_t id, const void* row) {
      if (model::GetFieldText(field, row) == name) found = id;
    });
    return found;
  }
  // The lines made, then the objects view opened with "Линия 11" selected.
  void OpenLines() {
    Step("the lines", [&] { return frame_ != nullptr; }, [&] {
      for (const char* name : {"Линия 10", "Линия 11", "Линия 12"})
        program_->edit_history().RecordInsertRows(model::TABLE_GROUP,
                                                  Named(model::TABLE_GROUP, name).values());
    });
    Step("the objects view", [&] {
      return Find(model::TABLE_GROUP, "Линия 12") != 0 && !program_->edit_history().busy();
    }, [&] {
      objects_ = dynamic_cast<ObjectsView*>(container_->OpenWindowByType(ObjectsView::kTypeId, true));
      ASSERT_NE(objects_, nullptr);
      line_ = Find(model::TABLE_GROUP, "Линия 11");
      objects_->tree()->SelectItem(LineItem());
      objects_->tree()->tree_widget()->setFocus();
      EXPECT_EQ(objects_->GetCurrentNode()->ref(), (model::RowRef{model::TABLE_GROUP, line_}));
    });
  }
  ui::TreeItem LineItem() {
    model::ObjectTreeNode* object =
        program_->configuration()->FindObjectNode(model::TABLE_GROUP, line_);
    return object != nullptr ? views::ItemOf(objects_->model()->FindNode(object)) : nullptr;
  }
  // The text of the tree's row `index` under its root.
  std::string Row(int index) {
    QTreeWidgetItem* root = objects_->tree()->tree_widget()->topLevelItem(0);
    return root != nullptr && index < root->childCount() ? root->child(index)->text(0).toStdString()
                                                         : std::string();
  }
  // F2 in the tree and the name typed; then, a step of its own, Enter.
  void Rename(const char* step, const std::string& name) {
    Step(step, [] { return true; }, [this, name] {
      TypeInto(objects_->tree()->tree_widget()->window(),
               {"key", "--delay", "100", "F2", "ctrl+a", "type", "--delay", "60", name});
    });
    Step("the name typed", [this] { return ToolDone(); },
         [this] { TypeInto(objects_->tree()->tree_widget()->window(), {"key", "Return"}); });
  }

  // A second workstation beside the program: "Наладчик", who may
  // configure, made by the program's root; its changes go through a
  // history of its own. Steps: the user, then the login, whose tables
  // OtherReady waits for.
  void MakeOtherWorkstation() {
    Step("the other user", [&] { return frame_ != nullptr; }, [&] {
      model::FieldValueList user = Named(model::TABLE_USER, kOtherUser);
      user.SetValue<int32_t>(model::FIELD_RIGHTS, 3);
      program_->edit_history().RecordInsertRows(model::TABLE_USER, user.values());
    });
    Step("the other workstation", [&] {
      return Find(model::TABLE_USER, kOtherUser) != 0 && Settled();
    }, [&] {
      other_.connection = std::make_unique<ClientConnection>();
      other_.connection->Connect("127.0.0.1", link_.server().port(), kOtherUser, "", false);
      other_.configuration =
          std::make_unique<ConfigurationProxy>(other_.connection.get(), nullptr);
      other_history_ = std::make_unique<app::EditHistory>(other_.configuration.get());
    });
  }
  bool OtherReady() const {
    return other_.configuration != nullptr && other_.configuration->loaded_once();
  }
  // The other workstation deletes the object and makes a group of its own.
  void DeleteElsewhere(model::RowRef object) {
    other_history_->RecordDelete(object.kind, object.id);
    other_history_->RecordInsertRows(model::TABLE_GROUP,
                                     Named(model::TABLE_GROUP, kStrangerName).values());
  }
  // The program has seen both.
  bool SeenDeletedElsewhere(model::RowRef object) {
    return !program_->configuration()->schema().GetTable(object.kind).FindRow(object.id) &&
           Find(model::TABLE_GROUP, kStrangerName) != 0;
  }
  // The window with the title is up and exposed on the screen.
  static bool OnScreen(const std::string& title) {
    QWidget* window = Visible(title);
    return window != nullptr && window->windowHandle() != nullptr &&
           window->windowHandle()->isExposed();
  }
  // The menu is the popup up, and its window is on the screen: Qt may take
  // a menu for shown whose window the display has not mapped.
  static bool MenuOnScreen(QMenu* menu) {
    return QApplication::activePopupWidget() == menu && menu->windowHandle() != nullptr &&
           menu->windowHandle()->isExposed();
  }
  // The tree shows the object's node.
  bool Shown(model::RowRef object) {
    model::ObjectTreeNode* node = program_->configuration()->FindObjectNode(object.kind, object.id);
    views::ObjectNode* shown = node != nullptr ? objects_->model()->FindNode(node) : nullptr;
    QTreeWidgetItem* item =
        shown != nullptr ? objects_->tree()->FindTreeItem(views::ItemOf(shown)) : nullptr;
    return item != nullptr && !objects_->tree()->tree_widget()->visualItemRect(item).isEmpty();
  }
  // A click of the button ("1" left, "3" right) on the tree's node of the
  // object.
  void ClickNode(model::RowRef object, const char* button) {
    QTreeWidget* widget = objects_->tree()->tree_widget();
    model::ObjectTreeNode* node = program_->configuration()->FindObjectNode(object.kind, object.id);
    ASSERT_NE(node, nullptr);
    QTreeWidgetItem* item =
        objects_->tree()->FindTreeItem(views::ItemOf(objects_->model()->FindNode(node)));
    ASSERT_NE(item, nullptr);
    widget->scrollToItem(item);
    const QPoint at = widget->viewport()->mapToGlobal(widget->visualItemRect(item).center());
    TypeInto(widget->window(), {"mousemove", "--sync", std::to_string(at.x()),
                                std::to_string(at.y()), "click", button});
  }
  void RightClick(model::RowRef object) { ClickNode(object, "3"); }
  // The item of the open pop-up menu whose plain text is `text`.
  static QAction* MenuItem(const std::string& text) {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return nullptr;
    for (QAction* action : menu->actions())
      if (ui::PlainMenuText(action->text().toStdString()) == text) return action;
    return nullptr;
  }
  void ClickMenuItem(const std::string& text) {
    QAction* action = MenuItem(text);
    ASSERT_NE(action, nullptr) << text;
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    const QPoint at = menu->mapToGlobal(menu->actionGeometry(action).center());
    TypeInto(menu, {"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y()),
                    "click", "1"});
  }
  QWidget* Control(uint16_t id) {
    return frame_->window()->findChild<QWidget*>(QString::number(id));
  }
  QLineEdit* Severity() { return qobject_cast<QLineEdit*>(Control(views::SignalPage::kSeverity)); }
  QWidget* ApplyButton() { return Control(views::PropertyPage::kApply); }
  // The page's line of an edit's unknown outcome; "" while hidden.
  std::string OutcomeLine() {
    auto* line = qobject_cast<QLineEdit*>(Control(views::PropertyPage::kOutcome));
    return line != nullptr && line->isVisible() ? line->text().toStdString() : std::string();
  }
  // Once `ready`, the first measurement's page opened and a new Важность
  // typed into it (tit_, typed_, editor_); `act` runs once Применить is
  // enabled.
  void TypeSeverity(std::function<bool()> ready, Act act) {
    Step("the page", std::move(ready), [&] {
      program_->configuration()->schema().GetTable(model::TABLE_TIT).ForEachRow(
          [&](int32_t id, const void* row) {
            if (tit_ != 0) return;
            tit_ = id;
            typed_ = static_cast<const model::TitRecord*>(row)->tag.severity == 7 ? "8" : "7";
          });
      ASSERT_NE(tit_, 0);
      app::WindowDescriptor descriptor(app::FindWindowType(views::RecEditorView::kTypeId));
      descriptor.AddSection("Item").SetValue("path", "TIT." + std::to_string(tit_));
      editor_ = dynamic_cast<views::RecEditorView*>(container_->OpenWindow(descriptor, true));
      ASSERT_NE(editor_, nullptr);
    });
    Step("the field", [&] { return Severity() != nullptr && Severity()->isVisible(); }, [&] {
      Severity()->setFocus();
      Severity()->selectAll();
      TypeInto(frame_->window(), {"key", "--delay", "100", typed_});
    });
    Step("typed", [&] { return ToolDone() && ApplyButton()->isEnabled(); }, std::move(act));
  }

  // The deletions the program's history sent: none is still to come.
  bool Settled() { return !program_->edit_history().busy(); }
  // See the cases that run it.
  void EditAcrossABreak(bool refuse);

  static constexpr char kOtherUser[] = "Наладчик";
  static constexpr char kStrangerName[] = "Чужой объект";
  ObjectsView* objects_ = nullptr;
  int32_t line_ = 0;
  // The page TypeSeverity opened: its measurement and the Важность typed.
  views::RecEditorView* editor_ = nullptr;
  int32_t tit_ = 0;
  std::string typed_;
  app::test::LiveServerLink::Mirror other_;
  std::unique_ptr<app::EditHistory> other_history_;
};

// "Линия 11" renamed to "Линия 0" by F2 and Enter in the objects view: the
// node moves to the top, stays selected, and Объект > Параметры opens its
// page, not that of the object now on its old row. Renamed on that page to
// "Линия 99", it moves to the end and stays selected again; the page's tab,
// opened as "Линия 0", reads "Линия 99", and so does its entry in the
// recycle bin once it is closed.
TEST_F(X11ObjectsTest, ARenamedNodeThatMovesStaysSelectedAndParametersOpenIt) {
  ClientOptions options;
  options.port = link_.server().port();
  const std::string shot = folder_.path() + "/renamed.png";
  OpenLines();
  Rename("selected", "Линия 0");
  Step("renamed", [&] { return ToolDone() && Row(0) == "Линия 0"; }, [&] {
    EXPECT_EQ(objects_->tree()->GetSelectedItem(), LineItem());
    EXPECT_EQ(objects_->tree()->tree_widget()->currentItem()->text(0).toStdString(), "Линия 0");
    EXPECT_TRUE(objects_->tree()->tree_widget()->currentItem()->isSelected());
    EXPECT_EQ(objects_->GetCurrentNode()->ref(), (model::RowRef{model::TABLE_GROUP, line_}));
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(shot));
    TypeInto(frame_->window(), {"key", "alt+Cyrillic_o"});
  });
  // Параметры clicked in the open Объект menu.
  Step("the object menu", [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return ToolDone() && menu != nullptr && ui::PlainMenuText(menu->title().toStdString()) == "Объект";
  }, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QAction* parameters = nullptr;
    for (QAction* action : menu->actions())
      if (ui::PlainMenuText(action->text().toStdString()) == "Параметры") parameters = action;
    ASSERT_NE(parameters, nullptr);
    const QPoint at = menu->mapToGlobal(menu->actionGeometry(parameters).center());
    TypeInto(menu, {"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y()), "click",
                    "1"});
  });
  Step("the page", [&] {
    if (!ToolDone()) return false;
    for (app::ViewWindow* view : container_->page_host()->views())
      if (dynamic_cast<views::RecEditorView*>(view) != nullptr) return true;
    return false;
  }, [&] {
    for (app::ViewWindow* view : container_->page_host()->views()) {
      if (auto* page = dynamic_cast<views::RecEditorView*>(view)) {
        EXPECT_EQ(page->objects(),
                  (std::vector<model::RowRef>{{model::TABLE_GROUP, line_}}));
      }
    }
    // Renamed on its page to "Линия 99", after the other two.
    auto* name = frame_->window()->findChild<QLineEdit*>(QString::number(views::PropertyPage::kName));
    ASSERT_NE(name, nullptr);
    name->setFocus();
    name->selectAll();
    TypeInto(frame_->window(), {"type", "--delay", "60", "Линия 99"});
  });
  Step("the page's name typed", [&] { return ToolDone(); }, [&] {
    ClickInPane(frame_->window()->findChild<QWidget*>(QString::number(views::PropertyPage::kApply)));
  });
  Step("renamed by the page", [&] { return ToolDone() && Row(2) == "Линия 99"; }, [&] {
    EXPECT_EQ(objects_->tree()->GetSelectedItem(), LineItem());
    EXPECT_EQ(objects_->tree()->tree_widget()->currentItem()->text(0).toStdString(), "Линия 99");
    EXPECT_EQ(objects_->GetCurrentNode()->ref(), (model::RowRef{model::TABLE_GROUP, line_}));
  });
  // The page's tab follows its object's name; so does its recycle-bin
  // entry once it is closed.
  const auto page = [&]() -> app::ViewWindow* {
    for (app::ViewWindow* view : container_->page_host()->views())
      if (dynamic_cast<views::RecEditorView*>(view) != nullptr) return view;
    return nullptr;
  };
  Step("the tab", [&] { return page() != nullptr && page()->GetTitle() == "Линия 99"; }, [&] {
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QString::fromStdString(folder_.path() + "/renamed-tab.png"));
    container_->CloseView(page());
    const auto& bin = program_->profile().recycle_bin.windows;
    ASSERT_FALSE(bin.empty());
    EXPECT_EQ(bin.front().GetTitle(program_->configuration()), "Линия 99");
  });
  RunProgram(std::move(options), [&] { return link_.Output(); });
}

// A TIT's Параметры: Важность typed, the server stopped (SIGSTOP) and
// Применить clicked, so that the edit is in flight and "Выполнение" up;
// then the server is killed. At once the progress window is gone and the
// page says that the outcome is unknown, without asking to repeat it nor
// offering Применить again, as the server may have taken it; the session
// waits for its restore, its attempts refused while nothing listens. The
// server started again refuses the restore: the session ends, the box
// tells that the outcome is unknown, the program logs in again by itself,
// with no takeover told, and the re-read settles the edit as not applied,
// Применить offered again.
TEST_F(X11ObjectsTest, AnEditInFlightWhenTheServerDiesIsLeftUnknownAtOnce) {
  ClientOptions options;
  const uint16_t port = link_.server().port();
  options.port = port;
  const pid_t server = link_.server().process().pid();
  const std::string shot = folder_.path() + "/lost-in-flight.png";
  const char* const box = app::EditHistory::kNotSentCaption;
  std::unique_ptr<server::test::ServerProcess> restarted;
  bool progress_up = false;
  FailOn("the takeover notice", [] { return BoxSays("на другом рабочем месте"); });
  OpenLines();
  TypeSeverity([&] { return objects_ != nullptr; }, [&] {
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    ClickInPane(ApplyButton());
  });
  Step("in flight", [&] {
    return ToolDone() && program_->edit_history().in_flight() && Visible("Выполнение") != nullptr;
  }, [&] {
    progress_up = true;
    ASSERT_EQ(kill(server, SIGKILL), 0);
  });
  Step("unknown", [&] {
    return !program_->connection()->IsReachable() && Visible("Выполнение") == nullptr &&
           OutcomeLine() == views::PropertyPage::kUnknownText;
  }, [&] {
    EXPECT_EQ(Visible(box), nullptr);
    EXPECT_TRUE(program_->edit_history().in_flight());
    EXPECT_EQ(Severity()->text().toStdString(), typed_);
    EXPECT_FALSE(ApplyButton()->isEnabled());
    EXPECT_FALSE(editor_->page()->modified());
    // The line and the buttons below it in view.
    ScrollTo(ApplyButton());
  });
  // Drawn by the time of the next step.
  Step("on the screen", [] { return true; }, [&] {
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(shot));
  });
  // Refused twice: the first refusal ended nothing.
  Step("refused", [&] {
    return ClientLogCount("Recoverable session error CONNECTION_REFUSED") >= 2;
  }, [&] {
    EXPECT_TRUE(program_->connection()->IsConnected());
    EXPECT_TRUE(program_->edit_history().in_flight());
    EXPECT_EQ(Visible(box), nullptr);
    restarted = RestartServer(port);
    ASSERT_TRUE(restarted->ready()) << restarted->Output();
  });
  // The session ended: the box tells of the outcome unknown.
  Step("ended", [&] { return Visible(box) != nullptr; }, [&] {
    auto* shown = qobject_cast<QMessageBox*>(Visible(box));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text().toStdString(), app::EditHistory::kUnknownText);
    TypeInto(Visible(box), {"key", "Return"});
  });
  Step("logged in again", [&] {
    return LoggedInAgain() && !program_->edit_history().busy() &&
           program_->edit_history().unsettled_count() == 0 && OutcomeLine().empty();
  }, [&] {
    EXPECT_EQ(Severity()->text().toStdString(), typed_);
    EXPECT_TRUE(ApplyButton()->isEnabled());
  });
  RunProgram(std::move(options), [&] {
    return link_.Output() + (restarted ? restarted->Output() : std::string());
  });
  EXPECT_TRUE(progress_up);
}


// Линия 11 chosen and Ctrl+Delete pressed; while the question is up the
// other workstation deletes Линия 11 and makes a group of its own. OK then
// deletes nothing: the operator is told that the object has gone, and the
// other workstation's group, Линия 10 and Линия 12 stay.
TEST_F(X11ObjectsTest, ADeletionConfirmedAfterTheObjectWentDeletesNothing) {
  MakeOtherWorkstation();
  ClientOptions options;
  options.port = link_.server().port();
  const std::string shot = folder_.path() + "/deletion-gone.png";
  const std::string gone = app::kObjectGoneCaption;
  OpenLines();
  Step("chosen", [] { return true; }, [&] {
    TypeInto(objects_->tree()->tree_widget()->window(), {"key", "ctrl+Delete"});
  });
  Step("the question", [&] {
    return ToolDone() && Visible("Удаление") != nullptr && OtherReady();
  }, [&] {
    auto* box = qobject_cast<QMessageBox*>(Visible("Удаление"));
    ASSERT_NE(box, nullptr);
    EXPECT_NE(box->text().toStdString().find("Линия 11"), std::string::npos)
        << box->text().toStdString();
    DeleteElsewhere({model::TABLE_GROUP, line_});
  });
  Step("deleted elsewhere", [&] { return SeenDeletedElsewhere({model::TABLE_GROUP, line_}); },
       [&] { TypeInto(Visible("Удаление"), {"key", "Return"}); });
  Step("told", [&] { return ToolDone() && OnScreen(gone); }, [&] {
    EXPECT_EQ(Visible("Удаление"), nullptr);
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(shot));
    TypeInto(Visible(gone), {"key", "Return"});
  });
  Step("answered", [&] { return ToolDone() && Visible(gone) == nullptr && Settled(); }, [&] {
    EXPECT_NE(Find(model::TABLE_GROUP, kStrangerName), 0);
    EXPECT_NE(Find(model::TABLE_GROUP, "Линия 10"), 0);
    EXPECT_NE(Find(model::TABLE_GROUP, "Линия 12"), 0);
  });
  RunProgram(std::move(options), [&] { return link_.Output(); });
  EXPECT_TRUE(std::filesystem::exists(shot));
}

// A context menu opened on a node records its object: the other
// workstation deletes it while the menu is up (and makes a group of its
// own), and Удалить, or Параметры, then tells that the object has gone;
// nothing is asked about, deleted or opened for the node that took its
// place.
TEST_F(X11ObjectsTest, AContextMenuActsOnTheObjectItOpenedOn) {
  MakeOtherWorkstation();
  ClientOptions options;
  options.port = link_.server().port();
  const std::string gone = app::kObjectGoneCaption;
  OpenLines();
  const struct {
    const char* command;
    const char* line;
  } kCases[] = {{"Удалить", "Линия 11"}, {"Параметры", "Линия 10"}};
  size_t views = 0;
  for (const auto& c : kCases) {
    const std::string command = c.command;
    const std::string line = c.line;
    const std::string step = command + " on " + line;
    auto object = std::make_shared<model::RowRef>();
    Step("the node", [&] { return ToolDone() || typist_ == nullptr; }, [&, object, line] {
      *object = {model::TABLE_GROUP, Find(model::TABLE_GROUP, line)};
      ASSERT_NE(object->id, 0);
      views = container_->page_host()->views().size();
      RightClick(*object);
    });
    Step("the menu", [&, command] {
      return ToolDone() && MenuItem(command) != nullptr && OtherReady();
    }, [&, object] { DeleteElsewhere(*object); });
    Step("deleted elsewhere", [&, object] { return SeenDeletedElsewhere(*object); },
         [&, command] { ClickMenuItem(command); });
    Step("told", [&] { return ToolDone() && Visible(gone) != nullptr; }, [&] {
      // No question about the neighbour, nothing opened for it.
      EXPECT_EQ(Visible("Удаление"), nullptr);
      EXPECT_EQ(container_->page_host()->views().size(), views);
      TypeInto(Visible(gone), {"key", "Return"});
    });
    Step("answered", [&] { return ToolDone() && Visible(gone) == nullptr && Settled(); }, [&] {
      EXPECT_NE(Find(model::TABLE_GROUP, "Линия 12"), 0);
      EXPECT_NE(Find(model::TABLE_GROUP, kStrangerName), 0);
      // The next case starts from the tree again.
      objects_->tree()->tree_widget()->setFocus();
    });
  }
  RunProgram(std::move(options), [&] { return link_.Output(); });
}

// Объект of the main menu opened by Alt+О on a measurement chosen in the
// objects view; while the menu is up the other workstation deletes the
// measurement and makes one of the same name, and the tree's selection
// moves to the neighbour. Удалить (И), or Ручной ввод (Р), then tells that
// the object has gone: no question, no dialog, nothing deleted, neither the
// new measurement nor the neighbour; met, a question or a dialog ends the
// run.
TEST_F(X11ObjectsTest, TheMainMenusObjectActsOnTheObjectItOpenedOn) {
  MakeOtherWorkstation();
  ClientOptions options;
  options.port = link_.server().port();
  const std::string gone = app::kObjectGoneCaption;
  const std::string dialog = views::kManualInputCaption;
  const std::string shot = folder_.path() + "/main-menu-gone.png";
  FailOn("a question", [] { return Visible("Удаление") != nullptr; });
  FailOn("a dialog", [dialog] { return Visible(dialog) != nullptr; });
  const auto measurement = [this](const char* name) {
    model::FieldValueList values = Named(model::TABLE_TIT, name);
    values.SetValue<int32_t>(model::FIELD_PARENT, line_);
    return values;
  };
  OpenLines();
  Step("the measurements", [] { return true; }, [&] {
    for (const char* name : {"Ток 1", "Ток 2", "Ток 3"})
      program_->edit_history().RecordInsertRows(model::TABLE_TIT, measurement(name).values());
  });
  Step("made", [&] { return Find(model::TABLE_TIT, "Ток 3") != 0 && Settled(); },
       [&] { objects_->tree()->ExpandItem(LineItem()); });
  const struct {
    const char* command;
    const char* key;
    const char* name;
  } kCases[] = {{"Удалить", "Cyrillic_i", "Ток 1"}, {"Ручной ввод...", "Cyrillic_er", "Ток 2"}};
  for (const auto& c : kCases) {
    const std::string command = c.command;
    const std::string key = c.key;
    const std::string name = c.name;
    auto object = std::make_shared<model::RowRef>();
    Step("chosen", [&, name] {
      return (typist_ == nullptr || ToolDone()) && Shown({model::TABLE_TIT, Find(model::TABLE_TIT, name)});
    }, [&, object, name] {
      *object = {model::TABLE_TIT, Find(model::TABLE_TIT, name)};
      model::ObjectTreeNode* node = program_->configuration()->FindObjectNode(object->kind, object->id);
      objects_->tree()->SelectItem(views::ItemOf(objects_->model()->FindNode(node)));
      objects_->tree()->tree_widget()->setFocus();
      TypeInto(frame_->window(), {"key", "alt+Cyrillic_o"});
    });
    Step("the menu", [&, command] {
      return ToolDone() && MenuItem(command) != nullptr && OtherReady();
    }, [&, object, name] {
      EXPECT_EQ(objects_->CurrentObject(), *object);
      other_history_->RecordDelete(object->kind, object->id);
      other_history_->RecordInsertRows(model::TABLE_TIT, measurement(name.c_str()).values());
    });
    Step("deleted and made elsewhere", [&, object, name] {
      return !program_->configuration()->schema().GetTable(object->kind).FindRow(object->id) &&
             Find(model::TABLE_TIT, name) != 0;
    }, [&, object, key] {
      // The selection has moved on; the menu is still up.
      EXPECT_NE(objects_->CurrentObject(), *object);
      TypeInto(QApplication::activePopupWidget(), {"key", key});
    });
    Step("told", [&] { return ToolDone() && OnScreen(gone); }, [&] {
      auto* box = qobject_cast<QMessageBox*>(Visible(gone));
      ASSERT_NE(box, nullptr);
      EXPECT_NE(box->text().toStdString().find("был удален"), std::string::npos)
          << box->text().toStdString();
      QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(shot));
      TypeInto(Visible(gone), {"key", "Return"});
    });
    Step("answered", [&] { return ToolDone() && Visible(gone) == nullptr && Settled(); }, [&] {
      for (const char* left : {"Ток 1", "Ток 2", "Ток 3"})
        EXPECT_NE(Find(model::TABLE_TIT, left), 0) << left;
      objects_->tree()->ExpandItem(LineItem());
    });
  }
  RunProgram(std::move(options), [&] { return link_.Output(); });
  EXPECT_TRUE(std::filesystem::exists(shot));
}

// Ручной ввод opened from the context menu of a measurement; while the
// dialog is up the other workstation deletes the measurement. OK then says
// so in Russian, and the dialog closes without sending anything.
TEST_F(X11ObjectsTest, ManualInputForAnObjectThatWentSaysSoOnOk) {
  MakeOtherWorkstation();
  ClientOptions options;
  options.port = link_.server().port();
  const std::string gone = app::kObjectGoneCaption;
  const std::string shot = folder_.path() + "/manual-input-gone.png";
  const std::string dialog = views::kManualInputCaption;
  int32_t tit = 0;
  OpenLines();
  Step("the measurement", [&] { return true; }, [&] {
    model::FieldValueList values = Named(model::TABLE_TIT, "Ток 11");
    values.SetValue<int32_t>(model::FIELD_PARENT, line_);
    program_->edit_history().RecordInsertRows(model::TABLE_TIT, values.values());
  });
  Step("made", [&] { return (tit = Find(model::TABLE_TIT, "Ток 11")) != 0 && Settled(); },
       [&] { objects_->tree()->ExpandItem(LineItem()); });
  Step("shown", [&] { return Shown({model::TABLE_TIT, tit}); },
       [&] { RightClick({model::TABLE_TIT, tit}); });
  Step("the menu", [&] { return ToolDone() && MenuItem("Ручной ввод...") != nullptr; },
       [&] { ClickMenuItem("Ручной ввод..."); });
  Step("the dialog", [&] { return ToolDone() && Visible(dialog) != nullptr && OtherReady(); }, [&] {
    other_history_->RecordDelete(model::TABLE_TIT, tit);
  });
  Step("deleted elsewhere", [&] {
    return !program_->configuration()->schema().GetTable(model::TABLE_TIT).FindRow(tit);
  }, [&] {
    auto* value = Visible(dialog)->findChild<QLineEdit*>(
        QString::number(ui::ManualInputDialog::kValue));
    ASSERT_NE(value, nullptr);
    value->setFocus();
    TypeInto(Visible(dialog), {"key", "--delay", "100", "5", "Return"});
  });
  Step("told", [&] { return ToolDone() && OnScreen(gone); }, [&] {
    auto* box = qobject_cast<QMessageBox*>(Visible(gone));
    ASSERT_NE(box, nullptr);
    EXPECT_NE(box->text().toStdString().find("Ток 11"), std::string::npos)
        << box->text().toStdString();
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(shot));
    TypeInto(Visible(gone), {"key", "Return"});
  });
  Step("closed", [&] {
    return ToolDone() && Visible(gone) == nullptr && Visible(dialog) == nullptr;
  }, [] {});
  RunProgram(std::move(options), [&] { return link_.Output(); });
}

// Важность set on a measurement's page and Применить pressed while a proxy
// between the program and the server holds the bytes; the proxy then cuts
// the program's side, so that the session is broken but can be restored,
// or (`refuse`) closes its port for a while as well, so that the restore
// attempts are refused outright. Meanwhile the progress window is gone,
// the event and a line on the page tell that the outcome is not known yet,
// nobody is asked to repeat the edit and the page offers no Применить.
// Once the proxy passes again the restored session brings the server's
// answer: the edit is told applied, and the server holds it once. Nobody
// is told of a login elsewhere, nor of an edit not sent: met, either ends
// the run.
void X11ObjectsTest::EditAcrossABreak(bool refuse) {
  test_support::TcpProxy proxy(link_.server().port());
  ASSERT_NE(proxy.port(), 0);
  ClientOptions options;
  options.port = proxy.port();
  const std::string shot = folder_.path() + (refuse ? "/refused.png" : "/restored.png");
  FailOn("the takeover notice", [] {
    return BoxSays("на другом рабочем месте");
  });
  FailOn("an edit not sent", [] { return Visible(app::EditHistory::kNotSentCaption) != nullptr; });
  size_t events = 0;
  const auto row = [&] {
    return program_->configuration()->schema().GetTable(model::TABLE_TIT).Find<model::TitRecord>(
        tit_);
  };
  // An event since the click holds the text.
  const auto any_event = [&](const std::string& text) {
    const auto& list = program_->local_event_log().Events();
    for (size_t i = events; i < list.size(); ++i)
      if (base::WideToNarrow(list[i]->message).find(text) != std::string::npos) return true;
    return false;
  };
  TypeSeverity([&] { return frame_ != nullptr && program_->configuration()->synced(); }, [&] {
    events = program_->local_event_log().Events().size();
    proxy.Hold();
    ClickInPane(ApplyButton());
  });
  Step("in flight", [&] { return ToolDone() && program_->edit_history().in_flight(); }, [&] {
    if (refuse) proxy.Refuse();
    else proxy.Cut();
  });
  Step("broken", [&] {
    return !program_->connection()->IsReachable() &&
           program_->local_event_log().Events().size() > events;
  }, [&] {
    EXPECT_TRUE(any_event(base::WideToNarrow(app::EditHistory::kBrokenOutcome)));
    EXPECT_TRUE(program_->edit_history().in_flight());
    EXPECT_EQ(Visible("Выполнение"), nullptr);
    EXPECT_EQ(Visible(app::EditHistory::kNotSentCaption), nullptr);
    EXPECT_FALSE(ApplyButton()->isEnabled());
    EXPECT_EQ(Severity()->text().toStdString(), typed_);
    EXPECT_EQ(OutcomeLine(), views::PropertyPage::kUnknownText);
    ScrollTo(Control(views::PropertyPage::kOutcome));
  });
  // The restore refused outright, twice: the first refusal ended nothing.
  Step("refused", [&] {
    return !refuse || ClientLogCount("Recoverable session error CONNECTION_REFUSED") >= 2;
  }, [&] {
    EXPECT_TRUE(program_->connection()->IsConnected());
    EXPECT_TRUE(program_->edit_history().in_flight());
    if (refuse) {
      ASSERT_TRUE(proxy.Listen());
    }
  });
  // Drawn by the time of the next step.
  Step("on the screen", [] { return true; }, [&] {
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(shot));
    // The whole page as drawn, its line above the buttons.
    Control(views::PropertyPage::kOutcome)->parentWidget()->grab().save(
        QString::fromStdString(folder_.path() + "/restored-page.png"));
    proxy.Pass();
  });
  Step("settled", [&] { return !program_->edit_history().busy(); }, [&] {
    EXPECT_TRUE(program_->connection()->IsConnected());
    EXPECT_EQ(row()->tag.severity, std::stoi(typed_));
    EXPECT_TRUE(any_event(base::WideToNarrow(base::StatusText(0))));
    EXPECT_EQ(Visible(app::EditHistory::kNotSentCaption), nullptr);
    EXPECT_FALSE(ApplyButton()->isEnabled());
    EXPECT_FALSE(editor_->page()->modified());
    EXPECT_EQ(OutcomeLine(), "");
    EXPECT_EQ(ClientLogCount("taken over"), 0);
  });
  RunProgram(std::move(options), [&] { return link_.Output(); });
}

TEST_F(X11ObjectsTest, AnEditInFlightAcrossARestoredSessionIsSettledByItsAnswer) {
  EditAcrossABreak(false);
}

// The same with the port refusing connections for a while: the program
// goes on restoring its session and gets it back, with no takeover.
TEST_F(X11ObjectsTest, ARestoreRefusedOutrightGoesOnAndTheSessionComesBack) {
  EditAcrossABreak(true);
}

// The table of a group's elements (Параметры элементов) with "ТК1 1" to
// "ТК1 4": a click on the name of "ТК1 2" and the next row added to the
// selection choose it and "ТК1 3"; the table's menu is opened (Объект by Alt+О, or the row's
// context menu by the right button), and while it is up the other
// workstation deletes "ТК1 3". Удалить asks about "ТК1 2" alone and,
// answered OK, deletes it and tells that "ТК1 3" has gone; "ТК1 1" and
// "ТК1 4" stay.
TEST_F(X11ObjectsTest, TheConfigurationTableDeletesTheRowsChosenWhenItsMenuOpened) {
  MakeOtherWorkstation();
  ClientOptions options;
  options.port = link_.server().port();
  const std::string gone = app::kObjectGoneCaption;
  const std::string question = views::ConfigTableView::kDeleteCaption;
  const char* const kNames[] = {"ТК1 1", "ТК1 2", "ТК1 3", "ТК1 4"};
  int32_t group = 0;
  views::ConfigTableView* table = nullptr;
  // Once the table is open, the rows nobody chose are always there.
  FailOn("a row nobody chose deleted", [&] {
    return table != nullptr &&
           (Find(model::TABLE_TIT, "ТК1 1") == 0 || Find(model::TABLE_TIT, "ТК1 4") == 0);
  });
  // The first column shown (the name's).
  const auto NameColumn = [&] {
    const auto columns = static_cast<int32_t>(table->columns().size());
    for (int32_t column = 0; column < columns; ++column) {
      ui::CellRange cell;
      cell.SetCells(0, column, 1, 1);
      ui::Rect rect;
      if (table->grid()->body()->GetRangeRect(cell, &rect) && rect.width > 0) return column;
    }
    return 0;
  };
  // The screen point of the name of the row of the signal.
  const auto name_point = [&](const char* name) {
    const model::RowRef object{model::TABLE_TIT, Find(model::TABLE_TIT, name)};
    int32_t row = -1;
    for (size_t i = 0; i < table->rows().size(); ++i)
      if (table->rows()[i]->ref() == object) row = static_cast<int32_t>(i);
    EXPECT_GE(row, 0) << name;
    table->grid()->EnsureCellVisible(row, NameColumn());
    ui::CellRange cell;
    cell.SetCells(row, NameColumn(), 1, 1);
    ui::Rect rect;
    EXPECT_TRUE(table->grid()->body()->GetRangeRect(cell, &rect));
    return table->grid()->body()->ClientToScreen(
        ui::Point{rect.x + rect.width / 2, rect.y + rect.height / 2});
  };
  const auto click = [&](const char* name, const char* button, std::vector<std::string> keys) {
    const ui::Point at = name_point(name);
    std::vector<std::string> commands = {"mousemove", "--sync", std::to_string(at.x),
                                         std::to_string(at.y), "click", button};
    commands.insert(commands.end(), keys.begin(), keys.end());
    TypeInto(frame_->window(), commands);
  };
  Step("the group", [&] { return frame_ != nullptr; }, [&] {
    program_->edit_history().RecordInsertRows(model::TABLE_GROUP,
                                              Named(model::TABLE_GROUP, "ТК1").values());
  });
  const struct {
    const char* how;
    bool context_menu;
  } kCases[] = {{"Alt+О", false}, {"the context menu", true}};
  for (const auto& c : kCases) {
    const bool context_menu = c.context_menu;
    Step(c.how, [&] {
      group = Find(model::TABLE_GROUP, "ТК1");
      return group != 0 && Settled() && (typist_ == nullptr || ToolDone());
    }, [&] {
      for (const char* name : kNames) {
        if (Find(model::TABLE_TIT, name) != 0) continue;
        model::FieldValueList values = Named(model::TABLE_TIT, name);
        values.SetValue<int32_t>(model::FIELD_PARENT, group);
        program_->edit_history().RecordInsertRows(model::TABLE_TIT, values.values());
      }
    });
    Step("the table", [&] {
      for (const char* name : kNames)
        if (Find(model::TABLE_TIT, name) == 0) return false;
      return Settled();
    }, [&] {
      if (table == nullptr) {
        app::WindowDescriptor descriptor(
            app::FindWindowType(views::ConfigTableView::kTableEditorType));
        descriptor.AddSection("Item").SetValue("path", "GROUP." + std::to_string(group));
        table = dynamic_cast<views::ConfigTableView*>(container_->OpenWindow(descriptor, true));
        ASSERT_NE(table, nullptr);
      }
    });
    Step("its rows", [&] {
      if (table->rows().size() != 4 || container_->GetActiveView() != table ||
          !frame_->window()->windowHandle()->isExposed())
        return false;
      ui::CellRange cell;
      cell.SetCells(0, NameColumn(), 1, 1);
      ui::Rect rect;
      return table->grid()->body()->GetRangeRect(cell, &rect) && !rect.IsEmpty();
    }, [&] { click("ТК1 2", "1", {}); });
    // The next row added to the selection (as Shift+Down does) once the
    // click has put the cursor on the row.
    Step("clicked", [&] {
      return ToolDone() && table->CurrentObject().id == Find(model::TABLE_TIT, "ТК1 2");
    }, [&] {
      ui::CellRange rows;
      rows.SetCells(table->grid()->GetCurrentRow(), NameColumn(), 2, 1);
      EXPECT_TRUE(table->grid()->SetSelection(rows, true));
    });
    Step("chosen", [&] { return ToolDone() && table->grid()->GetSelection().row_count == 2; },
         [&, context_menu] {
           const std::vector<model::RowRef> chosen = table->ChosenObjects();
           ASSERT_EQ(chosen.size(), 2u);
           EXPECT_EQ(chosen[0].id, Find(model::TABLE_TIT, "ТК1 2"));
           EXPECT_EQ(chosen[1].id, Find(model::TABLE_TIT, "ТК1 3"));
           if (context_menu)
             click("ТК1 2", "3", {});
           else
             TypeInto(frame_->window(), {"key", "alt+Cyrillic_o"});
         });
    auto third = std::make_shared<int32_t>(0);
    Step("the menu", [&] {
      return ToolDone() && MenuItem("Удалить") != nullptr && OtherReady();
    }, [&, third] {
      *third = Find(model::TABLE_TIT, "ТК1 3");
      other_history_->RecordDelete(model::TABLE_TIT, *third);
    });
    Step("deleted elsewhere", [&, third] {
      return !program_->configuration()->schema().GetTable(model::TABLE_TIT).FindRow(*third);
    }, [&] { ClickMenuItem("Удалить"); });
    // It names what is left of the choice.
    Step("the question", [&] { return ToolDone() && OnScreen(question); }, [&] {
      auto* box = qobject_cast<QMessageBox*>(Visible(question));
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->text().toStdString(), "Удалить выбранную запись: ТК1 2?");
      TypeInto(Visible(question), {"key", "Return"});
    });
    Step("told", [&] { return ToolDone() && OnScreen(gone); },
         [&] { TypeInto(Visible(gone), {"key", "Return"}); });
    Step("answered", [&] { return ToolDone() && Visible(gone) == nullptr && Settled(); }, [&] {
      EXPECT_EQ(Find(model::TABLE_TIT, "ТК1 2"), 0);
      EXPECT_NE(Find(model::TABLE_TIT, "ТК1 1"), 0);
      EXPECT_NE(Find(model::TABLE_TIT, "ТК1 4"), 0);
    });
  }
  RunProgram(std::move(options), [&] { return link_.Output(); });
}

// A table's rows, one for each of the signals "<prefix> 1" to "<prefix> 4",
// chosen by keys as an operator does (Ctrl+Home, Down and, for two,
// Shift+Down: the second row, or the second and the third); another
// workstation deletes or adds a row, before Ctrl+Delete or while its
// question is up, and the question is answered by Enter. What the question
// says and which rows are left are the case's.
class X11TableDeletionTest : public X11ObjectsTest {
 protected:
  struct Case {
    const char* what;
    int chosen;  // rows chosen from the second
    // The other workstation acts while the question is up, else before the
    // key.
    bool while_asked;
    const char* deleted;  // the signal whose row it deletes, or null
    const char* added;    // the signal it adds a row for, or null
    const char* question;
    std::vector<const char*> left;  // the signals whose rows stay ("0" to "4")
  };
  // The table under test, set by the case before RunCases.
  struct Table {
    std::string prefix;
    // Opens the view (once) on the active page.
    std::function<app::GridView*()> open;
    // Adds the signal's row, or deletes it, through a history.
    std::function<void(app::EditHistory&, const std::string&)> add;
    std::function<void(app::EditHistory&, const std::string&)> remove;
    // Makes the rows of "1" to "4", in this order, and no other, through
    // the program's history; by default adds those missing and deletes
    // that of "0".
    std::function<void()> reset;
    // The program's mirror holds the signal's row.
    std::function<bool(const std::string&)> has_row;
    // The view's grid row of the signal, -1 for none.
    std::function<int32_t(const std::string&)> grid_row;
    int32_t click_column = 0;
  };

  std::string Signal(const char* number) const { return table_.prefix + " " + number; }
  bool Exactly(const std::vector<const char*>& present) {
    for (const char* number : {"0", "1", "2", "3", "4"}) {
      const bool wanted = std::find_if(present.begin(), present.end(), [&](const char* n) {
                            return std::string(n) == number;
                          }) != present.end();
      if (table_.has_row(Signal(number)) != wanted) return false;
    }
    return true;
  }
  bool OtherSettled() { return other_history_ != nullptr && !other_history_->busy(); }
  // The question up now, "" for none.
  std::string Question() {
    auto* box = qobject_cast<QMessageBox*>(Visible(views::ConfigTableView::kDeleteCaption));
    return box != nullptr ? box->text().toStdString() : std::string();
  }
  // `setup` makes what the signals need, which `ready` then tells.
  void RunCases(std::function<void()> setup, std::function<bool()> ready,
                const std::vector<Case>& cases);

  Table table_;
  app::GridView* view_ = nullptr;
};

void X11TableDeletionTest::RunCases(std::function<void()> setup, std::function<bool()> ready,
                                    const std::vector<Case>& cases) {
  MakeOtherWorkstation();
  ClientOptions options;
  options.port = link_.server().port();
  const std::string caption = views::ConfigTableView::kDeleteCaption;
  const Case* now = nullptr;
  // Nothing is ever told gone: what went before the key left the choice.
  FailOn("an object told gone", [] { return OnScreen(app::kObjectGoneCaption); });
  // The other workstation's change of the case, and the program having seen
  // it.
  const auto act_elsewhere = [&] {
    if (now->deleted != nullptr) table_.remove(*other_history_, Signal(now->deleted));
    if (now->added != nullptr) table_.add(*other_history_, Signal(now->added));
  };
  const auto seen_elsewhere = [&] {
    return OtherSettled() && (now->deleted == nullptr || !table_.has_row(Signal(now->deleted))) &&
           (now->added == nullptr || table_.has_row(Signal(now->added)));
  };
  Step("the setup", [&] { return frame_ != nullptr && OtherReady(); }, setup);
  Step("set up", ready, [&] { view_ = table_.open(); });
  for (const Case& c : cases) {
    const Case* const kase = &c;
    Step(c.what, [&] {
      return Settled() && OtherSettled() && (typist_ == nullptr || ToolDone()) &&
             Visible(caption) == nullptr;
    }, [&, kase] {
      now = kase;
      if (table_.reset) {
        table_.reset();
        return;
      }
      for (const char* number : {"1", "2", "3", "4"})
        if (!table_.has_row(Signal(number))) table_.add(program_->edit_history(), Signal(number));
      if (table_.has_row(Signal("0"))) table_.remove(program_->edit_history(), Signal("0"));
    });
    Step("the rows", [&] {
      if (!Settled() || !Exactly({"1", "2", "3", "4"}) || view_ == nullptr ||
          view_->row_count() != 4 || container_->GetActiveView() != view_ ||
          !frame_->window()->windowHandle()->isExposed())
        return false;
      for (int32_t row = 0; row < 4; ++row)
        if (table_.grid_row(Signal(std::to_string(row + 1).c_str())) != row) return false;
      return true;
    }, [&] {
      // A click gives the table the focus; the keys choose.
      const int32_t row = table_.grid_row(Signal("1"));
      view_->grid()->EnsureCellVisible(row, table_.click_column);
      ui::CellRange cell;
      cell.SetCells(row, table_.click_column, 1, 1);
      ui::Rect rect;
      ASSERT_TRUE(view_->grid()->body()->GetRangeRect(cell, &rect));
      const ui::Point at = view_->grid()->body()->ClientToScreen(
          ui::Point{rect.x + rect.width / 2, rect.y + rect.height / 2});
      std::vector<std::string> keys = {"mousemove", "--sync", std::to_string(at.x),
                                       std::to_string(at.y), "click", "1", "key", "--delay",
                                       "100", "ctrl+Home", "Down"};
      // The grid asks whether Shift is down when it takes Down: it stays
      // down until the rows are chosen, however late the program is.
      if (now->chosen == 2) keys.insert(keys.end(), {"keydown", "shift", "key", "Down"});
      TypeInto(frame_->window(), keys);
    });
    Step("chosen", [&] {
      return ToolDone() && view_->ChosenObjects().size() == static_cast<size_t>(now->chosen) &&
             view_->grid()->GetCurrentRow() == table_.grid_row(Signal("2"));
    }, [&] { TypeInto(frame_->window(), {"keyup", "shift"}); });
    Step("Shift up", [&] { return ToolDone(); }, [&] {
      if (!now->while_asked) act_elsewhere();
    });
    Step("Ctrl+Delete", [&] { return now->while_asked || seen_elsewhere(); },
         [&] { TypeInto(frame_->window(), {"key", "ctrl+Delete"}); });
    Step("the question", [&] { return ToolDone() && OnScreen(caption); }, [&] {
      EXPECT_EQ(Question(), now->question);
      if (now->while_asked) act_elsewhere();
    });
    Step("answered", [&] { return seen_elsewhere(); },
         [&] { TypeInto(Visible(caption), {"key", "Return"}); });
    Step("deleted", [&] {
      return ToolDone() && Visible(caption) == nullptr && Settled() && Exactly(now->left);
    }, [] {});
  }
  RunProgram(std::move(options), [&] { return link_.Output(); });
}

// The configuration table of a group's signals "ТК1 1" to "ТК1 4" (Объект,
// Параметры элементов).
TEST_F(X11TableDeletionTest, TheConfigurationTableDeletesTheChosenRowsThatAreLeft) {
  int32_t group = 0;
  table_.prefix = "ТК1";
  // Each with its number as its channel, by which the table sorts them.
  table_.add = [&](app::EditHistory& history, const std::string& name) {
    model::FieldValueList values = Named(model::TABLE_TIT, name);
    values.SetValue<int32_t>(model::FIELD_PARENT, group);
    values.SetText(model::FIELD_C1_ITEM, name.substr(name.rfind(' ') + 1));
    history.RecordInsertRows(model::TABLE_TIT, values.values());
  };
  table_.remove = [&](app::EditHistory& history, const std::string& name) {
    history.RecordDelete(model::TABLE_TIT, Find(model::TABLE_TIT, name));
  };
  table_.has_row = [&](const std::string& name) { return Find(model::TABLE_TIT, name) != 0; };
  const auto table = [&] { return dynamic_cast<views::ConfigTableView*>(view_); };
  table_.grid_row = [&](const std::string& name) {
    const model::RowRef object{model::TABLE_TIT, Find(model::TABLE_TIT, name)};
    for (size_t i = 0; i < table()->rows().size(); ++i)
      if (table()->rows()[i]->ref() == object) return static_cast<int32_t>(i);
    return -1;
  };
  table_.open = [&]() -> app::GridView* {
    app::WindowDescriptor descriptor(app::FindWindowType(views::ConfigTableView::kTableEditorType));
    descriptor.AddSection("Item").SetValue("path", "GROUP." + std::to_string(group));
    return dynamic_cast<app::GridView*>(container_->OpenWindow(descriptor, true));
  };
  RunCases([&] {
    program_->edit_history().RecordInsertRows(model::TABLE_GROUP,
                                              Named(model::TABLE_GROUP, "ТК1").values());
  }, [&] { return (group = Find(model::TABLE_GROUP, "ТК1")) != 0; }, {
      {"a row above deleted", 2, false, "1", nullptr,
       "Удалить выбранные записи (2): ТК1 2, …?", {"4"}},
      {"a row inside deleted", 2, false, "3", nullptr, "Удалить выбранную запись: ТК1 2?",
       {"1", "4"}},
      // The key's command acts on the object chosen at the key, wherever its
      // row goes while the question is up.
      {"a row added above while asked", 1, true, nullptr, "0",
       "Удалить выбранную запись: ТК1 2?", {"0", "1", "3", "4"}},
  });
}

// The transmission table of an IEC device with the rows of the signals
// "ТП 1" to "ТП 4", in the order they were added.
TEST_F(X11TableDeletionTest, TheTransmissionTableDeletesTheChosenRowsThatAreLeft) {
  int32_t device = 0, group = 0;
  table_.prefix = "ТП";
  // The transmission record of the signal on the device; 0 for none.
  const auto record_of = [&](const std::string& name) {
    const int32_t tit = Find(model::TABLE_TIT, name);
    int32_t found = 0;
    program_->configuration()->schema().GetTable(model::TABLE_IEC_TRANSMIT).ForEachRow(
        [&](int32_t id, const void* row) {
          const auto* record = static_cast<const model::IecTransmitRecord*>(row);
          if (tit != 0 && record->device == device && record->item_tid == model::TABLE_TIT &&
              record->item_rid == tit)
            found = id;
        });
    return found;
  };
  table_.add = [&](app::EditHistory& history, const std::string& name) {
    model::FieldValueList values(*model::FindRecordType(model::TABLE_IEC_TRANSMIT));
    values.SetValue(model::FIELD_ITEM_TID, static_cast<uint8_t>(model::TABLE_TIT));
    values.SetValue(model::FIELD_ITEM_RID, Find(model::TABLE_TIT, name));
    values.SetValue(model::FIELD_DEVICE, device);
    values.SetValue(model::FIELD_DEVICE_ITEM, 1000 + static_cast<int32_t>(name.back() - '0'));
    history.RecordInsertRows(model::TABLE_IEC_TRANSMIT, values.values());
  };
  table_.remove = [&, record_of](app::EditHistory& history, const std::string& name) {
    history.RecordDelete(model::TABLE_IEC_TRANSMIT, record_of(name));
  };
  table_.has_row = [record_of](const std::string& name) { return record_of(name) != 0; };
  // Rows added to an open table are appended: all of them go and come back.
  table_.reset = [&, record_of] {
    app::EditHistory& history = program_->edit_history();
    for (const char* number : {"0", "1", "2", "3", "4"})
      if (record_of(table_.prefix + " " + number) != 0) table_.remove(history, Signal(number));
    for (const char* number : {"1", "2", "3", "4"}) table_.add(history, Signal(number));
  };
  table_.grid_row = [&, record_of](const std::string& name) {
    const auto* view = dynamic_cast<views::TransmissionView*>(view_);
    const int32_t id = record_of(name);
    for (size_t i = 0; i < view->rows().size(); ++i)
      if (id != 0 && view->rows()[i].id == id) return static_cast<int32_t>(i);
    return -1;
  };
  table_.open = [&]() -> app::GridView* {
    app::WindowDescriptor descriptor(app::FindWindowType(views::TransmissionView::kTypeId));
    descriptor.AddSection("Item").SetValue("path", "IEC_DEV." + std::to_string(device));
    return dynamic_cast<app::GridView*>(container_->OpenWindow(descriptor, true));
  };
  // A link that never connects with its device, and the signals.
  int stage = 0;
  RunCases([&] {
    model::FieldValueList link = Named(model::TABLE_IEC_LINK, "Линия ТП");
    link.SetValue(model::FIELD_DISABLED, uint8_t{1});
    program_->edit_history().RecordInsertRows(model::TABLE_IEC_LINK, link.values());
    program_->edit_history().RecordInsertRows(model::TABLE_GROUP,
                                              Named(model::TABLE_GROUP, "ТП").values());
  }, [&] {
    if (stage == 0 && Find(model::TABLE_IEC_LINK, "Линия ТП") != 0 &&
        (group = Find(model::TABLE_GROUP, "ТП")) != 0) {
      model::FieldValueList values = Named(model::TABLE_IEC_DEV, "КП ТП");
      values.SetValue<int32_t>(model::FIELD_PARENT, Find(model::TABLE_IEC_LINK, "Линия ТП"));
      program_->edit_history().RecordInsertRows(model::TABLE_IEC_DEV, values.values());
      for (const char* number : {"0", "1", "2", "3", "4"}) {
        model::FieldValueList tit = Named(model::TABLE_TIT, table_.prefix + " " + number);
        tit.SetValue<int32_t>(model::FIELD_PARENT, group);
        program_->edit_history().RecordInsertRows(model::TABLE_TIT, tit.values());
      }
      stage = 1;
    }
    device = Find(model::TABLE_IEC_DEV, "КП ТП");
    return stage == 1 && device != 0 && Find(model::TABLE_TIT, "ТП 0") != 0 &&
           Find(model::TABLE_TIT, "ТП 4") != 0 && Settled();
  }, {
      {"a row above deleted", 2, false, "1", nullptr,
       "Удалить выбранные записи (2): ТП : ТП 2, …?", {"4"}},
      {"a row inside deleted", 2, false, "3", nullptr, "Удалить выбранную запись: ТП : ТП 2?",
       {"1", "4"}},
  });
}

// Alt+О over a measurement's Параметры page, whose Объект menu has no
// items and so does not show, then Escape twice; the measurement chosen in
// the objects view, Alt+О opens Объект with its commands.
TEST_F(X11ObjectsTest, TheMainMenusObjectOpensAfterAnAttemptWithoutItems) {
  ClientOptions options;
  options.port = link_.server().port();
  QMenu* object_menu = nullptr;
  int32_t tit = 0;
  OpenLines();
  Step("the measurement", [] { return true; }, [&] {
    model::FieldValueList values = Named(model::TABLE_TIT, "Ток 1");
    values.SetValue<int32_t>(model::FIELD_PARENT, line_);
    program_->edit_history().RecordInsertRows(model::TABLE_TIT, values.values());
    object_menu = BarMenu(*frame_, "Объект");
    ASSERT_NE(object_menu, nullptr);
  });
  Step("its page", [&] {
    tit = Find(model::TABLE_TIT, "Ток 1");
    return tit != 0 && Settled();
  }, [&] {
    app::WindowDescriptor descriptor(app::FindWindowType(views::RecEditorView::kTypeId));
    descriptor.AddSection("Item").SetValue("path", "TIT." + std::to_string(tit));
    editor_ = dynamic_cast<views::RecEditorView*>(container_->OpenWindow(descriptor, true));
    ASSERT_NE(editor_, nullptr);
  });
  Step("Alt+О on the page", [&] {
    return container_->GetActiveView() == editor_ && Severity() != nullptr &&
           Severity()->isVisible();
  }, [&] {
    TypeInto(frame_->window(), {"key", "--delay", "300", "alt+Cyrillic_o", "Escape", "Escape"});
  });
  Step("the measurement chosen", [&] {
    return ToolDone() && QApplication::activePopupWidget() == nullptr;
  }, [&] {
    objects_->tree()->ExpandItem(LineItem());
    model::ObjectTreeNode* node = program_->configuration()->FindObjectNode(model::TABLE_TIT, tit);
    ASSERT_NE(node, nullptr);
    objects_->tree()->SelectItem(views::ItemOf(objects_->model()->FindNode(node)));
    objects_->tree()->tree_widget()->setFocus();
  });
  Step("Alt+О on it", [&] {
    return container_->GetActiveView() == objects_ &&
           objects_->CurrentObject() == model::RowRef{model::TABLE_TIT, tit};
  }, [&] { TypeInto(frame_->window(), {"key", "alt+Cyrillic_o"}); });
  Step("the menu", [&] {
    return ToolDone() && MenuOnScreen(object_menu) && MenuItem("Удалить") != nullptr;
  }, [&] { object_menu->close(); });
  RunProgram(std::move(options), [&] { return link_.Output(); });
}

// The operator's way to a Объект menu that never opened again: a group
// "Линии" with the measurements "Проба" and "Щит", each chosen by a click
// in the objects view. Alt+О on Проба opens Объект, Escape closes it;
// Alt+О and П on Щит open its Параметры page. Alt+О there opens Объект
// with nothing to choose, and Escape follows `escapes` times (none: the
// next click closes it). Проба clicked again, Alt+О opens Объект with its
// commands, on the screen: Qt once took a menu for shown whose window the
// display never mapped again after it had popped up empty. Each count of
// Escapes in a program of its own: a fresh one, as the operator met it.
class X11ObjectMenuTest : public X11ObjectsTest {
 protected:
  void RunTheSteps(int escapes);
  void Click(model::RowRef object) { ClickNode(object, "1"); }
};

void X11ObjectMenuTest::RunTheSteps(int escapes) {
  ClientOptions options;
  options.port = link_.server().port();
  QMenu* object_menu = nullptr;
  int32_t group = 0;
  model::RowRef probe, shield;
  Step("the group", [&] { return frame_ != nullptr; }, [&] {
    program_->edit_history().RecordInsertRows(model::TABLE_GROUP,
                                              Named(model::TABLE_GROUP, "Линии").values());
    object_menu = BarMenu(*frame_, "Объект");
    ASSERT_NE(object_menu, nullptr);
  });
  Step("its measurements", [&] {
    group = Find(model::TABLE_GROUP, "Линии");
    return group != 0 && Settled();
  }, [&] {
    for (const char* name : {"Проба", "Щит"}) {
      model::FieldValueList values = Named(model::TABLE_TIT, name);
      values.SetValue<int32_t>(model::FIELD_PARENT, group);
      program_->edit_history().RecordInsertRows(model::TABLE_TIT, values.values());
    }
  });
  Step("the objects view", [&] {
    probe = {model::TABLE_TIT, Find(model::TABLE_TIT, "Проба")};
    shield = {model::TABLE_TIT, Find(model::TABLE_TIT, "Щит")};
    return probe.id != 0 && shield.id != 0 && Settled();
  }, [&] {
    objects_ = dynamic_cast<ObjectsView*>(container_->OpenWindowByType(ObjectsView::kTypeId, true));
    ASSERT_NE(objects_, nullptr);
    model::ObjectTreeNode* node = program_->configuration()->FindObjectNode(model::TABLE_GROUP, group);
    ASSERT_NE(node, nullptr);
    objects_->tree()->ExpandItem(views::ItemOf(objects_->model()->FindNode(node)));
  });
  Step("Проба clicked", [&] { return Shown(probe) && Shown(shield); }, [&] { Click(probe); });
  Step("Alt+О on Проба", [&] {
    return ToolDone() && container_->GetActiveView() == objects_ &&
           objects_->CurrentObject() == probe;
  }, [&] { TypeInto(frame_->window(), {"key", "alt+Cyrillic_o"}); });
  Step("its Объект", [&] { return ToolDone() && MenuOnScreen(object_menu); },
       [&] { TypeInto(object_menu, {"key", "Escape"}); });
  Step("Щит clicked", [&] { return ToolDone() && QApplication::activePopupWidget() == nullptr; },
       [&] { Click(shield); });
  Step("Параметры of Щит", [&] {
    return ToolDone() && container_->GetActiveView() == objects_ &&
           objects_->CurrentObject() == shield;
  }, [&] { TypeInto(frame_->window(), {"key", "--delay", "300", "alt+Cyrillic_o", "Cyrillic_pe"}); });
  Step("its page", [&] {
    editor_ = dynamic_cast<views::RecEditorView*>(container_->GetActiveView());
    return ToolDone() && editor_ != nullptr && Severity() != nullptr && Severity()->isVisible() &&
           QApplication::activePopupWidget() == nullptr;
  }, [&] {
    std::vector<std::string> keys = {"key", "--delay", "300", "alt+Cyrillic_o"};
    for (int i = 0; i < escapes; ++i) keys.push_back("Escape");
    TypeInto(frame_->window(), keys);
  });
  if (escapes == 0) {
    // The page's Объект up, with nothing to choose in it.
    Step("the page's Объект", [&] { return ToolDone() && MenuOnScreen(object_menu); }, [&] {
      for (QAction* action : object_menu->actions())
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    });
  }
  Step("Проба clicked again", [&] { return ToolDone(); }, [&] { Click(probe); });
  // A click that closed a menu may have gone no further.
  Step("Проба chosen", [&] {
    return ToolDone() && QApplication::activePopupWidget() == nullptr;
  }, [&] {
    if (objects_->CurrentObject() != probe) Click(probe);
  });
  Step("Alt+О on Проба again", [&] {
    return ToolDone() && container_->GetActiveView() == objects_ &&
           objects_->CurrentObject() == probe;
  }, [&] { TypeInto(frame_->window(), {"key", "alt+Cyrillic_o"}); });
  Step("Объект of Проба", [&] {
    return ToolDone() && MenuOnScreen(object_menu) && MenuItem("Удалить") != nullptr;
  }, [&] { object_menu->close(); });
  RunProgram(std::move(options), [&] { return link_.Output(); });
}

TEST_F(X11ObjectMenuTest, TheObjectMenuOpensAfterAPageWithoutItemsAndNoEscape) { RunTheSteps(0); }
TEST_F(X11ObjectMenuTest, TheObjectMenuOpensAfterAPageWithoutItemsAndAnEscape) { RunTheSteps(1); }
TEST_F(X11ObjectMenuTest, TheObjectMenuOpensAfterAPageWithoutItemsAndTwoEscapes) { RunTheSteps(2); }

// Справка > Документация shows the manual from its top: its title line in
// view, not scrolled away while the page gave the browser its size.
TEST_F(X11ProgramTest, TheManualOpensAtItsTop) {
  ClientOptions options;
  options.port = link_.server().port();
  const std::string title = "РУКОВОДСТВО";
  {
    std::ofstream manual(folder_.path() + "/" + views::DocumentationView::kManualFile);
    manual << title << "\n\n";
    for (int line = 1; line <= 200; ++line) manual << "Строка " << line << "\n";
  }
  QTextBrowser* text = nullptr;
  Step("the frame", [&] { return frame_ != nullptr; },
       [&] { EXPECT_TRUE(frame_->OnMenuCommand(PageContainer::kDocumentation)); });
  Step("the manual", [&] {
    for (QTextBrowser* browser : frame_->window()->findChildren<QTextBrowser*>())
      if (browser->isVisible() && browser->toPlainText().startsWith(QString::fromStdString(title)))
        text = browser;
    return text != nullptr && text->viewport()->height() > 100;
  }, [&] {
    EXPECT_EQ(text->verticalScrollBar()->value(), 0);
  });
  RunProgram(std::move(options), [&] { return link_.Output(); });
}

}  // namespace
}  // namespace client
