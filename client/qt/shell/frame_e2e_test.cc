// The main frame logged in to the real server in a fresh data folder: the
// menu by the user's rights, the keys of the "Объект" menu for every
// object and of every view's menus, the events view that a limit crossing opens
// and "Квитировать все" closes, the status line on a narrowing window, the
// connection notices of a server restart, and a renamed page that survives
// the client's restart.
#include <stdlib.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QSizeGrip>
#include <QStatusBar>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/app/command_ids.h"
#include "client/app/edit_history.h"
#include "client/app/live_server_test_fixture.h"
#include "client/app/local_event_log.h"
#include "client/app/object_commands.h"
#include "client/app/profile_store.h"
#include "client/app/window_type.h"
#include "client/link/client_connection.h"
#include "client/link/configuration_proxy.h"
#include "client/link/event_source.h"
#include "client/link/metrix_data_proxy.h"
#include "client/qt/controls/command_menu.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/shell/client_app.h"
#include "client/qt/shell/main_frame.h"
#include "client/qt/shell/object_menu.h"
#include "client/qt/shell/object_parts.h"
#include "client/qt/shell/view_registration.h"
#include "client/qt/views/tree_views.h"
#include "client/views/config_table/config_table_view.h"
#include "client/views/objects/context_menus.h"
#include "client/views/objects/object_windows.h"
#include "common/base/exit_callback.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "common/model/event_manager.h"
#include "common/model/packed_row.h"
#include "gtest/gtest.h"
#include "testing/run_until.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace client {
namespace {

constexpr int kWaitMs = 20000;
constexpr int32_t kEventsView = 122;

// Answers the next text question (the dialog's edit 1038, OK 1) once it
// shows.
void AnswerTextQuestion(base::IoMessageLoop* loop, std::string text) {
  loop->PostTask([loop, text] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible()) continue;
      auto* edit = window->findChild<QLineEdit*>("1038");
      auto* ok = window->findChild<QAbstractButton*>("1");
      if (edit == nullptr || ok == nullptr) continue;
      edit->setText(QString::fromStdString(text));
      ok->click();
      return;
    }
    AnswerTextQuestion(loop, text);
  });
}

