// The pages of telesignals (TsPage, dialog 217) and telemeasurements
// (TitPage, dialog 218). SignalPage edits what both have: name, alias,
// severity, the three value channels (main, backup, control), the stale
// check, the history database and the simulation link.
//
// A channel is either a device's element, chosen from the device list (the
// equipment tree's paths, "<Нет>" and "<Сервер>") and the element list, or
// a free text ("Формула:"). The device and element controls show one
// channel at a time; a switch of channel keeps what was entered for the
// other one and counts as no change. A change of the device or element
// controls marks only the channel shown.
//
// Lists hold what their entries stand for beside their texts (devices as
// RowRefs, rows by id), so two devices whose id and type would share an
// encoded number, or two rows of one name, stay apart. Sorted lists are in
// the program's case-insensitive order.
//
// Thread contract: the user-interface thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "client/views/config/property_page.h"
#include "common/base/sequence_checker.h"
#include "common/model/item_path.h"
#include "common/model/row_ref.h"

namespace views {

class SignalPage : public PropertyPage {
 public:
  enum ControlId : uint16_t {
    kAlias = 1001,
    kStaleTime = 1007,
    kDevice = 1015,
    kElement = 1016,
    kChannel = 1017,
    kHistoricalDb = 1025,
    kSeverity = 1026,
    kFormulaCheck = 1050,
    kFormula = 1059,
    kSimulate = 1092,
    kStaleCheck = 1093,
    kSimulationSignal = 1074,
  };
  static constexpr int32_t kChannelCount = 3;
  // Channel texts are 51-byte fields.
  static constexpr size_t kChannelSize = 51;

  // The channel texts (main, backup, control) as the page holds them.
  const std::array<std::string, kChannelCount>& channels() const { return channels_; }
  int32_t channel_index() const { return channel_index_; }

  // The device list's entries: none, the server, then the equipment tree.
  static constexpr model::RowRef kServerDevice{model::TABLE_NONE, 1};
  const std::vector<model::RowRef>& devices() const { return devices_; }

  // The device text of the selection: "", "Server" or a device path.
  std::string GetSelectedDevice() const;
  // The text of the channel shown, from the controls.
  std::string GetChannelText() const;
  void SelectDevice(const std::string& device);
  void SelectChannel(int32_t index);

 protected:
  // `own` are the derived page's lines, after the simulation.
  SignalPage(int32_t dialog_id, PageBindings own);

  void OnInitDialog() override;
  bool OnControl(uint16_t id, uint16_t code) override;
  void LoadRecord(const void* row) override;
  void ReadControls() override;
  void StoreRecord(void* row) const override;
  void ControlFields(uint16_t id, std::vector<FieldSpan>* spans) const override;
  // NAME and ALIAS are each signal's own.
  bool NamesEveryRow() const override { return false; }

 private:
  void FillDevices();
  void FillElements(const std::string& device);
  void OnChannelChanged();
  void ShowFormula(bool formula);

  int32_t stale_period_ = 0;
  int32_t channel_index_ = 0;
  std::array<std::string, kChannelCount> channels_;
  std::vector<model::RowRef> devices_;
  std::vector<model::ChannelName> elements_;  // as listed
  SEQUENCE_CHECKER(sequence_checker_);
};

class TsPage : public SignalPage {
 public:
  static constexpr int32_t kDialogId = 217;
  static constexpr uint16_t kInversion = 1023;
  static constexpr uint16_t kParams = 1073;
  TsPage();
};

class TitPage : public SignalPage {
 public:
  static constexpr int32_t kDialogId = 218;
  enum TitControlId : uint16_t {
    kClamping = 1023,
    kEuLo = 1027,
    kEuHi = 1028,
    kIrLo = 1029,
    kIrHi = 1030,
    kNoConversion = 1031,
    kLinear = 1032,
    kFormat = 1033,
    kUnits = 322,
  };
  TitPage();

 protected:
  bool OnControl(uint16_t id, uint16_t code) override;
  void LoadRecord(const void* row) override;

 private:
  void EnableRange();
};

}  // namespace views
