// The data view (window type 40700 "Data"): a raw editor of one
// configuration table, one grid row per record and one more at the bottom
// for a new record, one column per field. The path names the table (its
// record type name, without regard to case; the TS table when it names
// none) and is written back on save.
//
// Changes collect per row: the first accepted cell starts a pending edit
// of that row (yellow), more cells of the row join it, and it is sent as
// one edit, or one insertion of the typed fields, when the operator leaves
// the row or presses Enter. The pending edit is kept by the record's id,
// so rows that come and go meanwhile do not move it onto another record; a
// record deleted meanwhile drops its pending edit. Delete on a record asks
// and then deletes it. A text the field does not take is refused with
// "Введено неверное значение." and the editor stays open; in a reference
// field the display text of a referenced row stands for that row's id.
//
// Rows are the table's ids, in ascending order when shown, later ones
// appended; each paint looks its record up. The grid holds the selection
// and the cursor by those ids.
//
// Ownership: the view owns its grid and is its model and delegate.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/app/grid_view.h"
#include "common/base/observer.h"
#include "common/base/sequence_checker.h"
#include "common/model/config_table.h"

namespace views {

class DataView : public app::GridView, private base::Observer {
 public:
  static constexpr int32_t kTypeId = 40700;
  static constexpr char kNewRecordText[] = "...";
  static constexpr char kInvalidValue[] = "Введено неверное значение.";
  static constexpr char kDeleteQuestion[] = "Удалить текущую запись?";
  static constexpr char kDeleteCaption[] = "Удаление";

  explicit DataView(const app::ViewContext& context);
  ~DataView() override;

  // ViewWindow
  void LoadState(const app::WindowDescriptor& descriptor) override;
  void SaveState(app::WindowDescriptor& descriptor) override;

  void ShowTable(model::ConfigTable* table);

  // GridModel: a row's id is its record's; the new record's row has one
  // of its own.
  bool HasRowIds() const override { return true; }
  uint64_t GetRowId(int32_t row) override;
  void GetCell(ui::GridCellInfo& info) override;
  // GridDelegate
  bool CanEdit(ui::GridElement* grid, int32_t row, int32_t column) override;
  void OnSelectionChanged(ui::GridElement* grid) override;
  bool CommitEdit(ui::GridElement* grid, int32_t row, int32_t column,
                  const std::string& text) override;
  ui::Element* CreateEditor(ui::GridElement* grid, int32_t row, int32_t column) override;
  // Delete asks and deletes the current record; Enter sends the pending
  // edit.
  bool OnKeyDown(ui::GridElement* grid, uint32_t key) override;

  // The grid row of the pending edit, -1 when none.
  int32_t edit_row() const;
  bool editing() const { return editing_; }
  const std::set<uint8_t>& changed_fields() const { return changed_; }
  model::ConfigTable* table() const { return table_; }
  const std::vector<int32_t>& ids() const { return ids_; }

 private:
  int32_t new_record_row() const { return static_cast<int32_t>(ids_.size()); }
  // Sends the pending edit (nothing when no field changed) and ends it.
  void FlushEdit();
  void RepaintRow(int32_t row);
  // Parses the text into the field of the pending record; false when the
  // field does not take it.
  bool ParseInto(const model::FieldDescriptor& field, const std::string& text);

  // base::Observer
  void OnRowChanged(const base::RowChange& change) override;
  void OnRowDeleted(const base::ObserverSubject& table, int32_t row_id) override;

  model::ConfigTable* table_ = nullptr;
  std::vector<int32_t> ids_;
  std::map<int32_t, size_t> index_;  // row id -> position in ids_
  bool editing_ = false;
  bool new_record_ = false;
  int32_t edit_id_ = 0;  // the record edited, when not a new one
  std::vector<uint8_t> edit_record_;
  std::set<uint8_t> changed_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace views