class FrameE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client's profile goes into the test's folder.
    setenv("SCADA_DATA_DIR", client_dir_.path().c_str(), 1);
    RegisterViews();
    StartServer(0);
  }
  void TearDown() override {
    frame_.reset();
    // The singletons made over the mirror go before it, as the program's.
    exit_callbacks_.reset();
    LogOut();
    unsetenv("SCADA_DATA_DIR");
  }
  void StartServer(uint16_t port) {
    server_.reset();
    server_ = std::make_unique<server::test::ServerProcess>(
        SERVER_BINARY, server_dir_.path(), std::vector<std::string>{},
        server::test::DescriptorLimits{}, port);
    ASSERT_TRUE(server_->ready()) << server_->Output();
  }
  // The program's objects for a logged-in user, as the application object
  // makes them.
  void LogIn(const std::string& user) {
    connection_ = std::make_unique<ClientConnection>();
    proxy_ = std::make_unique<ConfigurationProxy>(connection_.get(), nullptr);
    history_.emplace(proxy_.get(), &local_log_);
    connection_->Connect("127.0.0.1", server_->port(), user, "", false);
    ASSERT_TRUE(RunUntil([&] { return proxy_->loaded_once(); })) << server_->Output();
    events_ = std::make_unique<model::EventManager>(
        std::make_unique<EventSource>(connection_.get(), ""), nullptr);
    events_->set_user_id(connection_->user_id());
    object_parts_.event_manager = events_.get();
  }
  void LogOut() {
    object_parts_.event_manager = nullptr;
    metrix_.reset();
    events_.reset();
    portfolios_.reset();
    history_.reset();
    proxy_.reset();
    connection_.reset();
  }
  // A fresh profile of one run of the client, bound to its stores (over the
  // mirror of the last login) as the program's, with the command registry
  // over it. No frame is open.
  app::ProfileStore& NewProfile() {
    registry_.reset();
    profile_ = std::make_unique<app::ProfileStore>();
    favorites_ = std::make_unique<app::FavoritesModel>();
    portfolios_ = MakePortfolioList(proxy_.get());
    BindProfileStores(profile_.get(), proxy_.get(), favorites_.get(), portfolios_.get());
    registry_ = std::make_unique<views::CommandRegistry>(*profile_);
    return *profile_;
  }
  // Over the connection of the last login and the profile.
  void OpenFrame() {
    object_parts_ = MakeObjectCommandParts(proxy_.get(), metrix_.get(), &site_, nullptr, &*history_,
                                           &local_log_, connection_.get(), registry_.get(),
                                           profile_.get());
    object_parts_.event_manager = events_.get();
    app::ViewContext context = MakeViewContext(proxy_.get(), &site_, &current_objects_,
                                               &object_parts_, connection_.get(), profile_.get());
    context.favorites = favorites_.get();
    context.portfolios = portfolios_.get();
    context.event_manager = events_.get();
    // Each view's object commands, kept for a test to put an object before
    // them.
    context.object_commands = [this, make = std::move(context.object_commands)](
                                  app::SelectionSource* view) {
      std::unique_ptr<app::ObjectCommands> commands = make(view);
      object_commands_[view] = commands.get();
      return commands;
    };
    frame_ = std::make_unique<MainFrame>(nullptr, std::move(context), &site_);
    ASSERT_TRUE(frame_->Create());
    frame_->Show(false);
  }
  // Root's frame over the equipment a fresh configuration lacks (a
  // collector with a MODBUS port and a device on it), with live values: a
  // signal's commands are its bound value's.
  void OpenFrameOverEquipment() {
    ASSERT_NO_FATAL_FAILURE(LogIn("root"));
    ASSERT_NE(app::test::AddModbusEquipment(loop_, *history_, *proxy_), 0) << server_->Output();
    metrix_ = std::make_unique<MetrixDataProxy>(connection_.get(), nullptr);
    metrix_->set_config_store(proxy_.get());
    ASSERT_TRUE(RunUntil([&] { return metrix_->IsConnected(); })) << server_->Output();
    NewProfile().AddDefaultPage();
    OpenFrame();
  }
  QMenu* ObjectMenu() {
    for (QMenu* menu : frame_->menus())
      if (ui::PlainMenuText(menu->title().toStdString()) == "Объект") return menu;
    return nullptr;
  }
  [[nodiscard]] bool RunUntil(const std::function<bool()>& done) {
    return test_support::RunUntil(loop_, done, kWaitMs);
  }
  QAction* Action(int32_t id) {
    for (QMenu* menu : frame_->menus()) {
      frame_->FillMenu(menu);
      for (QAction* action : menu->actions())
        if (ui::MenuCommandId(action) == id) return action;
    }
    return nullptr;
  }
  // Every title of the bar (the corner's "Лист" with them: Alt+letter
  // reaches both) and every command and submenu of every menu, opened as
  // the operator opens it, has a key of its own in its menu.
  void ExpectMnemonics() {
    std::vector<std::pair<std::string, QMenu*>> menus;
    std::vector<std::string> titles;
    for (QMenu* menu : frame_->menus()) {
      titles.push_back(menu->title().toStdString());
      menus.push_back({titles.back(), menu});
    }
    ExpectUniqueKeys("bar", titles);
    for (size_t i = 0; i < menus.size(); ++i) {
      auto [title, menu] = menus[i];
      frame_->FillMenu(menu);
      std::vector<std::string> texts;
      for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        texts.push_back((action->menu() != nullptr ? action->menu()->title() : action->text())
                            .toStdString());
        if (action->menu() != nullptr) menus.push_back({texts.back(), action->menu()});
      }
      ExpectUniqueKeys(title, texts);
    }
  }
  static void ExpectUniqueKeys(const std::string& menu, const std::vector<std::string>& texts) {
    SCOPED_TRACE(menu);
    std::set<char32_t> keys;
    for (const std::string& text : texts) {
      const char32_t key = ui::MenuMnemonic(text);
      EXPECT_NE(key, 0u) << text;
      EXPECT_TRUE(key == 0 || keys.insert(key).second) << text;
    }
  }
  // What is wrong with the keys of a menu (an item without a key, two items
  // with one), each with the first menu found wrong so: `where` and the
  // titles of the sub-menus down to it.
  using KeyFaults = std::map<std::string, std::string>;
  static void CollectKeyFaults(const std::string& where, const QMenu* menu, KeyFaults* faults) {
    std::map<char32_t, std::string> keys;
    for (const QAction* action : menu->actions()) {
      if (action->isSeparator()) continue;
      const QMenu* sub = action->menu();
      const std::string text = (sub != nullptr ? sub->title() : action->text()).toStdString();
      const char32_t key = ui::MenuMnemonic(text);
      if (key == 0) {
        faults->emplace(text + " has no key", where);
      } else if (const auto [first, added] = keys.emplace(key, text); !added) {
        faults->emplace(first->second + " and " + text + " share a key", where);
      }
      if (sub != nullptr) CollectKeyFaults(where + " > " + ui::PlainMenuText(text), sub, faults);
    }
  }
  static std::string Lines(const KeyFaults& faults) {
    std::string lines;
    for (const auto& [fault, where] : faults) lines += "\n" + fault + " (" + where + ")";
    return lines;
  }
  bool EventsOpen() {
    return frame_->page_container()->page_host()->FindViewByType(kEventsView) != nullptr;
  }
  std::vector<std::string> Notices() const {
    std::vector<std::string> lines;
    for (const auto& event : local_log_.Events())
      lines.push_back(std::to_string(event->severity) + " " + base::WideToNarrow(event->message));
    return lines;
  }

  ui::HostedMessageLoop loop_;
  test_support::ScopedTempDir server_dir_{"frame_e2e_server"};
  test_support::ScopedTempDir client_dir_{"frame_e2e_client"};
  std::unique_ptr<server::test::ServerProcess> server_;
  std::unique_ptr<ClientConnection> connection_;
  std::unique_ptr<ConfigurationProxy> proxy_;
  std::unique_ptr<model::EventManager> events_;
  // The live values of the login, where a case makes them.
  std::unique_ptr<MetrixDataProxy> metrix_;
  std::unique_ptr<base::ExitCallbackStack> exit_callbacks_ =
      std::make_unique<base::ExitCallbackStack>();
  std::unique_ptr<app::ProfileStore> profile_;
  // The favourites and portfolios of one run, bound to its new profile.
  std::unique_ptr<app::FavoritesModel> favorites_;
  std::unique_ptr<app::PortfolioList> portfolios_;
  app::CurrentObjects current_objects_;
  ContainerSite site_;
  app::LocalEventLog local_log_;
  // The history over the mirror of the login; made by LogIn.
  std::optional<app::EditHistory> history_;
  std::unique_ptr<views::CommandRegistry> registry_;
  // Made by OpenFrame over the last login, with its event manager.
  views::ObjectCommandParts object_parts_;
  // The object commands of every view made, by the view; those of a view
  // gone stay until another takes its place.
  std::map<app::SelectionSource*, app::ObjectCommands*> object_commands_;
  std::unique_ptr<MainFrame> frame_;
};

