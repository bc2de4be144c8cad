/*
 * Connects app's prompts for text, an interval and messages to Qt windows, so that app code can
 * ask the operator through plain functions.
 */
#include "client/qt/dialogs/operator_prompt_dialogs.h"

#include <QApplication>

#include "client/app/operator_prompts.h"
#include "client/qt/dialogs/interval_dialog.h"
#include "client/qt/dialogs/shell_dialogs.h"
#include "client/qt/message_box.h"

namespace ui {
namespace {

// Looked up at each prompt, since the active window changes while the program runs.
QWidget* Owner() {
  QWidget* owner = QApplication::activeWindow();
  return owner != nullptr ? owner : GetMainWindowHandle();
}

MessageBoxKind BoxKind(app::MessageIcon icon) {
  switch (icon) {
    case app::MessageIcon::kInformation:
      return MessageBoxKind::kInformation;
    case app::MessageIcon::kWarning:
      return MessageBoxKind::kWarning;
    case app::MessageIcon::kError:
      // Leaves the switch for the final return, so a value outside the enum is shown as an error
      // too.
      break;
  }
  return MessageBoxKind::kError;
}

}  // namespace

void InstallOperatorPrompts() {
  app::SetTextAsker(
      [](std::string* text, const std::string& prompt, const std::string& caption) {
        return InputTextDialog::Ask(Owner(), text, prompt, caption);
      });
  app::SetIntervalAsker([](app::EventInterval* interval) {
    IntervalDialog dialog;
    dialog.SetInterval(*interval);
    // The caller's interval is written only after OK; otherwise it keeps its value.
    if (dialog.RunModal(Owner()) != 1) return false;
    *interval = dialog.GetInterval();
    return true;
  });
  app::SetMessageShower(
      [](const std::string& text, const std::string& caption, app::MessageIcon icon) {
        ShowMessageBox(Owner(), text, caption, BoxKind(icon));
      });
}

}  // namespace ui
