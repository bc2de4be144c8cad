/*
 * Asks for a file to save to and installs that dialog, with the warning box, as app's prompts. The
 * request's filters, suffix and name are set before exec, and the path is written only for an
 * accepted, non-empty choice.
 */
#include "client/qt/dialogs/save_file_prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QStringList>

#include "client/qt/dialogs/shell_helpers.h"
#include "client/qt/message_box.h"

namespace ui {

bool RunSaveFileDialog(const app::SaveFileRequest& request, std::string* path) {
  QWidget* owner = QApplication::activeWindow();
  if (owner == nullptr) owner = GetMainWindowHandle();
  // On the heap: the owner may go while the dialog's loop runs.
  QPointer<QFileDialog> dialog = new QFileDialog(owner);
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  QStringList filters;
  for (const app::FileFilter& filter : request.filters) {
    // A title "All" with "*.*" becomes "All (*)", the form Qt reads its patterns from.
    const QString pattern =
        filter.pattern == "*.*" ? QStringLiteral("*") : QString::fromStdString(filter.pattern);
    filters << QString::fromStdString(filter.title) + " (" + pattern + ")";
  }
  dialog->setNameFilters(filters);
  dialog->setDefaultSuffix(QString::fromStdString(request.default_extension));
  dialog->selectFile(QString::fromStdString(request.default_name));
  const int result = dialog->exec();
  // Null when the owner was destroyed during exec and took the dialog with it; there is nothing
  // left to read or delete.
  if (dialog.isNull()) return false;
  // Read before the delete below, which ends the dialog on both outcomes.
  const QStringList chosen = dialog->selectedFiles();
  delete dialog.data();
  if (result != QDialog::Accepted || chosen.isEmpty() || chosen.front().isEmpty()) return false;
  *path = chosen.front().toStdString();
  return true;
}

void InstallSaveFilePrompts() {
  app::SetSaveFileDialog(&RunSaveFileDialog);
  app::SetWarningBox(&ShowWarning);
}

}  // namespace ui
