/*
 * Implements three dialogs that turn what the operator enters into changes recorded through the
 * edit history: a series of objects, service objects for a device's channels, and the limits of
 * one TIT. Each constructor builds its template from the data at hand, and OnOK reads the controls
 * back. Before recording, OnOK checks that the group or TIT still exists and ends with 2 if it has
 * gone. Wrong input or a refused series or service request shows a message and leaves the dialog
 * open for correction.
 */
#include "client/qt/dialogs/object_dialogs.h"

#include <QWidget>
#include <charconv>

#include "client/app/chosen_object.h"
#include "client/app/edit_history.h"
#include "client/link/field_text.h"
#include "client/qt/dialogs/shell_helpers.h"
#include "common/base/code_page.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "common/model/value_text.h"

namespace ui {
namespace {

constexpr char kSeriesTitle[] = "Создание серии объектов";
constexpr char kServiceTitle[] = "Создание сервисных объектов";
constexpr char kSetpointTitle[] = "Уставки";

// Without a store the list still holds one entry, the server with an empty reference, so the
// device box is never empty for that reason.
std::vector<app::DeviceEntry> CurrentDevices(const model::ConfigStore* store) {
  return store != nullptr ? app::ListDevices(*store)
                          : std::vector<app::DeviceEntry>{{"Server", "<Сервер>", {}}};
}

DialogTemplate SeriesTemplate(const std::vector<app::DeviceEntry>& devices) {
  // One combo row per device, in the order of the list: devices A and B give "A\nB".
  std::string names;
  for (const app::DeviceEntry& device : devices) {
    if (!names.empty()) names += '\n';
    names += device.name;
  }
  using C = DialogControl;
  using D = ObjectSeriesDialog;
  // The row order of the type box matters: OnOK takes index 1, the second row, as TIT.
  return {kSeriesTitle,
          {{C::kStaticId, C::kLabel, "Устройство:"},
           {D::kDevice, C::kComboBox, names},
           {C::kStaticId, C::kLabel, "Тип объектов:"},
           {D::kType, C::kComboBox, "ТС\nТИТ"},
           {C::kStaticId, C::kLabel, "Префикс имени:"},
           {D::kNamePrefix, C::kEdit, "Канал"},
           {C::kStaticId, C::kLabel, "Начальный номер:"},
           {D::kStartNumber, C::kEdit, "1"},
           {C::kStaticId, C::kLabel, "Префикс адреса:"},
           {D::kAddressPrefix, C::kEdit, ""},
           {C::kStaticId, C::kLabel, "Начальный адрес:"},
           {D::kStartAddress, C::kEdit, "1"},
           {C::kStaticId, C::kLabel, "Число объектов:"},
           {D::kCount, C::kEdit, "1"},
           {DialogHost::kOk, C::kButton, "OK"},
           {DialogHost::kCancel, C::kButton, "Отмена"}}};
}

DialogTemplate ServiceTemplate(const std::vector<app::DeviceEntry>& devices) {
  // Rows keep the order of the device list, because ServiceObjectsDialog uses the selected row
  // directly as an index into devices_.
  std::string names;
  for (const app::DeviceEntry& device : devices) {
    if (!names.empty()) names += '\n';
    names += device.name;
  }
  using C = DialogControl;
  // The channel list starts empty since its contents depend on the selected device; OnInit fills
  // it.
  return {"Создание сервисных объектов",
          {{C::kStaticId, C::kLabel, "Устройство:"},
           {ServiceObjectsDialog::kDevice, C::kComboBox, names},
           {C::kStaticId, C::kLabel, "Каналы:"},
           {ServiceObjectsDialog::kChannels, C::kListBox, ""},
           {DialogHost::kOk, C::kButton, "OK"},
           {DialogHost::kCancel, C::kButton, "Отмена"}}};
}

// The edits start with the limits of the row passed in, formatted with that row's own pattern.
// Later changes to the stored row do not reach the open dialog.
DialogTemplate SetpointTemplate(const model::ConfigStore* store, const model::TitRecord& row) {
  using C = DialogControl;
  using D = SetpointDialog;
  return {kSetpointTitle,
          {{D::kName, C::kLabel, model::GetObjectName(store, model::TABLE_TIT, row.tag.id)},
           {C::kStaticId, C::kLabel, "Аварийные уставки"},
           {C::kStaticId, C::kLabel, "Верхняя граница"},
           {D::kHiHi, C::kEdit, LimitText(row.lim_hihi, row.fmt.Get())},
           {C::kStaticId, C::kLabel, "Нижняя граница"},
           {D::kLoLo, C::kEdit, LimitText(row.lim_lolo, row.fmt.Get())},
           {C::kStaticId, C::kLabel, "Предаварийные уставки"},
           {C::kStaticId, C::kLabel, "Верхняя граница"},
           {D::kHi, C::kEdit, LimitText(row.lim_hi, row.fmt.Get())},
           {C::kStaticId, C::kLabel, "Нижняя граница"},
           {D::kLo, C::kEdit, LimitText(row.lim_lo, row.fmt.Get())},
           {DialogHost::kOk, C::kButton, "OK"},
           {DialogHost::kCancel, C::kButton, "Отмена"}}};
}

// The group a dialog creates objects in has gone since it opened: told, and
// the dialog ends with nothing recorded.
bool TellGroupGone(const model::ConfigStore* store, int32_t group_id, const char* action) {
  return app::TellIfObjectGone(store, {model::TABLE_GROUP, group_id}, action);
}

}  // namespace

// The marker for a missing value becomes an empty edit instead of being shown as a number.
std::string LimitText(double value, std::string_view pattern) {
  return value == model::kNoValue ? std::string() : model::FormatStoredValue(value, pattern);
}

// A delegating constructor cannot initialize members itself, so store_ is assigned in the body
// once the other constructor has finished.
ObjectSeriesDialog::ObjectSeriesDialog(app::EditHistory& history, const model::ConfigStore* store,
                                       int32_t group_id)
    : ObjectSeriesDialog(history, group_id, CurrentDevices(store)) {
  store_ = store;
}

// The base class is initialized before the members, so SeriesTemplate reads the device list before
// it is moved into devices_.
ObjectSeriesDialog::ObjectSeriesDialog(app::EditHistory& history, int32_t group_id,
                                       std::vector<app::DeviceEntry> devices)
    : DialogHost(254, SeriesTemplate(devices)),
      history_(history),
      group_id_(group_id),
      devices_(std::move(devices)) {}

// Accepts only a text that is a whole number from end to end. "12" passes; "12a" stops at the "a",
// an empty text or "+5" gives a parse error, "-1" parses but falls below 0, and a number too large
// for int32_t gives a range error. A refused text may still have changed *value ("12a" leaves 12),
// so callers must not use it after false.
bool ObjectSeriesDialog::ReadNumber(uint16_t id, int32_t maximum, int32_t* value) {
  const std::string text = GetItemText(id);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  if (error == std::errc() && end == text.data() + text.size() && *value >= 0 &&
      *value <= maximum)
    return true;
  ShowMessageBox(window(), "Введите целое число от 0 до " + std::to_string(maximum) + ".",
                 kSeriesTitle, MessageBoxKind::kError);
  // The focus goes to the refused field, so that it can be corrected at once.
  if (QWidget* item = GetItem(id)) item->setFocus();
  return false;
}

void ObjectSeriesDialog::OnOK() {
  if (TellGroupGone(store_, group_id_, kSeriesTitle)) {
    EndModal(2);
    return;
  }
  app::ObjectSeries series;
  series.group_id = group_id_;
  series.tit = GetComboSelection(kType) == 1;
  const std::string device = GetItemText(kDevice);
  // The device is looked up by its text, ignoring case, and the first match wins. Without a match
  // device_ref keeps its initial value.
  for (const app::DeviceEntry& entry : devices_) {
    if (base::CompareIgnoreCase(entry.name, device) == 0) {
      series.device_ref = entry.ref;
      break;
    }
  }
  series.name_prefix = GetItemText(kNamePrefix);
  series.address_prefix = GetItemText(kAddressPrefix);
  // The chain stops at the first refused field, so one press of OK shows at most one of these
  // messages. Both start values may go up to 10000, the count up to 1000.
  if (!ReadNumber(kStartNumber, 10000, &series.start_number) ||
      !ReadNumber(kStartAddress, 10000, &series.start_address) ||
      !ReadNumber(kCount, 1000, &series.count))
    return;
  // An empty text means the series was accepted; otherwise the text is the reason to show, and the
  // entries stay in place.
  const std::string refusal = app::RecordObjectSeries(history_, series);
  if (!refusal.empty()) {
    ShowMessageBox(window(), refusal, kSeriesTitle, MessageBoxKind::kError);
    return;
  }
  EndModal(1);
}

ServiceObjectsDialog::ServiceObjectsDialog(app::EditHistory& history,
                                           const model::ConfigStore* store, int32_t group_id)
    : ServiceObjectsDialog(history, store, group_id, CurrentDevices(store)) {}

ServiceObjectsDialog::ServiceObjectsDialog(app::EditHistory& history,
                                           const model::ConfigStore* store, int32_t group_id,
                                           std::vector<app::DeviceEntry> devices)
    : DialogHost(106, ServiceTemplate(devices)),
      history_(history),
      store_(store),
      group_id_(group_id),
      devices_(std::move(devices)) {}

// FillChannels is called directly for the device selected at the start; later selections arrive
// through the handler.
void ServiceObjectsDialog::OnInit() {
  AddControlHandler(kDevice, &device_handler_);
  FillChannels(GetComboSelection(kDevice));
}

void ServiceObjectsDialog::OnSelection(ComboSelectionHandler*, int32_t, int32_t selection) {
  FillChannels(selection);
}

// Keeps channels_ and the rows of the list box in step: row n shows channels_[n], which OnOK
// relies on to turn selected rows back into names. With no store or a row outside devices_, such
// as -1 for no selection, both end up empty.
void ServiceObjectsDialog::FillChannels(int32_t device) {
  channels_.clear();
  const model::ConfigStore* store = store_;
  if (store != nullptr && device >= 0 && device < static_cast<int32_t>(devices_.size()))
    client::ServerStatisticItems(*store, devices_[device].ref, &channels_);
  std::vector<std::string> names;
  for (const model::ChannelName& channel : channels_) names.push_back(channel.display_name);
  SetListItems(kChannels, names);
}

void ServiceObjectsDialog::OnOK() {
  const int32_t device = GetComboSelection(kDevice);
  const model::ConfigStore* store = store_;
  if (TellGroupGone(store, group_id_, kServiceTitle)) {
    EndModal(2);
    return;
  }
  // With no store or no valid device there is nothing to create, so the dialog ends with 1
  // although nothing was recorded. A result of 1 therefore does not prove that objects were made.
  if (store == nullptr || device < 0 || device >= static_cast<int32_t>(devices_.size())) {
    EndModal(1);
    return;
  }
  std::vector<std::string> names;
  // Rows past the end of channels_ are skipped. With nothing selected, names is empty and the
  // decision is left to RecordServiceObjects.
  for (int32_t row : GetListSelection(kChannels))
    if (row < static_cast<int32_t>(channels_.size())) names.push_back(channels_[row].display_name);
  const std::string refusal =
      app::RecordServiceObjects(history_, *store, group_id_, devices_[device].ref, names);
  if (!refusal.empty()) {
    ShowMessageBox(window(), refusal, kServiceTitle, MessageBoxKind::kError);
    return;
  }
  EndModal(1);
}

SetpointDialog::SetpointDialog(app::EditHistory& history, const model::ConfigStore* store,
                               const model::TitRecord& row)
    : DialogHost(101, SetpointTemplate(store, row)), history_(history), store_(store), row_(row) {}

// Works on the row as it is stored now, not on the copy from when the dialog opened; row_ supplies
// just the id and the name for the message.
void SetpointDialog::OnOK() {
  const model::ConfigStore* store = store_;
  if (app::TellIfObjectGone(store, {model::TABLE_TIT, row_.tag.id}, kSetpointTitle,
                            row_.tag.name.Get())) {
    EndModal(2);
    return;
  }
  const model::TitRecord* current =
      store != nullptr ? store->schema().GetTable(model::TABLE_TIT).Find<model::TitRecord>(
                             row_.tag.id)
                       : nullptr;
  if (current == nullptr) {
    EndModal(2);
    return;
  }
  // Starting from the current row keeps changes made to its other fields while the dialog was
  // open. The four limits are all replaced by what the edits hold.
  model::TitRecord changed = *current;
  // The pointers lead into changed, so the stored row stays untouched during parsing. The order
  // decides which error is reported first: if both kHiHi and kLo are wrong, the message and the
  // focus concern kLo.
  const struct {
    uint16_t id;
    double* limit;
  } kLimits[] = {{kLo, &changed.lim_lo},
                 {kHi, &changed.lim_hi},
                 {kLoLo, &changed.lim_lolo},
                 {kHiHi, &changed.lim_hihi}};
  // Every limit is read before any is recorded: a typo changes nothing.
  for (const auto& limit : kLimits) {
    const std::optional<double> value = app::ParseLimit(GetItemText(limit.id));
    // This tests whether parsing gave a result, not the number itself, so a limit of 0 is
    // accepted.
    if (!value) {
      ShowMessageBox(window(),
                     "Введено неверное значение. Используйте точку в качестве разделителя "
                     "десятичных разрядов.",
                     kSetpointTitle, MessageBoxKind::kError);
      if (QWidget* item = GetItem(limit.id)) item->setFocus();
      return;
    }
    *limit.limit = *value;
  }
  // All four limits go into a single call with the row before and after, so they form one edit.
  history_.RecordEditRow(model::TABLE_TIT, current, &changed);
  EndModal(1);
}

}  // namespace ui
