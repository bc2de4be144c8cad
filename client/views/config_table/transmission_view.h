// The transmission table (window type 149): the IEC_TRANSMIT rows of one
// IEC device, one per TS or TIT object the server passes on upstream
// through it, with the object's address within the device. The "Item"
// section names the device (and is written back on save). TS and TIT
// objects dropped on the view are added to the map, "Адрес" cells are
// edited (an unsigned decimal number, nothing after it), and 129 deletes
// the selected rows after asking (naming how many and the first); every
// change goes through the edit history and shows when the store reports
// it. The grid holds the selection by the rows' record ids.
//
// Rows keep their own copies of the records in ID order as built, later
// ones appended; a view without a device shows nothing and takes no drops.
//
// Ownership: the view owns its grid and is its model and delegate.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "client/app/command_ids.h"
#include "client/app/grid_view.h"
#include "common/base/observer.h"
#include "common/base/sequence_checker.h"
#include "common/model/record_types.h"

namespace views {

class TransmissionView : public app::GridView, private base::Observer {
 public:
  static constexpr int32_t kTypeId = 149;
  static constexpr int32_t kContextMenu = 215;
  static constexpr int32_t kRowHeaderWidth = 15;
  static constexpr char kDeleteCaption[] = "Удаление";

  explicit TransmissionView(const app::ViewContext& context);
  ~TransmissionView() override;

  // ViewWindow
  CommandTarget* FindCommandTarget(int32_t command_id) override;
  void OnCommand(int32_t command_id) override;
  // Throws std::runtime_error "Table doesn't exist" for a store without
  // the IEC_TRANSMIT table.
  void LoadState(const app::WindowDescriptor& descriptor) override;
  void SaveState(app::WindowDescriptor& descriptor) override;
  void AddObject(model::RowRef object, uint32_t flags) override;
  void RemoveObject(model::RowRef object) override;
  std::set<model::RowRef> GetObjects() override;
  bool CanAccept(ui::DataObject* data) override;
  // The IEC_TRANSMIT rows selected, in their order.
  std::vector<model::RowRef> ChosenObjects() override;

  // GridModel: a row's id is its record's.
  bool HasRowIds() const override { return true; }
  uint64_t GetRowId(int32_t row) override;
  std::string GetRowTitle(int32_t) override { return {}; }
  void GetCell(ui::GridCellInfo& info) override;
  // GridDelegate
  bool CanEdit(ui::GridElement* grid, int32_t row, int32_t column) override;
  bool CommitEdit(ui::GridElement* grid, int32_t row, int32_t column,
                  const std::string& text) override;

  // 129, after asking: the rows chosen (CommandObjects); those gone
  // meanwhile are told.
  void DeleteSelected();
  // "Адрес": the whole text an unsigned decimal number up to 4294967295.
  static bool ParseDeviceItem(const std::string& text, uint32_t* value);

  int32_t device() const { return device_; }
  const std::deque<model::IecTransmitRecord>& rows() const { return rows_; }

 private:
  // Records the deletion of each row by id through the context's history.
  void RecordDeletions(const std::vector<int32_t>& ids);
  void Rebuild();
  int32_t IndexOfId(int32_t id) const;
  int32_t IndexOfItem(model::RowRef item) const;
  void RemoveRowById(int32_t id);
  static model::RowRef ItemOf(const model::IecTransmitRecord& record);

  // base::Observer
  void OnRowChanged(const base::RowChange& change) override;
  void OnRowDeleted(const base::ObserverSubject& table, int32_t row_id) override;

  std::deque<model::IecTransmitRecord> rows_;
  int32_t device_ = 0;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace views
