/*
 * Keeps the main window and the two test hooks in function-local statics, built on first use, and
 * asks modal Qt boxes and menus for an answer. A box or menu call first looks for its hook and
 * returns what that answers; otherwise it runs Qt's nested loop until the user chooses, so other
 * events are handled before the call returns.
 */
#include "client/qt/shell_helpers.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "client/qt/controls/command_menu.h"

namespace ui {
namespace {

// A QPointer turns null when the window is destroyed, so later boxes get no owner instead of a
// dangling one.
QPointer<QWidget>& MainWindow() {
  static QPointer<QWidget> window;
  return window;
}

std::function<int32_t(const MessageBoxRequest&)>& BoxHook() {
  static std::function<int32_t(const MessageBoxRequest&)> hook;
  return hook;
}

std::function<int32_t(QMenu*, int32_t, int32_t)>& MenuHook() {
  static std::function<int32_t(QMenu*, int32_t, int32_t)> hook;
  return hook;
}

QMessageBox::Icon ToQt(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kInformation:
      return QMessageBox::Information;
    case MessageIcon::kWarning:
      return QMessageBox::Warning;
    case MessageIcon::kError:
      return QMessageBox::Critical;
    case MessageIcon::kQuestion:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

QWidget* GetMainWindowHandle() { return MainWindow().data(); }

void SetMainWindowHandle(QWidget* window) { MainWindow() = window; }

int32_t ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                       MessageIcon icon, MessageButtons buttons, bool default_cancel) {
  if (owner == nullptr) owner = GetMainWindowHandle();
  // The owner is settled before the hook is asked, so a test sees the main window where the caller
  // passed null.
  if (BoxHook()) return BoxHook()({owner, text, caption, icon, buttons});
  QMessageBox box(ToQt(icon), QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::NoButton, owner);
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  QPushButton* cancel = nullptr;
  if (buttons == kMessageOkCancel) {
    cancel = box.addButton(QString::fromUtf8("Отмена"), QMessageBox::RejectRole);
    box.setEscapeButton(cancel);
  }
  // Without a Cancel button default_cancel has no effect, and Enter answers OK.
  box.setDefaultButton(default_cancel && cancel != nullptr ? cancel : ok);
  box.exec();
  // Escape counts as a click on the escape button, so an OK/Cancel box then gives 2.
  return box.clickedButton() == ok ? kAnswerOk : kAnswerCancel;
}

void ShowWarning(const std::string& text, const std::string& caption) {
  ShowMessageBox(nullptr, text, caption, MessageIcon::kWarning);
}

int32_t ShowPopupMenu(QMenu* menu, int32_t screen_x, int32_t screen_y, bool /*right_button*/) {
  if (menu == nullptr) return 0;
  if (MenuHook()) return MenuHook()(menu, screen_x, screen_y);
  // Qt's menus take either button; the flag only told Windows which.
  QAction* chosen = menu->exec(QPoint(screen_x, screen_y));
  return chosen != nullptr ? MenuCommandId(chosen) : 0;
}

void SetMessageBoxHookForTesting(std::function<int32_t(const MessageBoxRequest&)> hook) {
  BoxHook() = std::move(hook);
}

void SetPopupMenuHookForTesting(std::function<int32_t(QMenu*, int32_t, int32_t)> hook) {
  MenuHook() = std::move(hook);
}

}  // namespace ui
