// The shell's helpers bound to the main window: the window that owns the
// message boxes and pop-up menus of the shell and the views, the warning
// and error boxes, and the pop-up menu that answers the chosen command.
//
// The main window is whatever the page container's host window sets (null
// before it exists: boxes and menus then have no owner).
//
// Tests answer the boxes and menus through the hooks instead of a nested
// loop that nobody can click in.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QMenu;
class QWidget;

namespace ui {

// The main frame's window, or null. Not owned.
QWidget* GetMainWindowHandle();
void SetMainWindowHandle(QWidget* window);

enum class MessageIcon : int32_t { kInformation, kWarning, kError, kQuestion };

// Button sets and answers (the classic ids: 1 OK, 2 Cancel).
enum MessageButtons : int32_t { kMessageOk = 0, kMessageOkCancel = 1 };
inline constexpr int32_t kAnswerOk = 1;
inline constexpr int32_t kAnswerCancel = 2;

// A modal message box over `owner` (the main window when null); the
// answer. With kMessageOkCancel and `default_cancel`, Enter answers
// Cancel.
int32_t ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                       MessageIcon icon, MessageButtons buttons = kMessageOk,
                       bool default_cancel = false);
// A warning box owned by the main window.
void ShowWarning(const std::string& text, const std::string& caption);

// Shows the menu at the screen point, owned by the main window, and answers
// the chosen command id (the action's data; 0 when nothing was chosen). The
// caller routes the choice, once.
int32_t ShowPopupMenu(QMenu* menu, int32_t screen_x, int32_t screen_y, bool right_button);

// What a test answers instead of a box: the box's owner, text, caption and
// icon in, the answer out. Null restores the real boxes.
struct MessageBoxRequest {
  QWidget* owner;
  std::string text;
  std::string caption;
  MessageIcon icon;
  MessageButtons buttons;
};
void SetMessageBoxHookForTesting(std::function<int32_t(const MessageBoxRequest&)> hook);
// The same for pop-up menus: the menu and the point in, the command out.
void SetPopupMenuHookForTesting(std::function<int32_t(QMenu*, int32_t, int32_t)> hook);

}  // namespace ui
