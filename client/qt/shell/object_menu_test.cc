// The views' context menus on Qt's menus: the placeholder replaced by the
// object commands in their groups, the separators that would be redundant
// removed, and the chosen command routed to the view's target or the
// container's.
#include "client/qt/shell/object_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/app/command_ids.h"
#include "client/qt/controls/command_menu.h"

namespace client {
namespace {

// Handles the commands it is given; records what it runs.
class TestTarget : public app::CommandTarget {
 public:
  explicit TestTarget(std::set<int32_t> handled, std::set<int32_t> disabled = {},
                      std::set<int32_t> checked = {})
      : handled_(std::move(handled)), disabled_(std::move(disabled)), checked_(std::move(checked)) {}

  app::CommandTarget* FindCommandTarget(int32_t id) override {
    return handled_.count(id) ? this : nullptr;
  }
  bool IsCommandEnabled(int32_t id) override { return !disabled_.count(id); }
  bool IsCommandChecked(int32_t id) override { return checked_.count(id) != 0; }
  void OnCommand(int32_t id) override { ran.push_back(id); }

  std::vector<int32_t> ran;

 private:
  std::set<int32_t> handled_;
  std::set<int32_t> disabled_;
  std::set<int32_t> checked_;
};

// A view whose commands are those of its target.
class TestView : public app::ViewWindow {
 public:
  explicit TestView(TestTarget* target) : ViewWindow(app::ViewContext()), target_(target) {}
  app::CommandTarget* FindCommandTarget(int32_t id) override {
    return target_->FindCommandTarget(id);
  }

