// The views' context menus on Qt's menus: a menu resource (the table of
// client/views/objects) turned into a QMenu, its object-command placeholder
// replaced by the commands the view handles, grouped as the command table
// groups them, every item keyed as in the main menus (a command with its
// key of the "Объект" menu, the rest by ui::AssignMnemonics); and the
// runner behind ViewWindow::ShowContextMenu, which shows the menu and
// routes the chosen command as the view's commands go: the view (and
// through it its object commands), then the page container.
//
// Ownership: a loaded menu owns its sub-menus.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "client/app/command_target.h"
#include "client/app/view_window.h"
#include "client/ui/canvas.h"

class QAction;
class QMenu;

namespace client {

// Inserts at `position` the commands of the command table that `target`
// finds a target for: by group in ascending number, a separator between
// groups that inserted something, inline groups as items and the others as
// a sub-menu named by the group. Returns the position after them.
int32_t FillObjectCommandsMenu(QMenu* menu, int32_t position, app::CommandTarget* target);

// The menu of the resource id with the object commands of `target` in place
// of its placeholder and the redundant separators gone; null for an id no
// menu has.
std::unique_ptr<QMenu> LoadContextMenu(int32_t menu_id, app::CommandTarget* target);

// Shows a menu at a screen point and returns the chosen action (null for
// none). Tests put their own choice in place; null puts QMenu::exec back.
using MenuPopup = std::function<QAction*(QMenu* menu, ui::Point screen)>;
void SetMenuPopup(MenuPopup popup);
// A test's popup for its scope: QMenu::exec is back at its end, whatever
// the test left early for.
class ScopedMenuPopup {
 public:
  explicit ScopedMenuPopup(MenuPopup popup) { SetMenuPopup(std::move(popup)); }
  ~ScopedMenuPopup() { SetMenuPopup(nullptr); }
  ScopedMenuPopup(const ScopedMenuPopup&) = delete;
  ScopedMenuPopup& operator=(const ScopedMenuPopup&) = delete;
};

// ViewWindow::ShowContextMenu's runner: loads the menu for the view, sets
// every command's enabled state from its target (the view's, else
// `fallback`'s), shows it and runs the chosen command. `fallback` returns
// the target after the view (the page container; may return null).
void RunViewContextMenu(app::ViewWindow* view, int32_t menu_id, ui::Point screen,
                        const std::function<app::CommandTarget*()>& fallback);

}  // namespace client
