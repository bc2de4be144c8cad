/*
 * Keeps a grid of the transmit records that belong to one device and turns the operator's edits,
 * drops and deletions into edit history entries. LoadState picks the device, Rebuild copies its
 * records from the store into rows_, and Observe then starts the reports that keep the copy
 * current. The editing methods leave rows_ alone: the copy follows when OnRowChanged or
 * OnRowDeleted hears from the table. Row numbers from the grid index rows_ directly, so each
 * change of its size is followed by SetRowCount.
 */
#include "client/views/config_table/transmission_view.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "client/app/chosen_object.h"
#include "client/app/dragged_object.h"
#include "client/app/edit_history.h"
#include "client/app/edit_prompts.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"

namespace views {
namespace {

constexpr int32_t kObjectColumn = 0;
constexpr int32_t kAddressColumn = 1;

// Null covers both a missing store and a schema without the table, so callers have one pointer to
// test.
model::ConfigTable* TransmitTable(model::ConfigStore* store) {
  return store != nullptr ? store->schema().FindTable(model::TABLE_IEC_TRANSMIT) : nullptr;
}

}  // namespace

TransmissionView::TransmissionView(const app::ViewContext& context)
    : GridView(context, nullptr, kContextMenu) {
  grid()->SetRowHeaderVisible(true);
  grid()->SetRowHeaderWidth(kRowHeaderWidth);
  grid()->SetFlag(ui::GridElement::kFillHandle, false);
}

// Observation stops while the members still exist, so no table report can arrive at a
// half-destroyed view.
TransmissionView::~TransmissionView() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  StopObservingAll();
}

// Claimed whatever is selected; DeleteSelected itself checks the right and the choice.
app::CommandTarget* TransmissionView::FindCommandTarget(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (command_id == app::kDeleteCommand) return this;
  return ViewWindow::FindCommandTarget(command_id);
}

void TransmissionView::OnCommand(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (command_id == app::kDeleteCommand) {
    DeleteSelected();
    return;
  }
  ViewWindow::OnCommand(command_id);
}

void TransmissionView::LoadState(const app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  model::ConfigStore* store = context().config_store;
  if (const app::StateSection* item = descriptor.FindSection("Item"); item && store) {
    const model::RowRef ref = store->ParseObjectPath(item->GetValue("path", ""));
    // A path to another kind of object leaves device_ as it was, 0 in a new view, which the other
    // methods take as "no device".
    if (ref.kind == model::TABLE_IEC_DEV) device_ = ref.id;
  }
  grid()->BeginUpdate();
  const ui::GridColumn columns[] = {{kObjectColumn, "Объект", 250, ui::GridColumn::kLeft},
                                    {kAddressColumn, "Адрес", 100, ui::GridColumn::kRight}};
  grid()->SetColumns(2, columns);
  Rebuild();
  grid()->EndUpdate();
  // Tested after EndUpdate, so the throw can't leave the grid inside an open update. Rebuild copes
  // with a missing table by producing no rows.
  model::ConfigTable* table = TransmitTable(context().config_store);
  if (table == nullptr) model::ThrowNoTable();
  Observe(table);
}

void TransmissionView::SaveState(app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (device_ == 0) return;
  // The form ParseObjectPath reads back in LoadState: kind name, dot, id. The id is written
  // unsigned, so one stored as -1 becomes 4294967295.
  descriptor.AddSection("Item").SetValue(
      "path", std::string(model::KindName(model::TABLE_IEC_DEV)) + "." +
                  std::to_string(static_cast<uint32_t>(device_)));
}

// Replaces the whole copy and sends no object notifications, unlike the row-by-row path through
// OnRowChanged.
void TransmissionView::Rebuild() {
  rows_.clear();
  if (const model::ConfigTable* table = TransmitTable(context().config_store)) {
    table->ForEachRow([&](int32_t, const void* row) {
      const auto* record = model::AsRecord<model::IecTransmitRecord>(row);
      if (record->device == device_) rows_.push_back(*record);
    });
  }
  SetRowCount(static_cast<int32_t>(rows_.size()));
}

// The object a record transmits, not the record itself, whose own identity is its id.
model::RowRef TransmissionView::ItemOf(const model::IecTransmitRecord& record) {
  return {static_cast<model::TableKind>(record.item_tid), record.item_rid};
}