TEST_F(FrameE2eTest, TheMenuFollowsTheUsersRight) {
  struct Case {
    const char* user;
    int32_t menu;
    bool configure;  // the types needing the right are enabled
  };
  const Case kCases[] = {{"root", MainFrame::kMenuConfigure, true},
                         {"Клиент 1", MainFrame::kMenuOperator, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.user);
    exit_callbacks_ = std::make_unique<base::ExitCallbackStack>();
    ASSERT_NO_FATAL_FAILURE(LogIn(c.user));
    NewProfile().AddDefaultPage();
    OpenFrame();
    EXPECT_EQ(frame_->menu_id(), c.menu);
    EXPECT_EQ(frame_->menus().front()->title().toStdString(), c.configure ? "&Данные" : "&Схема");
    ExpectMnemonics();
    for (const app::WindowType& type : app::WindowTypes()) {
      if (!type.Has(app::WindowType::kNeedsConfigureRight) || type.Has(app::WindowType::kNoCommand))
        continue;
      SCOPED_TRACE(type.id);
      QAction* action = Action(type.id);
      if (action != nullptr) {
        EXPECT_EQ(action->isEnabled(), c.configure);
      }
      EXPECT_EQ(frame_->page_container()->FindCommandTarget(type.id) != nullptr, c.configure);
    }
    frame_->UpdateStatusBar();
    EXPECT_EQ(frame_->StatusTexts()[2], c.user);
    EXPECT_EQ(frame_->StatusTexts()[3], "Подключен");
    // The default page shows the objects of the server's configuration.
    const app::Page& page = frame_->page_container()->page_host()->live_page();
    ASSERT_EQ(page.windows.size(), 6u);
    EXPECT_EQ(page.windows[4].sections[1].GetValue("path", ""),
              proxy_->FormatObjectPath(model::TABLE_TIT, 1, false));
    frame_.reset();
    exit_callbacks_.reset();
    LogOut();
  }
}

