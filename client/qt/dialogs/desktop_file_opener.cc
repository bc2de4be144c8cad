/*
 * Registers a callback that passes a UTF-8 path to QDesktopServices as a local file URL and
 * returns its result.
 */
#include "client/qt/dialogs/desktop_file_opener.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "client/app/desktop_file.h"

namespace ui {

void InstallDesktopFileOpener() {
  app::SetDesktopFileOpener([](const std::string& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
  });
}

}  // namespace ui