int32_t TransmissionView::IndexOfId(int32_t id) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].id == id) return static_cast<int32_t>(i);
  return -1;
}

// Finds the first match. Several rows may name the same object, so -1 tells that the last of them
// is gone.
int32_t TransmissionView::IndexOfItem(model::RowRef item) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (ItemOf(rows_[i]) == item) return static_cast<int32_t>(i);
  return -1;
}

uint64_t TransmissionView::GetRowId(int32_t row) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The cast through uint32_t stops sign extension: id -1 gives 4294967295, not a value with all
  // 64 bits set. A row out of range gives 0.
  return row >= 0 && row < static_cast<int32_t>(rows_.size())
             ? static_cast<uint32_t>(rows_[static_cast<size_t>(row)].id)
             : 0;
}

void TransmissionView::GetCell(ui::GridCellInfo& info) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (info.row < 0 || info.row >= static_cast<int32_t>(rows_.size())) return;
  const model::IecTransmitRecord& record = rows_[static_cast<size_t>(info.row)];
  if (info.column == kObjectColumn)
    info.text = model::GetObjectName(context().config_store, record.item_tid, record.item_rid);
  else if (info.column == kAddressColumn)
    info.text = std::to_string(static_cast<uint32_t>(record.device_item));
}

bool TransmissionView::CanEdit(ui::GridElement*, int32_t row, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return column == kAddressColumn && row >= 0 && row < static_cast<int32_t>(rows_.size());
}

bool TransmissionView::ParseDeviceItem(const std::string& text, uint32_t* value) {
  // Ten characters is the length of 4294967295, and the limit also keeps the 64-bit sum from
  // overflowing. Leading zeros count towards it, so "00000000001" is refused.
  if (text.empty() || text.size() > 10) return false;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  // Catches ten-digit numbers that are too large, such as 4294967296. The output is written on
  // success alone.
  if (number > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

// Checks the cell and the text, then records the row before and after the edit. The new address
// appears in the grid when the table reports the change.
bool TransmissionView::CommitEdit(ui::GridElement*, int32_t row, int32_t column,
                                  const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  uint32_t value = 0;
  if (column != kAddressColumn || row < 0 || row >= static_cast<int32_t>(rows_.size()) ||
      !ParseDeviceItem(text, &value))
    return false;
  model::IecTransmitRecord changed = rows_[static_cast<size_t>(row)];
  model::ConfigTable* table = TransmitTable(context().config_store);
  // A record removed meanwhile is not written again.
  const void* current = table != nullptr ? table->FindRow(changed.id) : nullptr;
  if (current == nullptr) return false;
  // Starts from the store's present record, not the view's copy, so the recorded edit differs from
  // it in device_item alone.
  changed = *model::AsRecord<model::IecTransmitRecord>(current);
  // The field is signed but holds the same bits: 4294967295 is stored as -1, and GetCell casts it
  // back for display.
  changed.device_item = static_cast<int32_t>(value);
  if (app::EditHistory* history = context().edit_history)
    history->RecordEditRow(model::TABLE_IEC_TRANSMIT, current, &changed);
  return true;
}

bool TransmissionView::CanAccept(ui::DataObject* data) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return device_ != 0 && ViewWindow::CanAccept(data);
}

void TransmissionView::AddObject(model::RowRef object, uint32_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (device_ == 0) return;
  if (object.kind != model::TABLE_TS && object.kind != model::TABLE_TIT) return;
  model::IecTransmitRecord record{};
  // Runs before the assignments below, which would otherwise be overwritten by the record type's
  // initial values.
  model::FindRecordType(model::TABLE_IEC_TRANSMIT)->init_record(&record);
  record.id = 0;
  record.item_tid = object.kind;
  record.item_rid = object.id;
  record.subs = 0;
  record.device = device_;
  // A dropped object starts at address 0 until the operator edits the cell.
  record.device_item = 0;
  if (app::EditHistory* history = context().edit_history)
    history->RecordInsert(model::TABLE_IEC_TRANSMIT, &record);
}

void TransmissionView::RecordDeletions(const std::vector<int32_t>& ids) {
  app::EditHistory* history = context().edit_history;
  if (history == nullptr) return;
  std::vector<model::RowRef> rows;
  for (int32_t id : ids) rows.push_back({model::TABLE_IEC_TRANSMIT, id});
  app::DeleteChosenObjects(*history, context().config_store, rows, app::DeleteScope::kRow,
                           kDeleteCaption);
}

void TransmissionView::RemoveObject(model::RowRef object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Ids are gathered before anything is recorded, because a reported deletion erases from rows_
  // and would upset a loop over it. Every row naming the object is taken.
  std::vector<int32_t> ids;
  for (const model::IecTransmitRecord& record : rows_)
    if (ItemOf(record) == object) ids.push_back(record.id);
  RecordDeletions(ids);
}

std::set<model::RowRef> TransmissionView::GetObjects() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::set<model::RowRef> objects;
  for (const model::IecTransmitRecord& record : rows_) objects.insert(ItemOf(record));
  return objects;
}