// The "Объект" menu of every object the trees and the configuration tables
// show, and of a graph beside its line's object: a command has one key
// wherever it is listed, and no two commands of a menu share one.
TEST_F(FrameE2eTest, TheObjectMenuGivesACommandOneKeyForEveryObject) {
  ASSERT_NO_FATAL_FAILURE(OpenFrameOverEquipment());
  QMenu* object_menu = ObjectMenu();
  ASSERT_NE(object_menu, nullptr);
  std::map<int32_t, char32_t> keys;
  std::set<model::TableKind> kinds;
  auto check = [&](const std::string& where) {
    SCOPED_TRACE(where);
    frame_->FillMenu(object_menu);
    std::set<char32_t> in_menu;
    for (QAction* action : object_menu->actions()) {
      if (action->isSeparator()) continue;
      const std::string text = action->text().toStdString();
      const char32_t key = ui::MenuMnemonic(text);
      EXPECT_NE(key, 0u) << text;
      EXPECT_TRUE(in_menu.insert(key).second) << "a second " << text;
      const auto [known, first] = keys.emplace(ui::MenuCommandId(action), key);
      EXPECT_EQ(known->second, key) << text;
    }
  };
  PageContainer* container = frame_->page_container();
  // Every node of the objects tree and of the equipment tree.
  for (int32_t type : {121, 108}) {
    auto* view = dynamic_cast<EquipmentTree*>(container->OpenWindowByType(type, true));
    ASSERT_NE(view, nullptr) << type;
    for (const auto& [object, node] : view->model()->node_map()) {
      // Shown, as the operator finds it, and chosen.
      std::vector<views::ViewNode*> above;
      for (views::ViewNode* up = node->parent(); up != nullptr; up = up->parent())
        above.insert(above.begin(), up);
      for (views::ViewNode* up : above) view->tree()->ExpandItem(views::ItemOf(up));
      view->tree()->SelectItem(views::ItemOf(node));
      ASSERT_EQ(view->GetCurrentNode(), object);
      kinds.insert(object->ref().kind);
      check(object->is_root() ? view->model()->tree()->name() : object->GetPath());
    }
  }
  // Every row of the users, formats, simulated signals and databases.
  for (int32_t type : {109, 105, 107, 2017}) {
    auto* view = dynamic_cast<views::ConfigTableView*>(container->OpenWindowByType(type, true));
    ASSERT_NE(view, nullptr) << type;
    for (size_t row = 0; row < view->rows().size(); ++row) {
      ui::CellRange cell;
      cell.SetCells(static_cast<int32_t>(row), 0, 1, 1);
      view->grid()->SetSelection(cell, true);
      kinds.insert(view->rows()[row]->ref().kind);
      check(std::to_string(type) + " row " + std::to_string(row));
    }
  }
  EXPECT_EQ(kinds.size(), 13u);  // the tables the views show, and the trees' roots
  // A graph of a measurement: its periods beside the line's object.
  app::ViewWindow* graph = container->OpenWindow(
      views::BuildObjectWindow(proxy_.get(), {model::TABLE_TIT, 1}, 104, false), true);
  ASSERT_NE(graph, nullptr);
  check("graph");
  // A group's Параметры and Удалить, a measurement's Управление and
  // Опросить устройство among them.
  const std::map<int32_t, char32_t> kSome = {
      {app::kParametersCommand, U'п'}, {app::kDeleteCommand, U'и'},
      {app::kControlCommand, U'у'}, {app::kPollDeviceCommand, U'о'}};
  for (const auto& [id, key] : kSome) {
    ASSERT_EQ(keys.count(id), 1u) << id;
    EXPECT_EQ(keys.at(id), key) << id;
  }
}

