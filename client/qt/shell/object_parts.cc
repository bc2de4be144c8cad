/*
 * Gathers the program's services into the two bundles that the views work from: the parts of the
 * object commands, and the context a view is created with. Both functions just fill a struct with
 * raw pointers and callbacks, so the work happens later, when a view or a command calls one of
 * them. The command parts are made first, because the context points at them, takes the edit
 * history, local event log and live values from them, and hands them to each command set it
 * creates.
 */
#include "client/qt/shell/object_parts.h"

#include <memory>

#include "client/app/profile_store.h"
#include "client/link/client_connection.h"
#include "client/link/metrix_data_proxy.h"
#include "client/qt/dialogs/manual_input_dialog.h"
#include "client/qt/dialogs/object_dialogs.h"
#include "client/qt/dialogs/shell_dialogs.h"
#include "client/qt/message_box.h"
#include "client/qt/shell/object_menu.h"
#include "client/qt/shell/page_container.h"
#include "client/views/objects/object_command_set.h"
#include "client/views/objects/object_operations.h"
#include "client/views/objects/object_windows.h"
#include "client/views/scheme/scheme_view.h"
#include "client/views/sheet/user_table.h"

namespace client {

// The callbacks capture the pointers by value, so what they point to has to live as long as any
// copy of the returned parts. A null argument mostly shows up as a callback that is left unset.
views::ObjectCommandParts MakeObjectCommandParts(model::ConfigStore* store,
                                                 MetrixDataProxy* metrix_data, ContainerSite* site,
                                                 std::function<app::SchemeIndex*()> schemes,
                                                 app::EditHistory* history,
                                                 app::LocalEventLog* log,
                                                 ClientConnection* connection,
                                                 views::CommandRegistry* registry,
                                                 const app::ProfileStore* profile) {
  views::ObjectCommandParts parts;
  parts.config_store = store;
  parts.metrix_data = metrix_data;
  parts.metrix_proxy = metrix_data;
  parts.site = site;
  parts.edit_history = history;
  parts.local_event_log = log;
  parts.command_registry = registry;
  if (connection != nullptr)
    parts.user_rights = [connection](int32_t bit) { return connection->HasRight(bit); };
  // The getter is moved into the callback and called at each opening, so the catalogue is asked
  // for when a scheme is wanted and not at start.
  parts.scheme_opener = [store, schemes = std::move(schemes)](app::ObjectWindowSite* where,
                                                             const model::ItemLink& link) {
    views::OpenSchemeOfLink(store, schemes ? schemes() : nullptr, where, link);
  };
  parts.metrics_table_opener = &views::OpenMetricsTable;
  views::ObjectDialogs& dialogs = parts.dialogs;
  // confirm_control is read each time the dialog opens, so toggling the option takes effect with
  // the next dialog. Without a profile the argument is true.
  dialogs.manual_input = [store, metrix_data, profile, connection](const model::ItemLink& link,
                                                                   bool manual) {
    ui::ManualInputDialog dialog(store, metrix_data, link, manual,
                                 profile == nullptr || profile->confirm_control, connection);
    dialog.RunModal(ui::GetMainWindowHandle());
  };
  dialogs.change_password = [store](int32_t user_id,
                                    std::function<void(base::StatusCode)> on_result) {
    ui::ChangePassword(ui::GetMainWindowHandle(), store, user_id, std::move(on_result));
  };
  // The dialogs that record changes need the history.
  if (history == nullptr) return parts;
  // This callback and the two below dereference history, which the early return above makes
  // non-null. Moving one of them above that return would need a check of its own.
  dialogs.setpoint = [history, store](const model::TitRecord& row) {
    ui::SetpointDialog dialog(*history, store, row);
    dialog.RunModal(ui::GetMainWindowHandle());
  };
  dialogs.service_objects = [history, store](int32_t group_id) {
    ui::ServiceObjectsDialog dialog(*history, store, group_id);
    dialog.RunModal(ui::GetMainWindowHandle());
  };
  dialogs.object_series = [history, store](int32_t group_id) {
    ui::ObjectSeriesDialog dialog(*history, store, group_id);
    dialog.RunModal(ui::GetMainWindowHandle());
  };
  return parts;
}

app::ViewContext MakeViewContext(model::ConfigStore* store, ContainerSite* site,
                                 app::CurrentObjects* current_objects,
                                 const views::ObjectCommandParts* parts,
                                 ClientConnection* connection, app::ProfileStore* profile) {
  app::ViewContext context;
  context.config_store = store;
  context.current_objects = current_objects;
  context.connection = connection;
  context.profile = profile;
  context.object_windows = site;
  // With null parts these three stay null, while the store, connection and profile are still set
  // from the arguments.
  context.edit_history = parts != nullptr ? parts->edit_history : nullptr;
  context.local_event_log = parts != nullptr ? parts->local_event_log : nullptr;
  context.metrix_data = parts != nullptr ? parts->metrix_data : nullptr;
  // Captures the pointer to the parts and not a copy, so the parts have to stay in place while
  // views can still ask for commands. Each call gives its owner a new command set.
  context.object_commands = [parts](app::SelectionSource* owner) {
    return std::make_unique<views::ObjectCommandSet>(owner, parts);
  };
  // The container is looked up through the site when the fallback runs. It can't be captured here,
  // since a container enters itself in the site in its Init and leaves it in its destructor.
  context.context_menu = [site](app::ViewWindow* view, int32_t menu_id, ui::Point screen,
                                uint32_t) {
    // Qt's menus take either button.
    RunViewContextMenu(view, menu_id, screen, [site] {
      return static_cast<app::CommandTarget*>(site != nullptr ? site->container() : nullptr);
    });
  };
  return context;
}

}  // namespace client
