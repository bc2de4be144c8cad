// The shell's dialogs that create and edit configuration objects; every
// change goes through the edit history the dialog is given, nothing is
// written directly.
//
// ObjectSeriesDialog (254 "Создание серии объектов"): a series of TS or TIT
// objects under a group on consecutive addresses of a device. The object
// type is a choice "ТС"/"ТИТ" (1019); the numbers are edits checked on OK
// (count 0-1000, start number and address 0-10000). Texts too long for
// their fields refuse the series; nothing is recorded then.
//
// ServiceObjectsDialog (106 "Создание сервисных объектов"): a TIT for
// each chosen statistics channel of the server or a device.
//
// SetpointDialog (101 "Уставки"): the four limits of a TIT. An empty limit
// turns it off; a text that is no number with '.' keeps the dialog open and
// records nothing. A TIT deleted meanwhile is reported and ends with 2.
//
// Thread contract: the user-interface thread, as the store it is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/app/object_series.h"
#include "client/qt/dialog_host.h"
#include "common/model/item_path.h"
#include "common/model/record_types.h"

namespace model {
class ConfigStore;
}

namespace ui {

class ObjectSeriesDialog : public DialogHost {
 public:
  enum ControlId : uint16_t {
    kDevice = 1010,
    kAddressPrefix = 1012,
    kStartAddress = 1013,
    kStartNumber = 1014,
    kCount = 1016,
    kNamePrefix = 1018,
    kType = 1019,
  };
  // The devices come from `store` (not owned; null: the server alone).
  ObjectSeriesDialog(app::EditHistory& history, const model::ConfigStore* store, int32_t group_id);

 protected:
  void OnOK() override;

 private:
  ObjectSeriesDialog(app::EditHistory& history, int32_t group_id,
                     std::vector<app::DeviceEntry> devices);
  // The edit as a whole number in [0, maximum], or an error box.
  bool ReadNumber(uint16_t id, int32_t maximum, int32_t* value);

  app::EditHistory& history_;
  // Where OK finds the group again (null: not looked for).
  const model::ConfigStore* store_ = nullptr;
  int32_t group_id_;
  std::vector<app::DeviceEntry> devices_;
};

class ServiceObjectsDialog : public DialogHost, private ComboSelectionHandler::Listener {
 public:
  enum ControlId : uint16_t { kDevice = 1010, kChannels = 1011 };
  // The devices and their channels come from `store` (not owned, outlives
  // the dialog; null: the server alone, no channels).
  ServiceObjectsDialog(app::EditHistory& history, const model::ConfigStore* store,
                       int32_t group_id);

 protected:
  void OnInit() override;
  void OnOK() override;

 private:
  ServiceObjectsDialog(app::EditHistory& history, const model::ConfigStore* store, int32_t group_id,
                       std::vector<app::DeviceEntry> devices);
  void OnSelection(ComboSelectionHandler* handler, int32_t item, int32_t selection) override;
  // Lists the statistics channels of the device at the index.
  void FillChannels(int32_t device);

  app::EditHistory& history_;
  const model::ConfigStore* const store_;
  int32_t group_id_;
  std::vector<app::DeviceEntry> devices_;
  std::vector<model::ChannelName> channels_;
  ComboSelectionHandler device_handler_{this, kDevice, this};
};

class SetpointDialog : public DialogHost {
 public:
  enum ControlId : uint16_t {
    kName = 320,
    kLoLo = 1035,
    kHiHi = 1036,
    kHi = 1037,
    kLo = 1038,
  };
  // The row is named and read again from `store` (not owned, outlives the
  // dialog; null: "#ИМЯ?", and OK finds the row gone).
  SetpointDialog(app::EditHistory& history, const model::ConfigStore* store,
                 const model::TitRecord& row);

 protected:
  void OnOK() override;

 private:
  app::EditHistory& history_;
  const model::ConfigStore* const store_;
  model::TitRecord row_;
};

// A limit as the edit shows it: empty for no value, otherwise in the
// object's own format (`pattern`, its FMT) as far as that keeps the value.
std::string LimitText(double value, std::string_view pattern);

}  // namespace ui
