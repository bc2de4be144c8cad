/*
 * Carries out the commands on one configuration object: reading or recording its DISABLED field,
 * sending a device request or a lock removal through the proxy, and starting the manual input or
 * control dialog. Both sending functions take the same path: the request goes out with a callback
 * from ReportTo, and the id the proxy returns is then registered with a caption and a log, so that
 * the registry can tie the reply to them. Apart from the shared no-wait target passed with those
 * requests, nothing is kept between calls.
 */
#include "client/views/objects/object_operations.h"

#include <exception>
#include <stdexcept>

#include "client/app/client_log.h"
#include "client/app/edit_history.h"
#include "client/app/save_file_prompt.h"
#include "client/link/metrix_data_proxy.h"
#include "client/views/objects/command_registry.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "common/model/item.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"
#include "common/model/subscription.h"

namespace views {
namespace {

// The replies carry everything the registry needs.
model::NoWaitTarget g_no_wait;

// Hands the reply to the registry.
client::MetrixDataProxy::ResultCallback ReportTo(CommandRegistry* registry) {
  // The lambda keeps the bare pointer, so the registry has to live until the reply has been
  // delivered. With a null registry the reply is dropped.
  return [registry](int32_t request, base::StatusCode result) {
    if (registry != nullptr) registry->OnCommandResult(request, result);
  };
}

}  // namespace

const model::ConfigTable* FindObjectTable(const model::ConfigStore* store, uint8_t kind) {
  return store ? store->schema().FindTable(kind) : nullptr;
}

bool IsObjectDisabled(const model::ConfigStore* store, model::RowRef object) {
  const model::ConfigTable* table = FindObjectTable(store, object.kind);
  if (!table) return false;
  const int index = table->type().FieldIndex(model::FIELD_DISABLED);
  // A negative index means that the record type has no DISABLED field. This is decided before the
  // row is looked up, so the answer is true even for an id that has no row.
  if (index < 0) return true;
  const void* row = table->FindRow(object.id);
  if (!row) return false;
  return table->GetUInt32(row, static_cast<uint8_t>(index)) != 0;
}

bool SetObjectDisabled(const model::ConfigStore* store, app::EditHistory& history,
                       model::RowRef object, bool disabled) {
  const model::ConfigTable* table = FindObjectTable(store, object.kind);
  if (!table) throw std::runtime_error("Table doesn't exist");
  if (!table->type().FindField(model::FIELD_DISABLED)) return false;
  // The row is only tested for existence. The value list holds the single changed field, so the
  // edit names none of the row's other fields.
  if (table->FindRow(object.id)) {
    model::FieldValueList values(table->type());
    values.SetValue<uint8_t>(model::FIELD_DISABLED, disabled ? 1 : 0);
    history.RecordEdit(table->kind(), object.id, values.values());
  }
  return true;
}

void SendDeviceOperation(client::MetrixDataProxy* proxy, const std::string& address, int32_t code,
                         std::span<const uint8_t> data, CommandRegistry* registry,
                         app::LocalEventLog* log) {
  if (!proxy) return;
  const int32_t id = proxy->RequestOperation(&g_no_wait, address, code, data, ReportTo(registry));
  if (registry != nullptr)
    registry->Register(id, base::NarrowToWide(address.data(), address.size()), log);
}

void RemoveObjectLock(client::MetrixDataProxy* proxy, model::RowRef object,
                      CommandRegistry* registry, app::LocalEventLog* log) {
  if (!proxy) return;
  const int32_t id = proxy->LockItem(&g_no_wait, object, ReportTo(registry));
  if (registry != nullptr) registry->Register(id, u"Снять блокировку", log);
}

void OpenManualInput(const model::ConfigStore* store, model::MetrixData* items,
                     const ObjectDialogs& dialogs, model::RowRef object, bool manual) {
  const char* caption = manual ? kManualInputCaption : kControlCaption;
  if (object.kind != model::TABLE_TS && object.kind != model::TABLE_TIT) {
    app::ShowWarningBox(kNotSupportedText, caption);
    return;
  }
  // Checked after the type, so an unsupported object gets its warning even without a store.
  if (!store) return;
  model::ItemLink link;
  try {
    link.Resolve(items, store->FormatObjectPath(object.kind, object.id, false));
  } catch (const std::exception& e) {
    // The dialog needs the live item; without it there is nothing to send.
    app::ShowWarningBox(e.what(), caption);
    return;
  }
  if (dialogs.manual_input) dialogs.manual_input(link, manual);
}

}  // namespace views
