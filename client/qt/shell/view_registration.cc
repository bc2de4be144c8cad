#include "client/qt/shell/view_registration.h"

#include "client/qt/config/property_page_form.h"
#include "client/qt/dialogs/desktop_file_opener.h"
#include "client/qt/dialogs/edit_prompt_parts.h"
#include "client/qt/dialogs/object_select_dialog.h"
#include "client/qt/dialogs/operator_prompt_dialogs.h"
#include "client/qt/dialogs/period_dialogs.h"
#include "client/qt/dialogs/save_file_prompts.h"
#include "client/qt/dialogs/small_view_parts.h"
#include "client/qt/message_box.h"
#include "client/qt/scheme/scheme_host_element.h"
#include "client/qt/shell/client_app.h"
#include "client/qt/shell/placeholder_view.h"
#include "client/views/events/event_journal_view.h"
#include "client/views/config/rec_editor_view.h"
#include "client/views/config_table/config_table_views.h"
#include "client/qt/views/saved_views.h"
#include "client/qt/views/tree_views.h"
#include "client/views/graph/graph_view.h"
#include "client/views/shell/device_log_view.h"
#include "client/views/scheme/scheme_view.h"
#include "client/views/shell/small_views.h"
#include "client/views/sheet/cells_view.h"
#include "client/views/sheet/user_table.h"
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
  views::RegisterEventJournalViews();
  RegisterTreeViews();
  RegisterSavedViews();
  PortfolioView::SetObjectChooser(
      [](const model::ConfigStore* store, std::set<model::RowRef>* objects) {
        ui::ObjectSelectDialog dialog(store);
        if (dialog.RunModal(ui::GetMainWindowHandle()) != 1) return false;
        *objects = dialog.result();
        return true;
      });
  views::RegisterSchemeView();
  scheme::InstallSchemeHost();
  views::RegisterGraphViews();
  views::RegisterValueTable();
  views::RegisterUserTable();
  views::RegisterCellsView();
  ui::InstallSaveFilePrompts();
  ui::InstallDesktopFileOpener();
  ui::InstallSmallViewParts();
  ui::InstallPeriodDialogs();
  ui::InstallOperatorPrompts();
  views::RegisterConfigViews();
  ui::InstallPropertyPages();
  views::RegisterConfigTableViews();
  ui::InstallEditPrompts();
}

}  // namespace client