 private:
  TestTarget* target_;
};

// The menu as text: "caption", "caption(d)" when disabled, "caption(v)"
// when checked, "-" for a separator, "caption{...}" for a sub-menu; the
// captions as shown, without their keys' markers.
std::string Describe(const QMenu* menu) {
  std::string text;
  for (const QAction* action : menu->actions()) {
    if (!text.empty()) text += " | ";
    if (action->isSeparator()) {
      text += "-";
    } else if (action->menu()) {
      text += ui::PlainMenuText(action->text().toStdString()) + "{" + Describe(action->menu()) +
              "}";
    } else {
      text += ui::PlainMenuText(action->text().toStdString());
      if (!action->isEnabled()) text += "(d)";
      if (action->isChecked()) text += "(v)";
    }
  }
  return text;
}

QAction* FindAction(QMenu* menu, int32_t id) {
  for (QAction* action : menu->actions()) {
    if (QMenu* sub = action->menu()) {
      if (QAction* found = FindAction(sub, id)) return found;
    } else if (ui::MenuCommandId(action) == id) {
      return action;
    }
  }
  return nullptr;
}

// The items of a menu and its sub-menus that have no key, or one that
// another item of their menu has too.
std::vector<std::string> Unkeyed(const QMenu* menu) {
  std::vector<std::string> unkeyed;
  std::set<char32_t> keys;
  for (const QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    const char32_t key = ui::MenuMnemonic(action->text().toStdString());
    if (key == 0 || !keys.insert(key).second) unkeyed.push_back(action->text().toStdString());
    if (action->menu() != nullptr)
      for (std::string& item : Unkeyed(action->menu())) unkeyed.push_back(std::move(item));
  }
  return unkeyed;
}

// Every context menu, with the commands of a signal, a device, a group or
// none: each item, the object commands' and the menu's own, in every
// sub-menu, has a key of its own in its menu, typed on the Russian layout
// as on the Latin one.
TEST(ObjectMenuTest, EveryItemOfEveryContextMenuHasAKeyOfItsOwn) {
  using namespace app;
  const std::set<int32_t> kObjects[] = {
      {},
      {kGraphCommand, kValuesCommand, kSchemeCommand, kTableCommand, kEventsCommand,
       kGroupTableCommand, kAcknowledgeCommand, kRemoveLockCommand, kControlCommand,
       kManualInputCommand, kSetpointsCommand, kParametersCommand, kRenameCommand,
       kDeleteCommand},
      {kWatchCommand, kMetricsCommand, kEnableCommand, kDisableCommand, kPollDeviceCommand,
       kSyncClockCommand, kParametersCommand, kTransmissionCommand, kRenameCommand,
       kDeleteCommand, CreateCommand(model::TABLE_IEC_DEV)},
      {kGraphCommand, kTableCommand, kEventsCommand, kParametersCommand, kRenameCommand,
       kDeleteCommand, CreateCommand(model::TABLE_GROUP), CreateCommand(model::TABLE_TS),
       CreateCommand(model::TABLE_TIT), kObjectSeriesCommand, kServiceObjectsCommand},
  };
  for (int32_t menu_id : {202, 209, 210, 215, 218, 229, 230, 231, 232}) {
    SCOPED_TRACE(menu_id);
    for (const std::set<int32_t>& handled : kObjects) {
      TestTarget target(handled);
      std::unique_ptr<QMenu> menu = LoadContextMenu(menu_id, &target);
      ASSERT_NE(menu, nullptr);
      const std::vector<std::string> unkeyed = Unkeyed(menu.get());
      EXPECT_TRUE(unkeyed.empty()) << unkeyed.front();
    }
  }
}

TEST(ObjectMenuTest, ThePlaceholderBecomesTheObjectCommandsInTheirGroups) {
  struct Case {
    const char* what;
    int32_t menu;
    std::set<int32_t> handled;
    const char* expected;
  };
  const Case kCases[] = {
      {"journal, no object commands: the separator goes", 202, {}, "Квитировать все"},
      {"journal, inline groups only", 202, {110, 117, 130, 131},
       "Квитировать все | - | График | Таблица | - | Квитировать | Снять блокировку"},
      {"drop-down groups become sub-menus", 215, {140, 141, 40004, 40001, 146},
       "Устройство{Опросить устройство | Синхронизировать часы} | - | Включить | - | "
       "Создать{Группа | Объект ТС}"},
      {"tree, nothing offered", 215, {}, ""},
      {"value table: its own commands stay", 210, {130},
       "График | - | Квитировать все | - | Изменить\tF2 | Сместить вверх | Сместить вниз | "
       "Удалить строку | - | Упорядочить{Имя | Канал}"},
      {"value table, nothing offered: the leading separator goes", 210, {},
       "Квитировать все | - | Изменить\tF2 | Сместить вверх | Сместить вниз | Удалить строку | - | "
       "Упорядочить{Имя | Канал}"},
      {"no placeholder: nothing inserted", 229, {130}, "Параметры..."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TestTarget target(c.handled);
    std::unique_ptr<QMenu> menu = LoadContextMenu(c.menu, &target);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Describe(menu.get()), c.expected);
    EXPECT_EQ(FindAction(menu.get(), 32903), nullptr);
  }
  TestTarget target({});
  EXPECT_EQ(LoadContextMenu(4242, &target), nullptr);
}

TEST(ObjectMenuTest, TheChosenCommandGoesToTheViewOrTheContainer) {
  TestTarget objects({110, 117}, /*disabled=*/{117});
  TestView view(&objects);
  TestTarget container({111});
  std::string shown;
  int32_t choose = 0;
  SetMenuPopup([&](QMenu* menu, ui::Point) -> QAction* {
    shown = Describe(menu);
    return FindAction(menu, choose);
  });
  const auto fallback = [&] { return static_cast<app::CommandTarget*>(&container); };

  choose = 111;  // the container's
  RunViewContextMenu(&view, 202, {10, 10}, fallback);
  EXPECT_EQ(shown, "Квитировать все | - | Квитировать | Снять блокировку(d)");
  EXPECT_EQ(container.ran, (std::vector<int32_t>{111}));
  choose = 110;  // the view's object commands
  RunViewContextMenu(&view, 202, {10, 10}, fallback);
  EXPECT_EQ(objects.ran, (std::vector<int32_t>{110}));
  choose = 0;  // dismissed
  RunViewContextMenu(&view, 202, {10, 10}, fallback);
  // Without a container the container's command shows disabled.
  RunViewContextMenu(&view, 202, {10, 10}, nullptr);
  EXPECT_EQ(shown, "Квитировать все(d) | - | Квитировать | Снять блокировку(d)");
  EXPECT_EQ(objects.ran, (std::vector<int32_t>{110}));
  EXPECT_EQ(container.ran, (std::vector<int32_t>{111}));
  SetMenuPopup(nullptr);
}

// The graph's menu: every item with a key of its own in its menu, and the
// switches of the pane (legend, markers, stepped, zoom, following) checked
// as they are.
TEST(ObjectMenuTest, TheGraphsMenuHasKeysAndChecksItsSwitches) {
  const std::set<int32_t> all{app::kLegendCommand, app::kMarkersCommand, app::kSteppedCommand,
                              app::kZoomCommand,   app::kFollowCommand,  app::kAddPaneCommand,
                              app::kDeletePaneCommand};
  std::set<int32_t> handled = all;
  for (int32_t i = 0; i < 8; ++i) handled.insert(app::kFirstColorCommand + i);
  TestTarget objects(handled, {}, {app::kLegendCommand, app::kSteppedCommand, app::kFollowCommand});
  TestView view(&objects);
  std::string shown;
  std::vector<std::string> unkeyed;
  SetMenuPopup([&](QMenu* menu, ui::Point) -> QAction* {
    shown = Describe(menu);
    unkeyed = Unkeyed(menu);
    return nullptr;
  });
  RunViewContextMenu(&view, 209, {10, 10}, nullptr);
  SetMenuPopup(nullptr);
  EXPECT_EQ(shown,
            "Легенда(v) | Узлы | Ступенчатый(v) | Цвет{Черный | Белый | Синий | Красный | "
            "Зеленый | Желтый | Голубой | Малиновый} | - | Масштабирование | "
            "Текущее время(v) | - | Добавить панель | Удалить панель");
  EXPECT_TRUE(unkeyed.empty()) << unkeyed.front();
}

}  // namespace
}  // namespace client
