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
#include <QTimer>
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
  // Qt's own loop, which takes the window system's events (the hosted loop
  // runs its passes inside it).
  bool RunUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, kWaitMs); }
  // Types `commands` (xdotool's) into the window, then runs the loop until
  // `done` holds; whether both went well.
  bool TypeUntil(QWidget* window, const std::vector<std::string>& commands,
                 const std::function<bool()>& done) {
    Typist typist([window] { return window; }, commands);
    const bool met = RunUntil([&] { return typist.done() && done(); });
    std::string output;
    EXPECT_TRUE(typist.Finish(&output)) << output;
    return met;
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

  ASSERT_TRUE(TypeUntil(frame.window(), {"key", "ctrl+l"},
                        [&] { return host->FindViewByType(kObjects) == nullptr; }));
  EXPECT_TRUE(TypeUntil(frame.window(), {"key", "ctrl+l"},
                        [&] { return host->FindViewByType(kObjects) != nullptr; }));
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

  // A click in the button's middle; the list's first command by keys once
  // the list is up (it runs a loop of its own meanwhile).
  QWidget* host = window.widget();
  Typist click([host] { return host; },
               {"mousemove", "--window", std::to_string(host->winId()),
                std::to_string(button.x + button.width / 2),
                std::to_string(button.y + button.height / 2), "click", "1"});
  std::unique_ptr<server::test::Process> keys;
  QTimer list_up;
  QObject::connect(&list_up, &QTimer::timeout, [&] {
    if (keys != nullptr || QApplication::activePopupWidget() == nullptr) return;
    keys = g_display->StartXDoTool({"key", "Down", "Return"});
    list_up.stop();
  });
  list_up.start(20);
  // Where the list shows.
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
  std::string output;
  EXPECT_TRUE(click.Finish(&output)) << output;
  ASSERT_NE(keys, nullptr);
  const int status = keys->WaitForExit();
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << keys->Output();
  EXPECT_EQ(commands.ids, std::vector<int32_t>{hidden.front().command_id});
  // Under the button, its left edge at the button's.
  const QPoint anchor = window.widget()->mapToGlobal(QPoint(button.x, button.bottom()));
  EXPECT_EQ(popup.topLeft(), anchor);
}

}  // namespace
}  // namespace client
