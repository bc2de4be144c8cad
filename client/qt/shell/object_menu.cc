/*
 * Builds a context menu from a static item table, shows it and runs the command chosen in it. The
 * loaded menu has its placeholder swapped for the commands the view finds a target for, then loses
 * spare separators and gets its keys. States are set just before showing, and the chosen id is
 * routed afresh afterwards, through the same lookup: the view first, then the fallback. The popup
 * function is shared by the whole process, so a replacement stays until it is reset.
 */
#include "client/qt/shell/object_menu.h"

#include <QAction>
#include <QMenu>
#include <QPoint>
#include <span>
#include <vector>

#include "client/app/command_table.h"
#include "client/qt/controls/command_menu.h"
#include "client/views/objects/context_menus.h"

namespace client {
namespace {

// An empty function is the normal state and means QMenu::exec.
MenuPopup& PopupSlot() {
  static MenuPopup popup;
  return popup;
}

void AddItems(QMenu* menu, std::span<const views::ContextMenuItem> items) {
  for (const views::ContextMenuItem& item : items) {
    switch (item.kind) {
      case views::ContextMenuItem::kCommand:
        ui::InsertMenuCommand(menu, -1, item.id, item.caption, 0);
        break;
      case views::ContextMenuItem::kSeparator:
        menu->addSeparator();
        break;
      case views::ContextMenuItem::kSubMenu: {
        // The parent menu owns the sub-menu, so deleting the top menu frees the whole tree.
        auto* sub = new QMenu(menu);
        AddItems(sub, item.items);
        ui::InsertSubMenu(menu, -1, item.caption, sub);
        break;
      }
    }
  }
}

// The items the resource and the commands leave without a key get one, in
// every sub-menu as well, as in the main menus.
void AssignKeys(QMenu* menu) {
  for (QAction* action : menu->actions())
    if (QMenu* sub = action->menu()) AssignKeys(sub);
  ui::AssignMnemonics(menu);
}

// The first target found wins, even if it has the command disabled; the fallback is then not
// asked. Null when neither side knows the id.
app::CommandTarget* Route(app::ViewWindow* view, int32_t id,
                          const std::function<app::CommandTarget*()>& fallback) {
  if (app::CommandTarget* target = view->FindCommandTarget(id)) return target;
  app::CommandTarget* after = fallback ? fallback() : nullptr;
  return after ? after->FindCommandTarget(id) : nullptr;
}

void UpdateStates(QMenu* menu, app::ViewWindow* view,
                  const std::function<app::CommandTarget*()>& fallback) {
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    if (QMenu* sub = action->menu()) {
      UpdateStates(sub, view, fallback);
      continue;
    }
    const int32_t id = ui::MenuCommandId(action);
    app::CommandTarget* target = Route(view, id, fallback);
    action->setEnabled(target != nullptr && target->IsCommandEnabled(id));
    // A switch that is on shows its check mark.
    const bool checked = target != nullptr && target->IsCommandChecked(id);
    // An item becomes checkable the first time its switch is on; one that is already checkable is
    // also cleared below when the switch is off.
    if (checked) action->setCheckable(true);
    if (action->isCheckable()) action->setChecked(checked);
  }
}

}  // namespace

// With position 2, an inline group of three and then a named group, the commands go to 2, 3 and 4,
// a separator to 5, the sub-menu to 6, and 7 is returned.
int32_t FillObjectCommandsMenu(QMenu* menu, int32_t position, app::CommandTarget* target) {
  const app::CommandTable& table = app::CommandTable::Instance();
  std::vector<int32_t> ids;
  for (const app::CommandEntry* entry : table.Entries())
    if (target->FindCommandTarget(entry->id)) ids.push_back(entry->id);
  bool inserted = false;
  for (const auto& [group, entries] : table.GroupCommands(ids)) {
    if (entries.empty()) continue;
    if (inserted) ui::InsertMenuSeparator(menu, position++);
    // Each command with the key it has in the main menu's "Объект".
    if (app::CommandTable::IsInlineGroup(group)) {
      for (const app::CommandEntry* entry : entries)
        ui::InsertMenuCommand(menu, position++, entry->id, entry->menu_caption, 0);
    } else {
      auto* sub = new QMenu(menu);
      for (const app::CommandEntry* entry : entries)
        ui::InsertMenuCommand(sub, -1, entry->id, entry->menu_caption, 0);
      ui::InsertSubMenu(menu, position++, app::CommandTable::GroupName(group), sub);
    }
    inserted = true;
  }
  return position;
}

std::unique_ptr<QMenu> LoadContextMenu(int32_t menu_id, app::CommandTarget* target) {
  const std::span<const views::ContextMenuItem> items = views::FindContextMenu(menu_id);
  if (items.empty()) return nullptr;
  auto menu = std::make_unique<QMenu>();
  AddItems(menu.get(), items);
  // The position is negative when the menu has no placeholder. Trimming comes after the insertion,
  // since a placeholder replaced by nothing can leave separators side by side, and keys come last,
  // when the items are final.
  const int32_t position = ui::DeleteMenuCommand(menu.get(), views::kObjectCommandsPlaceholder);
  if (position >= 0 && target) FillObjectCommandsMenu(menu.get(), position, target);
  ui::TrimMenuSeparators(menu.get());
  AssignKeys(menu.get());
  return menu;
}

void SetMenuPopup(MenuPopup popup) { PopupSlot() = std::move(popup); }

void RunViewContextMenu(app::ViewWindow* view, int32_t menu_id, ui::Point screen,
                        const std::function<app::CommandTarget*()>& fallback) {
  std::unique_ptr<QMenu> menu = LoadContextMenu(menu_id, view);
  if (!menu) return;
  UpdateStates(menu.get(), view, fallback);
  QAction* chosen = PopupSlot() ? PopupSlot()(menu.get(), screen)
                                : menu->exec(QPoint(screen.x, screen.y));
  // The id is read now because the action is deleted with the menu.
  const int32_t id = chosen ? ui::MenuCommandId(chosen) : 0;
  // The menu goes before the command runs: the command may close the view.
  menu.reset();
  if (id == 0) return;
  // Events ran while the menu was up, so the target and its enabled state are looked up again
  // instead of being kept from before.
  app::CommandTarget* target = Route(view, id, fallback);
  if (target && target->IsCommandEnabled(id)) target->OnCommand(id);
}

}  // namespace client
