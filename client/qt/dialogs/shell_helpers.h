// The shell's helpers bound to the main window: the window that owns the
// message boxes and pop-up menus of the shell and the views, the warning
// and error boxes, and the pop-up menu that answers the chosen command.
//
// The main window is whatever the page container's host window sets (null
// before it exists: boxes and menus then have no owner).
//
// Tests answer the boxes (client/qt/message_box.h) and menus through hooks
// instead of a nested loop that nobody can click in.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client/qt/message_box.h"

class QMenu;

namespace ui {

// A warning box owned by the main window.
void ShowWarning(const std::string& text, const std::string& caption);

// Shows the menu at the screen point, owned by the main window, and answers
// the chosen command id (the action's data; 0 when nothing was chosen). The
// caller routes the choice, once.
int32_t ShowPopupMenu(QMenu* menu, int32_t screen_x, int32_t screen_y, bool right_button);

// What a test answers instead of a pop-up menu: the menu and the point in,
// the command out. Null restores the real menus.
void SetPopupMenuHookForTesting(std::function<int32_t(QMenu*, int32_t, int32_t)> hook);

}  // namespace ui
