// What the object commands do to one object besides opening windows:
// enable or disable a device, send a device request, start manual input or
// control; and the seams through which they reach what lives elsewhere.
//
// The dialogs (manual input and control, setpoints, object series, service
// objects, password) live in client/qt, the scheme for an object and the
// metrics table of an equipment node with their views: the program hands
// them to the object commands in an ObjectCommandParts, tests their own.
// Without an opener its command is not offered.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "common/base/status.h"
#include "common/model/row_ref.h"

namespace app {
class EditHistory;
class LocalEventLog;
class ObjectWindowSite;
}  // namespace app
namespace client {
class MetrixDataProxy;
}  // namespace client
namespace model {
class ConfigStore;
class ConfigTable;
class EventManager;
class ItemLink;
class MetrixData;
class ObjectTreeNode;
struct TitRecord;
}  // namespace model

namespace views {

class CommandRegistry;

struct ObjectDialogs {
  // Runs the manual input (`manual`) or control dialog for the link's item,
  // modal over the main window.
  std::function<void(const model::ItemLink& link, bool manual)> manual_input;
  // The setpoints of the TIT row.
  std::function<void(const model::TitRecord& row)> setpoint;
  // The dialogs that create objects below the group.
  std::function<void(int32_t group_id)> service_objects;
  std::function<void(int32_t group_id)> object_series;
  // Asks for the user's new password and sends it; `on_result` gets the
  // server's answer (not called when the operator cancels).
  std::function<void(int32_t user_id, std::function<void(base::StatusCode)> on_result)>
      change_password;
};
using SchemeOpener = std::function<void(app::ObjectWindowSite* site, const model::ItemLink& link)>;
using MetricsTableOpener =
    std::function<void(app::ObjectWindowSite* site, const model::ObjectTreeNode* node)>;
// The rights of the logged-in user by bit (0 configure, 1 control).
using RightsSource = std::function<bool(int32_t bit)>;

// What the object commands reach outside the views; empty members: nothing
// opens or runs.
struct ObjectCommandParts {
  // The configuration the commands read and name objects from; not owned.
  // Null: no object is found.
  model::ConfigStore* config_store = nullptr;
  // Where object windows open; not owned.
  app::ObjectWindowSite* site = nullptr;
  ObjectDialogs dialogs;
  SchemeOpener scheme_opener;
  MetricsTableOpener metrics_table_opener;
  // Where the commands record their changes; not owned. Null: nothing is
  // recorded.
  app::EditHistory* edit_history = nullptr;
  // Where the outcomes of the commands go; not owned. Null: nowhere.
  app::LocalEventLog* local_event_log = nullptr;
  // The logged-in user's rights. Null: the user has none.
  RightsSource user_rights;
  // Where the commands sent to the server wait for their replies, whose
  // outcomes it reports; not owned. Null: the outcomes go unreported.
  CommandRegistry* command_registry = nullptr;

  // The active events the commands show and acknowledge; not owned. Null:
  // none.
  model::EventManager* event_manager = nullptr;

  // Where the commands open the live values of their objects; not owned.
  // Null: no value opens, and a signal offers no commands.
  model::MetrixData* metrix_data = nullptr;
  // The live values' link to the server, through which device requests and
  // lock removals go (in the program the same object as metrix_data); not
  // owned. Null: they are not sent.
  client::MetrixDataProxy* metrix_proxy = nullptr;
};

// Texts of the manual input warnings.
inline constexpr char kNotSupportedText[] = "Операция не поддерживается для объектов данного типа.";
inline constexpr char kManualInputCaption[] = "Ручной ввод";
inline constexpr char kControlCaption[] = "Управление";

// The store's table of the record type, or null (no table, no store).
const model::ConfigTable* FindObjectTable(const model::ConfigStore* store, uint8_t kind);

// Whether the object counts as disabled: false for a type of 32 or above or
// without a table, true for a table without DISABLED, false for a missing
// row, else the row's DISABLED (the empty value counts as set).
bool IsObjectDisabled(const model::ConfigStore* store, model::RowRef object);
// Records the edit DISABLED = 1 or 0 of the row through the edit history.
// False when the table has no DISABLED field; true otherwise (nothing is
// recorded for a missing row). Throws std::runtime_error("Table doesn't
// exist") for a type without a table.
bool SetObjectDisabled(const model::ConfigStore* store, app::EditHistory& history,
                       model::RowRef object, bool disabled);
// Sends a device request (the address text, an operation code, data) to
// the server through `proxy`; its outcome is reported by the registry under
// the address text into the log (none owned; a null registry reports
// nothing). Nothing without a proxy.
void SendDeviceOperation(client::MetrixDataProxy* proxy, const std::string& address, int32_t code,
                         std::span<const uint8_t> data, CommandRegistry* registry,
                         app::LocalEventLog* log);

// Asks the server through `proxy` to remove the object's lock; the outcome
// is reported by the registry as "Снять блокировку" into the log (none
// owned; a null registry reports nothing). Nothing without a proxy.
void RemoveObjectLock(client::MetrixDataProxy* proxy, model::RowRef object,
                      CommandRegistry* registry, app::LocalEventLog* log);

// The manual input (`manual`) or control dialog of a TS or TIT, its item
// opened through `items`; for any other type a warning box. A path that
// cannot be opened (also without `items`) is logged and shown as a warning.
// The dialog is the one of `dialogs`; nothing runs without it.
void OpenManualInput(const model::ConfigStore* store, model::MetrixData* items,
                     const ObjectDialogs& dialogs, model::RowRef object, bool manual);

}  // namespace views