// Every menu of every view the program registers, for each object a view
// puts before its commands (none, several, the first row of every record
// type the configuration holds, a signal with its live value): the main
// menu's "Объект" with the view active, and every context menu of the
// table shown over the view (more than the program shows: a view shows one
// or none), sub-menus with them. Each item has a key, and no other item of
// its menu has it. A view, a command or a menu item joins the check as it
// is registered or listed.
TEST_F(FrameE2eTest, EveryMenuOfEveryViewGivesEachItemAKeyOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(OpenFrameOverEquipment());
  QMenu* object_menu = ObjectMenu();
  ASSERT_NE(object_menu, nullptr);
  std::vector<model::RowRef> objects = {{}};
  for (int kind = 1; kind <= model::kTableKindCount; ++kind) {
    const auto table_kind = static_cast<model::TableKind>(kind);
    int32_t first = 0;
    proxy_->schema().GetTable(table_kind).ForEachRow([&](int32_t id, const void*) {
      if (first == 0) first = id;
    });
    if (first != 0) objects.push_back({table_kind, first});
  }
  // The equipment's devices and signals among them.
  EXPECT_GE(objects.size(), 12u);
  KeyFaults faults;
  std::string where;
  const ScopedMenuPopup popup([&](QMenu* menu, ui::Point) -> QAction* {
    CollectKeyFaults(where, menu, &faults);
    return nullptr;
  });
  PageContainer* container = frame_->page_container();
  std::vector<int32_t> seen;
  for (const app::WindowType& type : app::WindowTypes()) {
    app::ViewWindow* view = container->OpenWindowByType(type.id, true);
    if (view == nullptr) continue;
    SCOPED_TRACE(type.title);
    seen.push_back(type.id);
    EXPECT_EQ(container->GetActiveView(), view);
    const auto commands = object_commands_.find(view);
    ASSERT_NE(commands, object_commands_.end());
    for (size_t i = 0; i <= objects.size(); ++i) {
      const bool several = i == objects.size();
      if (several) {
        commands->second->SetMultiple();
      } else {
        commands->second->SetObject(objects[i]);
      }
      const std::string object = several ? "several" : objects[i].kind == model::TABLE_NONE
                                                            ? "none"
                                                            : model::KindName(objects[i].kind);
      const std::string in = std::string(type.title) + ", " + object + ", ";
      {
        // Held as the frame holds the active view while its menus are up:
        // the commands follow the object, whatever the view's selection.
        app::ViewWindow::MenuHold hold(view);
        frame_->FillMenu(object_menu);
        CollectKeyFaults(in + "Объект", object_menu, &faults);
      }
      for (int32_t menu_id : views::ContextMenuIds()) {
        where = in + "menu " + std::to_string(menu_id);
        view->ShowContextMenu(menu_id, {10, 10}, app::ViewWindow::kRightButton);
      }
    }
  }
  // The journal and the events panel, the trees, the tables, the graph...
  EXPECT_GE(seen.size(), 20u) << testing::PrintToString(seen);
  EXPECT_TRUE(faults.empty()) << Lines(faults);
}

