/*
 * Shows warnings and pop-up menus for the shell. A menu call goes to the test hook when one is set
 * and otherwise runs the real menu; both routes answer with a command id.
 */
#include "client/qt/dialogs/shell_helpers.h"

#include <QAction>
#include <QMenu>

#include "client/qt/controls/command_menu.h"

namespace ui {
namespace {

// Built on first use, so it does not depend on the order of static initialization.
std::function<int32_t(QMenu*, int32_t, int32_t)>& MenuHook() {
  static std::function<int32_t(QMenu*, int32_t, int32_t)> hook;
  return hook;
}

}  // namespace

void ShowWarning(const std::string& text, const std::string& caption) {
  ShowMessageBox(nullptr, text, caption, MessageBoxKind::kWarning);
}

int32_t ShowPopupMenu(QMenu* menu, int32_t screen_x, int32_t screen_y, bool /*right_button*/) {
  // Comes before the hook, so a hook is never handed a null menu.
  if (menu == nullptr) return 0;
  if (MenuHook()) return MenuHook()(menu, screen_x, screen_y);
  // Qt's menus take either button; the flag only told Windows which.
  QAction* chosen = menu->exec(QPoint(screen_x, screen_y));
  return chosen != nullptr ? MenuCommandId(chosen) : 0;
}

void SetPopupMenuHookForTesting(std::function<int32_t(QMenu*, int32_t, int32_t)> hook) {
  MenuHook() = std::move(hook);
}

}  // namespace ui
