#include "client/qt/shell/view_registration.h"

#include "client/qt/desktop_file_opener.h"
#include "client/qt/save_file_prompts.h"
#include "client/qt/shell/object_parts.h"
#include "client/qt/shell/placeholder_view.h"
#include "client/qt/small_view_parts.h"
#include "client/views/shell/device_log_view.h"
#include "client/views/shell/small_views.h"
#include "client/views/table/value_table.h"

namespace client {

void RegisterViews() {
  RegisterPlaceholderViews();
  // The program's views, one registration call each (the view's library
  // joins client_qt_shell's DEPS); each replaces its type's placeholder or
  // gives a type without one its view. What a view needs of Qt (a file
  // dialog, the browser, the period dialog) is installed beside it.
  views::RegisterDeviceLogView();
  views::RegisterSmallViews();
  views::RegisterValueTable();
  ui::InstallSaveFilePrompts();
  ui::InstallDesktopFileOpener();
  ui::InstallSmallViewParts();
  InstallObjectParts();
}

}  // namespace client