// The status line of a narrowing window (its least width left to the window
// manager, which may give it any): the parts and the size grip stand in
// order side by side and never overlap or draw outside themselves; a text
// that does not fit is cut with "…".
TEST_F(FrameE2eTest, TheStatusLineElidesRatherThanOverprintsOnANarrowWindow) {
  ASSERT_NO_FATAL_FAILURE(LogIn("Клиент 1"));
  NewProfile().AddDefaultPage();
  OpenFrame();
  auto* window = static_cast<QMainWindow*>(frame_->window());
  window->setMinimumWidth(1);
  QStatusBar* bar = window->statusBar();
  const std::vector<QWidget*>& parts = frame_->status_parts();
  ASSERT_EQ(parts.size(), 4u);
  const auto is_ink = [](QColor c) { return c.red() + c.green() + c.blue() < 3 * 128; };
  bool elided = false;
  for (int width : {1024, 480, 360, 260, 180, 120}) {
    SCOPED_TRACE(width);
    window->resize(width, 400);
    // Until the bar is laid out for the width: its size grip at the end.
    const QSizeGrip* grip = bar->findChild<QSizeGrip*>();
    ASSERT_TRUE(RunUntil([&] {
      return window->width() == width && bar->width() <= width &&
             parts.back()->geometry().right() < bar->width() &&
             (grip == nullptr || grip->geometry().right() >= bar->width() - 2);
    })) << window->width();
    if (grip != nullptr) {
      EXPECT_GT(grip->geometry().left(), parts.back()->geometry().right());
    }
    frame_->UpdateStatusBar();
    const std::vector<std::string> texts = frame_->StatusTexts();
    EXPECT_EQ(texts[2], "Клиент 1");
    EXPECT_EQ(texts[3], "Подключен");
    const QImage image = bar->grab().toImage();
    image.save(QString::fromStdString(testing::TempDir() + "status_" + std::to_string(width) +
                                      ".png"));
    // Each part's ink, in the bar's columns.
    std::vector<std::pair<int, int>> ink;
    for (size_t i = 0; i < parts.size(); ++i) {
      const QRect r = parts[i]->geometry();
      EXPECT_GE(r.left(), 0);
      EXPECT_LT(r.right(), bar->width());
      if (i > 0) {
        EXPECT_GT(r.left(), parts[i - 1]->geometry().right())
            << "part " << i << " overlaps the one before it";
      }
      int first = -1, last = -1;
      for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
          if (is_ink(image.pixelColor(x, y)) && r.contains(x, y)) {
            if (first < 0) first = x;
            last = x;
          }
      ink.emplace_back(first, last);
    }
    for (size_t i = 1; i < ink.size(); ++i) {
      if (ink[i].first < 0) continue;
      for (size_t j = 0; j < i; ++j) {
        if (ink[j].second >= 0) {
          EXPECT_LT(ink[j].second, ink[i].first) << j << " and " << i;
        }
      }
    }
    // The texts are whole where they fit, else their beginning and "…".
    const std::vector<std::string> shown = frame_->StatusShownTexts();
    for (size_t i = 0; i < parts.size(); ++i) {
      SCOPED_TRACE(texts[i]);
      const QLabel* label = static_cast<QLabel*>(parts[i]);
      const bool fits =
          label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
      if (fits) {
        EXPECT_EQ(shown[i], texts[i]);
        continue;
      }
      elided = true;
      const QString cut = QString::fromStdString(shown[i]);
      if (cut.isEmpty()) continue;
      EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << shown[i];
      EXPECT_TRUE(label->text().startsWith(cut.chopped(1))) << shown[i];
    }
    if (width == 1024) {
      EXPECT_EQ(shown, texts);
      for (size_t i = 1; i < parts.size(); ++i) EXPECT_EQ(parts[i]->width(), 100);
    }
  }
  EXPECT_TRUE(elided);
}