std::vector<model::RowRef> TransmissionView::ChosenObjects() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<model::RowRef> rows;
  // Yields the transmit rows themselves, whereas GetObjects yields the objects they name.
  for (const int32_t r : grid()->GetSelectedRows())
    rows.push_back({model::TABLE_IEC_TRANSMIT, rows_[static_cast<size_t>(r)].id});
  return rows;
}

void TransmissionView::DeleteSelected() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!context().HasConfigureRight()) return;
  // The rows by id as the operator chose them (when the menu opened or the
  // key was pressed), kept across the question: another workstation may
  // add or delete rows meanwhile.
  const std::vector<model::RowRef> rows = CommandObjects();
  model::ConfigStore* store = context().config_store;
  if (rows.empty() || store == nullptr) return;
  // Named as the "Объект" column shows them.
  const auto name_of = [store](model::RowRef row) {
    // Looked up by id in the table, so a row deleted meanwhile gives an empty name instead of a
    // neighbour's.
    const model::ConfigTable* table = TransmitTable(store);
    const auto* record =
        table != nullptr ? table->Find<model::IecTransmitRecord>(row.id) : nullptr;
    return record != nullptr ? model::GetObjectName(store, record->item_tid, record->item_rid)
                             : std::string();
  };
  if (!app::AskToDeleteChosen(store, rows, name_of, kDeleteCaption)) return;
  std::vector<int32_t> ids;
  for (const model::RowRef& row : rows) ids.push_back(row.id);
  RecordDeletions(ids);
}

// Sorts a changed record into one of three cases: it belongs to another device, is new here, or
// replaces a known row. Object notifications follow the set of objects, not the rows: if the sole
// row for A now names B, and B was not shown, A is reported removed and B added.
void TransmissionView::OnRowChanged(const base::RowChange& change) {
  if (change.row == nullptr) return;
  const auto& record = *model::AsRecord<model::IecTransmitRecord>(change.row);
  // Covers a record moved away from this device as well as one that was never listed, for which
  // RemoveRowById does nothing.
  if (record.device != device_) {
    RemoveRowById(record.id);
    return;
  }
  const model::RowRef item = ItemOf(record);
  // Must be asked before rows_ changes; afterwards the new record itself would be found.
  const bool item_shown = IndexOfItem(item) >= 0;
  const int32_t index = IndexOfId(record.id);
  if (index < 0) {
    rows_.push_back(record);
    SetRowCount(static_cast<int32_t>(rows_.size()));
  } else {
    const model::RowRef old_item = ItemOf(rows_[static_cast<size_t>(index)]);
    rows_[static_cast<size_t>(index)] = record;
    ui::CellRange range;
    range.SetRows(index, 1);
    grid()->InvalidateRange(range);
    // Searched after the replacement, so a match means another row still names the old object.
    if (old_item != item && IndexOfItem(old_item) < 0) NotifyObjectRemoved(old_item);
  }
  if (!item_shown) NotifyObjectAdded(item);
}

void TransmissionView::OnRowDeleted(const base::ObserverSubject&, int32_t row_id) {
  RemoveRowById(row_id);
}

void TransmissionView::RemoveRowById(int32_t id) {
  const int32_t index = IndexOfId(id);
  if (index < 0) return;
  // Copied before the erase, since the record is needed afterwards to see whether another row
  // still names its object.
  const model::RowRef item = ItemOf(rows_[static_cast<size_t>(index)]);
  rows_.erase(rows_.begin() + index);
  SetRowCount(static_cast<int32_t>(rows_.size()));
  if (IndexOfItem(item) < 0) NotifyObjectRemoved(item);
}

}  // namespace views
