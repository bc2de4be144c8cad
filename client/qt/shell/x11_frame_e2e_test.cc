// The frame's panes and a short toolbar on a real X server, driven by
// xdotool as an operator drives them: Ctrl+L closes the objects view and,
// pressed again, brings it back to its old place; a click on the overflow
// button of a toolbar too short for its items pops its list up under the
// button, and a command chosen there by keys runs. The keys and the click
// go through the window system (focus, the pop-up's grab), which events
// sent straight to a widget never do.
//
// The main of x11_test_main.cc runs the QApplication on Xvfb's display; without Xvfb the
// cases skip. CTest runs each case in a program (and a display) of its own.
#include <stdlib.h>
#include <sys/wait.h>

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/app/profile_store.h"
#include "client/app/view_factory.h"
#include "client/app/window_type.h"
#include "client/controls/toolbar.h"
#include "client/qt/application.h"
#include "client/qt/controls/install.h"
#include "client/qt/element_window.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/shell/main_frame.h"
#include "client/qt/shell/placeholder_view.h"
#include "client/qt/shell/x11_test_main.h"
#include "common/base/exit_callback.h"
#include "gtest/gtest.h"
#include "testing/test_support.h"
#include "testing/x_display.h"

namespace client {
namespace {

constexpr int kWaitMs = 60000;
constexpr int32_t kObjects = 121;

class X11FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (g_display == nullptr) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(g_display->available()) << g_display->error();
    ASSERT_TRUE(test_support::XDisplay::HasXDoTool()) << "xdotool is not installed";
  }
  // Starts xdotool: once a window whose title starts with `title` shows, it
  // gets the focus, then the commands run.
  std::unique_ptr<server::test::Process> StartTool(const std::string& title,
                                                   const std::vector<std::string>& commands) {
    std::vector<std::string> args = {"search",  "--sync", "--onlyvisible", "--name",
                                     "^" + title, "windowfocus", "--sync", "%1",
                                     "sleep",   "0.5"};
    args.insert(args.end(), commands.begin(), commands.end());
    return g_display->StartXDoTool(args);
  }
  // Qt's own loop, which takes the window system's events (the hosted loop
  // runs its passes inside it).
  bool RunUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, kWaitMs); }
  // Runs the loop until xdotool ends; whether it ended well.
  bool Finish(server::test::Process* tool) {
    int status = 0;
    if (!RunUntil([&] { return tool->HasExited(&status); })) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  ui::HostedMessageLoop loop_;
  base::ExitCallbackStack exit_callbacks_;
};

TEST_F(X11FrameTest, ControlLTwiceBringsTheObjectsViewBackToItsPlace) {
  RegisterPlaceholderViews();
  app::ProfileStore profile;
  profile.AddDefaultPage();
  profile.active_page = 1;
  MainFrame frame(nullptr, app::ViewContext{.profile = &profile});
  ASSERT_TRUE(frame.Create());
  frame.Show(false);
  PageHost* host = frame.page_container()->page_host();
  ASSERT_NE(host->FindViewByType(kObjects), nullptr);
  // Every view's pane, by title.
  const auto places = [&] {
    std::map<std::string, std::string> texts;
    for (app::ViewWindow* view : host->views()) {
      const ui::DockCell* cell = host->layout()->FindContent(view->content_element());
      if (cell == nullptr) continue;
      const ui::Rect& r = cell->pane->bounds();
      texts[view->GetTitle()] = std::to_string(r.x) + "," + std::to_string(r.y) + " " +
                                std::to_string(r.width) + "x" + std::to_string(r.height);
    }
    return texts;
  };
  ASSERT_TRUE(RunUntil([&] { return frame.window()->isVisible() && host->layout()->width() > 0; }));
  const std::map<std::string, std::string> before = places();
  ASSERT_GE(before.size(), 3u);

  std::unique_ptr<server::test::Process> tool =
      StartTool("Dutyboard", {"key", "ctrl+l", "sleep", "1", "key", "ctrl+l"});
  bool closed = false;
  EXPECT_TRUE(RunUntil([&] {
    if (host->FindViewByType(kObjects) == nullptr) closed = true;
    return closed && host->FindViewByType(kObjects) != nullptr;
  })) << "closed: " << closed;
  EXPECT_TRUE(Finish(tool.get())) << tool->Output();
  EXPECT_EQ(places(), before);
  for (const app::WindowType& type : app::WindowTypes()) app::RegisterViewCreator(type.id, nullptr);
}

struct Commands : ui::ToolbarListener {
  void OnCommand(ui::ToolbarElement*, int32_t id) override { ids.push_back(id); }
  std::vector<int32_t> ids;
};

TEST_F(X11FrameTest, TheOverflowListPopsUpUnderItsButtonAndRunsTheChosenCommand) {
  ui::InstallQtControls();
  Commands commands;
  auto* toolbar = new ui::ToolbarElement;
  toolbar->set_listener(&commands);
  std::vector<ui::ToolbarItem> items;
  for (const char* text : {"Первая", "Вторая", "Третья", "Четвёртая"}) {
    ui::ToolbarItem item;
    item.command_id = static_cast<int32_t>(items.size()) + 1;
    item.text = text;
    items.push_back(item);
  }
  toolbar->SetItems(items);
  ui::ElementWindow window;
  window.Create(nullptr);
  window.SetContent(toolbar);
  window.Show(ui::Size{200, 29}, "Панель");
  ASSERT_TRUE(RunUntil([&] { return toolbar->width() == 200; }));
  ui::ButtonElement* overflow = toolbar->overflow_button();
  ASSERT_TRUE(overflow->visible());
  ASSERT_LT(toolbar->shown_count(), 4);
  const ui::Rect button = overflow->bounds();
  const std::vector<ui::ToolbarMenuItem> hidden = toolbar->OverflowMenu();
  ASSERT_FALSE(hidden.empty());

  // A click in the button's middle; the list's first command by keys.
  std::unique_ptr<server::test::Process> tool =
      StartTool("Панель", {"mousemove", "--window", "%1", std::to_string(button.x + button.width / 2),
                           std::to_string(button.y + button.height / 2), "click", "1", "sleep",
                           "1", "key", "Down", "Return"});
  // Where the list shows (it runs a loop of its own meanwhile).
  struct PopupSpy : QObject {
    bool eventFilter(QObject* object, QEvent* event) override {
      if (event->type() == QEvent::Show && qobject_cast<QMenu*>(object) != nullptr) {
        auto* menu = static_cast<QWidget*>(object);
        geometry = menu->geometry();
        menu->grab().save(QString::fromStdString(testing::TempDir() + "overflow_list.png"));
      }
      return false;
    }
    QRect geometry;
  } spy;
  qApp->installEventFilter(&spy);
  EXPECT_TRUE(RunUntil([&] { return !commands.ids.empty(); }));
  qApp->removeEventFilter(&spy);
  const QRect popup = spy.geometry;
  EXPECT_TRUE(Finish(tool.get())) << tool->Output();
  EXPECT_EQ(commands.ids, std::vector<int32_t>{hidden.front().command_id});
  // Under the button, its left edge at the button's.
  const QPoint anchor = window.widget()->mapToGlobal(QPoint(button.x, button.bottom()));
  EXPECT_EQ(popup.topLeft(), anchor);
}

}  // namespace
}  // namespace client