TEST_F(FrameE2eTest, ALimitCrossedOpensTheEventsViewAndAcknowledgingAllClosesIt) {
  ASSERT_NO_FATAL_FAILURE(LogIn("root"));
  NewProfile().AddDefaultPage();
  OpenFrame();
  // Events of the start may be waiting: acknowledge them first.
  frame_->OnMenuCommand(111);
  ASSERT_TRUE(RunUntil([&] { return !events_->has_events() && !EventsOpen(); }));

  // The server's own processor load (TIT 1) is at least 0: a high limit of
  // -1 is crossed at its next value.
  model::FieldValueList values(*model::FindRecordType(model::TABLE_TIT));
  values.SetValue<double>(100, -1.0);  // LIM_HI
  history_->RecordEdit(model::TABLE_TIT, 1, values.values());
  ASSERT_TRUE(RunUntil([&] { return EventsOpen(); })) << server_->Output();
  EXPECT_TRUE(events_->has_events());
  frame_->UpdateStatusBar();
  EXPECT_EQ(frame_->StatusTexts()[1].rfind("Событий: ", 0), 0u) << frame_->StatusTexts()[1];
  // The events view came without taking the active view.
  EXPECT_NE(frame_->page_container()->GetActiveView(),
            frame_->page_container()->page_host()->FindViewByType(kEventsView));

  // Back below the limit, so that no new event follows the acknowledgement.
  values.SetValue<double>(100, 1e9);
  history_->RecordEdit(model::TABLE_TIT, 1, values.values());
  ASSERT_TRUE(RunUntil([&] { return !history_->busy(); }));
  ASSERT_TRUE(frame_->page_container()->IsCommandEnabled(111));
  frame_->OnMenuCommand(111);
  ASSERT_TRUE(RunUntil([&] { return !events_->has_events() && !EventsOpen(); }))
      << server_->Output();
  frame_->UpdateStatusBar();
  EXPECT_EQ(frame_->StatusTexts()[1], "Нет событий");
}

TEST_F(FrameE2eTest, AServerRestartGivesOneNoticeOfTheLossAndOneOfTheRestoration) {
  ASSERT_NO_FATAL_FAILURE(LogIn("root"));
  NewProfile().AddDefaultPage();
  OpenFrame();
  local_log_.Clear();
  const uint16_t port = server_->port();
  server_->Stop();
  StartServer(port);
  ASSERT_TRUE(RunUntil([&] {
    return !Notices().empty() && Notices().back() ==
                                     "50 Связь с сервером восстановлена. Выполнен повторный "
                                     "вход в систему";
  })) << testing::PrintToString(Notices());
  const std::vector<std::string> notices = Notices();
  // One notice of the loss, one of the restoration: the attempts between
  // (the session's, refused by the new server, and the login's) are not
  // noted.
  ASSERT_EQ(notices.size(), 2u) << testing::PrintToString(notices);
  EXPECT_EQ(notices[0].rfind("70 Нет связи с сервером (", 0), 0u) << notices[0];
  // The notices wait for the operator: the events view is open.
  ASSERT_TRUE(RunUntil([&] { return EventsOpen(); }));
  frame_->UpdateStatusBar();
  EXPECT_EQ(frame_->StatusTexts()[3], "Подключен");
}

TEST_F(FrameE2eTest, ARenamedPageSurvivesTheClientsRestart) {
  ASSERT_NO_FATAL_FAILURE(LogIn("root"));
  const std::string profile_path = client_dir_.path() + "/config.xml";
  {
    base::ExitCallbackStack run;  // the stores of one run of the client
    NewProfile().Load();
    OpenFrame();
    AnswerTextQuestion(&loop_, "Насосная станция");
    frame_->OnMenuCommand(32875);
    EXPECT_EQ(frame_->window()->windowTitle().toStdString(),
              "Dutyboard - Насосная станция (Сервер: Локальный)");
    frame_->Close();
    frame_.reset();
    ASSERT_TRUE(profile_->Save());
  }
  EXPECT_EQ(system(("xmllint --noout '" + profile_path + "'").c_str()), 0);
  EXPECT_NE(test_support::ReadFile(profile_path).find("title=\"Насосная станция\""),
            std::string::npos);
  {
    base::ExitCallbackStack run;
    ASSERT_TRUE(NewProfile().Load());
    OpenFrame();
    EXPECT_EQ(frame_->page_container()->page_host()->live_page().title, "Насосная станция");
    EXPECT_EQ(frame_->page_container()->page_host()->views().size(), 5u);
    frame_.reset();
  }
}

}  // namespace
}  // namespace client
